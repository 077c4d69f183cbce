// Home Assistant's MQTT discovery: one config per entity, each reading its
// value out of a retained message with a plain `{{ value_json.MEMBER }}`, so
// that a retained message alone, right after Home Assistant starts, gives
// every entity its state.
#include "ha_discovery.hpp"

#include "quantities.hpp"
#include "record_format.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Home Assistant's view of an entity: one of all_quantities(), the gas
// state, or a member of the diagnostics.
struct ha_entity_row {
    const char *member;
    const char *object;  // the last part of the unique id and the config topic
    const char *name;
    const char *device_class;  // nullptr: none
    const char *state_class;   // nullptr: none (an enum, a binary sensor)
    int precision;             // suggested_display_precision; -1: none
    bool diagnostic;           // entity_category diagnostic
    bool enabled;              // enabled_by_default
    bool per_step;             // one entity per heater step in the scan modes
};

// A quantity of the one list as an entity: a measurement, the diagnostic
// ones disabled by default.
ha_entity_row row_of(const quantity_info &q)
{
    return {q.name,         q.ha.object,       q.ha.name,        q.ha.device_class, "measurement",
            q.ha.precision, q.ha.diagnostic, !q.ha.diagnostic, q.per_step};
}

constexpr ha_entity_row gas_state_entity = {
    "gas_state", "gas_state", "Gas state", "enum", nullptr, -1, false, true, true};

// The diagnostics topic's entities, with their units.
struct diagnostic_row {
    ha_entity_row entity;
    const char *unit;  // "" for none
};

constexpr std::array<diagnostic_row, 3> diagnostic_counters = {{
    {{"read_failures_total", "read_failures", "Read failures", nullptr, "total_increasing", 0, true,
      true, false},
     ""},
    {{"mqtt_backlog_records", "mqtt_backlog", "MQTT backlog", nullptr, "measurement", 0, true,
      true, false},
     "records"},
    {{"mqtt_dropped_records_total", "mqtt_dropped", "MQTT dropped records", nullptr,
      "total_increasing", 0, true, true, false},
     "records"},
}};

constexpr ha_entity_row problem_entity = {
    "problem", "problem", "Read problem", "problem", nullptr, -1, true, true, false};

// The measurement itself, beside the heater time, in every cycle or step.
constexpr std::uint32_t measurement_ms = 50;

void append_key(std::string &out, const char *key)
{
    if (out.size() > 1) {
        out += ',';
    }
    append_json_string(out, key);
    out += ':';
}

void append_member(std::string &out, const char *key, const std::string &value)
{
    append_key(out, key);
    append_json_string(out, value);
}

void append_raw(std::string &out, const char *key, const std::string &json)
{
    append_key(out, key);
    out += json;
}

// The same block in every config of the sensor, in every run and version:
// what names the sensor, never what changes with the program.
std::string device_block(const sink_identity &id)
{
    std::string device = "{";
    append_raw(device, "identifiers", "[\"" + id.node + "\"]");
    append_member(device, "name", id.device_name);
    append_member(device, "model", id.model);
    device += '}';
    return device;
}

std::string origin_block(const sink_identity &id)
{
    std::string origin = "{";
    append_member(origin, "name", "bme68x-sample");
    append_member(origin, "sw_version", id.version);
    if (!id.support_url.empty()) {
        append_member(origin, "support_url", id.support_url);
    }
    origin += '}';
    return origin;
}

// An entity id Home Assistant takes: lower case, digits and '_'.
std::string entity_slug(std::string_view text)
{
    std::string slug;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else {
            slug += kept ? c : '_';
        }
    }
    return slug;
}

struct entity_place {
    const char *component;  // sensor or binary_sensor
    std::string state_topic;
    int step;  // -1: not a step's
};

mqtt_message entity_config(const sink_identity &id, const ha_entity_row &row, const char *unit,
                           const entity_place &place)
{
    std::string object = row.object;
    std::string name = row.name;
    if (place.step >= 0) {
        const auto index = static_cast<std::size_t>(place.step);
        object += "_step" + std::to_string(place.step);
        name += " step " + std::to_string(place.step) + " (" +
                std::to_string(id.step_targets[index]) + " \u00b0C)";
    }
    std::string config = "{";
    append_member(config, "name", name);
    append_member(config, "unique_id", id.node + "_" + object);
    append_member(config, "default_entity_id", std::string(place.component) + "." +
                                                   entity_slug(id.legacy_node) + "_" + object);
    append_member(config, "state_topic", place.state_topic);
    append_member(config, "value_template", std::string("{{ value_json.") + row.member + " }}");
    if (row.device_class != nullptr) {
        append_member(config, "device_class", row.device_class);
    }
    if (unit != nullptr && *unit != '\0') {
        append_member(config, "unit_of_measurement", unit);
    }
    if (row.state_class != nullptr) {
        append_member(config, "state_class", row.state_class);
    }
    if (row.precision >= 0) {
        append_raw(config, "suggested_display_precision", std::to_string(row.precision));
    }
    if (std::strcmp(row.member, gas_state_entity.member) == 0) {
        std::string options = "[";
        for (const gas_state state : all_gas_states) {
            if (options.size() > 1) {
                options += ',';
            }
            append_json_string(options, gas_state_name(state));
        }
        append_raw(config, "options", options + "]");
    }
    if (std::strcmp(row.member, problem_entity.member) == 0) {
        append_member(config, "payload_on", "ON");
        append_member(config, "payload_off", "OFF");
    }
    if (row.diagnostic) {
        append_member(config, "entity_category", "diagnostic");
    }
    if (!row.enabled) {
        append_raw(config, "enabled_by_default", "false");
    }
    append_raw(config, "expire_after", std::to_string(id.expire_after_s));
    append_member(config, "availability_topic", availability_topic(id));
    append_member(config, "payload_available", availability_online);
    append_member(config, "payload_not_available", availability_offline);
    append_raw(config, "device", device_block(id));
    append_raw(config, "origin", origin_block(id));
    config += '}';
    return {id.ha_prefix + "/" + place.component + "/" + id.node + "/" + object + "/config",
            config, place.state_topic};
}

// One entity of a record's value, or one per step.
void add_record_entity(std::vector<mqtt_message> &messages, const sink_identity &id,
                       const ha_entity_row &row, const char *unit)
{
    if (!row.per_step || id.step_targets.empty()) {
        messages.push_back(entity_config(id, row, unit, {"sensor", state_topic(id), -1}));
        return;
    }
    for (std::size_t step = 0; step < id.step_targets.size(); ++step) {
        messages.push_back(entity_config(id, row, unit,
                                         {"sensor", step_state_topic(id, step),
                                          static_cast<int>(step)}));
    }
}

}  // namespace

std::string records_topic(const sink_identity &id)
{
    return id.base + "/records";
}

std::string state_topic(const sink_identity &id)
{
    return id.base + "/state";
}

std::string step_state_topic(const sink_identity &id, std::size_t step)
{
    return id.base + "/state/step/" + std::to_string(step);
}

std::string step_state_filter(const sink_identity &id)
{
    return id.base + "/state/step/+";
}

std::string availability_topic(const sink_identity &id)
{
    return id.base + "/availability";
}

std::string diagnostics_topic(const sink_identity &id)
{
    return id.base + "/diagnostics";
}

std::string ha_status_topic(const sink_identity &id)
{
    return id.ha_prefix + "/status";
}

std::vector<std::string> own_config_filters(const sink_identity &id)
{
    std::vector<std::string> filters = {id.ha_prefix + "/+/" + id.node + "/+/config"};
    if (!id.legacy_node.empty() && id.legacy_node != id.node) {
        filters.push_back(id.ha_prefix + "/+/" + id.legacy_node + "/+/config");
    }
    return filters;
}

std::uint32_t expire_after_for(const program_options &options)
{
    std::uint64_t period_ms = options.interval_ms;
    if (options.mode == sample_mode::forced) {
        period_ms += measurement_ms + (options.heater.enabled ? options.heater.duration_ms : 0U);
    } else {
        for (std::size_t step = 0; step < options.profile.steps; ++step) {
            const std::uint64_t heat = options.profile.duration[step];
            period_ms += measurement_ms + (options.mode == sample_mode::parallel
                                               ? heat * options.profile.shared_ms
                                               : heat);
        }
    }
    const std::uint64_t three_periods_s = (3 * period_ms + 999) / 1000;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(three_periods_s, 60, 1U << 30));
}

std::string diagnostics_payload(const sink_health &health)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"problem\":\"%s\",\"failed_cycles_in_row\":%" PRIu32
                  ",\"read_failures_total\":%" PRIu64 ",\"mqtt_backlog_records\":%" PRIu64
                  ",\"mqtt_dropped_records_total\":%" PRIu64 "}",
                  health.failures_in_row >= problem_after_failed_cycles ? "ON" : "OFF",
                  health.failures_in_row, health.read_failures, health.backlog, health.dropped);
    return text;
}

std::vector<mqtt_message> discovery_messages(const sink_identity &id)
{
    air_record shape{};
    shape.readings.groups = id.groups;
    shape.gas_measured = id.gas_measured || !id.step_targets.empty();
    std::vector<mqtt_message> messages;
    for (const quantity_info &q : all_quantities()) {
        const bool heater_needed = std::strcmp(q.name, "gas_ohm") == 0;
        if (q.ha.object == nullptr || !record_has_group(shape, q.group) ||
            (heater_needed && !shape.gas_measured)) {
            continue;
        }
        const ha_entity_row row = row_of(q);
        add_record_entity(messages, id, row, q.unit);
    }
    if (gas_state_of(shape) != nullptr) {
        add_record_entity(messages, id, gas_state_entity, nullptr);
    }
    messages.push_back(entity_config(id, problem_entity, nullptr,
                                     {"binary_sensor", diagnostics_topic(id), -1}));
    for (const diagnostic_row &counter : diagnostic_counters) {
        messages.push_back(entity_config(id, counter.entity, counter.unit,
                                         {"sensor", diagnostics_topic(id), -1}));
    }
    return messages;
}
