// One reading as a plain record, and its text in each data format of the
// sampler: a CSV row (with the header line), a JSON Lines object and an
// InfluxDB line protocol point. Each call appends one whole line ending in
// "\n" to the caller's string; writing it out is the caller's job.
#pragma once

#include "air_readings.hpp"
#include "bme68x.hpp"
#include "number_text.hpp"
#include "quantities.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a record of a scan mode stands in its scan; forced mode has none.
struct scan_position {
    bool in_scan = false;
    std::uint64_t scan = 0;      // from 1
    std::uint8_t step = 0;       // 0 to 9
    std::uint16_t heater_c = 0;  // the step's target
};

struct air_record {
    reading_time time;  // when the reading was taken, UTC
    std::uint64_t sample;
    float temperature_c;
    float pressure_pa;
    float humidity_pct;
    float gas_ohm;
    bool gas_valid;
    bool heat_stable;
    bool gas_measured;  // false with the heater off: there is no gas reading at all
    scan_position scan{};
    air_readings readings{};  // the sampler's own values, in the groups asked for
};

// The record of one reading the driver returned; `heater_on` tells whether
// the cycle heated the gas plate.
air_record make_air_record(const bme68x_field_data &data, std::uint64_t sample, reading_time time,
                           bool heater_on);

// Whether the gas resistance is a reading to report: measured, marked valid
// and taken on a stable heater. Otherwise every format leaves it out.
bool gas_reported(const air_record &rec);

// One value of a record: its name in every format, its unit, and whether
// the record has it (a value left out, or not finite, has none).
struct record_quantity {
    const char *name;
    const char *unit;  // "" for a ratio
    float value;
    bool present;
    quantity_group group;
};

// Every value a record carries, in the order every format gives them: those
// of all_quantities() whose group the record has (the driver's four always,
// present or not). A sink that names each quantity (a message broker's
// entities) takes the same list; two values are no numbers and follow the
// list's: humidity_limited, the raw group's flag, and the gas state, a word
// (gas_state_of()).
[[nodiscard]] std::vector<record_quantity> record_quantities(const air_record &rec);

// "warming_up", "learning" or "ready" when the record has the gas group;
// null otherwise.
[[nodiscard]] const char *gas_state_of(const air_record &rec);

// Every format names the sensor when `sensor` is not empty: a last CSV
// column and JSON member "sensor", the influx tag `sensor`. A scan's record
// has its scan, step and heater target after the forced mode's values and
// before the sensor.

// "time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable\n",
// with ",scan,step,heater_c" when `scan_columns` is set, then the columns of
// the reading groups asked for (record_quantities' order, then
// humidity_limited, then gas_state), then ",sensor" when `sensor_column` is set, before the line feed.
void append_csv_header(bool sensor_column, std::string &out, bool scan_columns = false,
                       const reading_groups &groups = {});
// A value left out, or not finite, is an empty field; booleans are 1 and 0;
// the sensor is quoted when it holds a comma or a double quote.
void append_csv_row(const air_record &rec, std::string_view sensor, std::string &out);

// The same fields as the CSV; a value left out, or not finite, is null.
// `run`, when not empty, is the member "run" after "sample": the run the
// record is of, so that (sensor, run, sample) names it alone.
void append_jsonl(const air_record &rec, std::string_view sensor, std::string &out,
                  std::string_view run = {});

// A JSON string: quote, backslash and control characters escaped; other
// bytes as they are (the text is UTF-8).
void append_json_string(std::string &out, std::string_view value);

// Measurement `bme68x`, tag `sensor` (left out when `sensor` is empty),
// float fields, `sample` as an integer, booleans, nanoseconds since the
// epoch. A value left out, or not finite, has no field. A scan's record
// adds the tag `step` and the integer fields `scan` and `heater_c`; the gas
// state is a string field.
void append_influx(const air_record &rec, std::string_view sensor, std::string &out);
