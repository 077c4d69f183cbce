// The chip's own model of how its raw readings become physical values, in
// double precision: the forward formulas that the virtual chip inverts to
// produce raw readings of the simulated air.
#pragma once

#include <cstdint>

#include "calibration.hpp"

namespace sim {

struct TemperatureModel {
    double celsius;
    double fine;  // celsius × 5120, the input of pressure and humidity
};

[[nodiscard]] TemperatureModel model_temperature(std::uint32_t raw, const ChipCalibration &cal);
[[nodiscard]] double model_pressure(std::uint32_t raw, double fine, const ChipCalibration &cal);
[[nodiscard]] double model_humidity(std::uint32_t raw, double fine, const ChipCalibration &cal);
// Gas word A (low-range chips) and gas word B (high-range chips).
[[nodiscard]] double model_gas_low(std::uint32_t raw, std::uint8_t range,
                                   const ChipCalibration &cal);
[[nodiscard]] double model_gas_high(std::uint32_t raw, std::uint8_t range);

// Heater resistance code of a plate target, before truncation to a byte.
[[nodiscard]] double model_res_heat(double target_c, double ambient_c, const ChipCalibration &cal);
// The plate temperature that a resistance code stands for: the target whose
// untruncated code is exactly `code`.
[[nodiscard]] double plate_temperature(std::uint8_t code, double ambient_c,
                                       const ChipCalibration &cal);

}  // namespace sim
