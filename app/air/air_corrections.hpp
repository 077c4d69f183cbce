// What the sampler works out from one reading's air, beside the driver's
// compensated values: the air temperature of a sensor that runs warm with
// its relative humidity recomputed, dew point, frost point, absolute
// humidity and the pressure reduced to sea level. Every humidity value comes
// from the vapour pressure the sensor measured, which an offset does not
// change. Saturation vapour pressure by the Magnus formula: over water with
// 6.112 hPa, 17.62 and 243.12 deg C, over ice with 6.112 hPa, 22.46 and
// 272.62 deg C.
#pragma once

#include <deque>
#include <utility>

// Saturation vapour pressure over water at `celsius`, in hPa.
[[nodiscard]] double saturation_vapour_pressure_hpa(double celsius);

// The vapour pressure of air at `celsius` and `humidity_pct` (over water),
// in hPa.
[[nodiscard]] double vapour_pressure_hpa(double celsius, double humidity_pct);

// The relative humidity, over water, of air at `air_c` holding the vapour a
// sensor at `sensor_c` measured as `sensor_pct`: the vapour pressure is the
// same, the saturation pressure is the air's. Not limited: above 100 % when
// the air is colder than that vapour allows.
[[nodiscard]] double humidity_at_air_temperature(double sensor_pct, double sensor_c, double air_c);

// The temperature at which `vapour_hpa` saturates air over water (the dew
// point) and over ice (the frost point); not finite for no vapour.
[[nodiscard]] double dew_point_of_vapour_c(double vapour_hpa);
[[nodiscard]] double frost_point_of_vapour_c(double vapour_hpa);

// The dew point of air at `celsius` and `humidity_pct`.
[[nodiscard]] double dew_point_c(double celsius, double humidity_pct);

// Grams of water vapour per cubic metre of air at `celsius` holding
// `vapour_hpa` (the vapour as an ideal gas, 461.5 J/(kg K)).
[[nodiscard]] double absolute_humidity_of_vapour_gm3(double celsius, double vapour_hpa);

// The same for air at `celsius` and `humidity_pct`.
[[nodiscard]] double absolute_humidity_gm3(double celsius, double humidity_pct);

// The pressure measured at `altitude_m` reduced to sea level by the
// international barometric formula, with `celsius` the temperature of the
// air column: p0 = p (1 - L h / (T + L h + 273.15))^-(g M / (R L)), with
// L = 0.0065 K/m, g = 9.80665 m/s², M = 0.0289644 kg/mol and
// R = 8.31432 J/(mol K) (the US Standard Atmosphere's): an exponent of
// 5.25588.
[[nodiscard]] double sea_level_pressure_pa(double pressure_pa, double altitude_m, double celsius);

// What the corrections remember from one reading to the next: the air's
// temperature over the last 12 hours, which the sea-level pressure needs,
// and whether the line about a limited humidity has been written.
class air_memory {
  public:
    // The temperature of the reduction to sea level at `now_s` (any clock
    // in seconds that runs with the sampling): the mean of `celsius` and the
    // temperature 12 hours before, as weather services reduce it, so that a
    // day's swing of the temperature makes no swing of the pressure; the
    // current one until 12 hours have passed. Remembers `celsius`.
    double reduction_temperature_c(double now_s, double celsius);

    bool humidity_limited_said = false;

  private:
    // One temperature a minute, oldest first, back to the newest one at
    // least 12 hours old.
    std::deque<std::pair<double, float>> temperatures_;
};

inline constexpr double reduction_span_s = 12.0 * 3600.0;

struct air_record;
struct reading_options;

// Corrects the record's temperature and humidity by the offset, keeping the
// sensor's own values in its raw group: a humidity the offset would push
// above 100 % is 100 with `humidity_limited` set, and one line on stderr
// says, once a run, that the offset looks too large for this air. Adds the
// derived quantities (of the measured vapour in the corrected air) and the
// sea-level pressure as the options ask, and always the vapour pressure the
// gas compensation takes.
void add_air_corrections(air_record &rec, const reading_options &options, air_memory &memory,
                         double now_s);
