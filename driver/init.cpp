// Bring-up: soft reset, chip identifier and variant, and the calibration
// coefficients read in three bursts and unpacked into the device record.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

using namespace bme68x_internal;

namespace {

// The three calibration blocks lie back to back in one buffer.
constexpr std::size_t calib_a_pos = 0;
constexpr std::size_t calib_b_pos = calib_a_pos + calib_a_len;
constexpr std::size_t calib_c_pos = calib_b_pos + calib_b_len;
constexpr std::size_t calib_buffer_len = calib_c_pos + calib_c_len;
static_assert(calib_buffer_len == 42);

using calib_buffer = std::array<std::uint8_t, calib_buffer_len>;

struct calib_block {
    std::uint8_t start_reg;
    std::uint32_t len;
    std::size_t pos;
};

constexpr std::array<calib_block, 3> calib_blocks = {{
    {reg_calib_a, calib_a_len, calib_a_pos},
    {reg_calib_b, calib_b_len, calib_b_pos},
    {reg_calib_c, calib_c_len, calib_c_pos},
}};

// Buffer position of a calibration register. A register outside the three
// blocks reaches std::abort, which is not a constant expression, so it does
// not compile.
consteval std::size_t at(std::uint8_t reg)
{
    for (const calib_block &block : calib_blocks) {
        const auto offset = static_cast<std::uint32_t>(reg - block.start_reg);
        if (offset < block.len) {
            return block.pos + offset;
        }
    }
    std::abort();
}

// 16-bit coefficients are stored low byte first.
std::uint16_t u16_le(const calib_buffer &buf, std::size_t low_pos)
{
    return static_cast<std::uint16_t>((buf[low_pos + 1] << 8) | buf[low_pos]);
}

std::int16_t s16_le(const calib_buffer &buf, std::size_t low_pos)
{
    return static_cast<std::int16_t>(u16_le(buf, low_pos));
}

std::int8_t s8(const calib_buffer &buf, std::size_t pos)
{
    return static_cast<std::int8_t>(buf[pos]);
}

// A 12-bit humidity coefficient: bits 11..4 in a byte of its own, bits 3..0
// in one nibble of the byte it shares with the other coefficient.
std::uint16_t u12_shared_nibble(std::uint8_t high_byte, std::uint8_t shared,
                                std::uint8_t nibble_msk)
{
    return static_cast<std::uint16_t>((high_byte << 4) | field_get(shared, nibble_msk));
}

// Every coefficient but fine_temp, which belongs to temperature compensation.
void unpack_calib(const calib_buffer &buf, bme68x_calib_data &calib)
{
    calib.cal_h1 = u12_shared_nibble(buf[at(0xE3)], buf[at(0xE2)], cal_h1_low_msk);
    calib.cal_h2 = u12_shared_nibble(buf[at(0xE1)], buf[at(0xE2)], cal_h2_low_msk);
    calib.cal_h3 = s8(buf, at(0xE4));
    calib.cal_h4 = s8(buf, at(0xE5));
    calib.cal_h5 = s8(buf, at(0xE6));
    calib.cal_h6 = buf[at(0xE7)];
    calib.cal_h7 = s8(buf, at(0xE8));
    calib.cal_g1 = s8(buf, at(0xED));
    calib.cal_g2 = s16_le(buf, at(0xEB));
    calib.cal_g3 = s8(buf, at(0xEE));
    calib.cal_t1 = u16_le(buf, at(0xE9));
    calib.cal_t2 = s16_le(buf, at(0x8A));
    calib.cal_t3 = s8(buf, at(0x8C));
    calib.cal_p1 = u16_le(buf, at(0x8E));
    calib.cal_p2 = s16_le(buf, at(0x90));
    calib.cal_p3 = s8(buf, at(0x92));
    calib.cal_p4 = s16_le(buf, at(0x94));
    calib.cal_p5 = s16_le(buf, at(0x96));
    calib.cal_p6 = s8(buf, at(0x99));  // p7 lies below p6
    calib.cal_p7 = s8(buf, at(0x98));
    calib.cal_p8 = s16_le(buf, at(0x9C));
    calib.cal_p9 = s16_le(buf, at(0x9E));
    calib.cal_p10 = buf[at(0xA0)];
    calib.heat_range = field_get(buf[at(0x02)], heat_range_msk);
    calib.heat_value = s8(buf, at(0x00));
    // A signed 4-bit number in the high nibble: the arithmetic shift of the
    // byte taken as signed carries its sign.
    calib.range_switch_error =
        static_cast<std::int8_t>(s8(buf, at(0x04)) >> std::countr_zero(range_switch_error_msk));
}

// The identifier line the programs print at start: to the caller's message
// hook, or on stdout when there is none.
void announce_chip_id(const bme68x_device *dev)
{
    std::array<char, sizeof "ID:0x00"> line{};
    std::snprintf(line.data(), line.size(), "ID:0x%02x", static_cast<unsigned>(dev->chip_id));
    if (dev->message_fn != nullptr) {
        dev->message_fn(line.data(), dev->bus_ctx);
    } else {
        std::printf("%s\r\n", line.data());
    }
}

}  // namespace

std::int8_t bme68x_init(bme68x_device *dev)
{
    if (dev == nullptr) {
        return rslt_null_ptr;
    }
    // A failed reset does not stop bring-up: the identifier read that follows
    // shows whether the chip answers at all.
    (void)bme68x_soft_reset(dev);

    std::int8_t rslt = bme68x_get_regs(reg_chip_id, &dev->chip_id, 1, dev);
    announce_chip_id(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    if (dev->chip_id != chip_id_bme68x) {
        return rslt_dev_not_found;
    }
    rslt = read_variant_id(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    return get_calib_data(dev);
}

std::int8_t bme68x_internal::read_variant_id(bme68x_device *dev)
{
    std::uint8_t variant = 0;
    const std::int8_t rslt = bme68x_get_regs(reg_variant_id, &variant, 1, dev);
    if (rslt == rslt_ok) {
        dev->variant_id = variant;
    }
    return rslt;
}

std::int8_t bme68x_internal::get_calib_data(bme68x_device *dev)
{
    calib_buffer buf{};
    for (const calib_block &block : calib_blocks) {
        const std::int8_t rslt = bme68x_get_regs(block.start_reg, &buf[block.pos], block.len, dev);
        if (rslt != rslt_ok) {
            return rslt;
        }
    }
    unpack_calib(buf, dev->calib);
    return rslt_ok;
}
