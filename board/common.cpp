// Board binding on wiringPi: SPI channel 0 with a GPIO chip-select and the
// start-up of the board.
#include "common.hpp"

#include "board_bus.hpp"
#include "bring_up.hpp"
#include "console.hpp"
#include "error_line.hpp"

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <cstdio>

namespace {

constexpr int spi_channel = 0;
constexpr int chip_select_pin = 6;  // GPIO 25, header pin 22
constexpr int pin_output = 1;
constexpr int level_low = 0;
constexpr int level_high = 1;
// wiringPi's length parameter is an int; a length beyond 16 bits is refused
// rather than passed on or cut short. The kernel's spidev takes 32-bit
// lengths, but its buffer (4096 bytes by default) is the practical limit of
// one transfer, far above the driver's longest (51 bytes).
constexpr std::uint32_t max_transfer_len = 0xFFFF;

// Address byte, then the data, in one chip-select transaction; the data is
// exchanged in place.
std::int8_t spi_transaction(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len)
{
    if (len > max_transfer_len) {
        return transfer_failed;
    }
    unsigned char addr = reg_addr;
    digitalWrite(chip_select_pin, level_high);
    digitalWrite(chip_select_pin, level_low);
    const int addr_rslt = wiringPiSPIDataRW(spi_channel, &addr, 1);
    const int data_rslt = wiringPiSPIDataRW(spi_channel, data, static_cast<int>(len));
    digitalWrite(chip_select_pin, level_high);
    return (addr_rslt < 0 || data_rslt < 0) ? transfer_failed : std::int8_t{0};
}

}  // namespace

std::int8_t bme68x_spi_read(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                            void * /*ctx*/)
{
    return spi_transaction(reg_addr, data, len);
}

std::int8_t bme68x_spi_write(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                             void * /*ctx*/)
{
    return spi_transaction(reg_addr, data, len);
}

std::int8_t bme68x_interface_init(bme68x_device *dev, std::uint8_t /*intf*/)
{
    if (wiringPiSetup() < 0) {
        return 1;
    }
    console_line("wiringpi setup init OK!\r\n");
    if (wiringPiSPISetup(spi_channel, static_cast<int>(spi_clock_hz)) >= 0) {
        console_line("wiringpi spi init OK!\r\n");
    } else {
        error_line("SPI channel 0 could not be opened: enable SPI on the board "
                   "(raspi-config, Interface Options, SPI) and check %s.\n",
                   default_spi_device);
    }
    pinMode(chip_select_pin, pin_output);
    digitalWrite(chip_select_pin, level_low);

    dev->bus_type = bus_spi;
    dev->read_fn = bme68x_spi_read;
    dev->write_fn = bme68x_spi_write;
    dev->delay_us_fn = bme68x_delay_us;

    bme68x_first_bring_up(dev);
    return 0;
}
