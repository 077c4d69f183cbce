/*
 * Renders the sampler's state as Prometheus exposition text in one string and has it put in place
 * of a file. append_prom_page decides which families appear and in which order; the helpers before
 * it each append whole families, a HELP and TYPE head followed by the samples. Most names, help
 * texts and divisors come from the all_quantities() table, the rest from the constants below.
 * Nothing is kept between calls, so whatever the page's pointers and views refer to must stay
 * alive until the call returns.
 */
#include "prom_file.hpp"

#include "atomic_file.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The texts are not owned and are written as they stand: a line feed in `help` would break its
// HELP line.
struct metric {
    const char *name;
    const char *type;
    const char *help;
};

constexpr metric humidity_limited{"bme68x_humidity_limited", "gauge",
                                  "1 when the temperature offset would push the relative humidity "
                                  "above 100 % and it is given as 1, else 0."};
// One series per state, so a change of state moves the 1 to another series.
constexpr metric gas_state_metric{"bme68x_gas_state", "gauge",
                                  "1 for the state of the gas baseline: warming_up, learning or "
                                  "ready."};
constexpr metric timestamp{"bme68x_last_reading_timestamp_seconds", "gauge",
                           "When the last reading was taken, in seconds since the epoch."};
constexpr metric failures{"bme68x_read_failures_total", "counter",
                          "Measurement cycles that yielded no reading."};
constexpr metric info{"bme68x_info", "gauge",
                      "Always 1: the labels name the program's version, the board and the "
                      "sensor's variant."};
constexpr metric mqtt_connected{"bme68x_mqtt_connected", "gauge",
                                "1 while the MQTT broker takes the records, else 0."};
constexpr metric mqtt_backlog{"bme68x_mqtt_backlog_records", "gauge",
                              "Records waiting for the MQTT broker's acknowledgement."};
constexpr metric mqtt_dropped{"bme68x_mqtt_dropped_records_total", "counter",
                              "Records dropped unsent: from a full MQTT queue, a spool the disk "
                              "did not take, or damaged in the spool."};

// Label values escape backslash, double quote and line feed.
std::string escaped_label_value(std::string_view value)
{
    // Working byte by byte is fine for UTF-8, whose multi-byte characters contain none of the
    // three escaped bytes. A tag a"b becomes a\"b.
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// `step` is a further label of the per-step gas series.
std::string label_set(std::string_view sensor, std::string_view step = {})
{
    // With neither label the result is empty, not "{}", and with_label relies on that. Sensor
    // attic and step 3 give {sensor="attic",step="3"}. The step is not escaped: callers pass the
    // digits of std::to_string.
    if (sensor.empty()) {
        return step.empty() ? std::string{} : "{step=\"" + std::string(step) + "\"}";
    }
    std::string labels = "{sensor=\"" + escaped_label_value(sensor) + '"';
    if (!step.empty()) {
        labels += ",step=\"" + std::string(step) + '"';
    }
    labels += '}';
    return labels;
}

// HELP and TYPE lines and the start of the sample line, up to its value.
void append_metric_head(std::string &out, const metric &m, const std::string &labels)
{
    // The sample line stays open: the caller must append the value and a line feed. Call it once
    // per family, since the format allows a metric name one HELP and one TYPE line.
    out += "# HELP ";
    out += m.name;
    out += ' ';
    out += m.help;
    out += "\n# TYPE ";
    out += m.name;
    out += ' ';
    out += m.type;
    out += '\n';
    out += m.name;
    out += labels;
    out += ' ';
}

void append_gauge(std::string &out, const metric &m, const std::string &labels, float value)
{
    // Tested before the head is written, so a missing value leaves no HELP and TYPE without a
    // sample. append_float takes finite values only.
    if (!std::isfinite(value)) {
        return;
    }
    append_metric_head(out, m, labels);
    append_float(out, value);
    out += '\n';
}

// One HELP and TYPE for all the steps' series, those with a value only.
void append_step_gas(std::string &out, const metric &gas, const step_gas_ohms &step_gas,
                     std::string_view sensor)
{
    // Set by the first step that has a value, not by step 0: with NaN in step 0 and a value in
    // step 1, the head goes out with the labels of step 1. If every step is NaN, nothing is
    // appended.
    bool head = false;
    for (std::size_t step = 0; step < step_gas.size(); ++step) {
        if (!std::isfinite(step_gas[step])) {
            continue;
        }
        const std::string labels = label_set(sensor, std::to_string(step));
        if (!head) {
            append_metric_head(out, gas, labels);
            head = true;
        } else {
            out += gas.name;
            out += labels;
            out += ' ';
        }
        append_float(out, step_gas[step]);
        out += '\n';
    }
}

// `labels` with one more label before its closing brace.
std::string with_label(const std::string &labels, std::string_view name, std::string_view value)
{
    // The value is taken as it is, so a caller with free text must escape it first. Adding state
    // and ready to {sensor="attic"} drops the brace and gives {sensor="attic",state="ready"}; an
    // empty set has no brace to drop and gets its own pair.
    const std::string label = std::string(name) + "=\"" + std::string(value) + '"';
    return labels.empty() ? "{" + label + "}"
                          : labels.substr(0, labels.size() - 1) + "," + label + "}";
}

// The gauge of a quantity, in base units.
metric gauge_of(const quantity_info &q)
{
    return {q.prom.name, "gauge", q.prom.help};
}

// The gas group's families, each with one series per entry of `records`
// (one label set each); HELP and TYPE once per family.
void append_gas_group(std::string &out,
                      const std::vector<std::pair<std::string, air_record>> &records)
{
    // `series` turns one record and its labels into samples. The records are looped over inside
    // the family, because the format wants all samples of a metric in one block, and `head`
    // therefore spans the records.
    const auto family = [&out, &records](const metric &m, auto series) {
        bool head = false;
        for (const auto &[labels, rec] : records) {
            for (const auto &[sample_labels, value] : series(labels, rec)) {
                if (!std::isfinite(value)) {
                    continue;
                }
                if (!head) {
                    append_metric_head(out, m, sample_labels);
                    head = true;
                } else {
                    out += m.name;
                    out += sample_labels;
                    out += ' ';
                }
                append_float(out, value);
                out += '\n';
            }
        }
    };
    using samples = std::vector<std::pair<std::string, float>>;
    // While the plate warms up the state alone says why there is neither a
    // ratio nor a baseline sample.
    for (const quantity_info &q : all_quantities()) {
        if (q.group == quantity_group::gas) {
            // A NaN sample stands for no sample, as `family` skips it. The test covers every
            // quantity of the group, the humidity slope included.
            family(gauge_of(q), [&q](const std::string &labels, const air_record &rec) {
                return samples{{labels, rec.readings.state == gas_state::warming_up
                                            ? air_readings::none
                                            : q.value(rec) / q.prom.divisor}};
            });
        }
    }
    // Zeros are finite and so pass the filter in `family`: a record that is learning gives 0, 1, 0
    // in the order of all_gas_states.
    family(gas_state_metric, [](const std::string &labels, const air_record &rec) {
        samples states;
        for (const gas_state state : all_gas_states) {
            states.emplace_back(with_label(labels, "state", gas_state_name(state)),
                                rec.readings.state == state ? 1.0F : 0.0F);
        }
        return states;
    });
}

}  // namespace

// Adds to `out` without clearing it. Null pointers in `page` leave out their parts, while the
// failure counter is written in every case.
void append_prom_page(const prom_page &page, std::string &out)
{
    const std::string_view sensor = page.sensor;
    const std::string labels = label_set(sensor);
    if (page.identity != nullptr) {
        // Grows by one label per pass, from the sensor's label if there is one to version, board
        // and variant after it. The values are escaped here because with_label does not do it.
        std::string info_labels = labels;
        for (const auto &[name, value] : {std::pair{"version", page.identity->version},
                                          std::pair{"board", page.identity->board},
                                          std::pair{"variant", page.identity->variant}}) {
            info_labels = with_label(info_labels, name, escaped_label_value(value));
        }
        append_metric_head(out, info, info_labels);
        out += "1\n";
    }
    if (page.last_reading != nullptr) {
        const air_record &rec = *page.last_reading;
        // The air's values, then the heater's (one series per step in the
        // scan modes), then the gas group's.
        for (const bool heater_value : {false, true}) {
            for (const quantity_info &q : all_quantities()) {
                // Gas group quantities wait for append_gas_group, which needs a record per step.
                // The others appear in the pass that matches their per_step flag.
                if (q.per_step != heater_value || q.group == quantity_group::gas ||
                    !record_has_group(rec, q.group)) {
                    continue;
                }
                // The step array holds gas resistances, and gas_ohm is the one per-step quantity
                // outside the gas group, so no other quantity comes this way. A second one would
                // print the same array under its own name.
                if (q.per_step && page.step_gas != nullptr) {
                    append_step_gas(out, gauge_of(q), *page.step_gas, sensor);
                } else {
                    // The divisor leads to the base unit: a humidity of 45.5 % over 100 is written
                    // as the ratio 0.455.
                    append_gauge(out, gauge_of(q), labels, q.value(rec) / q.prom.divisor);
                }
            }
        }
        // A flag, not a float quantity, so it has no row in the table and is tied to the raw group
        // by hand.
        if (rec.readings.groups.raw) {
            append_gauge(out, humidity_limited, labels,
                         rec.readings.humidity_limited ? 1.0F : 0.0F);
        }
        std::vector<std::pair<std::string, air_record>> gas_records;
        if (page.step_readings != nullptr) {
            for (std::size_t step = 0; step < page.step_readings->size(); ++step) {
                // A step that has had no reading keeps its default groups, all false, and gets no
                // series.
                if ((*page.step_readings)[step].groups.gas) {
                    air_record of_step{};
                    // The other fields keep their defaults, which is enough: the getters of the
                    // gas group look at `readings` alone.
                    of_step.readings = (*page.step_readings)[step];
                    gas_records.emplace_back(label_set(sensor, std::to_string(step)), of_step);
                }
            }
        } else if (rec.readings.groups.gas) {
            gas_records.emplace_back(labels, rec);
        }
        // With no entries this appends nothing, not even a head.
        append_gas_group(out, gas_records);
        // Written without append_gauge, whose float could not hold the time: near 1.8 billion
        // seconds, neighbouring floats are 128 seconds apart.
        append_metric_head(out, timestamp, labels);
        append_epoch_seconds_ms(out, rec.time);
        out += '\n';
    }
    append_metric_head(out, failures, labels);
    // Room for the 20 digits of the largest 64-bit count, the line feed and the terminating null.
    char count[24];
    std::snprintf(count, sizeof count, "%" PRIu64 "\n", page.read_failures);
    out += count;
    if (page.mqtt != nullptr) {
        const std::pair<const metric &, std::uint64_t> link[] = {
            {mqtt_connected, page.mqtt->connected ? 1 : 0},
            {mqtt_backlog, page.mqtt->backlog},
            {mqtt_dropped, page.mqtt->dropped}};
        for (const auto &[m, value] : link) {
            append_metric_head(out, m, labels);
            std::snprintf(count, sizeof count, "%" PRIu64 "\n", value);
            out += count;
        }
    }
}

// The text is complete before the file is touched, and the result of the replacement is passed on
// unchanged.
int write_prom_file(const std::string &path, const prom_page &page)
{
    std::string text;
    append_prom_page(page, text);
    return replace_file_atomically(path, text);
}
