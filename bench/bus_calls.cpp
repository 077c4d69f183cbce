// Benchmark: runs the kernel board's bme68x-sample through the preload
// library over SPI and over I2C and prints the system calls that one forced
// cycle makes on the bus node, against the driver's six transfers.
#include "preload_log.hpp"
#include "program_run.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t driver_transfers_per_cycle = 6;

struct Figures {
    std::size_t cycles = 0;
    std::size_t fewest = 0;
    std::size_t most = 0;
    std::size_t other = 0;  // calls in a cycle that are not one whole transfer
};

Figures measure(const std::vector<std::string> &args, const std::string &transfer_prefix,
                std::vector<std::pair<std::string, std::string>> env)
{
    const std::string log = "/tmp/bme68x-bus-calls-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    RunOptions opts;
    opts.args = args;
    opts.env = std::move(env);
    opts.env.emplace_back("BME68X_SIM_LOG", log);
    // The calls of a cycle do not depend on its waits.
    opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    opts.preload = BME68X_PRELOAD_PATH;
    opts.done = [](const std::string &out, const std::string &) {
        return std::count(out.begin(), out.end(), '\n') >= 12;
    };
    run_program(BME68X_LINUX_SAMPLE_PATH, opts);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(log.c_str());

    Figures f;
    const auto cycles = forced_cycles(lines_of(text.str()));
    f.cycles = cycles.size();
    f.fewest = cycles.empty() ? 0 : SIZE_MAX;
    for (const auto &cycle : cycles) {
        f.fewest = std::min(f.fewest, cycle.size());
        f.most = std::max(f.most, cycle.size());
        f.other += static_cast<std::size_t>(
            std::count_if(cycle.begin(), cycle.end(), [&](const std::string &line) {
                return line.rfind(transfer_prefix, 0) != 0 ||
                       line.find("refused") != std::string::npos;
            }));
    }
    return f;
}

void print(const char *bus, const Figures &f)
{
    std::printf("%-22s %zu to %zu calls per forced cycle over %zu cycles "
                "(driver transfers: %zu; other calls: %zu)\n",
                bus, f.fewest, f.most, f.cycles, driver_transfers_per_cycle, f.other);
}

}  // namespace

int main()
{
    const Figures spi = measure({}, "spi message: ", {});
    const Figures i2c = measure({"--i2c", "/dev/i2c-1"}, "i2c transaction: ", {});
    if (spi.cycles == 0 || i2c.cycles == 0) {
        std::fprintf(stderr, "bus_calls: no complete forced cycle was logged\n");
        return 1;
    }
    std::printf("system calls on the bus node, one forced cycle of bme68x-sample:\n");
    print("SPI (SPI_IOC_MESSAGE):", spi);
    print("I2C (I2C_RDWR):", i2c);
    return 0;
}
