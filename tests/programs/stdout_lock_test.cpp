// One writer per log file: a second sampler on a file that one is writing
// ends at start with one line and status 1, on both boards and in every
// format; a sampler that is gone, however it ended, leaves the file free.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

RunOptions appending_to(const Board &board, const std::string &file, std::vector<std::string> args)
{
    RunOptions opts;
    opts.args = std::move(args);
    opts.preload = board.preload;
    opts.stdout_file = file;
    opts.stdout_append = true;
    return opts;
}

// Runs `fn` with the working directory at `dir`.
template <typename Fn> void in_directory(const std::string &dir, Fn fn)
{
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    fn();
    std::filesystem::current_path(here);
}

}  // namespace

TEST(StdoutLock, ASecondSamplerOnTheSameFileEndsAtStart)
{
    for (const Board &board : boards) {
        for (const std::string format : {"console", "csv", "jsonl", "influx"}) {
            SCOPED_TRACE(std::string(board.name) + ", " + format);
            const std::vector<std::string> format_args =
                format == "console" ? std::vector<std::string>{}
                                    : std::vector<std::string>{"--format", format};
            ScratchDir dir;
            const std::string log = dir.file("air.log");
            std::vector<std::string> args = format_args;
            args.insert(args.end(), {"--interval", "50"});
            RunOptions first = appending_to(board, log, args);
            RunResult second;
            bool second_ran = false;
            // Asked again until the first one has ended: the second runs once,
            // while the first one writes.
            first.done = [&](const std::string &, const std::string &) {
                if (second_ran || read_file(log).find("22.5") == std::string::npos) {
                    return second_ran;
                }
                second_ran = true;
                // Started where the user's shell is: the line names the file so.
                in_directory(dir.path(), [&] {
                    second =
                        run_program(board.program, appending_to(board, "air.log", format_args));
                });
                return true;
            };
            first.signal_when_done = SIGTERM;
            const RunResult run = run_program(board.program, first);
            EXPECT_TRUE(run.exited) << run.err;
            EXPECT_EQ(second.exit_status, 1);
            EXPECT_EQ(second.notice + second.err,
                      "bme68x-sample: another bme68x-sample is writing air.log\n");
            // The file holds the first sampler's lines alone, each whole.
            const std::string text = read_file(log);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            if (format == "csv") {
                EXPECT_EQ(text.find("time,"), 0U);
                EXPECT_EQ(text.find("time,", 1), std::string::npos) << text;
            }
        }
    }
}

// A sampler stopped, or killed where it stood, holds no lock: the next one
// on the file appends to it, as a restart of the service does; so does one
// started again on the same open file by the shell that started the first.
TEST(StdoutLock, TheNextSamplerFindsTheFileFree)
{
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        ScratchDir dir;
        const std::string log = dir.file("air.csv");
        RunOptions killed = appending_to(board, log, {"--format", "csv", "--interval", "50"});
        killed.done = [&](const std::string &, const std::string &) {
            return read_file(log).find("22.5") != std::string::npos;
        };
        killed.signal_when_done = SIGKILL;
        EXPECT_EQ(run_program(board.program, killed).signal, SIGKILL);

        const RunResult next = run_program(
            board.program,
            appending_to(board, log, {"--format", "csv", "--no-header", "--count", "2"}));
        EXPECT_EQ(next.exit_status, 0) << next.err;

        if (!std::string(BME68X_LAUNCHER).empty()) {
            continue;  // the shell is the build machine's
        }
        RunOptions shell;
        shell.preload = board.preload;
        shell.stdout_file = log;
        shell.stdout_append = true;
        const std::string program = board.program;
        shell.args = {"-c", program + " --format csv --no-header --count 1 && " + program +
                                " --format csv --no-header --count 1"};
        const RunResult twice = run_program("/bin/sh", shell);
        EXPECT_EQ(twice.exit_status, 0) << twice.err;
        EXPECT_EQ(read_file(log).find("another"), std::string::npos);
    }
}
