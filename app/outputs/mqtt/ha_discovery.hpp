// The sink's topics and what it publishes besides the records: the
// availability words and one Home Assistant discovery config per entity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Who publishes: the names every topic and config is made of.
struct sink_identity {
    std::string base;         // the base topic, such as bme68x/hall
    std::string node;         // base made one identifier, such as bme68x_hall
    std::string device_name;  // the sensor tag, else the host name
    std::string model;        // BME680 or BME688
    std::string version;      // the program's
    std::string ha_prefix;    // such as homeassistant
    // The scan modes: each heater step's target in deg C; empty in forced mode.
    std::vector<std::uint16_t> step_targets;
};

struct mqtt_message {
    std::string topic;
    std::string payload;
};

inline constexpr const char *availability_online = "online";
inline constexpr const char *availability_offline = "offline";

[[nodiscard]] std::string records_topic(const sink_identity &id);
[[nodiscard]] std::string state_topic(const sink_identity &id);
[[nodiscard]] std::string availability_topic(const sink_identity &id);
// Where Home Assistant says "online" when it starts.
[[nodiscard]] std::string ha_status_topic(const sink_identity &id);

// The retained configs, one per entity: each quantity of all_quantities()
// that has a Home Assistant sensor, those that depend on the heater once
// per heater step in the scan modes.
[[nodiscard]] std::vector<mqtt_message> discovery_messages(const sink_identity &id);
