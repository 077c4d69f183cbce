// Counting a program's own system calls with strace, for the benchmarks:
// the calls between two records it writes on stdout.
#pragma once

#include "program_run.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

constexpr const char *strace_path = "/usr/bin/strace";

[[nodiscard]] inline bool strace_usable()
{
    return access(strace_path, X_OK) == 0 && std::string(BME68X_LAUNCHER).empty();
}

// Runs `program` under strace with `env` (and the preload library, if
// given, for the program alone) and returns, for each record after the
// first, the system calls from the one before up to its own write on
// descriptor 1, that write included. Its stdout is a pipe, or the regular
// file `stdout_file` when one is named.
inline std::vector<std::size_t>
calls_per_record(const std::string &program, const std::vector<std::string> &args,
                 std::vector<std::pair<std::string, std::string>> env, const std::string &preload,
                 const std::string &stdout_file = {})
{
    const std::string out = "/tmp/bme68x-strace-" + std::to_string(getpid()) + ".txt";
    RunOptions opts;
    opts.args = {"-f", "-qq", "-o", out};
    if (!preload.empty()) {
        opts.args.insert(opts.args.end(), {"-E", "LD_PRELOAD=" + preload});
    }
    opts.args.push_back(program);
    opts.args.insert(opts.args.end(), args.begin(), args.end());
    opts.env = std::move(env);
    opts.time_limit = std::chrono::seconds(60);
    opts.stdout_file = stdout_file;
    run_program(strace_path, opts);
    std::vector<std::size_t> counts;
    std::size_t calls = 0;
    bool started = false;
    for (const std::string &line : lines_of(read_file(out))) {
        // "PID name(args) = result"; signals and exits are not calls.
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        if (name == std::string::npos || line.find('(', name) == std::string::npos ||
            line.compare(name, 3, "---") == 0 || line.compare(name, 3, "+++") == 0) {
            continue;
        }
        ++calls;
        if (line.compare(name, 9, "write(1, ") == 0) {
            if (started) {
                counts.push_back(calls);
            }
            started = true;
            calls = 0;
        }
    }
    std::remove(out.c_str());
    return counts;
}
