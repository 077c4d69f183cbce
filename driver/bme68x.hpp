// Public interface of the BME68x driver: records, hook types, result codes,
// modes and operations. The driver reaches the chip only through the three
// hooks stored in the device record and keeps no state outside it.
#pragma once

#include <cstdint>

// Result codes: 0 success, negative errors, positive warnings.
constexpr std::int8_t rslt_ok = 0;
constexpr std::int8_t rslt_null_ptr = -1;
constexpr std::int8_t rslt_comm_fail = -2;
constexpr std::int8_t rslt_dev_not_found = -3;
constexpr std::int8_t rslt_invalid_len = -4;
constexpr std::int8_t rslt_self_test_fail = -5;
constexpr std::int8_t rslt_undefined_mode = 1;
constexpr std::int8_t rslt_no_new_data = 2;
constexpr std::int8_t rslt_undefined_shared_dur = 3;

// Bus kinds. Anything but bus_spi gets plain addressing without pages.
enum bme68x_bus : std::uint32_t { bus_spi = 0, bus_i2c = 1 };

// Operating modes, bits 1:0 of the measurement control register.
constexpr std::uint8_t mode_sleep = 0;
constexpr std::uint8_t mode_forced = 1;
constexpr std::uint8_t mode_parallel = 2;
constexpr std::uint8_t mode_sequential = 3;

// Oversampling codes.
constexpr std::uint8_t os_off = 0;
constexpr std::uint8_t os_x1 = 1;
constexpr std::uint8_t os_x2 = 2;
constexpr std::uint8_t os_x4 = 3;
constexpr std::uint8_t os_x8 = 4;
constexpr std::uint8_t os_x16 = 5;

// Rate code meaning "no rate"; codes 0..7 are passed to the chip as they are.
constexpr std::uint8_t rate_none = 8;

// Bits of bme68x_device::info_flags.
constexpr std::uint8_t info_param_clamped = 0x01;

// Bits of bme68x_field_data::status.
constexpr std::uint8_t new_data = 0x80;
constexpr std::uint8_t gas_valid = 0x20;
constexpr std::uint8_t heat_stable = 0x10;

// Hooks. A non-zero result is a failed transfer. The write hook may
// overwrite its data bytes (an in-place exchange); the driver passes it
// scratch copies only.
using bme68x_read_fn = std::int8_t (*)(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                       void *ctx);
using bme68x_write_fn = std::int8_t (*)(std::uint8_t reg_addr, std::uint8_t *data,
                                        std::uint32_t len, void *ctx);
using bme68x_delay_fn = void (*)(std::uint32_t period_us, void *ctx);

// Calibration coefficients read at bring-up, and the fine temperature that
// temperature compensation leaves for pressure and humidity.
struct bme68x_calib_data {
    std::uint16_t cal_h1;
    std::uint16_t cal_h2;
    std::int8_t cal_h3;
    std::int8_t cal_h4;
    std::int8_t cal_h5;
    std::uint8_t cal_h6;
    std::int8_t cal_h7;
    std::int8_t cal_g1;
    std::int16_t cal_g2;
    std::int8_t cal_g3;
    std::uint16_t cal_t1;
    std::int16_t cal_t2;
    std::int8_t cal_t3;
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
    float fine_temp;
    std::uint8_t heat_range;
    std::int8_t heat_value;
    std::int8_t range_switch_error;
};

// One record per chip, owned by the application.
struct bme68x_device {
    std::uint8_t chip_id;
    void *bus_ctx;
    std::uint32_t variant_id;
    bme68x_bus bus_type;
    std::uint8_t mem_page;
    std::int8_t ambient_temp;
    bme68x_calib_data calib;
    bme68x_read_fn read_fn;
    bme68x_write_fn write_fn;
    bme68x_delay_fn delay_us_fn;
    std::int8_t bus_result;
    std::uint8_t info_flags;
};

// Measurement settings; out-of-range values are clamped in place.
struct bme68x_sensor_conf {
    std::uint8_t hum_os;
    std::uint8_t temp_os;
    std::uint8_t pres_os;
    std::uint8_t filter;
    std::uint8_t rate_code;
};

// Heater settings: one step for forced mode, a profile for the other modes.
struct bme68x_heater_conf {
    std::uint8_t enable;
    std::uint16_t target_temp;
    std::uint16_t duration;
    std::uint16_t *temp_profile;
    std::uint16_t *dur_profile;
    std::uint8_t profile_len;
    std::uint16_t shared_dur;
};

// One compensated reading with its status bits and heater step.
struct bme68x_field_data {
    std::uint8_t status;
    std::uint8_t gas_index;
    std::uint8_t meas_index;
    std::uint8_t res_heat;
    std::uint8_t heater_current;
    std::uint8_t gas_wait;
    float temperature;
    float pressure;
    float humidity;
    float gas_resistance;
};

// Register access.
[[nodiscard]] std::int8_t bme68x_set_regs(const std::uint8_t *reg_addr,
                                          const std::uint8_t *reg_data, std::uint32_t len,
                                          bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_get_regs(std::uint8_t reg_addr, std::uint8_t *reg_data,
                                          std::uint32_t len, bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_soft_reset(bme68x_device *dev);

// Bring-up: reset, identification, variant and calibration.
[[nodiscard]] std::int8_t bme68x_init(bme68x_device *dev);

// Measurement settings, operating modes and measurement duration.
[[nodiscard]] std::int8_t bme68x_set_conf(bme68x_sensor_conf *conf, bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_get_conf(bme68x_sensor_conf *conf, bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_set_op_mode(std::uint8_t op_mode, bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_get_op_mode(std::uint8_t *op_mode, bme68x_device *dev);
// Microseconds one measurement takes with these settings; 0 on failure.
[[nodiscard]] std::uint32_t bme68x_get_meas_dur(std::uint8_t op_mode, bme68x_sensor_conf *conf,
                                                bme68x_device *dev);

// Heater configuration.
[[nodiscard]] std::int8_t bme68x_set_heatr_conf(std::uint8_t op_mode,
                                                const bme68x_heater_conf *conf, bme68x_device *dev);
[[nodiscard]] std::int8_t bme68x_get_heatr_conf(const bme68x_heater_conf *conf, bme68x_device *dev);

// Data readout: one record in forced mode, three in parallel and sequential.
[[nodiscard]] std::int8_t bme68x_get_data(std::uint8_t op_mode, bme68x_field_data *data,
                                          std::uint8_t *n_data, bme68x_device *dev);

// Self-test on a private copy of the caller's bus binding; the chip is left
// on the SPI page that the caller's record names.
[[nodiscard]] std::int8_t bme68x_selftest_check(const bme68x_device *dev);
