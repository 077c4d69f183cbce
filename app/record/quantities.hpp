// Every value a record can carry, written once: its name in every format,
// its unit, the group of options that adds it, how it is read from a
// record, and how the Prometheus page and Home Assistant show it. The
// formats, the page and the discovery all read this list; a new quantity
// is one row.
#pragma once

#include <cstdint>
#include <span>

struct air_record;

// Which values a record has: the driver's always, the others when their
// option asks for them (reading_groups).
enum class quantity_group : std::uint8_t { driver, raw, derived, sea_level, gas };

struct quantity_info {
    const char *name;  // the CSV column, JSON member and line protocol field
    const char *unit;  // "" for a ratio
    quantity_group group;
    // The value, NaN when the record has none (a gas reading not reported).
    float (*value)(const air_record &rec);
    // One value per heater step in the scan modes: it depends on the heater.
    bool per_step;
    // The Prometheus gauge, in base units: the value divided by `divisor`.
    struct prometheus_gauge {
        const char *name;
        const char *help;
        float divisor;
    } prom;
    // The Home Assistant sensor, none when `object` is null: its object id,
    // its name and its device class (null for none).
    struct home_assistant_sensor {
        const char *object;
        const char *name;
        const char *device_class;
    } ha;
};

// Every quantity, in the order every format gives them.
[[nodiscard]] std::span<const quantity_info> all_quantities();

// Whether a record has the group's values.
[[nodiscard]] bool record_has_group(const air_record &rec, quantity_group group);
