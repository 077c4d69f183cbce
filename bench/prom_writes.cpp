// Benchmark: the Prometheus file's replacements and the bytes they write in
// an hour of sampling at the defaults (the forced loop's 700 ms pause after
// a 300 degC, 100 ms heater step, and --prom-interval 15), against a file
// replaced after every reading (--prom-interval 0). The sampler runs an
// hour of readings on the simulated board's virtual time; the renames onto
// the file's name are counted as they happen. With strace, the system calls
// of one replacement, against their goal.
#include "program_run.hpp"
#include "syscall_count.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double period_ms = 142.590 + 700.0;  // measurement, heater and pause
constexpr double hour_ms = 3600.0 * 1000.0;
// Open the temporary file, write the page, close it, rename it onto the
// file's name.
constexpr std::size_t max_calls_per_replacement = 4;

struct Writes {
    std::size_t replacements = 0;
    off_t page_bytes = 0;
};

Writes hour_of_sampling(const std::string &dir, const std::vector<std::string> &interval)
{
    const std::string prom = dir + "/bme68x.prom";
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The temporaries' creations keep the renames, all alike, apart.
    inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CREATE);
    RunOptions opts;
    opts.args = {"--format",    "csv",
                 "--count",     std::to_string(static_cast<unsigned long>(hour_ms / period_ms)),
                 "--prom-file", prom};
    opts.args.insert(opts.args.end(), interval.begin(), interval.end());
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    opts.time_limit = std::chrono::milliseconds(120000);
    Writes writes;
    opts.done = [&](const std::string &, const std::string &) {
        alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (ssize_t len; (len = read(fd, buf, sizeof buf)) > 0;) {
            for (char *at = buf; at < buf + len;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                writes.replacements += (event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
                                       std::string(event->name) == "bme68x.prom";
                at += sizeof(inotify_event) + event->len;
            }
        }
        return false;
    };
    run_program(BME68X_SAMPLE_PATH, opts);
    opts.done("", "");
    close(fd);
    struct stat st {};
    writes.page_bytes = stat(prom.c_str(), &st) == 0 ? st.st_size : 0;
    return writes;
}

// The system calls between two records as most records have them (the
// first replacement also makes the program's first use of what it keeps),
// with the file replaced after each (`prom` not empty) or without it.
std::size_t usual_calls(const std::string &prom)
{
    std::vector<std::string> args = {"--count", "8", "--interval", "20", "--format", "jsonl"};
    if (!prom.empty()) {
        args.insert(args.end(), {"--prom-file", prom, "--prom-interval", "0"});
    }
    std::vector<std::size_t> counts = calls_per_record(BME68X_SAMPLE_PATH, args, {}, {});
    if (counts.empty()) {
        return 0;
    }
    std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
    return counts[counts.size() / 2];
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/bme68x-prom-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("prom_writes: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const Writes paced = hour_of_sampling(dir, {});
    const Writes every = hour_of_sampling(dir, {"--prom-interval", "0"});
    std::remove((dir + "/bme68x.prom").c_str());
    if (paced.replacements == 0 || every.replacements == 0) {
        rmdir(dir.c_str());
        std::fprintf(stderr, "prom_writes: the Prometheus file was never replaced\n");
        return 1;
    }
    std::printf("readings per hour:              %lu\n",
                static_cast<unsigned long>(hour_ms / period_ms));
    std::printf("Prometheus page:                %lld bytes\n",
                static_cast<long long>(paced.page_bytes));
    std::printf("replacements per hour (15 s):   %zu, %.1f kB written\n", paced.replacements,
                static_cast<double>(paced.replacements) * static_cast<double>(paced.page_bytes) /
                    1000.0);
    std::printf("replacements per hour (0 s):    %zu, %.1f kB written\n", every.replacements,
                static_cast<double>(every.replacements) * static_cast<double>(every.page_bytes) /
                    1000.0);
    if (!strace_usable()) {
        std::printf("system calls per replacement: not measured (needs %s, natively)\n",
                    strace_path);
        rmdir(dir.c_str());
        return 0;
    }
    const std::size_t without = usual_calls({});
    const std::size_t with = usual_calls(dir + "/bme68x.prom");
    std::remove((dir + "/bme68x.prom").c_str());
    rmdir(dir.c_str());
    const std::size_t replacement = with > without ? with - without : 0;
    std::printf("system calls per replacement:   %zu (goal: at most %zu)\n", replacement,
                max_calls_per_replacement);
    if (without == 0 || replacement == 0 || replacement > max_calls_per_replacement) {
        std::fprintf(stderr, "prom_writes: a figure misses its goal\n");
        return 1;
    }
    return 0;
}
