// Parsing of the BME68X_SIM_ knobs into board options.
#include "knobs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace sim {

namespace {

struct FaultName {
    const char *name;
    BoardFault board;
    ChipFault chip;
};

constexpr std::array<FaultName, 7> fault_names = {{
    {"none", BoardFault::none, ChipFault::none},
    {"setup-fail", BoardFault::setup_fail, ChipFault::none},
    {"spi-setup-fail", BoardFault::spi_setup_fail, ChipFault::none},
    {"bus-error", BoardFault::bus_error, ChipFault::none},
    {"stuck-awake", BoardFault::none, ChipFault::stuck_awake},
    {"no-data", BoardFault::none, ChipFault::no_data},
    {"heater-fail", BoardFault::none, ChipFault::heater_fail},
}};

std::string knob_error(const char *name, const char *value, const std::string &expected)
{
    return std::string("simulated board: ") + name + ": cannot use \"" + value + "\" (expected " +
           expected + ")";
}

// A whole decimal number, or hex after 0x.
std::optional<unsigned> parse_unsigned(const char *text)
{
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    const char *end = text + std::strlen(text);
    unsigned value = 0;
    const auto [stop, ec] = std::from_chars(text, end, value, base);
    if (text == end || ec != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A whole decimal number with optional fraction and exponent.
std::optional<double> parse_real(const char *text)
{
    if (*text == '\0' || std::strchr(" \t\n", *text) != nullptr) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

struct RealKnob {
    const char *name;
    double Air::*field;
    double min;
    double max;
    const char *expected;
};

constexpr std::array<RealKnob, 4> air_knobs = {{
    {"BME68X_SIM_TEMPERATURE", &Air::temperature_c, -40.0, 85.0,
     "a temperature from -40 to 85 degrees C"},
    {"BME68X_SIM_PRESSURE", &Air::pressure_pa, 30000.0, 110000.0,
     "a pressure from 30000 to 110000 Pa"},
    {"BME68X_SIM_HUMIDITY", &Air::humidity_pct, 0.0, 100.0, "a relative humidity from 0 to 100 %"},
    {"BME68X_SIM_GAS", &Air::gas_ohm_at_300c, 2000.0, 10000000.0,
     "a gas resistance from 2000 to 10000000 ohm"},
}};

}  // namespace

KnobResult parse_knobs(const KnobLookup &lookup)
{
    KnobResult result;
    ChipOptions &chip = result.options.chip;

    if (const char *value = lookup("BME68X_SIM_CHIP_ID")) {
        const auto id = parse_unsigned(value);
        if (!id || *id > 0xFF) {
            result.error = knob_error("BME68X_SIM_CHIP_ID", value,
                                      "a chip identifier 0..255, decimal or 0x hex");
            return result;
        }
        chip.chip_id = static_cast<std::uint8_t>(*id);
    }

    if (const char *value = lookup("BME68X_SIM_VARIANT")) {
        if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) {
            result.error = knob_error("BME68X_SIM_VARIANT", value, "0 or 1");
            return result;
        }
        chip.variant = static_cast<std::uint8_t>(value[0] - '0');
    }

    if (const char *value = lookup("BME68X_SIM_FAULT")) {
        const FaultName *found = nullptr;
        std::string names;
        for (const auto &f : fault_names) {
            names += (names.empty() ? "" : ", ") + std::string(f.name);
            if (std::strcmp(value, f.name) == 0) {
                found = &f;
            }
        }
        if (found == nullptr) {
            result.error = knob_error("BME68X_SIM_FAULT", value, names);
            return result;
        }
        result.options.fault = found->board;
        chip.fault = found->chip;
    }

    if (const char *value = lookup("BME68X_SIM_DEVICE")) {
        constexpr std::array<std::pair<const char *, DeviceAnswer>, 3> answers = {{
            {"present", DeviceAnswer::present},
            {"missing", DeviceAnswer::missing},
            {"denied", DeviceAnswer::denied},
        }};
        const auto *found = std::find_if(answers.begin(), answers.end(), [value](auto &a) {
            return std::strcmp(a.first, value) == 0;
        });
        if (found == answers.end()) {
            result.error = knob_error("BME68X_SIM_DEVICE", value, "present, missing, denied");
            return result;
        }
        result.devices.answer = found->second;
    }

    if (const char *value = lookup("BME68X_SIM_I2C_ADDRESS")) {
        if (std::strcmp(value, "none") == 0) {
            result.devices.i2c_address.reset();
        } else if (std::strcmp(value, "0x76") == 0 || std::strcmp(value, "0x77") == 0) {
            result.devices.i2c_address = static_cast<std::uint8_t>(*parse_unsigned(value));
        } else {
            result.error = knob_error("BME68X_SIM_I2C_ADDRESS", value, "0x76, 0x77 or none");
            return result;
        }
    }

    for (const auto &knob : air_knobs) {
        if (const char *value = lookup(knob.name)) {
            const auto real = parse_real(value);
            if (!real || *real < knob.min || *real > knob.max) {
                result.error = knob_error(knob.name, value, knob.expected);
                return result;
            }
            chip.air.*knob.field = *real;
        }
    }
    return result;
}

}  // namespace sim
