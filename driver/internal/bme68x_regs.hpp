// Register map of the chip: addresses, block lengths and bit fields, each
// field mask right under its register. Internal to the driver.
#pragma once

#include "bit_field.hpp"
#include "bme68x.hpp"

#include <cstdint>

namespace bme68x_internal {

// SPI address byte: bit 7 is the direction, bits 6:0 the register.
constexpr std::uint8_t spi_read_flag = 0x80;
constexpr std::uint8_t spi_addr_mask = 0x7F;

// Most registers a burst write may carry in one transaction.
constexpr std::uint32_t max_burst_len = 10;

// Third calibration block.
constexpr std::uint8_t reg_calib_c = 0x00;
constexpr std::uint32_t calib_c_len = 5;
constexpr std::uint8_t heat_range_msk = 0x30;          // in byte 2 of the block
constexpr std::uint8_t range_switch_error_msk = 0xF0;  // in byte 4, signed

// Result fields: three blocks of 17 bytes.
constexpr std::uint8_t reg_field0 = 0x1D;
constexpr std::uint32_t field_len = 17;
constexpr std::uint32_t field_count = 3;
constexpr std::uint8_t new_data_msk = 0x80;   // byte 0
constexpr std::uint8_t gas_index_msk = 0x0F;  // byte 0
constexpr std::uint8_t gas_range_msk = 0x0F;  // low byte of a gas word
constexpr std::uint8_t gas_valid_msk = 0x20;
constexpr std::uint8_t heat_stable_msk = 0x10;
// Byte offsets within a block. Pressure and temperature are 20 bits over
// three bytes, most significant first, the last four in the top of the
// third byte; humidity is 16 bits over two. A gas word is two bytes: raw
// gas bits 9..2, then bits 1..0 on top of the valid, stable and range bits.
constexpr std::uint32_t field_status_byte = 0;
constexpr std::uint32_t field_meas_index_byte = 1;
constexpr std::uint32_t field_pres_byte = 2;
constexpr std::uint32_t field_temp_byte = 5;
constexpr std::uint32_t field_hum_byte = 8;
constexpr std::uint32_t field_gas_a_byte = 13;  // every variant but the high-range one
constexpr std::uint32_t field_gas_b_byte = 15;  // high-range variant
constexpr std::uint8_t adc_xlsb_msk = 0xF0;     // third byte of pressure and temperature
constexpr std::uint8_t gas_lsb_msk = 0xC0;      // low byte of a gas word

// Heater steps 0..9: current (read only), resistance code, wait code. The
// three blocks lie back to back from reg_heater_current0.
constexpr std::uint32_t heater_steps = max_profile_len;
constexpr std::uint8_t reg_heater_current0 = 0x50;
constexpr std::uint8_t reg_res_heat0 = 0x5A;
constexpr std::uint8_t reg_gas_wait0 = 0x64;
constexpr std::uint32_t heater_block_len = 3 * heater_steps;
// Time codes of 0x64.. and 0x6E: a value times 4 to the power of a factor.
constexpr std::uint8_t time_value_msk = 0x3F;
constexpr std::uint8_t time_factor_msk = 0xC0;
constexpr std::uint8_t time_code_beyond_range = 0xFF;

constexpr std::uint8_t reg_shared_heater_dur = 0x6E;
constexpr std::uint32_t shared_dur_tick_us = 477;  // unit of the shared time code

constexpr std::uint8_t reg_gas_ctrl0 = 0x70;
constexpr std::uint8_t heater_off_msk = 0x08;

constexpr std::uint8_t reg_gas_ctrl1 = 0x71;
constexpr std::uint8_t step_select_msk = 0x0F;
constexpr std::uint8_t run_gas_msk = 0x30;
constexpr std::uint8_t run_gas_off = 0;
constexpr std::uint8_t run_gas_low_range = 1;
constexpr std::uint8_t run_gas_high_range = 2;
constexpr std::uint8_t rate_bit3_msk = 0x80;  // bit 3 of the rate code

constexpr std::uint8_t reg_hum_ctrl = 0x72;
constexpr std::uint8_t hum_os_msk = 0x07;

// Bit 4 selects which half of the register space SPI reaches. The register
// itself answers on both pages.
constexpr std::uint8_t reg_mem_page = 0x73;
constexpr std::uint8_t mem_page_msk = 0x10;
constexpr std::uint8_t mem_page_low = 0x10;   // registers 0x00..0x7F
constexpr std::uint8_t mem_page_high = 0x00;  // registers 0x80..0xFF

constexpr std::uint8_t reg_meas_ctrl = 0x74;
constexpr std::uint8_t temp_os_msk = 0xE0;
constexpr std::uint8_t pres_os_msk = 0x1C;
constexpr std::uint8_t op_mode_msk = 0x03;

constexpr std::uint8_t reg_config = 0x75;
constexpr std::uint8_t rate_low_msk = 0xE0;  // bits 2:0 of the rate code
constexpr std::uint8_t filter_msk = 0x1C;

// First calibration block.
constexpr std::uint8_t reg_calib_a = 0x8A;
constexpr std::uint32_t calib_a_len = 23;

constexpr std::uint8_t reg_chip_id = 0xD0;
constexpr std::uint8_t chip_id_bme68x = 0x61;

constexpr std::uint8_t reg_soft_reset = 0xE0;
constexpr std::uint8_t soft_reset_cmd = 0xB6;

// Second calibration block.
constexpr std::uint8_t reg_calib_b = 0xE1;
constexpr std::uint32_t calib_b_len = 14;
constexpr std::uint8_t cal_h1_low_msk = 0x0F;  // in byte 1 (0xE2): bits 3..0 of cal_h1
constexpr std::uint8_t cal_h2_low_msk = 0xF0;  // in byte 1 (0xE2): bits 3..0 of cal_h2

constexpr std::uint8_t reg_variant_id = 0xF0;
constexpr std::uint32_t variant_high_range = variant_bme688;

}  // namespace bme68x_internal
