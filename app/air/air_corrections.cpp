/*
 * Turns one reading's temperature, humidity and pressure into derived air quantities by way of the
 * water vapour pressure. add_air_corrections drives it: it takes the vapour pressure from the
 * values as measured, applies the offset, then works out the dew point, frost point, absolute
 * humidity and sea-level pressure from the corrected record. The formulas keep no state; the
 * temperature history and the once-only message flag live in the caller's air_memory, which has to
 * be the same object from reading to reading.
 */
#include "air_corrections.hpp"

#include "error_line.hpp"
#include "reading_options.hpp"
#include "record_format.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Coefficients of e = hpa × exp(b t / (c + t)): hpa is the saturation pressure at 0 °C, c is in °C
// and b has no unit.
struct magnus {
    double hpa, b, c;
};
constexpr magnus over_water{6.112, 17.62, 243.12};
constexpr magnus over_ice{6.112, 22.46, 272.62};

constexpr double kelvin_at_0c = 273.15;
// 1 / the specific gas constant of water vapour, 461.5 J/(kg K), with hPa
// to Pa and kg to g folded in.
constexpr double grams_per_hpa_kelvin = 100.0 * 1000.0 / 461.5;

// The US Standard Atmosphere's constants, which the formula is made of.
constexpr double lapse_k_per_m = 0.0065;
constexpr double gravity_m_s2 = 9.80665;
constexpr double air_molar_mass_kg = 0.0289644;
constexpr double gas_constant_j_mol_k = 8.31432;
constexpr double barometric_exponent =
    gravity_m_s2 * air_molar_mass_kg / (gas_constant_j_mol_k * lapse_k_per_m);

// Spacing of the remembered temperatures: it bounds 12 hours to about 720 entries, however fast
// the sampling runs.
constexpr double remember_every_s = 60.0;

// The Magnus formula solved for the temperature.
double saturation_temperature_c(const magnus &m, double vapour_hpa)
{
    // Needs a vapour pressure above zero: at 0 hPa gamma is minus infinity and the quotient below
    // is NaN. At 11.66 hPa over water gamma is 0.646 and the result 9.3 °C.
    const double gamma = std::log(vapour_hpa / m.hpa);
    return m.c * gamma / (m.b - gamma);
}

}  // namespace

double saturation_vapour_pressure_hpa(double celsius)
{
    return over_water.hpa * std::exp(over_water.b * celsius / (over_water.c + celsius));
}

double vapour_pressure_hpa(double celsius, double humidity_pct)
{
    return saturation_vapour_pressure_hpa(celsius) * humidity_pct / 100.0;
}

double humidity_at_air_temperature(double sensor_pct, double sensor_c, double air_c)
{
    // A sensor at 25 °C and 40 % measures 12.64 hPa; air at 22 °C saturates at 26.37 hPa, so the
    // result is 47.9 %.
    return std::max(0.0, 100.0 * vapour_pressure_hpa(sensor_c, sensor_pct) /
                             saturation_vapour_pressure_hpa(air_c));
}

double dew_point_of_vapour_c(double vapour_hpa)
{
    return saturation_temperature_c(over_water, vapour_hpa);
}

double frost_point_of_vapour_c(double vapour_hpa)
{
    return saturation_temperature_c(over_ice, vapour_hpa);
}

double dew_point_c(double celsius, double humidity_pct)
{
    return dew_point_of_vapour_c(vapour_pressure_hpa(celsius, humidity_pct));
}

double absolute_humidity_of_vapour_gm3(double celsius, double vapour_hpa)
{
    return grams_per_hpa_kelvin * vapour_hpa / (celsius + kelvin_at_0c);
}

double absolute_humidity_gm3(double celsius, double humidity_pct)
{
    return absolute_humidity_of_vapour_gm3(celsius, vapour_pressure_hpa(celsius, humidity_pct));
}

double sea_level_pressure_pa(double pressure_pa, double altitude_m, double celsius)
{
    const double drop = lapse_k_per_m * altitude_m;
    // At 100 m and 15 °C drop is 0.65 K and the factor 1.0119: 100000 Pa becomes about 101191 Pa.
    // Altitude 0 leaves the pressure as it is.
    return pressure_pa *
           std::pow(1.0 - drop / (celsius + drop + kelvin_at_0c), -barometric_exponent);
}

double air_memory::reduction_temperature_c(double now_s, double celsius)
{
    // Not remembered: a NaN in the history would spoil the mean 12 hours later.
    if (!std::isfinite(celsius)) {
        return celsius;
    }
    if (temperatures_.empty() || now_s - temperatures_.back().first >= remember_every_s) {
        temperatures_.emplace_back(now_s, static_cast<float>(celsius));
    }
    // Keep the newest one at least 12 hours old, drop those before it.
    while (temperatures_.size() > 1 && now_s - temperatures_[1].first >= reduction_span_s) {
        temperatures_.pop_front();
    }
    // The deque holds at least one entry here, as an empty one was just given the current
    // temperature. With 20 °C now and 10 °C then the mean is 15 °C.
    const auto &[then_s, then_c] = temperatures_.front();
    return now_s - then_s >= reduction_span_s ? (celsius + double{then_c}) / 2.0 : celsius;
}

void add_air_corrections(air_record &rec, const reading_options &options, air_memory &memory,
                         double now_s)
{
    air_readings &own = rec.readings;
    // What the sensor measured at its own temperature: an offset changes the
    // air's temperature, not the vapour in it.
    own.vapour_hpa = static_cast<float>(vapour_pressure_hpa(rec.temperature_c, rec.humidity_pct));
    // The raw values have to be copied before the record is overwritten. The offset is subtracted:
    // 3 on a reading of 25 °C gives 22 °C.
    if (options.temp_offset_c) {
        own.groups.raw = true;
        own.temperature_raw_c = rec.temperature_c;
        own.humidity_raw_pct = rec.humidity_pct;
        const double air_c = double{rec.temperature_c} - *options.temp_offset_c;
        const double pct = humidity_at_air_temperature(rec.humidity_pct, own.temperature_raw_c,
                                                       air_c);
        // Judged on the value before the cut to 100. The vapour pressure is not cut, so the dew
        // point can then lie above the air temperature.
        own.humidity_limited = pct > 100.0;
        rec.temperature_c = static_cast<float>(air_c);
        rec.humidity_pct = static_cast<float>(std::min(pct, 100.0));
        if (own.humidity_limited && !memory.humidity_limited_said) {
            memory.humidity_limited_said = true;
            error_line("--temp-offset %g: the sensor's %.1f %% at %.2f °C would be %.1f %% at "
                       "%.2f °C, more than the air can hold: the offset looks too large for this "
                       "air. humidity_pct is given as 100 and humidity_limited says so; dew "
                       "point and absolute humidity are those of the vapour measured.\n",
                       *options.temp_offset_c, double{own.humidity_raw_pct},
                       double{own.temperature_raw_c}, pct, air_c);
        }
    }
    if (options.derived) {
        own.groups.derived = true;
        own.dew_point_c = static_cast<float>(dew_point_of_vapour_c(own.vapour_hpa));
        // The frost point is the one to compare with below 0 deg C.
        own.frost_point_c = rec.temperature_c < 0.0F
                                ? static_cast<float>(frost_point_of_vapour_c(own.vapour_hpa))
                                : air_readings::none;
        own.absolute_humidity_gm3 =
            static_cast<float>(absolute_humidity_of_vapour_gm3(rec.temperature_c, own.vapour_hpa));
    }
    if (options.altitude_m) {
        own.groups.sea_level = true;
        // The record holds the corrected temperature by now, so the history is one of air
        // temperatures; it grows only when an altitude is given.
        own.sea_level_pressure_pa = static_cast<float>(
            sea_level_pressure_pa(rec.pressure_pa, *options.altitude_m,
                                  memory.reduction_temperature_c(now_s, rec.temperature_c)));
    }
}
