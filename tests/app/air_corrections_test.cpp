// The air corrections against values worked out apart from this code: the
// tables' figures come from Python's math module evaluating the formulas
// afresh, or from published tables (the dew point and absolute humidity of
// 20 deg C at 50 %, the standard atmosphere's pressure at altitude).
#include "air_corrections.hpp"
#include "reading_options.hpp"
#include "record_format.hpp"

#include <cmath>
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
        // Air colder than the vapour allows: limited to saturation.
        {30, 80, 5, 100.00},
        {35, 95, 4, 100.00},
        {5, 90, 20, 100.00},
        {-30, 40, 10, 100.00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sensor_c << " deg C, " << c.sensor_pct << " %, "
                                          << c.offset_c << " warm");
        EXPECT_NEAR(humidity_at_air_temperature(c.sensor_pct, c.sensor_c, c.sensor_c - c.offset_c),
                    c.air_pct, 0.005);
    }
}

TEST(AirCorrections, DewPointAndAbsoluteHumidity)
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
}

TEST(AirCorrections, SeaLevelPressure)
{
    struct Case {
        double pa, altitude_m, celsius, sea_level_pa, tolerance;
    };
    const Case cases[] = {
        {101325, 0, 15, 101325.0, 0.05},
        {99884, 120, 20, 101289.1, 0.05},
        {95000, 540, 10, 101356.4, 0.05},
        {106000, -400, 25, 101230.0, 0.05},
        {30800, 9000, -43.5, 101540.5, 0.05},
        // The standard atmosphere's pressure and temperature at 1000, 2000
        // and 5000 m come back to its 101325 Pa at sea level.
        {89874.6, 1000, 8.5, 101325, 10},
        {79495.2, 2000, 2.0, 101325, 15},
        {54019.9, 5000, -17.5, 101325, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pa << " Pa at " << c.altitude_m << " m");
        EXPECT_NEAR(sea_level_pressure_pa(c.pa, c.altitude_m, c.celsius), c.sea_level_pa,
                    c.tolerance);
    }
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
        {"altitude alone", {}, false, 120.0, 28.0F, 41.9F, NAN, NAN, 101217.1F},
        // The same vapour: the same dew point as without the offset.
        {"everything", 3.0, true, 120.0, 25.0F, 50.0F, 13.852F, 11.484F, 101230.9F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reading_options options;
        options.temp_offset_c = c.offset_c;
        options.derived = c.derived;
        options.altitude_m = c.altitude_m;
        air_record rec{};
        rec.temperature_c = 28.0F;
        rec.humidity_pct = 41.9F;
        rec.pressure_pa = 99850.0F;
        add_air_corrections(rec, options);
        const air_readings &own = rec.readings;
        EXPECT_NEAR(rec.temperature_c, c.temperature_c, 1e-4);
        EXPECT_NEAR(rec.humidity_pct, c.humidity_pct, 0.01);
        EXPECT_FLOAT_EQ(rec.pressure_pa, 99850.0F);
        EXPECT_EQ(own.groups.raw, c.offset_c.has_value());
        EXPECT_EQ(own.groups.derived, c.derived);
        EXPECT_EQ(own.groups.sea_level, c.altitude_m.has_value());
        EXPECT_FALSE(own.groups.gas);
        EXPECT_EQ(std::isnan(own.temperature_raw_c), !c.offset_c);
        if (c.offset_c) {
            EXPECT_FLOAT_EQ(own.temperature_raw_c, 28.0F);
            EXPECT_FLOAT_EQ(own.humidity_raw_pct, 41.9F);
        }
        EXPECT_EQ(std::isnan(own.dew_point_c), std::isnan(c.dew_point_c));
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

}  // namespace
