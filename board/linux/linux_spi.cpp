// Binding to a kernel spidev device: set-up and one SPI_IOC_MESSAGE(2) per
// driver transfer.
#include "linux_spi.hpp"

#include "board_bus.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

namespace {

// Carries the driver's register transfers over a spidev descriptor. linux_spi_open stores the
// descriptor, linux_spi_configure applies the settings to it, and the transfer hook then finds it
// through `ctx`.
constexpr std::uint8_t spi_mode = SPI_MODE_0;
constexpr std::uint8_t bits_per_word = 8;

}  // namespace

int linux_spi_open(linux_spi_bus &bus, const char *path)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    bus.fd = fd;
    return 0;
}

int linux_spi_configure(const linux_spi_bus &bus)
{
    // The chain stops at the first setting refused, so errno still belongs to that one.
    if (ioctl(bus.fd, SPI_IOC_WR_MODE, &spi_mode) < 0 ||
        ioctl(bus.fd, SPI_IOC_WR_BITS_PER_WORD, &bits_per_word) < 0 ||
        ioctl(bus.fd, SPI_IOC_WR_MAX_SPEED_HZ, &spi_clock_hz) < 0) {
        return errno;
    }
    return 0;
}

std::int8_t bme68x_linux_spi_transfer(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                      void *ctx)
{
    const auto &bus = *static_cast<const linux_spi_bus *>(ctx);
    std::uint8_t addr = reg_addr;
    spi_ioc_transfer xfer[2] = {};
    // spidev takes buffer addresses as integers, hence the casts. With no rx_buf here, the byte
    // clocked in during the address is discarded.
    xfer[0].tx_buf = reinterpret_cast<std::uintptr_t>(&addr);
    xfer[0].len = 1;
    xfer[1].tx_buf = reinterpret_cast<std::uintptr_t>(data);
    // Sending and receiving share the buffer, so a write also overwrites `data`.
    xfer[1].rx_buf = reinterpret_cast<std::uintptr_t>(data);
    xfer[1].len = len;
    for (auto &x : xfer) {
        x.speed_hz = spi_clock_hz;
        x.bits_per_word = bits_per_word;
    }
    // The kernel answers with the number of bytes it moved.
    const int moved = ioctl(bus.fd, SPI_IOC_MESSAGE(2), xfer);
    // A read of 3 registers must report 4 bytes, address included; a short count is a failure.
    return moved >= 0 && static_cast<std::uint32_t>(moved) == len + 1 ? std::int8_t{0}
                                                                      : transfer_failed;
}
