// How the real programs end by themselves when something fails, as a user
// sees it: the environment (knobs, where stdout goes), how the run ended and
// the exact bytes on both streams.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "startup_lines.hpp"

#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// The last two differ in what a write to the broken pipe does: by default SIGPIPE ends the
// process, and with the signal ignored the write fails with EPIPE and the program can report it.
// Failure traces print these as numbers, counted from pipe as 0.
enum class Stdout { pipe, closed, full_disk, no_reader, no_reader_sigpipe_ignored };

// Turns one kind of stdout into the separate switches of RunOptions. At most one way of breaking
// the stream is set at a time; pipe sets none, so the output is captured as usual.
RunOptions options_for(const Env &env, Stdout out)
{
    RunOptions opts;
    opts.env = env;
    // Bounds a run that fails to end by itself, so that the test fails instead of hanging.
    opts.time_limit = std::chrono::seconds(20);
    opts.stdout_closed = out == Stdout::closed;
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the program meets the
    // error when it writes or flushes, not when it starts.
    opts.stdout_file = out == Stdout::full_disk ? "/dev/full" : "";
    opts.reader_gone = out == Stdout::no_reader || out == Stdout::no_reader_sigpipe_ignored;
    opts.ignore_sigpipe = out == Stdout::no_reader_sigpipe_ignored;
    return opts;
}

// Compared byte for byte as part of an error message, so a fault that is added, renamed or moved
// in the board's list has to change here too.
const std::string fault_names = "none, setup-fail, spi-setup-fail, bus-error, stuck-awake, "
                                "no-data, heater-fail, loose-after-start, config-write-fail-once, "
                                "every-other-cycle-fails, i2c-partial-transfer, fast-clock, "
                                "repeat-field";

}  // namespace

// Help and version come before the console starts, and end the same way
// when stdout cannot take them.
TEST(ProgramFailures, HelpAndVersionOnAnUnwritableStdoutSayWhy)
{
    struct Case {
        const char *program;
        const char *arg;
        Stdout out;
        std::string stderr_text;
    };
    // The reason in brackets is the system's text for the error number: EBADF for a closed
    // descriptor, ENOSPC for the full device. It proves that the program kept the error of the
    // failed write and did not print a general message.
    const Case cases[] = {
        {BME68X_SAMPLE_PATH, "--help", Stdout::closed,
         "bme68x-sample: Failed to write the output (Bad file descriptor).\n"},
        {BME68X_SAMPLE_PATH, "--version", Stdout::full_disk,
         "bme68x-sample: Failed to write the output (No space left on device).\n"},
        {BME68X_SELFTEST_PATH, "--help", Stdout::full_disk,
         "bme68x-selftest: Failed to write the output (No space left on device).\n"},
        {BME68X_SAMPLE_PATH, "--help", Stdout::full_disk,
         "bme68x-sample: Failed to write the output (No space left on device).\n"},
        {BME68X_SELFTEST_PATH, "--version", Stdout::full_disk,
         "bme68x-selftest: Failed to write the output (No space left on device).\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arg);
        RunOptions opts = options_for({}, c.out);
        opts.args = {c.arg};
        const RunResult run = run_program(c.program, opts);
        // Status 1, as for other failures while running; status 2 is what the next test expects
        // for settings that cannot be used.
        EXPECT_EQ(ending_of(run), "status 1");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.stderr_text);
    }
}

// Runs each program with one thing wrong and compares the ending and both streams in full, so that
// an extra, missing or reordered line fails as surely as a wrong status.
TEST(ProgramFailures, EachEndsWithItsStatusAndExactOutput)
{
    struct Case {
        const char *program;
        Env env;
        Stdout out;
        // Written the way ending_of gives it: "status 1" for a normal exit, or the name of the
        // signal that ended the program.
        std::string ending;
        std::string stdout_text;
        std::string stderr_text;
    };
    // The earlier a step fails, the less stdout holds. A failed library setup leaves one error
    // line, a failed SPI setup also leaves the bring-up lines with chip id 0x00, and a wrong chip
    // shows its own id, 0x60. Knobs that cannot be used are refused before any of this, with
    // status 2 and nothing on stdout. In the row with control bytes, the message must show them as
    // \x1b, \x07 and \x0d. The row that ends in SIGPIPE expects no message, since the signal
    // leaves no chance to write one.
    const Case cases[] = {
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_CHIP_ID", "0x60"}},
         Stdout::pipe,
         "status 1",
         wiringpi_ready + bring_up_of("0x60"),
         "Failed to initialize the device (code -3).\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_FAULT", "bus-error"}},
         Stdout::pipe,
         "status 1",
         wiringpi_ready + bring_up_of("0x00"),
         "Failed to initialize the device (code -2).\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_FAULT", "spi-setup-fail"}},
         Stdout::pipe,
         "status 1",
         wiringpi_setup_ok + bring_up_of("0x00"),
         "bme68x-sample: SPI channel 0 could not be opened: enable SPI on the board (raspi-config, "
         "Interface "
         "Options, SPI) and check /dev/spidev0.0.\n"
         "Failed to initialize the device (code -2).\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_FAULT", "setup-fail"}},
         Stdout::pipe,
         "status 1",
         "API name [bme68x_interface_init]  Error [1] : Unknown error code\r\n",
         "bme68x-sample: The wiringPi library could not be set up; the program needs a Raspberry "
         "Pi with "
         "wiringPi installed.\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_FAULT", "bogus"}},
         Stdout::pipe,
         "status 2",
         "",
         "simulated board: BME68X_SIM_FAULT: cannot use \"bogus\" (expected " + fault_names +
             ")\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_FAULT", "\x1b]0;owned\x07\r"}},
         Stdout::pipe,
         "status 2",
         "",
         "simulated board: BME68X_SIM_FAULT: cannot use \"\\x1b]0;owned\\x07\\x0d\" (expected " +
             fault_names + ")\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_CLOCK", "virtual"}, {"BME68X_SIM_HUMIDITI", "40"}},
         Stdout::pipe,
         "status 2",
         "",
         "simulated board: BME68X_SIM_HUMIDITI: not a knob of the board (known: " +
             known_sim_knobs + ")\n"},
        {BME68X_SAMPLE_PATH,
         {{"BME68X_SIM_TRACE", "/nonexistent-dir/run.trace"}},
         Stdout::pipe,
         "status 2",
         "",
         "simulated board: BME68X_SIM_TRACE: cannot use \"/nonexistent-dir/run.trace\" (expected "
         "a file the board can write)\n"},
        {BME68X_SAMPLE_PATH,
         {},
         Stdout::closed,
         "status 1",
         "",
         "bme68x-sample: Failed to write the output (Bad file descriptor).\n"},
        {BME68X_SAMPLE_PATH,
         {},
         Stdout::full_disk,
         "status 1",
         "",
         "bme68x-sample: Failed to write the output (No space left on device).\n"},
        {BME68X_SAMPLE_PATH,
         {},
         Stdout::no_reader_sigpipe_ignored,
         "status 1",
         "",
         "bme68x-sample: Failed to write the output (Broken pipe).\n"},
        {BME68X_SAMPLE_PATH, {}, Stdout::no_reader, "SIGPIPE", "", ""},
        // The self-test's one run on the real clock: the broken heater ends
        // it after its first reading, about a second.
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_FAULT", "heater-fail"}},
         Stdout::pipe,
         "status 1",
         wiringpi_startup + "API name [bme68x_selftest_check]  Error [-5] : Self test error\r\n"
                            "self-test failed (code -5)\n",
         ""},
        // The driver's self-test fails on the bus: the chip never goes back to sleep.
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_CLOCK", "virtual"}, {"BME68X_SIM_FAULT", "stuck-awake"}},
         Stdout::pipe,
         "status 1",
         wiringpi_startup +
             "API name [bme68x_selftest_check]  Error [-2] : Communication failure\r\n"
             "self-test failed (code -2)\n",
         ""},
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_CHIP_ID", "0x60"}},
         Stdout::pipe,
         "status 1",
         wiringpi_ready + bring_up_of("0x60"),
         "Failed to initialize the device (code -3).\n"},
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_CLOCK", "virtual"}},
         Stdout::closed,
         "status 1",
         "",
         "bme68x-selftest: Failed to write the output (Bad file descriptor).\n"},
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_CLOCK", "virtual"}},
         Stdout::full_disk,
         "status 1",
         "",
         "bme68x-selftest: Failed to write the output (No space left on device).\n"},
        {BME68X_SELFTEST_PATH,
         {{"BME68X_SIM_CLOCK", "virtual"}},
         Stdout::no_reader_sigpipe_ignored,
         "status 1",
         "",
         "bme68x-selftest: Failed to write the output (Broken pipe).\n"},
    };
    for (const auto &c : cases) {
        // Names the last variable of the row. Where a row sets two, the clock comes first and the
        // last is the one under test. The check for an empty list is needed because back() on an
        // empty vector is undefined.
        SCOPED_TRACE(std::string(c.program) + " " +
                     (c.env.empty() ? "" : c.env.back().first + "=" + c.env.back().second) +
                     " stdout kind " + std::to_string(static_cast<int>(c.out)));
        const RunResult run = run_program(c.program, options_for(c.env, c.out));
        EXPECT_EQ(ending_of(run), c.ending);
        EXPECT_EQ(run.out, c.stdout_text);
        EXPECT_EQ(run.err, c.stderr_text);
    }
}

// A data format whose header, or first record, cannot be written: one
// message after the console's lines, and status 1.
TEST(ProgramFailures, DataFormatOnAFullDiskEndsWithOneMessage)
{
    // With plain csv the header is the first data to be written; with --no-header it is a record,
    // so both places have to notice the failure. The other two formats are run as they come, with
    // no extra option.
    const std::vector<std::string> formats[] = {
        {"--format", "csv"},
        {"--format", "csv", "--no-header"},
        {"--format", "jsonl"},
        {"--format", "influx"},
    };
    for (const auto &args : formats) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RunOptions opts = options_for({{"BME68X_SIM_CLOCK", "virtual"}}, Stdout::full_disk);
        opts.args = args;
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 1");
        // In a data format stdout is kept for the data, so the console's lines are expected on
        // stderr. They come first and in full, which shows that the board started normally and
        // only the output failed. One message follows, even though later writes would fail too.
        EXPECT_EQ(run.err,
                  on_stderr(wiringpi_startup + "set conf OK\r\n") +
                      "bme68x-sample: Failed to write the output (No space left on device).\n");
    }
}

// A reader that leaves in the middle of a run: the next line, a sample or a
// report, cannot be written.
TEST(ProgramFailures, ReaderLeavingMidRunEndsTheSampler)
{
    struct Case {
        Env env;
        // The leading newline in "\n2, " ties the match to the start of a line, so the 2 in a line
        // such as "12, " does not count. When it matches, the first sample is complete and the
        // second has begun.
        const char *line_before;  // the reader leaves once this has arrived
        bool ignore_sigpipe;
        std::string ending;
        std::string stderr_text;
    };
    // The first two rows differ in what is being printed when the pipe breaks: samples, or the
    // reports of a sensor that gives no data. The third repeats the first with the default signal
    // action, where the program ends without a word.
    const Case cases[] = {
        {{},
         "\n2, ",
         true,
         "status 1",
         "bme68x-sample: Failed to write the output (Broken pipe).\n"},
        {{{"BME68X_SIM_FAULT", "no-data"}},
         "Status\n",
         true,
         "status 1",
         "bme68x-sample: Failed to write the output (Broken pipe).\n"},
        {{}, "\n2, ", false, "SIGPIPE", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line_before) + (c.ignore_sigpipe ? " ignored" : " default"));
        RunOptions opts;
        opts.env = c.env;
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
        opts.ignore_sigpipe = c.ignore_sigpipe;
        // When done returns true the runner closes its end of the pipe instead of sending a
        // signal, so the program learns of it only from its next write.
        opts.hang_up_when_done = true;
        // A string that lives for the whole pass of the loop, since done holds a reference to it
        // and is called while the program runs.
        const std::string line_before = c.line_before;
        opts.done = [&](const std::string &out, const std::string &) {
            return out.find(line_before) != std::string::npos;
        };
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), c.ending);
        EXPECT_EQ(run.err, c.stderr_text);
    }
}

// With a standard stream closed, a file the board opens would take its
// descriptor and receive the program's lines: with stdout closed the
// program ends before the board opens any; a closed stderr is /dev/null.
TEST(ProgramFailures, ClosedStreamIsNotHandedToAFileTheBoardOpens)
{
    struct Case {
        const char *what;
        bool stdout_closed;
        bool stderr_closed;
        Env env;
        std::string ending;
        std::string err;
    };
    // The first two rows expect the program to stop over its closed stdout. In the third, stdout
    // works and the wrong chip id makes the program write to its closed stderr, which is the
    // moment when a trace file on descriptor 2 would receive the message.
    const Case cases[] = {
        {"stdout",
         true,
         false,
         {},
         "status 1",
         "bme68x-sample: Failed to write the output (Bad file descriptor).\n"},
        {"stdout and stderr", true, true, {}, "status 1", ""},
        // Another chip: the bring-up fails with a message on stderr.
        {"stderr", false, true, {{"BME68X_SIM_CHIP_ID", "0x60"}}, "status 1", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The process id keeps test programs that run at the same time from sharing a trace. The
        // cases of this loop do share the name, one after another.
        const std::string trace =
            testing::TempDir() + "closed-" + std::to_string(getpid()) + ".trace";
        RunOptions opts;
        opts.env = c.env;
        // Makes the board open a file. A new descriptor is the lowest free number, so with stdout
        // or stderr closed this file could become descriptor 1 or 2.
        opts.env.emplace_back("BME68X_SIM_TRACE", trace);
        opts.stdout_closed = c.stdout_closed;
        opts.stderr_closed = c.stderr_closed;
        // Only a run that does not end waits this long.
        opts.time_limit = std::chrono::seconds(20);
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        const std::string text = read_file(trace);
        // Removed after it is read and before the checks, so the next case cannot find the trace
        // of this one.
        std::remove(trace.c_str());
        EXPECT_EQ(ending_of(run), c.ending);
        // A closed stderr gives an empty text here even when the program had something to report;
        // the status is then the only sign of the failure.
        EXPECT_EQ(run.err, c.err);
        // The two words stand for the two streams: wiringpi appears in the startup lines meant for
        // stdout, and Failed in the messages meant for stderr. Finding either in the trace means
        // that the file was written to as if it were that stream. Only the first 200 characters
        // are shown, to keep a failure readable.
        EXPECT_EQ(text.find("wiringpi"), std::string::npos) << text.substr(0, 200);
        EXPECT_EQ(text.find("Failed"), std::string::npos) << text.substr(0, 200);
    }
}
