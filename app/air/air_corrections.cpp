#include "air_corrections.hpp"

#include "reading_options.hpp"
#include "record_format.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double magnus_hpa = 6.112;
constexpr double magnus_b = 17.62;
constexpr double magnus_c = 243.12;

constexpr double kelvin_at_0c = 273.15;
// 1 / the specific gas constant of water vapour, 461.5 J/(kg K), with hPa
// to Pa and kg to g folded in.
constexpr double grams_per_hpa_kelvin = 100.0 * 1000.0 / 461.5;

constexpr double lapse_k_per_m = 0.0065;
constexpr double barometric_exponent = 5.257;

}  // namespace

double saturation_vapour_pressure_hpa(double celsius)
{
    return magnus_hpa * std::exp(magnus_b * celsius / (magnus_c + celsius));
}

double humidity_at_air_temperature(double sensor_pct, double sensor_c, double air_c)
{
    const double pct = sensor_pct * saturation_vapour_pressure_hpa(sensor_c) /
                       saturation_vapour_pressure_hpa(air_c);
    return std::clamp(pct, 0.0, 100.0);
}

double dew_point_c(double celsius, double humidity_pct)
{
    const double gamma = std::log(humidity_pct / 100.0) + magnus_b * celsius / (magnus_c + celsius);
    return magnus_c * gamma / (magnus_b - gamma);
}

double absolute_humidity_gm3(double celsius, double humidity_pct)
{
    const double vapour_hpa = saturation_vapour_pressure_hpa(celsius) * humidity_pct / 100.0;
    return grams_per_hpa_kelvin * vapour_hpa / (celsius + kelvin_at_0c);
}

double sea_level_pressure_pa(double pressure_pa, double altitude_m, double celsius)
{
    const double drop = lapse_k_per_m * altitude_m;
    return pressure_pa *
           std::pow(1.0 - drop / (celsius + drop + kelvin_at_0c), -barometric_exponent);
}

void add_air_corrections(air_record &rec, const reading_options &options)
{
    air_readings &own = rec.readings;
    if (options.temp_offset_c) {
        own.groups.raw = true;
        own.temperature_raw_c = rec.temperature_c;
        own.humidity_raw_pct = rec.humidity_pct;
        const double air_c = double{rec.temperature_c} - *options.temp_offset_c;
        rec.temperature_c = static_cast<float>(air_c);
        rec.humidity_pct = static_cast<float>(
            humidity_at_air_temperature(rec.humidity_pct, own.temperature_raw_c, air_c));
    }
    if (options.derived) {
        own.groups.derived = true;
        own.dew_point_c = static_cast<float>(dew_point_c(rec.temperature_c, rec.humidity_pct));
        own.absolute_humidity_gm3 =
            static_cast<float>(absolute_humidity_gm3(rec.temperature_c, rec.humidity_pct));
    }
    if (options.altitude_m) {
        own.groups.sea_level = true;
        own.sea_level_pressure_pa = static_cast<float>(
            sea_level_pressure_pa(rec.pressure_pa, *options.altitude_m, rec.temperature_c));
    }
}
