// Binding to a kernel i2c-dev bus: register reads and writes as I2C_RDWR
// transactions addressed to the sensor.
#include "linux_i2c.hpp"

#include "board_bus.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The longest write the driver builds: ten registers, each but the first
// with its address, after the first address.
constexpr std::size_t max_write_len = 20;

// Runs the messages as one transaction; 0 when the kernel did all of them.
int transact(const linux_i2c_bus &bus, i2c_msg *msgs, std::uint32_t n)
{
    i2c_rdwr_ioctl_data transaction{msgs, n};
    const int done = ioctl(bus.fd, I2C_RDWR, &transaction);
    if (done < 0) {
        return errno;
    }
    return static_cast<std::uint32_t>(done) == n ? 0 : EIO;
}

}  // namespace

int linux_i2c_open(linux_i2c_bus &bus, const char *path, std::uint8_t address)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    bus.fd = fd;
    bus.address = address;
    return 0;
}

int linux_i2c_claim_address(const linux_i2c_bus &bus)
{
    return ioctl(bus.fd, I2C_SLAVE, static_cast<unsigned long>(bus.address)) < 0 ? errno : 0;
}

int linux_i2c_read(const linux_i2c_bus &bus, std::uint8_t reg_addr, std::uint8_t *data,
                   std::uint32_t len)
{
    if (len > UINT16_MAX) {
        return EINVAL;
    }
    std::uint8_t addr = reg_addr;
    i2c_msg msgs[2] = {
        {bus.address, 0, 1, &addr},
        {bus.address, I2C_M_RD, static_cast<std::uint16_t>(len), data},
    };
    return transact(bus, msgs, 2);
}

std::int8_t bme68x_linux_i2c_read(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                  void *ctx)
{
    const auto &bus = *static_cast<const linux_i2c_bus *>(ctx);
    return linux_i2c_read(bus, reg_addr, data, len) == 0 ? std::int8_t{0} : transfer_failed;
}

std::int8_t bme68x_linux_i2c_write(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                   void *ctx)
{
    const auto &bus = *static_cast<const linux_i2c_bus *>(ctx);
    std::array<std::uint8_t, max_write_len> buf{};
    if (len > buf.size() - 1) {
        return transfer_failed;
    }
    buf[0] = reg_addr;
    std::memcpy(buf.data() + 1, data, len);
    i2c_msg msg = {bus.address, 0, static_cast<std::uint16_t>(len + 1), buf.data()};
    return transact(bus, &msg, 1) == 0 ? std::int8_t{0} : transfer_failed;
}
