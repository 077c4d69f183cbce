// Home Assistant's MQTT discovery: one config per entity, each reading its
// value out of the retained state record.
#include "ha_discovery.hpp"

#include "record_format.hpp"

namespace {

void append_member(std::string &out, const char *name, const std::string &value)
{
    // A size of 1 means that out holds just the opening brace, so the first member gets no comma.
    // The caller must therefore start out with "{".
    if (out.size() > 1) {
        out += ',';
    }
    append_json_string(out, name);
    out += ':';
    append_json_string(out, value);
}

std::string device_block(const sink_identity &id)
{
    // The identifiers are an array, which append_member cannot write. The same node in each config
    // is what gathers the entities under one device in Home Assistant.
    std::string device = "{\"identifiers\":[";
    append_json_string(device, id.node);
    device += ']';
    append_member(device, "name", id.device_name);
    append_member(device, "model", id.model);
    append_member(device, "sw_version", id.version);
    device += '}';
    return device;
}

// A step's entity keeps its state through the records of the other steps.
std::string value_template(const quantity_info &q, int step)
{
    // With step 2, the template takes the value from a record whose step is 2 and otherwise
    // renders this.state, the entity's present state. A negative step means that the value is not
    // tied to a step.
    const std::string value = std::string("{{ value_json.") + q.name + " }}";
    if (step < 0) {
        return value;
    }
    return "{% if value_json.step == " + std::to_string(step) + " %}" + value +
           "{% else %}{{ this.state }}{% endif %}";
}

mqtt_message entity_config(const sink_identity &id, const quantity_info &q, int step)
{
    std::string object = q.ha.object;
    std::string name = q.ha.name;
    if (step >= 0) {
        // A step that is not negative must be an index into step_targets. Step 0 with a target of
        // 320 adds "_step0" to the object and " step 0 (320 °C)" to the name.
        const auto index = static_cast<std::size_t>(step);
        object += "_step" + std::to_string(step);
        name += " step " + std::to_string(step) + " (" + std::to_string(id.step_targets[index]) +
                " \u00b0C)";
    }
    const std::string unique_id = id.node + "_" + object;
    std::string config = "{";
    append_member(config, "name", name);
    append_member(config, "unique_id", unique_id);
    append_member(config, "object_id", unique_id);
    append_member(config, "state_topic", state_topic(id));
    append_member(config, "value_template", value_template(q, step));
    if (q.ha.device_class != nullptr) {
        append_member(config, "device_class", q.ha.device_class);
    }
    append_member(config, "unit_of_measurement", q.unit);
    append_member(config, "state_class", "measurement");
    append_member(config, "availability_topic", availability_topic(id));
    append_member(config, "payload_available", availability_online);
    append_member(config, "payload_not_available", availability_offline);
    // The device is a JSON object, so it is appended as it is; append_member would quote it into a
    // string.
    config += ",\"device\":" + device_block(id) + "}";
    // The levels after the prefix are sensor, node, object and config, the shape that the config
    // filter of --ha-forget matches with its three wildcards.
    return {id.ha_prefix + "/sensor/" + id.node + "/" + object + "/config", config};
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

std::string availability_topic(const sink_identity &id)
{
    return id.base + "/availability";
}

std::string ha_status_topic(const sink_identity &id)
{
    return id.ha_prefix + "/status";
}

std::vector<mqtt_message> discovery_messages(const sink_identity &id)
{
    std::vector<mqtt_message> messages;
    for (const quantity_info &q : all_quantities()) {
        if (q.ha.object == nullptr) {
            continue;
        }
        // In forced mode there are no step targets, so a quantity that depends on the heater still
        // gets one entity, without a step.
        if (!q.per_step || id.step_targets.empty()) {
            messages.push_back(entity_config(id, q, -1));
            continue;
        }
        for (std::size_t step = 0; step < id.step_targets.size(); ++step) {
            messages.push_back(entity_config(id, q, static_cast<int>(step)));
        }
    }
    return messages;
}
