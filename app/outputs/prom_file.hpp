// The node_exporter textfile-collector page of the sampler: the last
// reading in base units and the count of failed cycles.
#pragma once

#include "bme68x.hpp"
#include "mqtt_sink.hpp"
#include "record_format.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the page: HELP, TYPE and sample lines of
// bme68x_temperature_celsius, bme68x_pressure_pascals, bme68x_humidity_ratio
// (0..1), bme68x_gas_resistance_ohms (only when the gas reading is reported),
// bme68x_last_reading_timestamp_seconds and bme68x_read_failures_total.
// With no reading yet (`last_reading` null) only the failure counter is
// given; a value that is not finite is left out. A non-empty `sensor` labels
// every sample {sensor="..."}.
//
// In the scan modes (`step_gas` given) the gas gauge has one series per
// heater step instead, labelled {step="N"}: the last reported value of each,
// NaN for a step without one.
//
// With `identity` given the page starts with bme68x_info, always 1, whose
// labels say which program, board and sensor wrote it.
//
// With the MQTT sink on (`mqtt` given) the page ends in its state:
// bme68x_mqtt_connected (1 or 0), bme68x_mqtt_backlog_records and
// bme68x_mqtt_dropped_records_total.
//
// A record with the gas group adds bme68x_gas_ratio, bme68x_gas_baseline_ohms
// and bme68x_gas_state, one series per state labelled {state="..."}, 1 for
// the state the baseline is in and 0 for the others (while warming up only
// the state: no ratio, no baseline); in the scan modes
// (`step_readings` given) one of each per heater step that has the group.
using step_gas_ohms = std::array<float, max_profile_len>;
using step_air_readings = std::array<air_readings, max_profile_len>;
// The labels of bme68x_info: the program's version as --version prints it,
// the board the build is for (sim, wiringpi or linux) and the sensor's
// variant (BME680 or BME688).
struct prom_identity {
    std::string_view version;
    std::string_view board;
    std::string_view variant;
};
// What the page shows; the defaults leave each part out.
struct prom_page {
    const air_record *last_reading = nullptr;
    std::uint64_t read_failures = 0;
    std::string_view sensor;
    const step_gas_ohms *step_gas = nullptr;
    const mqtt_link_metrics *mqtt = nullptr;
    const step_air_readings *step_readings = nullptr;
    const prom_identity *identity = nullptr;
};
void append_prom_page(const prom_page &page, std::string &out);

// Renders the page and replaces the file at `path` with it atomically.
// Returns 0 or the errno value of the step that failed.
int write_prom_file(const std::string &path, const prom_page &page);
