// Compensation: raw readings to degrees Celsius, pascal, percent and ohm
// with the chip's calibration coefficients. Pure single-precision maths, no
// bus access. Every step rounds each operation by itself in the order
// written (the build passes -ffp-contract=off, so no fused multiply-add),
// and divisions by constants stay divisions: multiplying by the reciprocal
// of 5120 would change the last bit.
#include "bme68x_internal.hpp"

#include <array>

using namespace bme68x_internal;

namespace {

// Corrections of the low-range gas formula, indexed by the 4-bit gas range:
// k1 for the divisor built from range_switch_error, k2 for the scale factor.
constexpr std::array<float, 16> gas_range_k1 = {
    0.0f, 0.0f, 0.0f,  0.0f,  0.0f, -1.0f, 0.0f, -0.8f,
    0.0f, 0.0f, -0.2f, -0.5f, 0.0f, -1.0f, 0.0f, 0.0f,
};
constexpr std::array<float, 16> gas_range_k2 = {
    0.0f,  0.0f, 0.0f, 0.0f, 0.1f, 0.7f, 0.0f, -0.8f,
    -0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};
static_assert(std::size(gas_range_k1) == std::size(gas_range_k2));

}  // namespace

float bme68x_internal::calc_temperature(std::uint32_t raw_temp, bme68x_device *dev)
{
    const bme68x_calib_data &cal = dev->calib;
    const float t = static_cast<float>(raw_temp);
    const float t1 = static_cast<float>(cal.cal_t1);
    const float t2 = static_cast<float>(cal.cal_t2);
    const float t3 = static_cast<float>(cal.cal_t3);

    const float temp_linear = (t / 16384.0f - t1 / 1024.0f) * t2;
    const float temp_offset = t / 131072.0f - t1 / 8192.0f;
    const float temp_square = (temp_offset * temp_offset) * (t3 * 16.0f);
    const float fine_temp = temp_linear + temp_square;
    dev->calib.fine_temp = fine_temp;
    return fine_temp / 5120.0f;
}

float bme68x_internal::calc_pressure(std::uint32_t raw_pres, const bme68x_device *dev)
{
    const bme68x_calib_data &cal = dev->calib;
    const float p = static_cast<float>(raw_pres);
    const float p1 = static_cast<float>(cal.cal_p1);
    const float p2 = static_cast<float>(cal.cal_p2);
    const float p3 = static_cast<float>(cal.cal_p3);
    const float p4 = static_cast<float>(cal.cal_p4);
    const float p5 = static_cast<float>(cal.cal_p5);
    const float p6 = static_cast<float>(cal.cal_p6);
    const float p7 = static_cast<float>(cal.cal_p7);
    const float p8 = static_cast<float>(cal.cal_p8);
    const float p9 = static_cast<float>(cal.cal_p9);
    const float p10 = static_cast<float>(cal.cal_p10);

    // Offset and sensitivity from the fine temperature.
    const float temp_offset = cal.fine_temp / 2.0f - 64000.0f;
    const float offset_square = (temp_offset * temp_offset) * (p6 / 131072.0f);
    const float offset_linear = offset_square + (p5 * temp_offset) * 2.0f;
    const float offset = offset_linear / 4.0f + p4 * 65536.0f;
    const float sens_poly =
        (((p3 * temp_offset) * temp_offset) / 16384.0f + p2 * temp_offset) / 524288.0f;
    const float sensitivity = (1.0f + sens_poly / 32768.0f) * p1;
    const float p_inverted = 1048576.0f - p;

    // A sensitivity that truncates to 0 (cal_p1 erased, say) gives no usable
    // reading: report 0 Pa and skip the division. The comparisons test what
    // the board's conversion to a 32-bit integer would (NaN gives 0), without
    // the undefined out-of-range conversion a garbage fine_temp could cause.
    if (!(sensitivity <= -1.0f || sensitivity >= 1.0f)) {
        return 0.0f;
    }

    const float p_scaled = ((p_inverted - offset / 4096.0f) * 6250.0f) / sensitivity;
    const float pres_square = ((p9 * p_scaled) * p_scaled) / 2147483648.0f;
    const float pres_linear = p_scaled * (p8 / 32768.0f);
    const float pres_cube =
        (((p_scaled / 256.0f) * (p_scaled / 256.0f)) * (p_scaled / 256.0f)) * (p10 / 131072.0f);
    const float pressure =
        p_scaled + (((pres_square + pres_linear) + pres_cube) + p7 * 128.0f) / 16.0f;
    return pressure;
}

float bme68x_internal::calc_humidity(std::uint16_t raw_hum, const bme68x_device *dev)
{
    const bme68x_calib_data &cal = dev->calib;
    const float h = static_cast<float>(raw_hum);
    const float h1 = static_cast<float>(cal.cal_h1);
    const float h2 = static_cast<float>(cal.cal_h2);
    const float h3 = static_cast<float>(cal.cal_h3);
    const float h4 = static_cast<float>(cal.cal_h4);
    const float h5 = static_cast<float>(cal.cal_h5);
    const float h6 = static_cast<float>(cal.cal_h6);
    const float h7 = static_cast<float>(cal.cal_h7);

    const float temp_comp = cal.fine_temp / 5120.0f;
    const float hum_offset = h - (h1 * 16.0f + (h3 / 2.0f) * temp_comp);
    const float hum_linear =
        hum_offset * ((h2 / 262144.0f) * (((h4 / 16384.0f) * temp_comp + 1.0f) +
                                          ((h5 / 1048576.0f) * temp_comp) * temp_comp));
    const float square_const = h6 / 16384.0f;
    const float square_temp = h7 / 2097152.0f;
    const float humidity =
        hum_linear + ((square_temp * temp_comp + square_const) * hum_linear) * hum_linear;

    if (humidity > 100.0f) {
        return 100.0f;
    }
    if (humidity <= 0.0f) {  // -0.0 comes out as +0.0
        return 0.0f;
    }
    return humidity;
}

float bme68x_internal::calc_gas_resistance_low(std::uint16_t raw_gas, std::uint8_t gas_range,
                                               const bme68x_device *dev)
{
    const float g = static_cast<float>(raw_gas);
    const float range_switch_error = static_cast<float>(dev->calib.range_switch_error);

    const float divisor_base = range_switch_error * 5.0f + 1340.0f;
    const float divisor = divisor_base * (gas_range_k1[gas_range] / 100.0f + 1.0f);
    const float scale = gas_range_k2[gas_range] / 100.0f + 1.0f;
    const float range_scale = static_cast<float>(std::uint32_t{1} << gas_range);
    const float resistance =
        1.0f / (((scale * 1.25e-7f) * range_scale) * ((g - 512.0f) / divisor + 1.0f));
    return resistance;
}

float bme68x_internal::calc_gas_resistance_high(std::uint16_t raw_gas, std::uint8_t gas_range)
{
    const std::uint32_t range_factor = std::uint32_t{262144} >> gas_range;
    const std::int32_t gas_divisor = (std::int32_t{raw_gas} - 512) * 3 + 4096;
    const float resistance =
        (static_cast<float>(range_factor) * 1000000.0f) / static_cast<float>(gas_divisor);
    return resistance;
}
