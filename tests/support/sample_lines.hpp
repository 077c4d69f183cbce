// The sampler's header and sample lines as a test reads them: parsed
// values, and the simulated air they must show within the board's
// tolerances.
#pragma once

#include "program_run.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

inline const std::string header =
    "Sample, Temperature(deg C), Pressure(Pa), Humidity(%), Gas resistance(ohm), Status\n";

struct Sample {
    unsigned number;
    double temperature, pressure, humidity, gas;
    unsigned status;
};

// The sample lines of the output, parsed; a line that does not parse as a
// whole sample line fails the test.
inline std::vector<Sample> samples_of(const std::string &out)
{
    std::vector<Sample> samples;
    const auto at = out.find(header);
    if (at == std::string::npos) {
        return samples;
    }
    for (const auto &line : lines_of(out.substr(at + header.size()))) {
        Sample s{};
        char tail = 0;
        const int n =
            std::sscanf(line.c_str(), "%u, %lf, %lf, %lf, %lf, 0x%x%c", &s.number, &s.temperature,
                        &s.pressure, &s.humidity, &s.gas, &s.status, &tail);
        EXPECT_EQ(n, 6) << "not a sample line: \"" << line << "\"";
        samples.push_back(s);
    }
    return samples;
}

inline auto until_samples(std::size_t count)
{
    return [count](const std::string &out, const std::string &) {
        const auto at = out.find(header);
        return at != std::string::npos &&
               lines_of(out.substr(at + header.size())).size() >= count && out.back() == '\n';
    };
}

struct Air {
    double temperature = 22.5, pressure = 101325, humidity = 45, gas = 50000;
};

inline void expect_air(const Sample &s, const Air &air)
{
    EXPECT_NEAR(s.temperature, air.temperature, 0.01);
    EXPECT_NEAR(s.pressure, air.pressure, 1.0);
    EXPECT_NEAR(s.humidity, air.humidity, 0.05);
    EXPECT_NEAR(s.gas, air.gas, air.gas * 0.01);
    EXPECT_EQ(s.status, 0xb0u);
}

// The stream of a sampler that started with `startup` and went on reading
// the default air: "set conf OK", the header, then samples numbered from 1.
inline void expect_default_stream(const std::string &out, const std::string &startup,
                                  std::size_t at_least)
{
    EXPECT_EQ(out.substr(0, startup.size() + 13 + header.size()),
              startup + "set conf OK\r\n" + header);
    const auto samples = samples_of(out);
    ASSERT_GE(samples.size(), at_least) << out;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].number, i + 1);
        expect_air(samples[i], Air{});
    }
}

// Air the board is given through its knobs, and what the samples must show:
// a plate that does not answer to humidity, so it reads the resistance given.
struct GivenAir {
    std::vector<std::pair<std::string, std::string>> env;
    Air air;
};

inline const GivenAir given_air[] = {
    {{{"BME68X_SIM_TEMPERATURE", "31.25"},
      {"BME68X_SIM_PRESSURE", "95000"},
      {"BME68X_SIM_HUMIDITY", "62.5"},
      {"BME68X_SIM_GAS", "120000"},
      {"BME68X_SIM_GAS_HUMIDITY", "0"}},
     {31.25, 95000, 62.5, 120000}},
    {{{"BME68X_SIM_TEMPERATURE", "-5"},
      {"BME68X_SIM_HUMIDITY", "20"},
      {"BME68X_SIM_GAS", "8000"},
      {"BME68X_SIM_GAS_HUMIDITY", "0"},
      {"BME68X_SIM_VARIANT", "1"}},
     {-5, 101325, 20, 8000}},
};
