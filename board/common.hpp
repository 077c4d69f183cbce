// Board binding on wiringPi: the driver's SPI (and spare I2C) hooks and the
// start-up of the board and the sensor; the delay hook and the reporter are
// those every binding shares.
#pragma once

#include "bme68x.hpp"
#include "bring_up.hpp"
#include "reporter.hpp"

#include <cstdint>

// Byte 1, read as a signed byte, is the I2C descriptor of the I2C pair.
// Start-up clears both bytes; nothing in the program opens an I2C bus.
extern std::uint8_t id[2];

// Sets up wiringPi, SPI channel 0 and the chip-select line, installs the
// hooks and brings the sensor up. Returns 0, or 1 when wiringPi could not be
// set up; a failed bring-up ends the program with exit status 1.
[[nodiscard]] std::int8_t bme68x_interface_init(bme68x_device *dev, std::uint8_t intf);

// One chip-select transaction each: the address byte, then `len` bytes
// exchanged in place. Non-zero when an exchange fails or `len` is above
// 0xFFFF.
std::int8_t bme68x_spi_read(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                            void *ctx);
std::int8_t bme68x_spi_write(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                             void *ctx);

// The same over the I2C descriptor in id[1]; provided, not installed.
std::int8_t bme68x_i2c_read(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                            void *ctx);
std::int8_t bme68x_i2c_write(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                             void *ctx);
