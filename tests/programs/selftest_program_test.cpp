// The real bme68x-selftest on the simulated board, on virtual time: its
// verdict line and exit status. Its failures are in program_failure_test.
#include "program_run.hpp"
#include "startup_lines.hpp"

#include <gtest/gtest.h>

TEST(SelftestProgram, WorkingSensorPassesOnVirtualTime)
{
    RunOptions opts;
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    const RunResult run = run_program(BME68X_SELFTEST_PATH, opts);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, wiringpi_startup + "self-test passed\n");
    EXPECT_EQ(run.err, "");
}
