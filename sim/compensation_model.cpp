// Forward formulas of the chip's raw readings, heater code and their
// inverse for the plate, in double precision.
#include "compensation_model.hpp"

#include <algorithm>
#include <array>

namespace sim {

namespace {

// Per-range corrections of the low-range gas formula, in percent.
constexpr std::array<double, 16> gas_range_divisor_pct = {0, 0, 0,    0,    0, -1.0, 0, -0.8,
                                                          0, 0, -0.2, -0.5, 0, -1.0, 0, 0};
// Also in percent, and indexed by the gas range like the table above, so a range must lie in
// 0..15. An entry of 0.1 becomes the factor 1.001 in model_gas_low.
constexpr std::array<double, 16> gas_range_scale_pct = {0,    0, 0, 0, 0.1, 0.7, 0, -0.8,
                                                        -0.1, 0, 0, 0, 0,   0,   0, 0};

// The heater code is a + b × target: the pieces of its formula.
struct ResHeatLine {
    double offset;
    double slope;
};

// Solves the heater formula for its dependence on the target, so that model_res_heat and
// plate_temperature share one line and stay inverses of each other. A change to the formula
// belongs here, not in either caller.
ResHeatLine res_heat_line(double ambient_c, const ChipCalibration &cal)
{
    const double x1 = cal.cal_g1 / 16.0 + 49.0;
    const double x2 = (cal.cal_g2 / 32768.0) * 0.0005 + 0.00235;
    const double x3 = cal.cal_g3 / 1024.0;
    const double scale = (4.0 / (cal.heat_range + 4.0)) * (1.0 / (cal.heat_value * 0.002 + 1.0));
    // The code is 3.4 × ((x1 × (1 + x2 × target) + ambient × x3) × scale - 25). The terms without
    // the target make the offset, and the target's factor makes the slope.
    return {((x1 + ambient_c * x3) * scale - 25.0) * 3.4, x1 * x2 * scale * 3.4};
}

}  // namespace

TemperatureModel model_temperature(std::uint32_t raw, const ChipCalibration &cal)
{
    const double x1 = (raw / 16384.0 - cal.cal_t1 / 1024.0) * cal.cal_t2;
    // The same difference as in x1 before cal_t2, divided by 8. Both vanish at raw = 16 × cal_t1,
    // which therefore reads 0 °C.
    const double x2 = raw / 131072.0 - cal.cal_t1 / 8192.0;
    const double fine = x1 + x2 * x2 * (cal.cal_t3 * 16.0);
    return {fine / 5120.0, fine};
}

double model_pressure(std::uint32_t raw, double fine, const ChipCalibration &cal)
{
    // Zero at fine = 128000, which is 25 °C. There the temperature terms drop out, leaving x2 =
    // cal_p4 × 65536 and x1 = cal_p1.
    double x1 = fine / 2.0 - 64000.0;
    double x2 = x1 * x1 * (cal.cal_p6 / 131072.0);
    x2 += cal.cal_p5 * x1 * 2.0;
    x2 = x2 / 4.0 + cal.cal_p4 * 65536.0;
    x1 = (cal.cal_p3 * x1 * x1 / 16384.0 + cal.cal_p2 * x1) / 524288.0;
    x1 = (1.0 + x1 / 32768.0) * cal.cal_p1;
    // x1 is the divisor of the next step. Near zero, as with cal_p1 = 0, the quotient would blow
    // up, so the result is 0 Pa instead.
    if (x1 > -1.0 && x1 < 1.0) {
        return 0.0;
    }
    double p = (1048576.0 - raw - x2 / 4096.0) * 6250.0 / x1;
    const double x3 = cal.cal_p9 * p * p / 2147483648.0;
    const double x4 = p * (cal.cal_p8 / 32768.0);
    const double x5 = (p / 256.0) * (p / 256.0) * (p / 256.0) * (cal.cal_p10 / 131072.0);
    return p + (x3 + x4 + x5 + cal.cal_p7 * 128.0) / 16.0;
}

double model_humidity(std::uint32_t raw, double fine, const ChipCalibration &cal)
{
    const double tc = fine / 5120.0;
    const double x1 = raw - (cal.cal_h1 * 16.0 + (cal.cal_h3 / 2.0) * tc);
    const double x2 = x1 * ((cal.cal_h2 / 262144.0) * (1.0 + (cal.cal_h4 / 16384.0) * tc +
                                                       (cal.cal_h5 / 1048576.0) * tc * tc));
    const double x3 = cal.cal_h6 / 16384.0;
    const double x4 = cal.cal_h7 / 2097152.0;
    const double h = x2 + (x4 * tc + x3) * x2 * x2;
    // Raw readings beyond either end all give exactly 0 or 100, so an inversion cannot tell them
    // apart.
    return std::clamp(h, 0.0, 100.0);
}

double model_gas_low(std::uint32_t raw, std::uint8_t range, const ChipCalibration &cal)
{
    const double divisor =
        (cal.range_switch_error * 5.0 + 1340.0) * (1.0 + gas_range_divisor_pct[range] / 100.0);
    const double scale = 1.0 + gas_range_scale_pct[range] / 100.0;
    // Each range step doubles the span and so halves the resistance, apart from the percent
    // corrections. At raw 512 the inner bracket is 1: range 0 gives 8,000,000 ohm and range 1
    // gives 4,000,000.
    const double span = static_cast<double>(1u << range);
    return 1.0 / (scale * 1.25e-7 * span * ((raw - 512.0) / divisor + 1.0));
}

double model_gas_high(std::uint32_t raw, std::uint8_t range)
{
    // Halves with each range step. At raw 512 the denominator is 4096, so range 0 gives 64,000,000
    // ohm and range 1 gives 32,000,000.
    const double scale = static_cast<double>(262144u >> range);
    return scale * 1e6 / ((raw - 512.0) * 3.0 + 4096.0);
}

double model_res_heat(double target_c, double ambient_c, const ChipCalibration &cal)
{
    const ResHeatLine line = res_heat_line(ambient_c, cal);
    // Targets above 400 °C get the code of 400 °C, so plate_temperature cannot recover them.
    return line.offset + line.slope * std::min(target_c, 400.0);
}

double plate_temperature(std::uint8_t code, double ambient_c, const ChipCalibration &cal)
{
    const ResHeatLine line = res_heat_line(ambient_c, cal);
    // No cap applies here: a code above that of 400 °C gives a plate hotter than 400 °C.
    return (code - line.offset) / line.slope;
}

}  // namespace sim
