// The virtual chip's calibration: one realistic set of coefficients and
// their placement in the three calibration blocks.
#pragma once

#include <array>
#include <cstdint>

#include "chip_registers.hpp"

namespace sim {

struct ChipCalibration {
    // Temperature.
    std::uint16_t cal_t1;
    std::int16_t cal_t2;
    std::int8_t cal_t3;
    // Pressure.
    std::uint16_t cal_p1;
    std::int16_t cal_p2;
    std::int8_t cal_p3;
    std::int16_t cal_p4;
    std::int16_t cal_p5;
    std::int8_t cal_p6;
    std::int8_t cal_p7;
    std::int16_t cal_p8;
    std::int16_t cal_p9;
    std::uint8_t cal_p10;
    // Humidity; cal_h1 and cal_h2 are 12-bit values.
    std::uint16_t cal_h1;
    std::uint16_t cal_h2;
    std::int8_t cal_h3;
    std::int8_t cal_h4;
    std::int8_t cal_h5;
    std::uint8_t cal_h6;
    std::int8_t cal_h7;
    // Heater plate and gas.
    std::int8_t cal_g1;
    std::int16_t cal_g2;
    std::int8_t cal_g3;
    std::uint8_t heat_range;  // 0..3
    std::int8_t heat_value;
    std::int8_t range_switch_error;  // -8..7

    bool operator==(const ChipCalibration &) const = default;
};

// The chip's factory set. Temperature, pressure and humidity coefficients of
// a typical part. The heater values put the resistance code of a 300 °C
// target (at 25 °C ambient) 0.05 above the whole code 120, so a 300 °C step
// heats the plate to within 0.2 °C of 300 °C; 150 °C gives code 79 and
// 350 °C code 133.
inline constexpr ChipCalibration factory_calibration = {
    .cal_t1 = 26000,
    .cal_t2 = 26300,
    .cal_t3 = 3,
    .cal_p1 = 36000,
    .cal_p2 = -10400,
    .cal_p3 = 88,
    .cal_p4 = 7200,
    .cal_p5 = -120,
    .cal_p6 = 30,
    .cal_p7 = 40,
    .cal_p8 = -3000,
    .cal_p9 = -1500,
    .cal_p10 = 30,
    .cal_h1 = 780,
    .cal_h2 = 1020,
    .cal_h3 = 0,
    .cal_h4 = 45,
    .cal_h5 = 20,
    .cal_h6 = 120,
    .cal_h7 = -100,
    .cal_g1 = -10,
    .cal_g2 = -10300,
    .cal_g3 = 19,
    .heat_range = 1,
    .heat_value = 35,
    .range_switch_error = -2,
};

using RegisterFile = std::array<std::uint8_t, chip_reg::register_count>;

// Lays the set out in the blocks at 0x8A, 0xE1 and 0x00. The bytes and bits
// that hold no coefficient get non-zero content of their own, as on a real
// part, so that only the documented bits decode to the set.
void store_calibration(const ChipCalibration &cal, RegisterFile &regs);

}  // namespace sim
