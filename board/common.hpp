// Board binding on wiringPi: the driver's SPI hooks and the start-up of the
// board and the sensor; the delay hook and the reporter are those every
// binding shares.
#pragma once

#include "bme68x.hpp"
#include "bring_up.hpp"
#include "reporter.hpp"

#include <cstdint>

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
