// The link between a board and the virtual chip: a data line that comes
// loose once the gas measurement is switched on, as each bus shows it. On
// SPI the chip still hears every write and every byte read is 0xFF; on I2C
// nobody acknowledges anything, writes included, so the chip hears nothing.
#include "chip_link.hpp"
#include "chip_registers.hpp"
#include "clock.hpp"
#include "virtual_chip.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace sim;

// A heater register with no side effect, and values that tell apart the
// write before the line comes loose and the one after it.
constexpr std::uint8_t heater_register = 0x5A;
constexpr std::uint8_t value_before = 0x3C;
constexpr std::uint8_t value_after = 0xA7;
constexpr std::uint8_t gas_on = 0x10;  // run_gas in 0x71

// An SPI write of one register on page 1, where 0x5A and 0x71 are.
void spi_write(ChipLink &link, std::uint8_t reg, std::uint8_t value)
{
    std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(reg & 0x7F), value};
    link.begin();
    EXPECT_TRUE(link.exchange(bytes.data(), bytes.size()));
    link.end();
}

std::uint8_t spi_read(ChipLink &link, std::uint8_t reg)
{
    std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(reg | 0x80), 0};
    link.begin();
    EXPECT_TRUE(link.exchange(bytes.data(), bytes.size()));
    link.end();
    return bytes[1];
}

}  // namespace

TEST(ChipLinkLoose, SpiWritesStillLandAndReadsFloatI2cAcknowledgesNothing)
{
    VirtualClock clock;
    {
        SCOPED_TRACE("SPI");
        VirtualChip chip(clock);
        ChipLink link(chip, clock, BoardFault::loose_after_start);
        spi_write(link, 0x73, 0x10);  // page 1
        spi_write(link, heater_register, value_before);
        EXPECT_EQ(spi_read(link, heater_register), value_before);
        spi_write(link, chip_reg::gas_ctrl1, gas_on);
        spi_write(link, heater_register, value_after);
        EXPECT_EQ(chip.peek(heater_register), value_after);
        EXPECT_EQ(spi_read(link, heater_register), 0xFF);
    }
    {
        SCOPED_TRACE("I2C");
        VirtualChip chip(clock);
        ChipLink link(chip, clock, BoardFault::loose_after_start);
        const std::array<std::uint8_t, 2> before = {heater_register, value_before};
        EXPECT_EQ(link.i2c_write(before.data(), before.size()), ChipLink::I2cResult::done);
        const std::array<std::uint8_t, 2> gas = {chip_reg::gas_ctrl1, gas_on};
        EXPECT_EQ(link.i2c_write(gas.data(), gas.size()), ChipLink::I2cResult::done);
        // From here on: the register address alone, a register write, a read.
        const std::array<std::uint8_t, 1> address = {heater_register};
        EXPECT_EQ(link.i2c_write(address.data(), address.size()),
                  ChipLink::I2cResult::not_acknowledged);
        const std::array<std::uint8_t, 2> after = {heater_register, value_after};
        EXPECT_EQ(link.i2c_write(after.data(), after.size()),
                  ChipLink::I2cResult::not_acknowledged);
        EXPECT_EQ(chip.peek(heater_register), value_before);
        std::array<std::uint8_t, 1> read = {0x00};
        EXPECT_EQ(link.i2c_read(read.data(), read.size()), ChipLink::I2cResult::not_acknowledged);
        EXPECT_EQ(read[0], 0x00);
    }
}
