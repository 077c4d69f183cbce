// A build without OpenSSL (or with the sink turned off): the sampler
// refuses --mqtt with one line and status 2, before the board starts, and
// says so in --version.
#include "program_run.hpp"

#include <gtest/gtest.h>

TEST(MqttAbsent, VersionSaysTheBuildHasNoMqtt)
{
    RunOptions opts;
    opts.args = {"--version"};
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.out.ends_with(")\nno MQTT sink: OpenSSL (libssl-dev) was not found when this "
                                  "program was built, so --mqtt is refused\n"))
        << run.out;
}

TEST(MqttAbsent, RefusesMqttInOneLine)
{
    RunOptions opts;
    // No broker is reached: a port of no service, not the default one.
    opts.args = {"--mqtt", "mqtt://127.0.0.1:1", "--count", "1"};
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bme68x-sample: --mqtt: this build has no MQTT (OpenSSL, libssl-dev, was "
                       "not found when it was built)\n");
}
