// The real bme68x-sample on the simulated board: what it prints and how it
// ends, read from the outside as a user sees it.
#include "program_run.hpp"
#include "sample_lines.hpp"
#include "sampler_run.hpp"
#include "startup_lines.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Serves as expected text and, through its size, as the offset at which the output after start-up
// begins.
const std::string startup_ok = wiringpi_startup;

// Runs the sampler on the real clock with `env` added. `done` sees stdout and stderr so far and
// ends the run once it returns true. Tests that expect the program to exit by itself leave it
// empty; those that reach the endless measuring loop have to pass one.
RunResult run_sampler(Env env,
                      std::function<bool(const std::string &, const std::string &)> done = {})
{
    RunOptions opts;
    opts.done = std::move(done);
    return run_sampler_on(sim_board, {}, std::move(env), opts, Clock::real);
}

}  // namespace

TEST(SampleStartup, BringsTheSensorUpTwice)
{
    const RunResult run = run_sampler({}, [](const std::string &out, const std::string &) {
        return out.size() >= startup_ok.size();
    });
    // Only the prefix is compared, because the program may have printed more by the time it is
    // stopped.
    EXPECT_EQ(run.out.substr(0, startup_ok.size()), startup_ok);
    EXPECT_EQ(run.err, "");
}

TEST(SampleStartup, WrongChipEndsWithStatusOne)
{
    const RunResult run = run_sampler({{"BME68X_SIM_CHIP_ID", "0x60"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    // The whole of stdout is compared here: after one bring-up that reads the wrong id nothing
    // else may be printed, unlike the good start.
    EXPECT_EQ(run.out, wiringpi_ready + bring_up_of("0x60"));
    EXPECT_EQ(run.err, "Failed to initialize the device (code -3).\n");
}

TEST(SampleStartup, BusErrorEndsWithCommunicationFailure)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "bus-error"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("bme680 init OK\r\n"), std::string::npos);
    EXPECT_EQ(run.err, "Failed to initialize the device (code -2).\n");
}

TEST(SampleStartup, SpiSetupFailureNamesTheRemedy)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "spi-setup-fail"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    // Together with the prefix check below, this places the failure between the two messages: the
    // library setup has reported success, the SPI setup must not.
    EXPECT_EQ(run.out.find("wiringpi spi init OK!"), std::string::npos);
    EXPECT_EQ(run.out.substr(0, wiringpi_setup_ok.size()), wiringpi_setup_ok);
    const auto err = lines_of(run.err);
    // Fatal on a wrong count, since the checks below index both lines.
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_NE(err[0].find("bme68x-sample: SPI channel 0 could not be opened"), std::string::npos);
    EXPECT_NE(err[0].find("enable SPI"), std::string::npos);
    EXPECT_EQ(err[1], "Failed to initialize the device (code -2).");
}

TEST(SampleStartup, FailedLibrarySetupEndsCleanly)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "setup-fail"}});
    ASSERT_TRUE(run.exited) << "no crash, an orderly end";
    EXPECT_EQ(run.exit_status, 1);
    // An exact match, so none of the usual start-up text may come before or after this one error
    // line.
    EXPECT_EQ(run.out, "API name [bme68x_interface_init]  Error [1] : Unknown error code\r\n");
    const auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_NE(err[0].find("wiringPi"), std::string::npos);
}

TEST(SampleStartup, UnreadableKnobEndsWithStatusTwo)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "bogus"}});
    ASSERT_TRUE(run.exited);
    // Status 2 marks a setting the program can't use, as opposed to the status 1 of a device that
    // fails to start.
    EXPECT_EQ(run.exit_status, 2);
    const auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_NE(err[0].find("BME68X_SIM_FAULT"), std::string::npos);
    EXPECT_NE(err[0].find("bogus"), std::string::npos);
}

TEST(SampleLoop, PrintsOneLinePerReadingOfTheSimulatedAir)
{
    const RunResult run = run_sampler({}, until_samples(3));
    EXPECT_FALSE(run.exited) << "the loop never ends by itself";
    // The 13 is the length of "set conf OK\r\n": eleven characters plus CR and LF. It has to
    // change together with that text.
    EXPECT_EQ(run.out.substr(0, startup_ok.size() + 13 + header.size()),
              startup_ok + "set conf OK\r\n" + header);
    const auto samples = samples_of(run.out);
    ASSERT_GE(samples.size(), 3u) << run.out;
    // Goes through all samples found, not just the three waited for, as more may arrive before the
    // run stops. Numbering starts at 1, so index 0 must hold sample 1.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].number, i + 1);
        expect_air(samples[i], Air{});
    }
    EXPECT_EQ(run.err, "");
}

TEST(SampleLoop, ReadsTheAirTheBoardIsGiven)
{
    for (const GivenAir &c : given_air) {
        // Labels failures with the value of the first variable, so each entry of `given_air` needs
        // at least one.
        SCOPED_TRACE(c.env.front().second);
        const RunResult run = run_sampler(c.env, until_samples(1));
        const auto samples = samples_of(run.out);
        ASSERT_GE(samples.size(), 1u) << run.out << run.err;
        expect_air(samples[0], c.air);
    }
}

TEST(SampleLoop, KeepsReportingWhenNoDataArrives)
{
    const std::string warning = "API name [bme68x_get_data]  Warning [2] : No new data found\r\n";
    const RunResult run =
        run_sampler({{"BME68X_SIM_FAULT", "no-data"}}, [&](const std::string &out, auto &) {
            // The three warnings must be adjacent. A sample line between two of them would keep
            // this search from matching.
            return out.find(warning + warning + warning) != std::string::npos;
        });
    EXPECT_FALSE(run.exited);
    const auto at = run.out.find(header);
    ASSERT_NE(at, std::string::npos) << run.out;
    // Cutting right behind the header makes the next check cover the very first pass too; a sample
    // printed before the first warning would fail it.
    const auto after = run.out.substr(at + header.size());
    EXPECT_EQ(after.substr(0, 3 * warning.size()), warning + warning + warning)
        << "one warning per pass and no sample line";
}

TEST(SampleLoop, FileHoldsEveryPrintedLineWhenKilled)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string path = testing::TempDir() + "air-" + std::to_string(getpid()) + ".csv";
    RunOptions opts;
    opts.stdout_file = path;
    const auto enough = until_samples(2);
    // With stdout sent to a file, the callback ignores its own arguments and reads the file on
    // each call. The run therefore stops only when two samples have really reached the file, not
    // when they merely sit in the program's buffer.
    opts.done = [&](const std::string &, const std::string &) {
        return enough(read_file(path), "");
    };
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    EXPECT_FALSE(run.exited);
    const std::string text = read_file(path);
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "only whole lines";
    std::remove(path.c_str());
    EXPECT_EQ(text.substr(0, startup_ok.size()), startup_ok);
    const auto samples = samples_of(text);
    ASSERT_GE(samples.size(), 2u) << "lines reach the file as they are printed:\n" << text;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].number, i + 1);
    }
}

// The sampler on the simulated board's virtual time: delays pass at once and
// the board's trace shows each delay, each register write the chip receives
// and each transaction, so the program's waits, settings and bytes are
// checked exactly.
namespace {

// One reading in the default air, without its number: callers put "1, ", "2, " and so on in front.
const std::string default_line = "22.50, 101325.05, 45.00, 50124.82, 0xb0\n";
const std::string set_conf_failed =
    "API name [bme68x_set_conf]  Error [-2] : Communication failure\r\n";
const std::string set_heatr_conf_failed =
    "API name [bme68x_set_heatr_conf]  Error [-2] : Communication failure\r\n";
const std::string set_op_mode_failed =
    "API name [bme68x_set_op_mode]  Error [-2] : Communication failure\r\n";
const std::string no_new_data = "API name [bme68x_get_data]  Warning [2] : No new data found\r\n";

// Runs the sampler on virtual time until `wanted` has arrived whole on stdout.
RunResult run_virtual(Env env, const std::string &wanted)
{
    RunOptions opts;
    opts.env = std::move(env);
    // Added behind the caller's own variables, so callers pass only what is special to their case.
    opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    // Compares length, not content: output that is wrong but long enough also ends the run, and
    // the caller's comparison then shows the difference. Holding `wanted` by reference is fine
    // because the callback is used only while run_program is running.
    opts.done = [&wanted](const std::string &out, const std::string &) {
        return out.size() >= wanted.size();
    };
    return run_program(BME68X_SAMPLE_PATH, opts);
}

std::string trace_path(const char *name)
{
    // For example, "cycles" in process 4321 gives "cycles-4321.trace" in the test's temporary
    // directory.
    return testing::TempDir() + name + "-" + std::to_string(getpid()) + ".trace";
}

// The trace of a run, read and removed.
std::vector<std::string> take_trace(const std::string &path)
{
    // Reads before removing, so a trace can be taken only once; call this after the run has ended.
    const auto lines = lines_of(read_file(path));
    std::remove(path.c_str());
    return lines;
}

}  // namespace

TEST(SampleOnVirtualTime, PrintsTheExactBytesOfEachReading)
{
    struct Case {
        Env env;
        std::string line;  // after the sample number
    };
    const Case cases[] = {
        {{}, default_line},
        {given_air[0].env, "31.25, 95000.07, 62.50, 120296.66, 0xb0\n"},
        {given_air[1].env, "-5.00, 101325.00, 20.00, 8018.04, 0xb0\n"},
        {{{"BME68X_SIM_FAULT", "heater-fail"}}, "22.50, 101325.05, 45.00, 13007336.00, 0x80\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The same air must give identical bytes three times in a row, with only the number
        // changing.
        const std::string expected = startup_ok + "set conf OK\r\n" + header + "1, " + c.line +
                                     "2, " + c.line + "3, " + c.line;
        const RunResult run = run_virtual(c.env, expected);
        EXPECT_EQ(run.out.substr(0, expected.size()), expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(SampleOnVirtualTime, ChipReceivesTheSettingsThenEachCycleWaitsAndReadsTheSame)
{
    const std::string trace = trace_path("cycles");
    // Waits for a fourth reading although three cycles are checked: its line can only be printed
    // after the third pause, so the trace then holds three complete cycles.
    const RunResult run =
        run_virtual({{"BME68X_SIM_TRACE", trace}}, startup_ok + "set conf OK\r\n" + header + "1, " +
                                                       default_line + "2, " + default_line + "3, " +
                                                       default_line + "4, " + default_line);
    const auto lines = take_trace(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "spi-setup 0 2000000");

    // Settings and heater step as written, up to the first forced mode:
    // humidity x16, temperature x2, pressure x1, filter off, no rate; heater
    // on with 300 °C (code 0x78) for 100 ms (code 0x59).
    const std::vector<std::string> configuration = {
        "write 0x71 0x80", "write 0x72 0x05", "write 0x73 0x10", "write 0x74 0x44",
        "write 0x75 0x00", "write 0x5a 0x78", "write 0x64 0x59", "write 0x70 0x00",
        "write 0x71 0x90", "write 0x74 0x45",
    };
    const auto first_cycle_wait = std::find(lines.begin(), lines.end(), "delay-us 142590");
    ASSERT_NE(first_cycle_wait, lines.end());
    std::vector<std::string> writes;
    // Collects only the register writes between the first configuration write and the first
    // measurement wait. If that first write is missing, the search returns the end, the loop
    // doesn't run and the empty list fails the comparison below.
    for (auto it = std::find(lines.begin(), lines.end(), "write 0x71 0x80"); it < first_cycle_wait;
         ++it) {
        if (it->starts_with("write ")) {
            writes.push_back(*it);
        }
    }
    EXPECT_EQ(writes, configuration);

    // Each cycle: read 0x74, forced mode, the measurement and heater time
    // (42590 + 100000 us), the field block and the step's three heater
    // registers, the pause.
    const std::vector<std::string> cycle = {
        "transaction 2", "write 0x74 0x45", "transaction 2", "delay-us 142590", "transaction 18",
        "transaction 2", "transaction 2",   "transaction 2", "delay-ms 700",
    };
    // The wait is the fourth entry of `cycle`, so the cycle begins three lines earlier. Its
    // forced-mode write is therefore checked twice: as the last entry of `configuration` and as
    // the second entry here.
    const auto cycles_start = first_cycle_wait - 3;
    // Three cycles of nine entries need 27 lines; without them the iterators below would run past
    // the end.
    ASSERT_GE(lines.end() - cycles_start, static_cast<std::ptrdiff_t>(3 * cycle.size()));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("cycle " + std::to_string(n + 1));
        const auto from = cycles_start + n * static_cast<std::ptrdiff_t>(cycle.size());
        const std::vector<std::string> seen(from, from + static_cast<std::ptrdiff_t>(cycle.size()));
        EXPECT_EQ(seen, cycle);
        int transactions = 0;
        int bytes = 0;
        for (const auto &line : seen) {
            if (line.starts_with("transaction ")) {
                ++transactions;
                // Skips the twelve characters of "transaction ", so "transaction 18" adds 18.
                bytes += std::stoi(line.substr(12));
            }
        }
        EXPECT_EQ(transactions, 6);
        // 2 + 2 + 18 + 2 + 2 + 2 bytes.
        EXPECT_EQ(bytes, 28);
    }
}

TEST(SampleOnVirtualTime, FailuresOfTheLoopAreReportedInOrderAndMendedWhereTheyCanBe)
{
    struct Case {
        const char *fault;
        std::string after_set_conf_ok;  // up to the expected end of the check
    };
    const Case cases[] = {
        // Both configuration writes fail once: reported after "set conf OK",
        // written again before the first cycle, so every reading is right.
        {"config-write-fail-once", set_conf_failed + set_heatr_conf_failed + header + "1, " +
                                       default_line + "2, " + default_line},
        // The chip never sleeps: every call of each cycle fails and is
        // reported, the configuration is tried again each time.
        {"stuck-awake", set_conf_failed + set_heatr_conf_failed + header + set_conf_failed +
                            set_heatr_conf_failed + set_op_mode_failed + no_new_data +
                            set_conf_failed + set_heatr_conf_failed + set_op_mode_failed +
                            no_new_data},
        // Loose after a good start: no measurement starts, nothing read is
        // printed as a sample; one report per cycle.
        {"loose-after-start",
         header + set_op_mode_failed + set_op_mode_failed + set_op_mode_failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        // "set conf OK" is expected in every case, even where the configuration writes fail,
        // because the errors are reported only after it.
        const std::string expected = startup_ok + "set conf OK\r\n" + c.after_set_conf_ok;
        const RunResult run = run_virtual({{"BME68X_SIM_FAULT", c.fault}}, expected);
        EXPECT_EQ(run.out.substr(0, expected.size()), expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(SampleOnVirtualTime, CounterWrapsFrom65535To0)
{
    RunOptions opts;
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    opts.time_limit = std::chrono::seconds(60);
    // Scans only what is new: the run prints some 3 MB.
    std::size_t scanned = 0;
    std::size_t wrapped_at = std::string::npos;
    opts.done = [&](const std::string &out, const std::string &) {
        // Steps back eight bytes, the length of "\n65536, ", so a marker split between two calls
        // is still found. The comparison keeps the unsigned subtraction from wrapping while little
        // has been scanned.
        const std::size_t from = scanned > 8 ? scanned - 8 : 0;
        scanned = out.size();
        if (wrapped_at == std::string::npos) {
            wrapped_at = out.find("\n0, ", from);
        }
        const bool wrapped_and_went_on =
            wrapped_at != std::string::npos && out.find("\n2, ", wrapped_at) != std::string::npos;
        // A line numbered 65536 means the counter did not wrap; stopping there lets the assertion
        // below fail at once instead of after the time limit.
        return wrapped_and_went_on || out.find("\n65536, ", from) != std::string::npos;
    };
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    ASSERT_NE(wrapped_at, std::string::npos) << "no line numbered 0";
    const std::string before = run.out.substr(0, wrapped_at + 1);
    EXPECT_TRUE(before.ends_with("\n65535, " + default_line));
    EXPECT_EQ(samples_of(before).size(), 65535u) << "lines 1 to 65535, then 0";
    // Two lines, each with a three-character number prefix and the 40 characters of
    // `default_line`: 86 in all.
    EXPECT_EQ(run.out.substr(wrapped_at + 1, 2 * (3 + default_line.size())),
              "0, " + default_line + "1, " + default_line);
}

// On the real clock: a kill in the pause that follows a reading loses none.
TEST(SampleOnRealTime, KillDuringThePauseLosesNoReadingTaken)
{
    const std::string trace = trace_path("kill");
    RunOptions opts;
    opts.env = {{"BME68X_SIM_TRACE", trace}};
    // Stops on the trace instead of on stdout, so the kill is tied to the pause itself and not to
    // the output whose arrival is being tested.
    opts.done = [&trace](const std::string &, const std::string &) {
        return read_file(trace).find("delay-ms 700") != std::string::npos;
    };
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    const auto lines = take_trace(trace);
    EXPECT_FALSE(run.exited);
    const auto pauses = std::count(lines.begin(), lines.end(), "delay-ms 700");
    ASSERT_GE(pauses, 1);
    // Compares everything behind the header, so exactly one complete reading must be there, with
    // no part of a second one.
    EXPECT_EQ(run.out.substr(run.out.find(header) + header.size()), "1, " + default_line)
        << "the reading before the pause is printed";
    // One printed reading for each pause begun; a reading still held in a buffer at the kill would
    // leave this count short.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(samples_of(run.out).size()), pauses);
}

TEST(SampleOptions, BusOptionsBelongToTheKernelBoardOnly)
{
    RunOptions opts;
    opts.args = {"--spi", "/dev/spidev0.0"};
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 2);
    // The option is refused before anything is printed, so stdout stays empty and the complaint
    // goes to stderr alone.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bme68x-sample: unknown option --spi\n"
                       "Usage: bme68x-sample [OPTION]... (--help lists the options)\n");
}
