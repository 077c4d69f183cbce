/*
 * Describes each float quantity of a record in one row: its name, unit, group, getter, per-step
 * flag and Prometheus family, among others. all_quantities() hands out the rows and
 * record_has_group() tells whether a given record carries a row's group; append_prom_page combines
 * the two to choose what it writes. A quantity without a value is NaN, so readers must test for
 * it.
 */
#include "quantities.hpp"

#include "record_format.hpp"

#include <limits>

namespace {

using group = quantity_group;

// Stands in for a gas resistance that gas_reported() rejects, so that such a number is not
// mistaken for a reading.
constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// The order of the rows is the order of the families within each part of the Prometheus page. A
// getter returns the value in the record's own unit, and the number closing the Prometheus entry
// is the divisor to the base unit: 100 for the two humidities in percent, 1 elsewhere. The flag
// after the getter marks values that belong to a heater step; the gas resistance and the whole gas
// group have it.
constexpr quantity_info quantities[] = {
    {"temperature_c",
     "°C",
     group::driver,
     [](const air_record &r) { return r.temperature_c; },
     false,
     {"bme68x_temperature_celsius", "Air temperature of the last reading.", 1.0F},
     {"temperature", "Temperature", "temperature"}},
    {"pressure_pa",
     "Pa",
     group::driver,
     [](const air_record &r) { return r.pressure_pa; },
     false,
     {"bme68x_pressure_pascals", "Air pressure of the last reading.", 1.0F},
     {"pressure", "Pressure", "pressure"}},
    {"humidity_pct",
     "%",
     group::driver,
     [](const air_record &r) { return r.humidity_pct; },
     false,
     {"bme68x_humidity_ratio", "Relative humidity of the last reading, 0 to 1.", 100.0F},
     {"humidity", "Humidity", "humidity"}},
    {"gas_ohm",
     "Ω",
     group::driver,
     [](const air_record &r) { return gas_reported(r) ? r.gas_ohm : no_value; },
     true,
     {"bme68x_gas_resistance_ohms",
      "Gas-plate resistance of the last reading, when valid on a stable heater.", 1.0F},
     {"gas_resistance", "Gas resistance", nullptr}},
    {"temperature_raw_c",
     "°C",
     group::raw,
     [](const air_record &r) { return r.readings.temperature_raw_c; },
     false,
     {"bme68x_temperature_raw_celsius",
      "Temperature the sensor itself measured, before the offset.", 1.0F},
     {}},
    {"humidity_raw_pct",
     "%",
     group::raw,
     [](const air_record &r) { return r.readings.humidity_raw_pct; },
     false,
     {"bme68x_humidity_raw_ratio", "Relative humidity at the sensor's own temperature, 0 to 1.",
      100.0F},
     {}},
    {"dew_point_c",
     "°C",
     group::derived,
     [](const air_record &r) { return r.readings.dew_point_c; },
     false,
     {"bme68x_dew_point_celsius", "Dew point of the air.", 1.0F},
     {}},
    {"frost_point_c",
     "°C",
     group::derived,
     [](const air_record &r) { return r.readings.frost_point_c; },
     false,
     {"bme68x_frost_point_celsius", "Frost point of the air, when it is below 0 degrees C.",
      1.0F},
     {}},
    {"absolute_humidity_gm3",
     "g/m³",
     group::derived,
     [](const air_record &r) { return r.readings.absolute_humidity_gm3; },
     false,
     {"bme68x_absolute_humidity_grams_per_cubic_metre", "Water vapour in the air.", 1.0F},
     {}},
    {"sea_level_pressure_pa",
     "Pa",
     group::sea_level,
     [](const air_record &r) { return r.readings.sea_level_pressure_pa; },
     false,
     {"bme68x_sea_level_pressure_pascals", "Air pressure reduced to sea level.", 1.0F},
     {}},
    {"gas_ratio",
     "",
     group::gas,
     [](const air_record &r) { return r.readings.gas_ratio; },
     true,
     {"bme68x_gas_ratio",
      "Gas resistance compensated for humidity over this sensor's clean-air baseline: 1 is its "
      "clean air, lower means more reducing gases.",
      1.0F},
     {}},
    {"gas_baseline_ohm",
     "Ω",
     group::gas,
     [](const air_record &r) { return r.readings.gas_baseline_ohm; },
     true,
     {"bme68x_gas_baseline_ohms",
      "The clean-air gas resistance learned for this sensor and heater.", 1.0F},
     {}},
    {"gas_slope",
     "",
     group::gas,
     [](const air_record &r) { return r.readings.gas_slope; },
     true,
     {"bme68x_gas_humidity_slope",
      "The fall of the gas resistance's log per g/m3 of water vapour that the ratio is "
      "compensated with, learned from this sensor's clean air.",
      1.0F},
     {}},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run and nothing is copied.
std::span<const quantity_info> all_quantities()
{
    return quantities;
}

// Goes by the flags stored in the record, not by the options. True does not promise a value: above
// 0 degrees C a record with the derived group still has NaN as its frost point.
bool record_has_group(const air_record &rec, quantity_group g)
{
    const reading_groups &groups = rec.readings.groups;
    // There is no default, so compilers can warn when a new group lacks a case. The gas group
    // leaves the switch to reach the final return.
    switch (g) {
    case group::driver:
        return true;
    case group::raw:
        return groups.raw;
    case group::derived:
        return groups.derived;
    case group::sea_level:
        return groups.sea_level;
    case group::gas:
        break;
    }
    return groups.gas;
}
