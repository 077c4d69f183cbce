// The real bme68x-sample on the simulated board: what it prints and how it
// ends, read from the outside as a user sees it.
#include "program_run.hpp"
#include "sample_lines.hpp"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Each test runs a finished program as a separate process and judges its captured output, error
// text and exit status. run_sampler hands simulator settings over as environment variables, with
// an optional condition that ends the run early. Tests of failures let the program end by itself
// and require run.exited before they look at the status, while the loop tests stop it once enough
// has been printed and expect run.exited to be false. Tests that need arguments or a file as
// standard output fill in RunOptions themselves.
const std::string startup_ok = "wiringpi setup init OK!\r\n"
                               "wiringpi spi init OK!\r\n"
                               "ID:0x61\r\n"
                               "bme680 init OK\r\n"
                               "ID:0x61\r\n";

// Without done, the options hold an empty function, so nothing here asks for an early stop; that
// suits runs expected to end by themselves.
RunResult run_sampler(std::vector<std::pair<std::string, std::string>> env,
                      std::function<bool(const std::string &, const std::string &)> done = {})
{
    RunOptions opts;
    opts.env = std::move(env);
    opts.done = std::move(done);
    return run_program(BME68X_SAMPLE_PATH, opts);
}

}  // namespace

TEST(SampleStartup, BringsTheSensorUpTwice)
{
    // Only the length is compared, so wrong text of the same size also stops the run and the check
    // below shows the difference, instead of waiting for a match that never comes.
    const RunResult run = run_sampler({}, [](const std::string &out, const std::string &) {
        return out.size() >= startup_ok.size();
    });
    EXPECT_EQ(run.out.substr(0, startup_ok.size()), startup_ok);
    EXPECT_EQ(run.err, "");
}

TEST(SampleStartup, WrongChipEndsWithStatusOne)
{
    const RunResult run = run_sampler({{"BME68X_SIM_CHIP_ID", "0x60"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    // The whole output is compared: the identifier is printed once, not twice as in startup_ok, so
    // the run ended before the second bring-up. The "init OK" line appears even for a foreign chip
    // and so says nothing about the identifier.
    EXPECT_EQ(run.out, "wiringpi setup init OK!\r\n"
                       "wiringpi spi init OK!\r\n"
                       "ID:0x60\r\n"
                       "bme680 init OK\r\n");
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
    EXPECT_EQ(run.out.find("wiringpi spi init OK!"), std::string::npos);
    // 25 is the length of the expected line: 23 visible characters plus \r\n.
    EXPECT_EQ(run.out.substr(0, 25), "wiringpi setup init OK!\r\n");
    const auto err = lines_of(run.err);
    // This has to be an ASSERT, because err[0] and err[1] are indexed below.
    ASSERT_EQ(err.size(), 2u) << run.err;
    EXPECT_NE(err[0].find("SPI channel 0 could not be opened"), std::string::npos);
    EXPECT_NE(err[0].find("enable SPI"), std::string::npos);
    EXPECT_EQ(err[1], "Failed to initialize the device (code -2).");
}

TEST(SampleStartup, FailedLibrarySetupEndsCleanly)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "setup-fail"}});
    ASSERT_TRUE(run.exited) << "no crash, an orderly end";
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "API name [bme68x_interface_init]  Error [1] : Unknown error code\r\n");
    const auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_NE(err[0].find("wiringPi"), std::string::npos);
}

TEST(SampleStartup, UnreadableKnobEndsWithStatusTwo)
{
    const RunResult run = run_sampler({{"BME68X_SIM_FAULT", "bogus"}});
    ASSERT_TRUE(run.exited);
    // Status 2 tells a setting that cannot be read from a device that failed, which gives 1.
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
    expect_default_stream(run.out, startup_ok, 3);
    EXPECT_EQ(run.err, "");
}

TEST(SampleLoop, ReadsTheAirTheBoardIsGiven)
{
    for (const auto &c : given_air) {
        // The first variable's value labels the case in failure messages, so each entry of
        // given_air needs at least one variable.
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
            // The three warnings must follow each other directly; a sample line between them would
            // break the match and the run would go on.
            return out.find(warning + warning + warning) != std::string::npos;
        });
    EXPECT_FALSE(run.exited);
    const auto at = run.out.find(header);
    ASSERT_NE(at, std::string::npos) << run.out;
    // The stop condition would also accept three warnings further down, so this cuts the text
    // right behind the header to prove that nothing was printed before the first warning.
    const auto after = run.out.substr(at + header.size());
    EXPECT_EQ(after.substr(0, 3 * warning.size()), warning + warning + warning)
        << "one warning per pass and no sample line";
}

TEST(SampleLoop, FileHoldsEveryPrintedLineWhenKilled)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string path = testing::TempDir() + "air-" + std::to_string(getpid()) + ".csv";
    auto read_file = [&path] {
        std::string text;
        // A file that cannot be opened yet reads as empty text, so asking before the program has
        // created it just means "not enough yet".
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
                text.append(buf, n);
            }
            std::fclose(f);
        }
        return text;
    };
    RunOptions opts;
    opts.stdout_file = path;
    const auto enough = until_samples(2);
    // Standard output goes to the file, so the text passed in is ignored and the file is read
    // afresh at each call.
    opts.done = [&](const std::string &, const std::string &) { return enough(read_file(), ""); };
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    EXPECT_FALSE(run.exited);
    const std::string text = read_file();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "only whole lines";
    // The text is already in memory, so the file can go before the ASSERT below, which may leave
    // the test early.
    std::remove(path.c_str());
    EXPECT_EQ(text.substr(0, startup_ok.size()), startup_ok);
    const auto samples = samples_of(text);
    ASSERT_GE(samples.size(), 2u) << "lines reach the file as they are printed:\n" << text;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].number, i + 1);
    }
}

TEST(SampleOptions, BusOptionsBelongToTheKernelBoardOnly)
{
    RunOptions opts;
    opts.args = {"--spi", "/dev/spidev0.0"};
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bme68x-sample: unknown option --spi\n"
                       "Usage: bme68x-sample [OPTION]... (--help lists the options)\n");
}
