// Internal steps of the driver, shared between its source files and open to
// the tests. Callers of the driver use bme68x.h or bme68x.hpp only; the
// installed library keeps every name of this namespace local.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

namespace bme68x_internal {

// Register access and SPI paging.
[[nodiscard]] std::int8_t null_ptr_check(const bme68x_device *dev);
[[nodiscard]] std::int8_t get_mem_page(bme68x_device *dev);
[[nodiscard]] std::int8_t set_mem_page(std::uint8_t reg_addr, bme68x_device *dev);

// Bring-up.
[[nodiscard]] std::int8_t read_variant_id(bme68x_device *dev);
[[nodiscard]] std::int8_t get_calib_data(bme68x_device *dev);

// Settings.
[[nodiscard]] std::int8_t boundary_check(std::uint8_t *value, std::uint8_t max, bme68x_device *dev);

// Heater: the step registers of one configuration, and the codes.
[[nodiscard]] std::int8_t write_heater_steps(const bme68x_heater_conf *conf, std::uint8_t op_mode,
                                             std::uint8_t *step_select, bme68x_device *dev);
[[nodiscard]] std::uint8_t calc_res_heat(std::uint16_t target_temp, const bme68x_device *dev);
[[nodiscard]] std::uint8_t calc_gas_wait(std::uint16_t dur_ms);
[[nodiscard]] std::uint8_t calc_heatr_dur_shared(std::uint16_t dur_ms);

// Compensation: pure single-precision arithmetic, no bus access.
// calc_temperature also stores the fine temperature in dev->calib.
[[nodiscard]] float calc_temperature(std::uint32_t raw_temp, bme68x_device *dev);
[[nodiscard]] float calc_pressure(std::uint32_t raw_pres, const bme68x_device *dev);
[[nodiscard]] float calc_humidity(std::uint16_t raw_hum, const bme68x_device *dev);
[[nodiscard]] float calc_gas_resistance_low(std::uint16_t raw_gas, std::uint8_t gas_range,
                                            const bme68x_device *dev);
[[nodiscard]] float calc_gas_resistance_high(std::uint16_t raw_gas, std::uint8_t gas_range);

// Readout.
[[nodiscard]] std::int8_t read_field_data(std::uint8_t field, bme68x_field_data *data,
                                          bme68x_device *dev);
[[nodiscard]] std::int8_t read_all_field_data(bme68x_field_data *const fields[],
                                              bme68x_device *dev);
void sort_sensor_data(std::uint8_t low, std::uint8_t high, bme68x_field_data *fields[]);
void swap_fields(std::uint8_t a, std::uint8_t b, bme68x_field_data *fields[]);

// Self-test evaluation.
[[nodiscard]] std::int8_t analyze_sensor_data(const bme68x_field_data *data, std::uint8_t count);

}  // namespace bme68x_internal
