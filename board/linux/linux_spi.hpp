// The sensor on a kernel spidev device: mode 0, 8-bit words, 2 MHz, the
// chip-select driven by the kernel.
#pragma once

#include <cstdint>

struct linux_spi_bus {
    int fd = -1;
};

// Opens the device. Returns 0 or the errno of open.
[[nodiscard]] int linux_spi_open(linux_spi_bus &bus, const char *path);

// Sets the mode, word size and clock of the open device. Returns 0 or the
// errno of the setting that failed.
[[nodiscard]] int linux_spi_configure(const linux_spi_bus &bus);

// The driver's read and write hooks (ctx: the linux_spi_bus). Each transfer
// is one SPI message: the address byte, then the data exchanged in place,
// with the chip-select held across both.
std::int8_t bme68x_linux_spi_transfer(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                      void *ctx);
