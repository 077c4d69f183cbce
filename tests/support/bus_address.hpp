// The address byte a hook receives for a register. On SPI it is the
// register's low seven bits, with bit 7 set for a read; the page in force
// picks the half. On I2C it is the register itself.
#pragma once

#include <cstdint>

constexpr std::uint8_t spi_read_byte(std::uint8_t reg)
{
    return static_cast<std::uint8_t>((reg & 0x7F) | 0x80);
}

constexpr std::uint8_t spi_write_byte(std::uint8_t reg)
{
    return static_cast<std::uint8_t>(reg & 0x7F);
}
