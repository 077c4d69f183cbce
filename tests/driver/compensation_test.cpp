// Compensation formulas, compared bit for bit with results worked out one
// single-precision operation at a time. Besides the chip's worked example,
// the tables hold inputs on which a fused multiply-add, a reciprocal in
// place of a division by 5120, a step evaluated in double or a regrouped
// product changes the last bit; the worked example alone hides those.
#include "bme68x_internal.hpp"
#include "calibration.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <limits>

using namespace bme68x_internal;

// Each table names only the coefficients its formula uses; the others are
// zero on purpose, which this compiler would flag for designated
// initialisers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

std::uint32_t bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

::testing::AssertionResult same_bits(float actual, float expected)
{
    if (bits(actual) == bits(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::setprecision(9) << actual << " (0x" << std::hex
                                         << bits(actual) << ") instead of " << std::dec << expected
                                         << " (0x" << std::hex << bits(expected) << ")";
}

// The chip's worked example: the temperature, pressure and humidity
// coefficients of the virtual chip's factory set, nothing else.
constexpr bme68x_calib_data worked_example(const sim::ChipCalibration &f)
{
    bme68x_calib_data c{};
    c.cal_h1 = f.cal_h1;
    c.cal_h2 = f.cal_h2;
    c.cal_h3 = f.cal_h3;
    c.cal_h4 = f.cal_h4;
    c.cal_h5 = f.cal_h5;
    c.cal_h6 = f.cal_h6;
    c.cal_h7 = f.cal_h7;
    c.cal_t1 = f.cal_t1;
    c.cal_t2 = f.cal_t2;
    c.cal_t3 = f.cal_t3;
    c.cal_p1 = f.cal_p1;
    c.cal_p2 = f.cal_p2;
    c.cal_p3 = f.cal_p3;
    c.cal_p4 = f.cal_p4;
    c.cal_p5 = f.cal_p5;
    c.cal_p6 = f.cal_p6;
    c.cal_p7 = f.cal_p7;
    c.cal_p8 = f.cal_p8;
    c.cal_p9 = f.cal_p9;
    c.cal_p10 = f.cal_p10;
    return c;
}
constexpr bme68x_calib_data example_calib = worked_example(sim::factory_calibration);
constexpr std::uint32_t example_raw_temp = 480000;
constexpr std::uint32_t example_raw_pres = 400000;
constexpr std::uint16_t example_raw_hum = 24000;
constexpr float example_fine_temp = 102745.8203125f;

bme68x_device device_with(const bme68x_calib_data &calib, float fine_temp = 0.0f)
{
    bme68x_device dev{};
    dev.calib = calib;
    dev.calib.fine_temp = fine_temp;
    return dev;
}

bme68x_device example_device()
{
    return device_with(example_calib);
}

}  // namespace

TEST(Compensation, WorkedExampleTemperatureThenPressureThenHumidity)
{
    bme68x_device dev = example_device();
    EXPECT_TRUE(same_bits(calc_temperature(example_raw_temp, &dev), 20.067543029785156f));
    EXPECT_TRUE(same_bits(dev.calib.fine_temp, example_fine_temp));
    EXPECT_TRUE(same_bits(calc_pressure(example_raw_pres, &dev), 91947.6640625f));
    EXPECT_TRUE(same_bits(calc_humidity(example_raw_hum, &dev), 62.089630126953125f));
}

TEST(Compensation, PressureAndHumidityUseTheLastTemperatureOfTheirRecord)
{
    bme68x_device dev = example_device();
    bme68x_device other = example_device();

    // Before any temperature: whatever the record holds.
    dev.calib.fine_temp = example_fine_temp;
    EXPECT_TRUE(same_bits(calc_pressure(example_raw_pres, &dev), 91947.6640625f));

    // A warmer reading moves both; a temperature on another record does not.
    EXPECT_TRUE(same_bits(calc_temperature(500000, &dev), 26.339569091796875f));
    EXPECT_TRUE(same_bits(calc_temperature(example_raw_temp, &other), 20.067543029785156f));
    EXPECT_TRUE(same_bits(calc_pressure(example_raw_pres, &dev), 92895.46875f));
    EXPECT_TRUE(same_bits(calc_humidity(example_raw_hum, &dev), 63.02857208251953f));

    // Back to the example temperature: back to the example readings.
    EXPECT_TRUE(same_bits(calc_temperature(example_raw_temp, &dev), 20.067543029785156f));
    EXPECT_TRUE(same_bits(calc_pressure(example_raw_pres, &dev), 91947.6640625f));
    EXPECT_TRUE(same_bits(calc_humidity(example_raw_hum, &dev), 62.089630126953125f));
}

TEST(Compensation, TemperatureAndFineTemperatureBitForBit)
{
    const struct {
        bme68x_calib_data cal;
        std::uint32_t raw;
        float fine_temp;
        float celsius;
    } cases[] = {
        {example_calib, example_raw_temp, 102745.8203125f, 20.067543029785156f},
        // fine_temp * (1 / 5120) misses the last bit; so does double throughout.
        {{.cal_t1 = 27834, .cal_t2 = 27257, .cal_t3 = -8},
         552062,
         177454.96875f,
         34.65917205810547f},
        // A fused x1 + x2 * x2 * t3 * 16, or that product in double.
        {{.cal_t1 = 24657, .cal_t2 = 25233, .cal_t3 = -9},
         531117,
         210228.96875f,
         41.06034469604492f},
        // x2 * (x2 * t3 * 16) instead of (x2 * x2) * (t3 * 16).
        {{.cal_t1 = 29389, .cal_t2 = 26655, .cal_t3 = -9},
         564753,
         153713.578125f,
         30.02218246459961f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raw temperature " << c.raw);
        bme68x_device dev = device_with(c.cal);
        EXPECT_TRUE(same_bits(calc_temperature(c.raw, &dev), c.celsius));
        EXPECT_TRUE(same_bits(dev.calib.fine_temp, c.fine_temp));
    }
}

TEST(Compensation, PressureBitForBit)
{
    const struct {
        float fine_temp;
        bme68x_calib_data cal;
        std::uint32_t raw;
        float pascal;
    } cases[] = {
        {example_fine_temp, example_calib, example_raw_pres, 91947.6640625f},
        // Fused x3 + x4 or + x5, x3 or the sum in double, regrouped p9 * p * p
        // or x3 + (x4 + x5).
        {27020.625f,
         {.cal_p1 = 32179,
          .cal_p2 = -10461,
          .cal_p3 = 83,
          .cal_p4 = 7853,
          .cal_p5 = -156,
          .cal_p6 = 25,
          .cal_p7 = 34,
          .cal_p8 = -2796,
          .cal_p9 = -1943,
          .cal_p10 = 22},
         270596,
         122565.484375f},
        // Fused sensitivity polynomial or in double; p * (6250 / x1).
        {19875.0f,
         {.cal_p1 = 31546,
          .cal_p2 = -10868,
          .cal_p3 = 88,
          .cal_p4 = 7344,
          .cal_p5 = -60,
          .cal_p6 = 21,
          .cal_p7 = 27,
          .cal_p8 = -3389,
          .cal_p9 = -1853,
          .cal_p10 = 37},
         392248,
         103179.015625f},
        // Fused offset terms, offset square or the scaled pressure in double,
        // x1 * (x1 * p6 / 131072).
        {29303.1875f,
         {.cal_p1 = 34216,
          .cal_p2 = -10287,
          .cal_p3 = 99,
          .cal_p4 = 7290,
          .cal_p5 = -78,
          .cal_p6 = 40,
          .cal_p7 = 23,
          .cal_p8 = -2033,
          .cal_p9 = -2810,
          .cal_p10 = 35},
         507096,
         75074.2890625f},
        // The cube term in double.
        {147228.5f,
         {.cal_p1 = 36515,
          .cal_p2 = -9476,
          .cal_p3 = 82,
          .cal_p4 = 7764,
          .cal_p5 = -76,
          .cal_p6 = 22,
          .cal_p7 = 24,
          .cal_p8 = -2019,
          .cal_p9 = -1572,
          .cal_p10 = 33},
         292281,
         109214.8125f},
        // p3 * (x1 * x1) instead of (p3 * x1) * x1.
        {85769.75f,
         {.cal_p1 = 39017,
          .cal_p2 = -10451,
          .cal_p3 = 92,
          .cal_p4 = 7019,
          .cal_p5 = -70,
          .cal_p6 = 38,
          .cal_p7 = 26,
          .cal_p8 = -3192,
          .cal_p9 = -1357,
          .cal_p10 = 31},
         315861,
         98139.46875f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raw pressure " << c.raw);
        bme68x_device dev = device_with(c.cal, c.fine_temp);
        EXPECT_TRUE(same_bits(calc_pressure(c.raw, &dev), c.pascal));
    }
}

TEST(Compensation, PressureIsZeroWhenTheSensitivityTruncatesToZero)
{
    // With cal_p3 0 and cal_p1 1 the sensitivity is 1 - (fine_temp / 2 -
    // 64000) / 2^19 for cal_p2 -32768: 0.5 at 652288, -0.5 at 1700864.
    const struct {
        float fine_temp;
        std::uint16_t p1;
        std::int16_t p2;
        std::int8_t p3;
        std::uint32_t raw;
        float pascal;
    } cases[] = {
        {example_fine_temp, 0, -10400, 88, example_raw_pres, 0.0f},
        {example_fine_temp, 0, -10400, 88, 0, 0.0f},
        {example_fine_temp, 0, -10400, 88, 1048575, 0.0f},
        {652288.0f, 1, -32768, 0, example_raw_pres, 0.0f},
        {1700864.0f, 1, -32768, 0, example_raw_pres, 0.0f},
        // Sensitivity exactly 1 and -1: computed, not guarded.
        {128000.0f, 1, 0, 0, example_raw_pres, 3.158677648519987e+16f},
        {2225152.0f, 1, -32768, 0, example_raw_pres, -3.158774714780877e+16f},
        // A record never given a temperature may hold anything.
        {std::numeric_limits<float>::quiet_NaN(), 36000, -10400, 88, example_raw_pres, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "fine_temp " << c.fine_temp << ", cal_p1 " << c.p1
                                          << ", raw pressure " << c.raw);
        bme68x_device dev = example_device();
        dev.calib.fine_temp = c.fine_temp;
        dev.calib.cal_p1 = c.p1;
        dev.calib.cal_p2 = c.p2;
        dev.calib.cal_p3 = c.p3;
        EXPECT_TRUE(same_bits(calc_pressure(c.raw, &dev), c.pascal));
    }
}

TEST(Compensation, HumidityBitForBit)
{
    const struct {
        float fine_temp;
        bme68x_calib_data cal;
        std::uint16_t raw;
        float percent;
    } cases[] = {
        {example_fine_temp, example_calib, example_raw_hum, 62.089630126953125f},
        // Fused outer term of h, or it or x2 in double.
        {191069.125f,
         {.cal_h1 = 744,
          .cal_h2 = 1030,
          .cal_h3 = 7,
          .cal_h4 = 38,
          .cal_h5 = 25,
          .cal_h6 = 101,
          .cal_h7 = -85},
         25686,
         76.8433837890625f},
        // Fused x4 * tc + x3; x2 * x2 taken first; (H - h1 * 16) - h3 / 2 * tc.
        {182072.4375f,
         {.cal_h1 = 685,
          .cal_h2 = 906,
          .cal_h3 = 7,
          .cal_h4 = 20,
          .cal_h5 = 20,
          .cal_h6 = 103,
          .cal_h7 = -75},
         30289,
         96.03217315673828f},
        // fine_temp * (1 / 5120); fused h5 term or h5 * (tc * tc).
        {216601.375f,
         {.cal_h1 = 748,
          .cal_h2 = 1002,
          .cal_h3 = -6,
          .cal_h4 = 20,
          .cal_h5 = 26,
          .cal_h6 = 93,
          .cal_h7 = -89},
         16236,
         19.72740364074707f},
        // Fused h1 * 16 + h3 / 2 * tc, or fused h4 term.
        {150229.0f,
         {.cal_h1 = 676,
          .cal_h2 = 900,
          .cal_h3 = 5,
          .cal_h4 = 25,
          .cal_h5 = 39,
          .cal_h6 = 125,
          .cal_h7 = -118},
         16645,
         23.98462677001953f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raw humidity " << c.raw);
        bme68x_device dev = device_with(c.cal, c.fine_temp);
        EXPECT_TRUE(same_bits(calc_humidity(c.raw, &dev), c.percent));
    }
}

TEST(Compensation, HumidityIsClampedToZeroAndOneHundred)
{
    const struct {
        const char *what;
        float fine_temp;
        bme68x_calib_data cal;
        std::uint16_t raw;
        float percent;
    } cases[] = {
        // fine_temp 0: only cal_h1 and cal_h2 act.
        {"computes 1023.734375", 0.0f, {.cal_h1 = 0, .cal_h2 = 4095}, 65535, 100.0f},
        {"computes a negative value", 0.0f, {.cal_h1 = 100, .cal_h2 = 4095}, 0, 0.0f},
        {"computes exactly 100", 0.0f, {.cal_h1 = 0, .cal_h2 = 1024}, 25600, 100.0f},
        // An offset of exactly zero times a negative slope (cal_h4 -128 at
        // 200 in temperature terms), with a negative square term: -0.0,
        // which comes out as +0.0.
        {"computes -0.0",
         1024000.0f,
         {.cal_h1 = 100, .cal_h2 = 1000, .cal_h4 = -128, .cal_h7 = -100},
         1600,
         0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bme68x_device dev = device_with(c.cal, c.fine_temp);
        EXPECT_TRUE(same_bits(calc_humidity(c.raw, &dev), c.percent));
    }
}

TEST(Compensation, GasResistanceLowRange)
{
    const struct {
        std::uint16_t raw;
        std::uint8_t range;
        std::int8_t range_switch_error;
        float ohm;
    } cases[] = {
        // At 512 the divisor term is exactly 1, whatever range_switch_error.
        {512, 0, 0, 8000000.0f},
        {512, 0, -8, 8000000.0f},
        {512, 0, 7, 8000000.0f},
        {512, 15, 0, 244.140625f},
        {512, 5, 0, 248262.1875f},
        {0, 0, 0, 12946861.0f},
        {1023, 0, 0, 5791464.0f},
        {700, 7, -3, 55120.14453125f},
        // Evaluated in double, this one rounds differently.
        {3, 0, -8, 13147915.0f},
        // Every range, far from 512 so both correction tables act.
        {100, 0, 5, 11458552.0f},
        {100, 1, 5, 5729276.0f},
        {100, 2, 5, 2864638.0f},
        {100, 3, 5, 1432319.0f},
        {100, 4, 5, 715443.9375f},
        {100, 5, 5, 357150.25f},
        {100, 6, 5, 179039.875f},
        {100, 7, 5, 90557.6015625f},
        {100, 8, 5, 44804.7734375f},
        {100, 9, 5, 22379.984375f},
        {100, 10, 5, 11199.6953125f},
        {100, 11, 5, 5607.177734375f},
        {100, 12, 5, 2797.498046875f},
        {100, 13, 5, 1404.8839111328125f},
        {100, 14, 5, 699.37451171875f},
        {100, 15, 5, 349.687255859375f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raw gas " << c.raw << ", range " << int{c.range}
                                          << ", range_switch_error " << int{c.range_switch_error});
        bme68x_device dev{};
        dev.calib.range_switch_error = c.range_switch_error;
        EXPECT_TRUE(same_bits(calc_gas_resistance_low(c.raw, c.range, &dev), c.ohm));
    }
}

TEST(Compensation, GasResistanceHighRange)
{
    const struct {
        std::uint16_t raw;
        std::uint8_t range;
        float ohm;
    } cases[] = {
        {512, 0, 64000000.0f},           {512, 15, 1953.125f},   {0, 0, 102400000.0f},
        {1023, 15, 1421.2115478515625f}, {100, 7, 716083.9375f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "raw gas " << c.raw << ", range " << int{c.range});
        EXPECT_TRUE(same_bits(calc_gas_resistance_high(c.raw, c.range), c.ohm));
    }
}
