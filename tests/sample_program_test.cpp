// The real bme68x-sample on the simulated board: what it prints and how it
// ends, read from the outside as a user sees it.
#include "program_run.hpp"

#include <gtest/gtest.h>

namespace {

const std::string startup_ok = "wiringpi setup init OK!\r\n"
                               "wiringpi spi init OK!\r\n"
                               "ID:0x61\r\n"
                               "bme680 init OK\r\n"
                               "ID:0x61\r\n";

RunResult run_sampler(std::vector<std::pair<std::string, std::string>> env,
                      std::function<bool(const std::string &, const std::string &)> done = {})
{
    RunOptions opts;
    opts.env = std::move(env);
    opts.done = std::move(done);
    return run_program(BME68X_SAMPLE_PATH, opts);
}

} // namespace

TEST(SampleStartup, BringsTheSensorUpTwice)
{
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
    EXPECT_EQ(run.out.substr(0, 25), "wiringpi setup init OK!\r\n");
    const auto err = lines_of(run.err);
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
    EXPECT_EQ(run.exit_status, 2);
    const auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_NE(err[0].find("BME68X_SIM_FAULT"), std::string::npos);
    EXPECT_NE(err[0].find("bogus"), std::string::npos);
}
