// The virtual chip's own register map: addresses, bit fields and reset
// rules as the chip knows them. Kept apart from the driver's map on purpose,
// so that a fault on either side shows up as a disagreement on the wire.
#pragma once

#include "bit_field.hpp"

#include <cstddef>
#include <cstdint>

namespace sim::chip_reg {

constexpr std::size_t register_count = 256;

// SPI address byte: bit 7 is the direction, bits 6:0 the register within
// the page in force.
constexpr std::uint8_t spi_read_bit = 0x80;
constexpr std::uint8_t spi_index_mask = 0x7F;

// Calibration, third block (lower page).
constexpr std::uint8_t calib_c = 0x00;
constexpr std::size_t calib_c_len = 5;

// Result fields: three blocks of 17 bytes.
constexpr std::uint8_t field0 = 0x1D;
constexpr std::size_t field_len = 17;
constexpr std::size_t field_count = 3;

// Byte offsets and bits inside one result field.
constexpr std::size_t field_status = 0;
constexpr std::uint8_t field_new_data = 0x80;
constexpr std::uint8_t field_gas_index = 0x0F;
constexpr std::size_t field_meas_index = 1;
constexpr std::size_t field_pressure = 2;     // 20 bits over bytes 2..4
constexpr std::size_t field_temperature = 5;  // 20 bits over bytes 5..7
constexpr std::size_t field_humidity = 8;     // 16 bits over bytes 8..9
constexpr std::size_t field_gas_a = 13;       // low-range gas word, bytes 13..14
constexpr std::size_t field_gas_b = 15;       // high-range gas word, bytes 15..16
// Low byte of a gas word.
constexpr std::uint8_t gas_value_low_bits = 0xC0;
constexpr std::uint8_t gas_valid = 0x20;
constexpr std::uint8_t heat_stable = 0x10;
constexpr std::uint8_t gas_range = 0x0F;

// Heater steps 0..9.
constexpr std::size_t heater_steps = 10;
constexpr std::uint8_t heater_current0 = 0x50;
constexpr std::uint8_t res_heat0 = 0x5A;
constexpr std::uint8_t gas_wait0 = 0x64;
constexpr std::uint8_t shared_heater_dur = 0x6E;
// Time codes: bits 5:0 count units, bits 7:6 raise them by powers of 4.
constexpr std::uint8_t time_code_value = 0x3F;
constexpr std::uint8_t time_code_scale = 0xC0;

constexpr std::uint8_t gas_ctrl0 = 0x70;
constexpr std::uint8_t heater_off = 0x08;

constexpr std::uint8_t gas_ctrl1 = 0x71;
constexpr std::uint8_t step_select = 0x0F;
constexpr std::uint8_t run_gas = 0x30;

constexpr std::uint8_t hum_ctrl = 0x72;
constexpr std::uint8_t hum_os = 0x07;

// Reachable from both pages.
constexpr std::uint8_t mem_page = 0x73;
constexpr std::uint8_t page_bit = 0x10;  // set: 0x00..0x7F, clear: 0x80..0xFF

constexpr std::uint8_t meas_ctrl = 0x74;
constexpr std::uint8_t temp_os = 0xE0;
constexpr std::uint8_t pres_os = 0x1C;
constexpr std::uint8_t mode = 0x03;
constexpr std::uint8_t mode_sleep = 0x00;
constexpr std::uint8_t mode_forced = 0x01;
constexpr std::uint8_t mode_parallel = 0x02;
constexpr std::uint8_t mode_sequential = 0x03;

constexpr std::uint8_t config = 0x75;

// Calibration, first block (upper page).
constexpr std::uint8_t calib_a = 0x8A;
constexpr std::size_t calib_a_len = 23;

constexpr std::uint8_t chip_id = 0xD0;

constexpr std::uint8_t soft_reset = 0xE0;
constexpr std::uint8_t soft_reset_cmd = 0xB6;

// Calibration, second block (upper page).
constexpr std::uint8_t calib_b = 0xE1;
constexpr std::size_t calib_b_len = 14;

constexpr std::uint8_t variant_id = 0xF0;

// Registers a write over SPI reaches: the heater steps' codes, the control
// block and the reset command. Everything else is read-only on the chip.
[[nodiscard]] constexpr bool writable(std::uint8_t reg)
{
    return (reg >= res_heat0 && reg <= shared_heater_dur) || (reg >= gas_ctrl0 && reg <= config) ||
           reg == soft_reset;
}

// The driver's field helpers: only the bits are shared, not the map.
using bme68x_internal::field_get;
using bme68x_internal::field_set;

}  // namespace sim::chip_reg
