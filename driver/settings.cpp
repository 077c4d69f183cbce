// Measurement settings in 0x71..0x75, the operating mode in 0x74 and the
// duration of one measurement computed from the oversampling codes.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <array>
#include <cstddef>
#include <utility>

using namespace bme68x_internal;

namespace {

// Measurement cycles of each oversampling code.
constexpr std::array<std::uint8_t, 6> os_cycles = {0, 1, 2, 4, 8, 16};
constexpr std::uint8_t os_max = os_x16;
static_assert(std::size(os_cycles) == os_max + 1u);

constexpr std::uint8_t filter_max = field_get(0xFF, filter_msk);
constexpr std::uint8_t rate_max = rate_none;

// The settings block is read and written whole; 0x73 inside it goes back as
// read but for its page bit, which is the record's.
constexpr std::array<std::uint8_t, 5> settings_regs = {reg_gas_ctrl1, reg_hum_ctrl, reg_mem_page,
                                                       reg_meas_ctrl, reg_config};
using settings_block = std::array<std::uint8_t, std::size(settings_regs)>;

constexpr std::size_t pos(std::uint8_t reg)
{
    return reg - settings_regs[0];
}
static_assert(pos(reg_config) == std::size(settings_regs) - 1);

// Duration of one measurement in microseconds: a share per oversampling
// cycle, two fixed terms, and one more in every mode but parallel.
constexpr std::uint32_t cycle_us = 1963;
constexpr std::uint32_t fixed_term_a_us = 4 * shared_dur_tick_us;
constexpr std::uint32_t fixed_term_b_us = 5 * shared_dur_tick_us;
constexpr std::uint32_t non_parallel_term_us = 1000;

// The mode bits may keep reading forced until a measurement under way has
// ended, so the sleep loop waits out the longest one: the longest heater
// time code (0xFF, 63 x 4^3 ms) plus all three oversampling codes at x16,
// and a quarter more for a slow chip clock, about 5.2 s. A chip that still
// reports a mode after that counts as not answering.
constexpr std::uint32_t sleep_wait_us = 10000;
constexpr std::uint32_t longest_heating_us =
    (std::uint32_t{field_get(time_code_beyond_range, time_value_msk)}
     << (2 * field_get(time_code_beyond_range, time_factor_msk))) *
    1000;
constexpr std::uint32_t longest_tph_us =
    3 * os_cycles[os_max] * cycle_us + fixed_term_a_us + fixed_term_b_us + non_parallel_term_us;
constexpr std::uint32_t longest_measurement_us = longest_heating_us + longest_tph_us;
constexpr std::uint32_t max_sleep_waits =
    (longest_measurement_us + longest_measurement_us / 4 + sleep_wait_us - 1) / sleep_wait_us;
static_assert(longest_measurement_us == 4032000 + 99517);

}  // namespace

std::int8_t bme68x_internal::boundary_check(std::uint8_t *value, std::uint8_t max,
                                            bme68x_device *dev)
{
    if (value == nullptr || null_ptr_check(dev) != rslt_ok) {
        return rslt_null_ptr;
    }
    if (*value > max) {
        *value = max;
        dev->info_flags |= info_param_clamped;
    }
    return rslt_ok;
}

std::int8_t bme68x_set_conf(bme68x_sensor_conf *conf, bme68x_device *dev)
{
    std::uint8_t prior_mode = mode_sleep;
    std::int8_t rslt = bme68x_get_op_mode(&prior_mode, dev);
    if (rslt == rslt_ok) {
        rslt = bme68x_set_op_mode(mode_sleep, dev);
    }
    // Refused only after the sleep stage: a running chip is left asleep.
    if (conf == nullptr) {
        return rslt_null_ptr;
    }
    if (rslt != rslt_ok) {
        return rslt;
    }

    settings_block regs{};
    rslt = bme68x_get_regs(settings_regs.front(), regs.data(), std::size(regs), dev);
    dev->info_flags = 0;
    if (rslt != rslt_ok) {
        return rslt;
    }
    // Clamped in this order, each to the top of its range.
    const std::array<std::pair<std::uint8_t *, std::uint8_t>, 5> limits = {{
        {&conf->filter, filter_max},
        {&conf->temp_os, os_max},
        {&conf->pres_os, os_max},
        {&conf->hum_os, os_max},
        {&conf->rate_code, rate_max},
    }};
    for (auto [field, max] : limits) {
        rslt = boundary_check(field, max, dev);
        if (rslt != rslt_ok) {
            return rslt;
        }
    }

    std::uint8_t &config = regs[pos(reg_config)];
    std::uint8_t &meas_ctrl = regs[pos(reg_meas_ctrl)];
    std::uint8_t &hum_ctrl = regs[pos(reg_hum_ctrl)];
    std::uint8_t &gas_ctrl1 = regs[pos(reg_gas_ctrl1)];
    std::uint8_t &page_reg = regs[pos(reg_mem_page)];
    config = field_set(config, filter_msk, conf->filter);
    meas_ctrl = field_set(meas_ctrl, temp_os_msk, conf->temp_os);
    meas_ctrl = field_set(meas_ctrl, pres_os_msk, conf->pres_os);
    hum_ctrl = field_set(hum_ctrl, hum_os_msk, conf->hum_os);
    // The rate code is four bits split over two registers: bits 2:0 in 0x75,
    // bit 3 (set by rate_none only) in 0x71.
    const bool no_rate = conf->rate_code == rate_none;
    config = field_set(config, rate_low_msk, no_rate ? 0 : conf->rate_code);
    gas_ctrl1 = field_set(gas_ctrl1, rate_bit3_msk, no_rate ? 1 : 0);
    // A page bit that arrived flipped must not move the chip to the other
    // page behind the record's back.
    if (dev->bus_type == bus_spi) {
        page_reg = field_set(page_reg, mem_page_msk, field_get(dev->mem_page, mem_page_msk));
    }

    rslt = bme68x_set_regs(settings_regs.data(), regs.data(), std::size(regs), dev);
    if (rslt == rslt_ok && prior_mode != mode_sleep) {
        rslt = bme68x_set_op_mode(prior_mode, dev);
    }
    return rslt;
}

std::int8_t bme68x_get_conf(bme68x_sensor_conf *conf, bme68x_device *dev)
{
    settings_block regs{};
    const std::int8_t rslt =
        bme68x_get_regs(settings_regs.front(), regs.data(), std::size(regs), dev);
    if (conf == nullptr) {
        return rslt_null_ptr;
    }
    if (rslt != rslt_ok) {
        return rslt;
    }
    conf->hum_os = field_get(regs[pos(reg_hum_ctrl)], hum_os_msk);
    conf->filter = field_get(regs[pos(reg_config)], filter_msk);
    conf->temp_os = field_get(regs[pos(reg_meas_ctrl)], temp_os_msk);
    conf->pres_os = field_get(regs[pos(reg_meas_ctrl)], pres_os_msk);
    conf->rate_code = field_get(regs[pos(reg_gas_ctrl1)], rate_bit3_msk) != 0
                          ? rate_none
                          : field_get(regs[pos(reg_config)], rate_low_msk);
    return rslt_ok;
}

std::int8_t bme68x_set_op_mode(std::uint8_t op_mode, bme68x_device *dev)
{
    std::uint8_t meas_ctrl = 0;
    std::int8_t rslt = rslt_ok;
    for (std::uint32_t waits = 0;; ++waits) {
        rslt = bme68x_get_regs(reg_meas_ctrl, &meas_ctrl, 1, dev);
        if (rslt != rslt_ok || field_get(meas_ctrl, op_mode_msk) == mode_sleep) {
            break;
        }
        if (waits == max_sleep_waits) {
            return rslt_comm_fail;
        }
        const std::uint8_t sleep_request = field_set(meas_ctrl, op_mode_msk, mode_sleep);
        rslt = bme68x_set_regs(&reg_meas_ctrl, &sleep_request, 1, dev);
        // A running forced measurement ends before the chip reports sleep;
        // the wait also follows a failed write, the chip may have taken it.
        dev->delay_us_fn(sleep_wait_us, dev->bus_ctx);
        if (rslt != rslt_ok) {
            break;
        }
    }
    if (rslt != rslt_ok || op_mode == mode_sleep) {
        return rslt;
    }
    // Only the two low bits of the requested mode reach the chip.
    const std::uint8_t mode_request = field_set(meas_ctrl, op_mode_msk, op_mode);
    return bme68x_set_regs(&reg_meas_ctrl, &mode_request, 1, dev);
}

std::int8_t bme68x_get_op_mode(std::uint8_t *op_mode, bme68x_device *dev)
{
    if (op_mode == nullptr) {
        return rslt_null_ptr;
    }
    std::uint8_t meas_ctrl = 0;
    const std::int8_t rslt = bme68x_get_regs(reg_meas_ctrl, &meas_ctrl, 1, dev);
    *op_mode = field_get(meas_ctrl, op_mode_msk);
    return rslt;
}

std::uint32_t bme68x_get_meas_dur(std::uint8_t op_mode, bme68x_sensor_conf *conf,
                                  bme68x_device *dev)
{
    if (conf == nullptr) {
        return 0;
    }
    const std::array<std::uint8_t *, 3> codes = {&conf->temp_os, &conf->pres_os, &conf->hum_os};
    for (std::uint8_t *os : codes) {
        if (boundary_check(os, os_max, dev) != rslt_ok) {
            return 0;
        }
    }
    const std::uint32_t cycles = std::uint32_t{os_cycles[conf->temp_os]} +
                                 os_cycles[conf->pres_os] + os_cycles[conf->hum_os];
    std::uint32_t duration = cycles * cycle_us;
    duration += fixed_term_a_us;
    duration += fixed_term_b_us;
    if (op_mode != mode_parallel) {
        duration += non_parallel_term_us;
    }
    return duration;
}
