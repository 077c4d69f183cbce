// What the tests of the programs share to start the sampler: the
// environment and argument types, the boards it is built for, the one way
// a run is started, and how a run ended.
#pragma once

#include "program_run.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// A board the sampler is built for: its program, the preload library it
// runs with ("" for none), its label in bme68x_info, and the arguments that
// choose its bus.
struct Board {
    const char *name;
    const char *program;
    const char *preload;
    const char *label;
    Args bus_args;
};

#ifdef BME68X_SAMPLE_PATH
inline const Board sim_board = {"simulated board", BME68X_SAMPLE_PATH, "", "sim", {}};
#endif
#if defined(LINUX_BME68X_SAMPLE_PATH) && defined(BME68X_PRELOAD_PATH)
inline const Board kernel_board = {
    "kernel board", LINUX_BME68X_SAMPLE_PATH, BME68X_PRELOAD_PATH, "linux", {}};
inline const Board kernel_i2c_board = {"kernel board, I2C",
                                       LINUX_BME68X_SAMPLE_PATH,
                                       BME68X_PRELOAD_PATH,
                                       "linux",
                                       {"--i2c", "/dev/i2c-1"}};
#ifdef BME68X_SAMPLE_PATH
// Both boards, for a behaviour that must be the same on each.
inline const Board boards[] = {sim_board, kernel_board};
#endif
#endif

enum class Clock { virtual_time, real };

// Starts the sampler of `board` with its bus arguments and `args`, `env` on
// top of the test's own environment, the board's preload library, and the
// simulated board's virtual time unless `clock` is real; `opts` gives the
// rest (time limit, stdout, what ends the run).
inline RunResult run_sampler_on(const Board &board, const Args &args, Env env = {},
                                RunOptions opts = {}, Clock clock = Clock::virtual_time)
{
    opts.args = board.bus_args;
    opts.args.insert(opts.args.end(), args.begin(), args.end());
    opts.env = std::move(env);
    if (clock == Clock::virtual_time) {
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    }
    opts.preload = board.preload;
    return run_program(board.program, opts);
}

// A run's options with a time limit of its own.
inline RunOptions within(std::chrono::milliseconds limit)
{
    RunOptions opts;
    opts.time_limit = limit;
    return opts;
}

// How a run ended: its status, or the signal that ended it.
inline std::string ending_of(const RunResult &run)
{
    if (run.exited) {
        return "status " + std::to_string(run.exit_status);
    }
    return run.signal == SIGPIPE ? "SIGPIPE" : "signal " + std::to_string(run.signal);
}
