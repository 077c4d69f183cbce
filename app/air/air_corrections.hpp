// What the sampler works out from one reading's air, beside the driver's
// compensated values: the air temperature of a sensor that runs warm with
// its relative humidity recomputed, dew point, absolute humidity and the
// pressure reduced to sea level. Saturation vapour pressure over water by
// the Magnus formula with the coefficients 6.112 hPa, 17.62 and 243.12 deg C.
#pragma once

// Saturation vapour pressure over water at `celsius`, in hPa.
[[nodiscard]] double saturation_vapour_pressure_hpa(double celsius);

// The relative humidity of air at `air_c` holding the vapour a sensor at
// `sensor_c` measured as `sensor_pct`: the vapour pressure is the same, the
// saturation pressure is the air's. Limited to 0..100 %.
[[nodiscard]] double humidity_at_air_temperature(double sensor_pct, double sensor_c, double air_c);

// The dew point of air at `celsius` and `humidity_pct` (the Magnus formula
// solved for the temperature); not finite for a humidity of 0.
[[nodiscard]] double dew_point_c(double celsius, double humidity_pct);

// Grams of water vapour per cubic metre of that air (the vapour as an ideal
// gas, 461.5 J/(kg K)).
[[nodiscard]] double absolute_humidity_gm3(double celsius, double humidity_pct);

// The pressure measured at `altitude_m` reduced to sea level by the
// international barometric formula with the air's temperature:
// p0 = p (1 - 0.0065 h / (T + 0.0065 h + 273.15))^-5.257.
[[nodiscard]] double sea_level_pressure_pa(double pressure_pa, double altitude_m, double celsius);

struct air_record;
struct reading_options;

// Corrects the record's temperature and humidity by the offset, keeping the
// sensor's own values in its raw group, and adds the derived quantities and
// the sea-level pressure, of the corrected air, as the options ask.
void add_air_corrections(air_record &rec, const reading_options &options);
