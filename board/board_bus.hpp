// The sensor's bus as the boards and the programs name it: its kind, the
// default devices, the SPI clock, and the result a binding's hook gives for
// a failed transfer.
#pragma once

#include <cstdint>

enum class bus_kind { spi, i2c };

inline constexpr const char *default_spi_device = "/dev/spidev0.0";
inline constexpr const char *default_i2c_device = "/dev/i2c-1";

// The clock every board runs the chip's SPI at.
inline constexpr std::uint32_t spi_clock_hz = 2000000;

// What the bindings' read and write hooks return for a failed transfer.
inline constexpr std::int8_t transfer_failed = -2;
