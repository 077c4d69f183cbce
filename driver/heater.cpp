// Heater configuration: resistance and time codes of the heater steps in
// 0x5A..0x6E, and the heater and gas switches in 0x70 and 0x71.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

using namespace bme68x_internal;

namespace {

constexpr std::uint8_t time_value_max = field_get(0xFF, time_value_msk);

// A time code: the time divided by 4 until it fits the value field, with the
// number of divisions as the factor.
std::uint8_t encode_time(std::uint32_t time)
{
    std::uint8_t factor = 0;
    while (time > time_value_max) {
        time /= 4;
        ++factor;
    }
    const std::uint8_t code = field_set(0, time_value_msk, static_cast<std::uint8_t>(time));
    return field_set(code, time_factor_msk, factor);
}

using step_table = std::array<std::uint8_t, heater_steps>;

// The step registers to write, one burst per register block.
struct heater_steps_plan {
    step_table res_addr{};
    step_table res_code{};
    step_table wait_addr{};
    step_table wait_code{};
    std::uint8_t count = 0;
};

// Profile steps with their own time each (sequential) or a multiplier of the
// shared time (parallel). The tables hold ten steps; a longer profile keeps
// its count, which the burst write refuses.
void plan_profile(const bme68x_heater_conf *conf, bool shared_time, heater_steps_plan *plan,
                  const bme68x_device *dev)
{
    const std::size_t filled = std::min<std::size_t>(conf->profile_len, heater_steps);
    for (std::size_t i = 0; i < filled; ++i) {
        plan->res_addr[i] = static_cast<std::uint8_t>(reg_res_heat0 + i);
        plan->res_code[i] = calc_res_heat(conf->temp_profile[i], dev);
        plan->wait_addr[i] = static_cast<std::uint8_t>(reg_gas_wait0 + i);
        plan->wait_code[i] = shared_time ? static_cast<std::uint8_t>(conf->dur_profile[i])
                                         : calc_gas_wait(conf->dur_profile[i]);
    }
    plan->count = conf->profile_len;
}

}  // namespace

std::int8_t bme68x_set_heatr_conf(std::uint8_t op_mode, const bme68x_heater_conf *conf,
                                  bme68x_device *dev)
{
    if (conf == nullptr) {
        return rslt_null_ptr;
    }
    std::int8_t rslt = bme68x_set_op_mode(mode_sleep, dev);
    std::uint8_t step_select = 0;
    if (rslt == rslt_ok) {
        rslt = write_heater_steps(conf, op_mode, &step_select, dev);
    }
    if (rslt != rslt_ok) {
        return rslt;
    }

    constexpr std::array<std::uint8_t, 2> gas_ctrl_regs = {reg_gas_ctrl0, reg_gas_ctrl1};
    std::array<std::uint8_t, std::size(gas_ctrl_regs)> gas_ctrl{};
    rslt = bme68x_get_regs(reg_gas_ctrl0, gas_ctrl.data(), std::size(gas_ctrl), dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    const bool heater_on = conf->enable == 1;
    const std::uint8_t run_gas = !heater_on                              ? run_gas_off
                                 : dev->variant_id == variant_high_range ? run_gas_high_range
                                                                         : run_gas_low_range;
    gas_ctrl[0] = field_set(gas_ctrl[0], heater_off_msk, heater_on ? 0 : 1);
    gas_ctrl[1] = field_set(gas_ctrl[1], step_select_msk, step_select);
    gas_ctrl[1] = field_set(gas_ctrl[1], run_gas_msk, run_gas);
    return bme68x_set_regs(gas_ctrl_regs.data(), gas_ctrl.data(), std::size(gas_ctrl), dev);
}

std::int8_t bme68x_get_heatr_conf(const bme68x_heater_conf *conf, bme68x_device *dev)
{
    if (conf == nullptr || conf->dur_profile == nullptr || conf->temp_profile == nullptr) {
        return rslt_null_ptr;
    }
    // The chip has ten steps: entries past the tenth are left as they are.
    const std::size_t filled = std::min<std::size_t>(conf->profile_len, heater_steps);
    step_table codes{};
    std::int8_t rslt = bme68x_get_regs(reg_res_heat0, codes.data(), std::size(codes), dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    std::copy_n(codes.begin(), filled, conf->temp_profile);
    rslt = bme68x_get_regs(reg_gas_wait0, codes.data(), std::size(codes), dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    std::copy_n(codes.begin(), filled, conf->dur_profile);
    return rslt_ok;
}

std::int8_t bme68x_internal::write_heater_steps(const bme68x_heater_conf *conf,
                                                std::uint8_t op_mode, std::uint8_t *step_select,
                                                bme68x_device *dev)
{
    heater_steps_plan plan;
    std::int8_t rslt = rslt_ok;
    switch (op_mode) {
    case mode_forced:
        plan.res_addr[0] = reg_res_heat0;
        plan.res_code[0] = calc_res_heat(conf->target_temp, dev);
        plan.wait_addr[0] = reg_gas_wait0;
        plan.wait_code[0] = calc_gas_wait(conf->duration);
        plan.count = 1;
        *step_select = 0;
        break;
    case mode_sequential:
        if (conf->dur_profile == nullptr || conf->temp_profile == nullptr) {
            return rslt_null_ptr;
        }
        plan_profile(conf, false, &plan, dev);
        *step_select = conf->profile_len;
        break;
    case mode_parallel: {
        if (conf->dur_profile == nullptr || conf->temp_profile == nullptr) {
            return rslt_null_ptr;
        }
        if (conf->shared_dur == 0) {
            rslt = rslt_undefined_shared_dur;
        }
        plan_profile(conf, true, &plan, dev);
        *step_select = conf->profile_len;
        const std::uint8_t shared_code = calc_heatr_dur_shared(conf->shared_dur);
        if (rslt == rslt_ok) {
            rslt = bme68x_set_regs(&reg_shared_heater_dur, &shared_code, 1, dev);
        }
        break;
    }
    default:
        return rslt_undefined_mode;
    }

    if (rslt == rslt_ok) {
        rslt = bme68x_set_regs(plan.res_addr.data(), plan.res_code.data(), plan.count, dev);
    }
    if (rslt == rslt_ok) {
        rslt = bme68x_set_regs(plan.wait_addr.data(), plan.wait_code.data(), plan.count, dev);
    }
    return rslt;
}

std::uint8_t bme68x_internal::calc_res_heat(std::uint16_t target_temp, const bme68x_device *dev)
{
    const bme68x_calib_data &calib = dev->calib;
    const float temp = static_cast<float>(std::min(target_temp, max_heater_temp));
    const float g1 = static_cast<float>(calib.cal_g1);
    const float g2 = static_cast<float>(calib.cal_g2);
    const float g3 = static_cast<float>(calib.cal_g3);
    const float ambient = static_cast<float>(dev->ambient_temp);
    const float range = static_cast<float>(calib.heat_range);
    const float value = static_cast<float>(calib.heat_value);

    // One single-precision rounding per operation, in this order: every
    // intermediate is a named float, and fused multiply-adds are off.
    const float x1 = g1 / 16.0f + 49.0f;
    const float x2 = (g2 / 32768.0f) * 0.0005f + 0.00235f;
    const float x3 = g3 / 1024.0f;
    const float x4 = x1 * (temp * x2 + 1.0f);
    const float x5 = x4 + ambient * x3;
    const float x6 = (4.0f / (range + 4.0f)) * x5;
    const float x7 = x6 * (1.0f / (value * 0.002f + 1.0f));
    const float res = (x7 - 25.0f) * 3.4f;

    // Truncated toward zero; the code is the low byte.
    const std::uint32_t truncated = res > 0.0f ? static_cast<std::uint32_t>(res) : 0;
    return static_cast<std::uint8_t>(truncated);
}

std::uint8_t bme68x_internal::calc_gas_wait(std::uint16_t dur_ms)
{
    if (dur_ms > max_heater_dur) {
        return time_code_beyond_range;
    }
    return encode_time(dur_ms);
}

// max_shared_dur is 4029 ticks of 477 us, the longest with a code below
// time_code_beyond_range.
std::uint8_t bme68x_internal::calc_heatr_dur_shared(std::uint16_t dur_ms)
{
    if (dur_ms > max_shared_dur) {
        return time_code_beyond_range;
    }
    return encode_time(std::uint32_t{dur_ms} * 1000 / shared_dur_tick_us);
}
