// One sampler per sensor: a second program on the bus device and address
// one is reading ends at start with one line naming it, before it touches
// the chip, on both boards; another address or device, or a sensor whose
// sampler has ended however it ended, is free.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

struct Sensor {
    const char *name;
    Board board;
    std::vector<std::string> args;
    Env env;
    std::string held;  // the sensor as the refusal names it
};

RunOptions on(const Sensor &sensor, const std::string &locks, std::vector<std::string> more = {})
{
    RunOptions opts;
    opts.args = sensor.board.bus_args;
    opts.args.insert(opts.args.end(), sensor.args.begin(), sensor.args.end());
    opts.args.insert(opts.args.end(), more.begin(), more.end());
    opts.preload = sensor.board.preload;
    opts.env = sensor.env;
    opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    opts.env.emplace_back("BME68X_LOCK_DIR", locks);
    return opts;
}

const Sensor sensors[] = {
    {"simulated board", sim_board, {}, {}, "/dev/spidev0.0"},
    {"kernel board, SPI", kernel_board, {}, {}, "/dev/spidev0.0"},
    {"kernel board, I2C at 0x77",
     kernel_i2c_board,
     {"--address", "0x77"},
     {{"BME68X_SIM_I2C_ADDRESS", "0x77"}},
     "at I2C address 0x77 on /dev/i2c-1"},
};

// The first sampler runs until a second one, started so, has run beside
// it; the second's result.
RunResult beside_a_running_sampler(const Sensor &first_sensor, const RunOptions &second_opts,
                                   const std::string &locks, const char *second_program)
{
    RunOptions first = on(first_sensor, locks, {"--interval", "50"});
    RunResult second;
    bool second_ran = false;
    first.done = [&](const std::string &out, const std::string &) {
        if (second_ran || out.find("22.50") == std::string::npos) {
            return second_ran;
        }
        second_ran = true;
        second = run_program(second_program, second_opts);
        return true;
    };
    first.signal_when_done = SIGTERM;
    const RunResult run = run_program(first_sensor.board.program, first);
    EXPECT_TRUE(run.exited && run.exit_status == 0) << run.err;
    EXPECT_TRUE(second_ran) << run.out << run.err;
    return second;
}

}  // namespace

TEST(SensorLock, ASecondSamplerOnTheSameSensorEndsAtStartNamingTheFirst)
{
    for (const Sensor &sensor : sensors) {
        SCOPED_TRACE(sensor.name);
        const ScratchDir locks;
        const RunResult second = beside_a_running_sampler(sensor, on(sensor, locks.path()),
                                                          locks.path(), sensor.board.program);
        EXPECT_EQ(second.exit_status, 1);
        // Nothing of the bring-up: the chip was not touched.
        EXPECT_EQ(second.out, "");
        const std::string &said = second.err;
        EXPECT_TRUE(said.starts_with("bme68x-sample: the sensor " + sensor.held +
                                     " is read by another bme68x program (pid "))
            << said;
        EXPECT_TRUE(said.ends_with(", the command line): two would drive one chip at once\n"))
            << said;
    }
}

TEST(SensorLock, AnotherAddressAndAnEndedSamplerLeaveTheSensorFree)
{
    const ScratchDir locks;
    // 0x76 and 0x77 on one bus are two sensors.
    const Sensor low = {"kernel board, I2C at 0x76", kernel_i2c_board, {}, {}, ""};
    const RunResult other = beside_a_running_sampler(
        sensors[2], on(low, locks.path(), {"--count", "2"}), locks.path(), low.board.program);
    EXPECT_EQ(other.exit_status, 0) << other.err;
    // A sampler killed leaves no lock behind.
    for (const Sensor &sensor : sensors) {
        SCOPED_TRACE(sensor.name);
        RunOptions killed = on(sensor, locks.path(), {"--interval", "50"});
        killed.done = [](const std::string &out, const std::string &) {
            return out.find("22.50") != std::string::npos;
        };
        const RunResult gone = run_program(sensor.board.program, killed);
        EXPECT_FALSE(gone.exited);
        const RunResult next =
            run_program(sensor.board.program, on(sensor, locks.path(), {"--count", "1"}));
        EXPECT_EQ(next.exit_status, 0) << next.err;
    }
}
