// Raw readings of the simulated air: the chip's compensation model inverted
// with its own calibration, so that compensating them gives the air back.
#pragma once

#include <cstdint>

#include "air.hpp"
#include "calibration.hpp"

namespace sim {

struct RawReadings {
    std::uint32_t temperature;  // 20 bits
    std::uint32_t pressure;     // 20 bits
    std::uint16_t humidity;
};

struct RawGas {
    std::uint16_t value;  // 10 bits
    std::uint8_t range;   // 0..15
};

// The raw values whose compensation lies nearest to the air. Pressure and
// humidity are taken at the fine temperature of the chosen raw temperature,
// as compensation does. Air beyond what the raw widths can express gives the
// nearest value they can.
[[nodiscard]] RawReadings raw_readings_for(const Air &air, const ChipCalibration &cal);

// The gas value and range whose resistance lies nearest to `ohm`; among
// equally near ones the lowest range, whose steps are finest.
[[nodiscard]] RawGas raw_gas_low_for(double ohm, const ChipCalibration &cal);
[[nodiscard]] RawGas raw_gas_high_for(double ohm);

}  // namespace sim
