// One sampler per sensor: an advisory lock per bus device and I2C address
// (an SPI device is one chip select), taken before the bus is opened, so a
// second program never resets or drives a chip another one is reading. The
// lock files live in BME68X_LOCK_DIR (the service's runtime directory,
// which its instances share), else in /run/lock; an empty BME68X_LOCK_DIR
// takes no lock.
#pragma once

#include <cstdint>

// True when the lock is held for the rest of the run, or when no lock can
// be had here (no lock directory). False after one line on stderr naming
// the program that holds it; the end of the run is requested.
[[nodiscard]] bool device_lock_take(const char *device, bool i2c, std::uint8_t i2c_address);
