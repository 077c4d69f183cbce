// The sensor on a kernel i2c-dev bus at address 0x76 or 0x77, each
// transfer one I2C_RDWR transaction.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

struct linux_i2c_bus {
    int fd = -1;
    std::uint16_t address = i2c_addr_low;
};

// Opens the bus. Returns 0 or the errno of open.
[[nodiscard]] int linux_i2c_open(linux_i2c_bus &bus, const char *path, std::uint8_t address);

// Claims the sensor's address for this descriptor (I2C_SLAVE, never the
// forcing variant). Returns 0 or the errno: EBUSY when a kernel driver is
// bound to the address, which it would drive as well.
[[nodiscard]] int linux_i2c_claim_address(const linux_i2c_bus &bus);

// Reads `len` registers from `reg_addr`: the register address written, a
// repeated start, the bytes read, as one transaction. Returns 0 or an errno
// (ENXIO: no chip acknowledged the address).
[[nodiscard]] int linux_i2c_read(const linux_i2c_bus &bus, std::uint8_t reg_addr,
                                 std::uint8_t *data, std::uint32_t len);

// The driver's hooks (ctx: the linux_i2c_bus). A write is one message: the
// register address, then the bytes the driver built.
std::int8_t bme68x_linux_i2c_read(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                  void *ctx);
std::int8_t bme68x_linux_i2c_write(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                   void *ctx);
