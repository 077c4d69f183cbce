// Register access and SPI paging, checked call by call on the fake bus.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

TEST(SoftReset, FromLowPageSwitchesToHighPageBeforeTheCommand)
{
    FakeBus bus;
    bme68x_device dev = bus.device();
    ASSERT_EQ(bme68x_soft_reset(&dev), rslt_ok);
    const std::vector<HookCall> expected = {
        read_call(0xF3, 1), read_call(0xF3, 1), write_call(0x73, {0x00}),
        write_call(0x60, {0xB6}), delay_call(10000), read_call(0xF3, 1),
    };
    EXPECT_EQ(bus.log, expected);
}
