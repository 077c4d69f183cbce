// Start-up of the kernel board: opening the bus the user chose, what to do
// when that fails, the hooks, the first bring-up; and the loop's pause.
#include "linux_board.hpp"

#include "console.hpp"
#include "linux_i2c.hpp"
#include "linux_spi.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr std::uint8_t reg_chip_id = 0xD0;

linux_spi_bus spi_bus;
linux_i2c_bus i2c_bus;

// Both strings are passed to every format; one with a single %s ignores the surplus detail, which
// printf allows. Text from the user goes in as an argument and not as part of the format, so a '%'
// in it has no effect.
[[noreturn]] void fail(const char *format, const char *device, const char *detail = "")
{
    std::fprintf(stderr, format, device, detail);
    std::fputc('\n', stderr);
    std::exit(EXIT_FAILURE);
}

// The user can act on a missing node and on a closed one; anything else is
// named with the system's own words.
[[noreturn]] void fail_open(const linux_bus_choice &choice, int error)
{
    const bool spi = choice.kind == bus_kind::spi;
    // The path comes from the user, so it is escaped for display; the open itself was given the
    // raw path.
    const std::string device = printable_text(choice.device);
    if (error == ENOENT) {
        fail(spi ? "%s does not exist: enable SPI with raspi-config (Interface Options, SPI) or "
                   "dtparam=spi=on in the boot config.txt, then reboot"
                 : "%s does not exist: enable I2C with raspi-config (Interface Options, I2C) or "
                   "dtparam=i2c_arm=on in the boot config.txt, then reboot",
             device.c_str());
    }
    // Both codes mean that access was refused, so they share the advice about the group.
    if (error == EACCES || error == EPERM) {
        fail(spi ? "%s: permission denied: the group spi has access; join it with "
                   "sudo adduser $USER spi, then log in again"
                 : "%s: permission denied: the group i2c has access; join it with "
                   "sudo adduser $USER i2c, then log in again",
             device.c_str());
    }
    fail("cannot open %s: %s", device.c_str(), std::strerror(error));
}

// Opens, then configures, and fills in the record only once both have succeeded. Each failure ends
// the program, so the caller never gets a record with half a bus.
void start_spi(bme68x_device *dev, const linux_bus_choice &choice)
{
    if (const int error = linux_spi_open(spi_bus, choice.device); error != 0) {
        fail_open(choice, error);
    }
    const std::string device = printable_text(choice.device);
    console_line("spidev %s open OK!\r\n", device.c_str());
    if (const int error = linux_spi_configure(spi_bus); error != 0) {
        // Only the clock is filled in here: 2000000 / 1000000 gives "2 MHz". The two %s are left
        // for fail, which puts in the device and the error.
        const std::string format = "cannot set %s to SPI mode 0, 8 bits, " +
                                   std::to_string(spi_clock_hz / 1000000) + " MHz: %s";
        fail(format.c_str(), device.c_str(), std::strerror(error));
    }
    console_line("spi mode 0, 8 bits, %u Hz OK!\r\n", static_cast<unsigned>(spi_clock_hz));
    dev->bus_type = bus_spi;
    dev->bus_ctx = &spi_bus;
    // One function serves both hooks, because an SPI transfer sends and receives at the same time
    // whichever way the driver means it.
    dev->read_fn = bme68x_linux_spi_transfer;
    dev->write_fn = bme68x_linux_spi_transfer;
}

void start_i2c(bme68x_device *dev, const linux_bus_choice &choice)
{
    if (const int error = linux_i2c_open(i2c_bus, choice.device, choice.i2c_address); error != 0) {
        fail_open(choice, error);
    }
    const std::string device = printable_text(choice.device);
    console_line("i2c %s open OK!\r\n", device.c_str());
    // A chip that acknowledges its address answers this read; no acknowledge
    // is ENXIO (or EREMOTEIO from some bus drivers).
    std::uint8_t chip_id = 0;
    if (const int error = linux_i2c_read(i2c_bus, reg_chip_id, &chip_id, 1); error != 0) {
        if (error == ENXIO || error == EREMOTEIO) {
            const bool low = choice.i2c_address == i2c_addr_low;
            std::fprintf(stderr,
                         "no chip answers at I2C address 0x%02x on %s: check the wiring, or try "
                         "--address 0x%02x if the sensor's SDO is on %s\n",
                         choice.i2c_address, device.c_str(),
                         static_cast<unsigned>(low ? i2c_addr_high : i2c_addr_low),
                         low ? "3.3 V" : "ground");
            std::exit(EXIT_FAILURE);
        }
        fail("cannot read from %s: %s", device.c_str(), std::strerror(error));
    }
    console_line("i2c chip at 0x%02x OK!\r\n", choice.i2c_address);
    dev->bus_type = bus_i2c;
    dev->bus_ctx = &i2c_bus;
    dev->read_fn = bme68x_linux_i2c_read;
    dev->write_fn = bme68x_linux_i2c_write;
}

}  // namespace

void bme68x_linux_board_init(bme68x_device *dev, const linux_bus_choice &choice)
{
    if (choice.kind == bus_kind::spi) {
        start_spi(dev, choice);
    } else {
        start_i2c(dev, choice);
    }
    dev->delay_us_fn = bme68x_delay_us;
    bme68x_first_bring_up(dev);
}

void bme68x_linux_pause_ms(std::uint32_t period_ms)
{
    // Only a signal the program handles (a stop request) interrupts the
    // sleep, and that ends the pause at once.
    const timespec period = {static_cast<std::time_t>(period_ms / 1000),
                             static_cast<long>(period_ms % 1000) * 1000000L};
    // The null second argument means the time left is not asked for, so an interrupted sleep
    // cannot be resumed.
    nanosleep(&period, nullptr);
}
