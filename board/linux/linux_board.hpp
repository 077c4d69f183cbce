// Board binding on the kernel's own interfaces: the sensor on spidev or
// i2c-dev, no GPIO code and no root. Start-up of the board and the sensor.
#pragma once

#include "bme68x.hpp"
#include "board_bus.hpp"
#include "bring_up.hpp"
#include "reporter.hpp"

#include <csignal>
#include <cstdint>

struct linux_bus_choice {
    bus_kind kind = bus_kind::spi;
    const char *device = default_spi_device;
    std::uint8_t i2c_address = i2c_addr_low;  // I2C only
};

// Opens the chosen bus, printing one line per step, installs the hooks and
// brings the sensor up: true when the sensor is usable. A device that is
// missing or closed to the user, or no chip at the I2C address, gives one
// line on stderr saying what to do, and the end of the run is requested with
// exit status 1.
[[nodiscard]] bool bme68x_linux_board_init(bme68x_device *dev, const linux_bus_choice &choice);

// The pause of the sampling loop, with `wait_mask` as the signal mask while
// it waits; a handled signal ends it early.
void bme68x_linux_pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask);
