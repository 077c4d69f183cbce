// Benchmark: runs the kernel board's bme68x-sample through the preload
// library over SPI and over I2C and prints the system calls that one forced
// cycle makes on the bus node, against the driver's six transfers; then,
// with strace on the real clock, every system call of a forced cycle and of
// a scan field, against their goals. A figure past its goal ends it with
// status 1.
#include "preload_log.hpp"
#include "program_run.hpp"
#include "syscall_count.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t driver_transfers_per_cycle = 6;
// The six transfers, the measurement's wait, the pause and the record's
// write, with stdout a pipe or a regular file (a log appended to).
constexpr std::size_t max_calls_per_forced_cycle = 9;
// The step's wait, the two transfers of the readout, the record's write and
// one to spare.
constexpr std::size_t max_calls_per_scan_field = 5;
constexpr std::size_t scan_transfers_per_field = 2;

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

// The most system calls between two records, the bus node's served by the
// preload library in the program's place added as `transfers` each.
std::size_t most_calls(const std::vector<std::string> &args, std::size_t transfers,
                       const std::string &stdout_file = {})
{
    const std::vector<std::size_t> counts =
        calls_per_record(BME68X_LINUX_SAMPLE_PATH, args, {}, BME68X_PRELOAD_PATH, stdout_file);
    if (counts.empty()) {
        return 0;
    }
    return *std::max_element(counts.begin(), counts.end()) + transfers;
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
    if (!strace_usable()) {
        std::printf("every system call of a cycle: not measured (needs %s, natively)\n",
                    strace_path);
        return 0;
    }
    // The bus served in the program's place counts as the transfers a
    // kernel device would take.
    const std::vector<std::string> forced_args = {"--count", "8",        "--interval",
                                                  "20",      "--format", "jsonl"};
    const std::size_t forced = most_calls(forced_args, spi.most);
    const std::string log_file = "/tmp/bme68x-bus-calls-" + std::to_string(getpid()) + ".jsonl";
    const std::size_t forced_to_file = most_calls(forced_args, spi.most, log_file);
    std::remove(log_file.c_str());
    const std::size_t scan =
        most_calls({"--mode", "sequential", "--profile", "100:100,200:120,300:140", "--count", "3",
                    "--format", "jsonl"},
                   scan_transfers_per_field);
    std::printf("every system call, kernel board over SPI (strace, real clock):\n");
    std::printf(
        "  per forced cycle:     at most %zu to a pipe, %zu to a file (goal: at most %zu)\n",
        forced, forced_to_file, max_calls_per_forced_cycle);
    std::printf("  per scan field:       at most %zu (goal: at most %zu)\n", scan,
                max_calls_per_scan_field);
    if (forced == 0 || forced_to_file == 0 || scan == 0 ||
        std::max(forced, forced_to_file) > max_calls_per_forced_cycle ||
        scan > max_calls_per_scan_field) {
        std::fprintf(stderr, "bus_calls: a figure misses its goal\n");
        return 1;
    }
    return 0;
}
