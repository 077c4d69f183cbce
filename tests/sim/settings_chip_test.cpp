// Settings and modes against the virtual chip on a virtual clock: the chip
// keeps what the driver writes, a sleep request waits out a forced
// measurement under way, and a chip stuck awake is given up on.
#include "bme68x.hpp"
#include "chip_bus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A chip brought up as the sampler does it, the identifier line swallowed.
void bring_up(bme68x_device &dev)
{
    testing::internal::CaptureStdout();
    const std::int8_t rslt = bme68x_init(&dev);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rslt, rslt_ok);
}

}  // namespace

TEST(SettingsOnChip, SamplerSettingsReadBackAndLandInTheChipRegisters)
{
    ChipBus bus;
    bme68x_device dev = bus.device();
    bring_up(dev);
    bme68x_sensor_conf conf = {os_x16, os_x2, os_x1, 0, rate_none};
    ASSERT_EQ(bme68x_set_conf(&conf, &dev), rslt_ok);

    bme68x_sensor_conf read_back{};
    ASSERT_EQ(bme68x_get_conf(&read_back, &dev), rslt_ok);
    EXPECT_EQ(read_back.hum_os, os_x16);
    EXPECT_EQ(read_back.temp_os, os_x2);
    EXPECT_EQ(read_back.pres_os, os_x1);
    EXPECT_EQ(read_back.filter, 0);
    EXPECT_EQ(read_back.rate_code, rate_none);

    EXPECT_EQ(bus.chip.peek(0x72) & 0x07, 5);
    EXPECT_EQ(bus.chip.peek(0x74), 0x44);
    EXPECT_EQ(bus.chip.peek(0x75) & 0xFC, 0);
    EXPECT_EQ(bus.chip.peek(0x71) & 0x80, 0x80);
}

TEST(SettingsOnChip, SleepWaitsForTheLongestForcedMeasurementToEnd)
{
    ChipBus bus;
    bme68x_device dev = bus.device();
    bring_up(dev);
    dev.ambient_temp = 25;
    bme68x_sensor_conf conf = {os_x16, os_x16, os_x16, 0, rate_none};
    bme68x_heater_conf heater{};
    heater.enable = 1;
    heater.target_temp = 300;
    heater.duration = 4032;  // time code 0xFF
    ASSERT_EQ(bme68x_set_conf(&conf, &dev), rslt_ok);
    ASSERT_EQ(bme68x_set_heatr_conf(mode_forced, &heater, &dev), rslt_ok);
    ASSERT_EQ(bme68x_set_op_mode(mode_forced, &dev), rslt_ok);
    bus.waits_us.clear();

    // 48 cycles and 4032 ms of heating: 4130517 us, so 414 waits of 10 ms.
    EXPECT_EQ(bme68x_set_op_mode(mode_sleep, &dev), rslt_ok);
    EXPECT_EQ(bus.waits_us, std::vector<std::uint32_t>(414, 10000));
    EXPECT_EQ(bus.chip.peek(0x74) & 0x03, 0);
    EXPECT_NE(bus.chip.peek(0x1D) & 0x80, 0) << "the measurement ran to its end";
}

TEST(SettingsOnChip, StuckAwakeChipIsGivenUpAfterTheLongestMeasurementAndAQuarter)
{
    sim::ChipOptions stuck_awake;
    stuck_awake.fault = sim::ChipFault::stuck_awake;
    ChipBus bus(stuck_awake);
    bme68x_device dev = bus.device();
    bring_up(dev);
    const std::uint64_t start_us = bus.clock.now_us();
    bus.waits_us.clear();

    EXPECT_EQ(bme68x_set_op_mode(mode_forced, &dev), rslt_comm_fail);
    EXPECT_EQ(bus.waits_us, std::vector<std::uint32_t>(517, 10000));
    EXPECT_EQ(bus.clock.now_us() - start_us, 5170000u);

    // Settings stop at the same sleep stage and write nothing.
    bme68x_sensor_conf conf = {os_x16, os_x2, os_x1, 0, rate_none};
    const std::uint8_t hum_ctrl = bus.chip.peek(0x72);
    EXPECT_EQ(bme68x_set_conf(&conf, &dev), rslt_comm_fail);
    EXPECT_EQ(bus.chip.peek(0x72), hum_ctrl);
}
