// Benchmark: runs bme68x-sample in the scan modes on the simulated board on
// virtual time and prints, from the board's trace, the bus transactions and
// bytes per field, the readouts per new field and the scan period against
// the ideal the profile gives (measurement time plus heater time per step);
// then, on the real clock, how late each record is against its step's
// deadline. A lost field, or a count or ratio past its goal, ends it with
// status 1; the lateness on the real clock is reported beside its goal, not
// judged, as a loaded machine's scheduler decides it.
#include "program_run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double max_polls_per_field = 1.1;
constexpr double max_period_ratio = 1.01;
constexpr double max_lateness_ms = 2.0;

struct Scan {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t steps;
    double ideal_period_us;  // bme68x_get_meas_dur plus the heater time, per step
};

struct Figures {
    std::size_t fields = 0;
    std::size_t transactions = 0;
    std::size_t bytes = 0;
    std::size_t polls = 0;
    std::uint64_t elapsed_us = 0;  // from the mode's start to the last read
    std::size_t lost_lines = 0;
};

Figures measure(const Scan &scan, std::size_t scans)
{
    const std::string trace = "/tmp/bme68x-scan-pace-" + std::to_string(getpid()) + ".trace";
    RunOptions opts;
    opts.args = scan.args;
    opts.args.insert(opts.args.end(),
                     {"--count", std::to_string(scans), "--format", "csv", "--no-header"});
    opts.env = scan.env;
    opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    opts.env.emplace_back("BME68X_SIM_TRACE", trace);
    opts.time_limit = std::chrono::seconds(120);
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);

    Figures f;
    f.fields = lines_of(run.out).size();
    for (const std::string &line : lines_of(run.err)) {
        f.lost_lines += line.rfind("Lost ", 0) == 0 ? 1 : 0;
    }
    bool started = false;
    std::uint64_t now_us = 0;
    for (const std::string &line : lines_of(read_file(trace))) {
        unsigned long value = 0;
        if (!started) {
            started = line.rfind("write 0x74 0x4", 0) == 0 && line != "write 0x74 0x44";
            continue;
        }
        if (line == "write 0x74 0x44") {
            break;  // asleep at the end
        }
        if (std::sscanf(line.c_str(), "delay-us %lu", &value) == 1) {
            now_us += value;
        } else if (std::sscanf(line.c_str(), "delay-ms %lu", &value) == 1) {
            now_us += value * 1000;
        } else if (std::sscanf(line.c_str(), "transaction %lu", &value) == 1) {
            ++f.transactions;
            f.bytes += value;
            f.polls += value == 52 ? 1 : 0;  // the three field blocks and their address
            f.elapsed_us = now_us;
        }
    }
    std::remove(trace.c_str());
    return f;
}

// The latest record against its step's deadline, in ms, over `scans` scans
// on the real clock: the deadlines follow from the first record's time and
// the steps' waits as the sampler chains them, one readout's records sharing
// its time and the next deadline the wait of the step after the last one.
struct Lateness {
    double latest_ms = -1;
    double median_ms = -1;
};

Lateness lateness_ms(std::size_t scans)
{
    // Heater times the chip's time codes give exactly, so it keeps pace.
    const std::vector<std::uint32_t> heat_ms = {100, 120, 140, 160};
    constexpr std::uint32_t meas_dur_us = 42590;
    RunOptions opts;
    opts.args = {"--mode",  "sequential",          "--profile", "100:100,200:120,300:140,250:160",
                 "--count", std::to_string(scans), "--format",  "influx"};
    opts.time_limit = std::chrono::seconds(120);
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    std::vector<double> late;
    std::uint64_t deadline_ns = 0;
    std::uint64_t last_stamp = 0;
    unsigned last_step = 0;
    bool first = true;
    for (const std::string &line : lines_of(run.out)) {
        unsigned step = 0;
        const std::size_t tag = line.find(",step=");
        const std::size_t stamp_at = line.rfind(' ');
        if (tag == std::string::npos || stamp_at == std::string::npos ||
            std::sscanf(line.c_str() + tag, ",step=%u", &step) != 1) {
            return {};
        }
        const std::uint64_t stamp = std::stoull(line.substr(stamp_at + 1));
        if (stamp == last_stamp) {
            last_step = step;  // read with the record before it
            continue;
        }
        const unsigned next = (last_step + 1) % heat_ms.size();
        deadline_ns = first ? stamp : deadline_ns + (meas_dur_us + heat_ms[next] * 1000ULL) * 1000;
        first = false;
        late.push_back((static_cast<double>(stamp) - static_cast<double>(deadline_ns)) / 1e6);
        last_stamp = stamp;
        last_step = step;
    }
    if (late.empty()) {
        return {};
    }
    std::sort(late.begin(), late.end());
    return {late.back(), late[late.size() / 2]};
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t scans = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    // Ten steps 100 to 400 deg C, 100 to 190 ms: 42.59 ms of measurement each.
    const Scan sequential = {"sequential, 10 steps",
                             {"--mode", "sequential", "--profile",
                              "100:100,133:110,166:120,200:130,233:140,266:150,300:160,333:170,"
                              "366:180,400:190"},
                             {},
                             10,
                             10 * 42590.0 + 1450000.0};
    // 1 + 2 + 3 + 4 times 140 ms, 41.59 ms of measurement each.
    const Scan parallel = {
        "parallel, 4 steps",
        {"--mode", "parallel", "--profile", "320:1,100:2,200:3,250:4", "--shared-ms", "140"},
        {{"BME68X_SIM_VARIANT", "1"}},
        4,
        4 * 41590.0 + 10 * 140000.0};
    bool met = true;
    std::printf("bme68x-sample in the scan modes, %zu scans on virtual time:\n", scans);
    for (const Scan &scan : {sequential, parallel}) {
        const Figures f = measure(scan, scans);
        if (f.fields != scans * scan.steps) {
            std::fprintf(stderr, "scan_pace: %s: %zu fields, not %zu\n", scan.name, f.fields,
                         scans * scan.steps);
            return 1;
        }
        const double fields = static_cast<double>(f.fields);
        const double polls_per_field = static_cast<double>(f.polls) / fields;
        // From the mode's start to the last field, over the scans.
        const double period_us = static_cast<double>(f.elapsed_us) / static_cast<double>(scans);
        const double ratio = period_us / scan.ideal_period_us;
        std::printf("%s:\n", scan.name);
        std::printf("  bus per field:        %.2f transactions, %.1f bytes\n",
                    static_cast<double>(f.transactions) / fields,
                    static_cast<double>(f.bytes) / fields);
        std::printf("  readouts per field:   %.3f (goal: at most %.1f)\n", polls_per_field,
                    max_polls_per_field);
        std::printf("  lost fields reported: %zu (goal: none)\n", f.lost_lines);
        std::printf("  scan period:          %.3f ms, ideal %.3f ms, ratio %.4f (goal: at most "
                    "%.2f)\n",
                    period_us / 1000.0, scan.ideal_period_us / 1000.0, ratio, max_period_ratio);
        met = met && polls_per_field <= max_polls_per_field && f.lost_lines == 0 &&
              ratio <= max_period_ratio;
    }
    constexpr std::size_t real_scans = 12;
    const Lateness late = lateness_ms(real_scans);
    std::printf("sequential, 4 steps, %zu scans on the real clock, each record against its "
                "step's deadline (from the first record's):\n",
                real_scans);
    if (late.latest_ms < 0) {
        std::fprintf(stderr, "scan_pace: no record on the real clock\n");
        return 1;
    }
    std::printf("  latest record:        %.3f ms late (%s %.1f, reported, not judged); median "
                "%.3f ms\n",
                late.latest_ms, late.latest_ms < max_lateness_ms ? "below" : "past the goal of",
                max_lateness_ms, late.median_ms);
    if (!met) {
        std::fprintf(stderr, "scan_pace: a figure misses its goal\n");
        return 1;
    }
    return 0;
}
