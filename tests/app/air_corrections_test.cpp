// The air corrections against values worked out apart from this code: the
// tables' figures come from Python's math module evaluating the formulas
// afresh, from published tables (the dew point and absolute humidity of
// 20 deg C at 50 %, the standard atmosphere's pressure at altitude), or from
// the saturation formulas solved here by bisection.
#include "air_corrections.hpp"
#include "reading_options.hpp"
#include "record_format.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace {

TEST(AirCorrections, HumidityRecomputedForTheAirTemperature)
{
    struct Case {
        double sensor_c, sensor_pct, offset_c, air_pct;
    };
    const Case cases[] = {
        {28, 41.9, 3, 50.00},  // the sensor 3 deg C warm in 25 deg C, 50 % air
        {25, 50, 3, 59.91},
        {25, 42, -3, 35.19},
        {22.5, 45, 2.5, 52.45},
        {0, 60, 2, 69.44},
        {-5, 50, 1.5, 56.04},
        {-10, 80, -2, 68.42},
        {20, 50, 0, 50.00},
        {10, 30, -20, 8.69},
        // Air colder than the vapour allows: past saturation, as measured.
        {30, 80, 5, 107.181},
        {35, 95, 4, 118.942},
        {5, 90, 20, 408.904},
        {-30, 40, 10, 107.604},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sensor_c << " deg C, " << c.sensor_pct << " %, "
                                          << c.offset_c << " warm");
        EXPECT_NEAR(humidity_at_air_temperature(c.sensor_pct, c.sensor_c, c.sensor_c - c.offset_c),
                    c.air_pct, 0.005);
    }
}

// The temperature at which `saturation` reaches `vapour_hpa`, by bisection.
double saturating_at(const std::function<double(double)> &saturation, double vapour_hpa)
{
    double low = -100.0;
    double high = 100.0;
    while (high - low > 1e-9) {
        const double mid = (low + high) / 2.0;
        (saturation(mid) < vapour_hpa ? low : high) = mid;
    }
    return low;
}

double over_water_hpa(double celsius)
{
    return 6.112 * std::exp(17.62 * celsius / (243.12 + celsius));
}

double over_ice_hpa(double celsius)
{
    return 6.112 * std::exp(22.46 * celsius / (272.62 + celsius));
}

TEST(AirCorrections, DewPointFrostPointAndAbsoluteHumidity)
{
    struct Case {
        double celsius, pct, dew_point_c, gm3, tolerance;
    };
    const Case cases[] = {
        // Published: 20 deg C at 50 % has its dew point at 9.3 deg C and
        // holds 8.6 g/m3.
        {20, 50, 9.3, 8.6, 0.05},         {25, 60, 16.693, 13.780, 0.0005},
        {0, 100, 0.000, 4.849, 0.0005},   {-10, 50, -18.474, 1.182, 0.0005},
        {30, 80, 26.169, 24.209, 0.0005}, {10, 20, -11.981, 1.876, 0.0005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.celsius << " deg C, " << c.pct << " %");
        EXPECT_NEAR(dew_point_c(c.celsius, c.pct), c.dew_point_c, c.tolerance);
        EXPECT_NEAR(absolute_humidity_gm3(c.celsius, c.pct), c.gm3, c.tolerance);
    }
    EXPECT_FALSE(std::isfinite(dew_point_c(20, 0))) << "dry air has no dew point";

    // Cold air, its humidity over water as sensors give it: the dew point
    // over supercooled water, the frost point over ice some kelvins above it.
    struct Cold {
        double celsius, pct, dew_point_c, frost_point_c;
    };
    const Cold cold[] = {
        {-10, 50, -18.474, -16.522}, {-20, 50, -27.775, -25.050}, {-5, 80, -7.917, -7.014},
        {-30, 60, -35.282, -32.039}, {-40, 100, -40.000, -36.481}, {-0.5, 95, -1.203, -1.059},
    };
    for (const Cold &c : cold) {
        SCOPED_TRACE(::testing::Message() << c.celsius << " deg C, " << c.pct << " %");
        const double vapour = over_water_hpa(c.celsius) * c.pct / 100.0;
        EXPECT_NEAR(vapour_pressure_hpa(c.celsius, c.pct), vapour, 1e-9);
        EXPECT_NEAR(dew_point_of_vapour_c(vapour), saturating_at(over_water_hpa, vapour), 1e-6);
        EXPECT_NEAR(frost_point_of_vapour_c(vapour), saturating_at(over_ice_hpa, vapour), 1e-6);
        EXPECT_NEAR(dew_point_of_vapour_c(vapour), c.dew_point_c, 0.001);
        EXPECT_NEAR(frost_point_of_vapour_c(vapour), c.frost_point_c, 0.001);
    }
}

TEST(AirCorrections, SeaLevelPressure)
{
    struct Case {
        double pa, altitude_m, celsius, sea_level_pa;
    };
    const Case cases[] = {
        {101325, 0, 15, 101325.0},       {99884, 120, 20, 101288.8},
        {95000, 540, 10, 101355.0},      {106000, -400, 25, 101230.9},
        {30800, 9000, -43.5, 101514.7},
        // The standard atmosphere's pressure and temperature at 1000, 2000
        // and 5000 m come back to its 101325 Pa at sea level.
        {89874.57, 1000, 8.5, 101325},   {79495.22, 2000, 2.0, 101325},
        {54019.91, 5000, -17.5, 101325},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pa << " Pa at " << c.altitude_m << " m");
        EXPECT_NEAR(sea_level_pressure_pa(c.pa, c.altitude_m, c.celsius), c.sea_level_pa, 0.06);
    }
}

// A day whose temperature swings 10 K: the reduction takes the mean of now
// and 12 hours before, which is the day's mean at every hour, so the
// pressure at 1000 m reduces to the same sea-level value all day; until 12
// hours have passed it is the current temperature.
TEST(AirCorrections, SeaLevelReductionTakesTheMeanOfNowAndTwelveHoursBefore)
{
    const auto day_c = [](double t_s) { return 20.0 + 5.0 * std::cos(2.0 * M_PI * t_s / 86400.0); };
    for (const double every_s : {10.0, 60.0, 300.0}) {
        SCOPED_TRACE(::testing::Message() << "a reading every " << every_s << " s");
        air_memory memory;
        double low_pa = 1e9;
        double high_pa = 0.0;
        for (double t_s = 1000.0; t_s < 1000.0 + 3 * 86400.0; t_s += every_s) {
            const double reduced = memory.reduction_temperature_c(t_s, day_c(t_s));
            if (t_s - 1000.0 < reduction_span_s) {
                EXPECT_EQ(reduced, day_c(t_s)) << t_s;
                continue;
            }
            // The one 12 hours before is at most one reading older.
            const double then_s = t_s - reduction_span_s;
            EXPECT_NEAR(reduced, (day_c(t_s) + day_c(then_s)) / 2.0,
                        5.0 * 2.0 * M_PI * std::max(every_s, 60.0) / 86400.0 + 1e-5)
                << t_s;
            const double pa = sea_level_pressure_pa(89874.57, 1000, reduced);
            low_pa = std::min(low_pa, pa);
            high_pa = std::max(high_pa, pa);
        }
        EXPECT_LT(high_pa - low_pa, 5.0) << "a false daily swing of the pressure";
        EXPECT_NEAR(low_pa, 100854.66, 5.0);
    }
    // Figures of Python's math module: 1000 m, 25 deg C now, 15 deg C then.
    air_memory memory;
    EXPECT_NEAR(sea_level_pressure_pa(89874.6, 1000, memory.reduction_temperature_c(0, 15.0)),
                101054.34, 0.06);
    EXPECT_NEAR(sea_level_pressure_pa(89874.6, 1000,
                                      memory.reduction_temperature_c(reduction_span_s, 25.0)),
                100854.66, 0.06);
}

struct Corrected {
    air_record rec;
    std::string err;
};

Corrected corrected(float celsius, float pct, const reading_options &options,
                    air_memory &memory)
{
    Corrected out{};
    out.rec.temperature_c = celsius;
    out.rec.humidity_pct = pct;
    out.rec.pressure_pa = 99850.0F;
    testing::internal::CaptureStderr();
    add_air_corrections(out.rec, options, memory, 0.0);
    out.err = testing::internal::GetCapturedStderr();
    return out;
}

// A record as the sampler corrects it: the offset moves temperature and
// humidity and keeps the sensor's own values; the derived values and the
// sea-level pressure are of the corrected air; each group only when asked.
TEST(AirCorrections, RecordGetsTheGroupsAsked)
{
    struct Case {
        const char *name;
        std::optional<double> offset_c;
        bool derived;
        std::optional<double> altitude_m;
        float temperature_c, humidity_pct;
        float dew_point_c, gm3, sea_level_pa;  // NaN: not in the record
    };
    const Case cases[] = {
        {"nothing asked", {}, false, {}, 28.0F, 41.9F, NAN, NAN, NAN},
        {"offset", 3.0, false, {}, 25.0F, 50.0F, NAN, NAN, NAN},
        {"derived without offset", {}, true, {}, 28.0F, 41.9F, 13.852F, 11.369F, NAN},
        {"altitude alone", {}, false, 120.0, 28.0F, 41.9F, NAN, NAN, 101216.8F},
        // The same vapour: the same dew point as without the offset.
        {"everything", 3.0, true, 120.0, 25.0F, 50.0F, 13.852F, 11.484F, 101230.6F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reading_options options;
        options.temp_offset_c = c.offset_c;
        options.derived = c.derived;
        options.altitude_m = c.altitude_m;
        air_memory memory;
        const Corrected out = corrected(28.0F, 41.9F, options, memory);
        const air_record &rec = out.rec;
        const air_readings &own = rec.readings;
        EXPECT_EQ(out.err, "");
        EXPECT_NEAR(rec.temperature_c, c.temperature_c, 1e-4);
        EXPECT_NEAR(rec.humidity_pct, c.humidity_pct, 0.01);
        EXPECT_FLOAT_EQ(rec.pressure_pa, 99850.0F);
        EXPECT_EQ(own.groups.raw, c.offset_c.has_value());
        EXPECT_EQ(own.groups.derived, c.derived);
        EXPECT_EQ(own.groups.sea_level, c.altitude_m.has_value());
        EXPECT_FALSE(own.groups.gas);
        EXPECT_FALSE(own.humidity_limited);
        EXPECT_EQ(std::isnan(own.temperature_raw_c), !c.offset_c);
        if (c.offset_c) {
            EXPECT_FLOAT_EQ(own.temperature_raw_c, 28.0F);
            EXPECT_FLOAT_EQ(own.humidity_raw_pct, 41.9F);
        }
        EXPECT_EQ(std::isnan(own.dew_point_c), std::isnan(c.dew_point_c));
        EXPECT_TRUE(std::isnan(own.frost_point_c)) << "no frost point above 0 deg C";
        if (c.derived) {
            EXPECT_NEAR(own.dew_point_c, c.dew_point_c, 0.002);
            EXPECT_NEAR(own.absolute_humidity_gm3, c.gm3, 0.002);
        }
        EXPECT_EQ(std::isnan(own.sea_level_pressure_pa), std::isnan(c.sea_level_pa));
        if (c.altitude_m) {
            EXPECT_NEAR(own.sea_level_pressure_pa, c.sea_level_pa, 0.1);
        }
    }
}

// An offset that would push the humidity past saturation: humidity_pct is
// 100 and flagged, the dew point, frost point and absolute humidity are
// those of the vapour the sensor measured (Python's math module), and one
// line says so once a run.
TEST(AirCorrections, AnOffsetPastSaturationIsLimitedAndSaidOnce)
{
    struct Case {
        float sensor_c, sensor_pct;
        double offset_c;
        double dew_point_c, gm3;
        float frost_point_c;  // NaN above 0 deg C
    };
    const Case cases[] = {
        {30, 80, 5, 26.169, 24.6153, NAN},
        {35, 95, 4, 34.077, 37.9880, NAN},
        {5, 90, 20, 3.495, 6.5855, 3.065F},
        {-30, 40, 10, -39.292, 0.1902, -35.812F},
        {-20, 90, 8, -21.218, 1.0020, -19.023F},
    };
    air_memory memory;
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sensor_c << " deg C, " << c.sensor_pct << " %, "
                                          << c.offset_c << " warm");
        reading_options options;
        options.temp_offset_c = c.offset_c;
        options.derived = true;
        const Corrected out = corrected(c.sensor_c, c.sensor_pct, options, memory);
        const air_readings &own = out.rec.readings;
        EXPECT_EQ(out.rec.humidity_pct, 100.0F);
        EXPECT_TRUE(own.humidity_limited);
        EXPECT_FLOAT_EQ(own.humidity_raw_pct, c.sensor_pct);
        EXPECT_NEAR(own.dew_point_c, c.dew_point_c, 0.05);
        EXPECT_NEAR(own.absolute_humidity_gm3, c.gm3, c.gm3 * 0.005);
        EXPECT_EQ(std::isnan(own.frost_point_c), std::isnan(c.frost_point_c));
        if (!std::isnan(c.frost_point_c)) {
            EXPECT_NEAR(own.frost_point_c, c.frost_point_c, 0.05);
        }
        if (first) {
            EXPECT_NE(out.err.find("--temp-offset 5: the sensor's 80.0 % at 30.00 °C would be "
                                   "107.2 % at 25.00 °C"),
                      std::string::npos)
                << out.err;
            EXPECT_NE(out.err.find("the offset looks too large for this air"), std::string::npos);
            EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1);
        } else {
            EXPECT_EQ(out.err, "") << "said once a run";
        }
        first = false;
    }
}

}  // namespace
