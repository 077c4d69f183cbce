// The real bme68x-selftest on the simulated board: its verdict line and
// exit status.
#include "program_run.hpp"

#include <gtest/gtest.h>

namespace {

// The self-test program is run to its end under different simulator settings, and its exit status
// is checked along with its output. run_selftest passes the settings on with a limit of 60
// seconds, and last_line picks out the verdict, which comes after all other output.
RunResult run_selftest(std::vector<std::pair<std::string, std::string>> env)
{
    RunOptions opts;
    opts.env = std::move(env);
    opts.time_limit = std::chrono::seconds(60);
    return run_program(BME68X_SELFTEST_PATH, opts);
}

std::string last_line(const std::string &out)
{
    const auto lines = lines_of(out);
    // Empty output gives an empty string, so the comparison in the test fails normally instead of
    // calling back() on an empty vector.
    return lines.empty() ? "" : lines.back();
}

}  // namespace

TEST(SelftestProgram, WorkingSensorPasses)
{
    const RunResult run = run_selftest({});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(last_line(run.out), "self-test passed");
    EXPECT_EQ(run.err, "");
}

TEST(SelftestProgram, BrokenHeaterFails)
{
    const RunResult run = run_selftest({{"BME68X_SIM_FAULT", "heater-fail"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("API name [bme68x_selftest_check]  Error [-5] : Self test error\r\n"),
              std::string::npos);
    EXPECT_EQ(last_line(run.out), "self-test failed (code -5)");
}

TEST(SelftestProgram, ForeignChipIsReportedAtStartup)
{
    const RunResult run = run_selftest({{"BME68X_SIM_CHIP_ID", "0x60"}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("ID:0x60\r\n"), std::string::npos);
    EXPECT_EQ(run.err, "Failed to initialize the device (code -3).\n");
}
