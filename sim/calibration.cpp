// Placement of the calibration coefficients in the chip's registers: 16-bit
// values low byte first, the two 12-bit humidity values sharing 0xE2.
#include "calibration.hpp"

namespace sim {

namespace {

void store_u16(RegisterFile &regs, std::uint8_t low_reg, std::uint16_t value)
{
    regs[low_reg] = static_cast<std::uint8_t>(value & 0xFF);
    regs[static_cast<std::uint8_t>(low_reg + 1)] = static_cast<std::uint8_t>(value >> 8);
}

void store_s16(RegisterFile &regs, std::uint8_t low_reg, std::int16_t value)
{
    store_u16(regs, low_reg, static_cast<std::uint16_t>(value));
}

std::uint8_t byte_of(std::int8_t value)
{
    return static_cast<std::uint8_t>(value);
}

// Content of the bits that carry no coefficient.
constexpr std::uint8_t filler = 0xA5;
constexpr std::uint8_t heat_range_bits = 0x30;
constexpr std::uint8_t range_switch_error_bits = 0xF0;

}  // namespace

void store_calibration(const ChipCalibration &cal, RegisterFile &regs)
{
    // Block at 0x8A.
    store_s16(regs, 0x8A, cal.cal_t2);
    regs[0x8C] = byte_of(cal.cal_t3);
    regs[0x8D] = filler;
    store_u16(regs, 0x8E, cal.cal_p1);
    store_s16(regs, 0x90, cal.cal_p2);
    regs[0x92] = byte_of(cal.cal_p3);
    regs[0x93] = filler;
    store_s16(regs, 0x94, cal.cal_p4);
    store_s16(regs, 0x96, cal.cal_p5);
    regs[0x98] = byte_of(cal.cal_p7);
    regs[0x99] = byte_of(cal.cal_p6);
    regs[0x9A] = filler;
    regs[0x9B] = filler;
    store_s16(regs, 0x9C, cal.cal_p8);
    store_s16(regs, 0x9E, cal.cal_p9);
    regs[0xA0] = cal.cal_p10;

    // Block at 0xE1: 0xE2 holds cal_h2 bits 3..0 high and cal_h1 bits 3..0 low.
    regs[0xE1] = static_cast<std::uint8_t>(cal.cal_h2 >> 4);
    regs[0xE2] = static_cast<std::uint8_t>(((cal.cal_h2 & 0x0F) << 4) | (cal.cal_h1 & 0x0F));
    regs[0xE3] = static_cast<std::uint8_t>(cal.cal_h1 >> 4);
    regs[0xE4] = byte_of(cal.cal_h3);
    regs[0xE5] = byte_of(cal.cal_h4);
    regs[0xE6] = byte_of(cal.cal_h5);
    regs[0xE7] = cal.cal_h6;
    regs[0xE8] = byte_of(cal.cal_h7);
    store_u16(regs, 0xE9, cal.cal_t1);
    store_s16(regs, 0xEB, cal.cal_g2);
    regs[0xED] = byte_of(cal.cal_g1);
    regs[0xEE] = byte_of(cal.cal_g3);

    // Block at 0x00.
    regs[0x00] = byte_of(cal.heat_value);
    regs[0x01] = filler;
    regs[0x02] = chip_reg::field_set(filler, heat_range_bits, cal.heat_range);
    regs[0x03] = filler;
    regs[0x04] = chip_reg::field_set(filler, range_switch_error_bits,
                                     static_cast<std::uint8_t>(cal.range_switch_error & 0x0F));
}

}  // namespace sim
