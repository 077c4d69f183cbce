// The sink's topics and what it publishes besides the records: the
// availability words, the diagnostics of the sampling and the link, and one
// Home Assistant discovery config per entity.
#pragma once

#include "air_readings.hpp"
#include "options.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Who publishes: the names every topic and config is made of.
struct sink_identity {
    std::string base;  // the base topic, such as bme68x/hall
    // The node of the discovery topics and the device's identifier: one per
    // machine and sensor (sink_names.hpp).
    std::string node;
    // The node earlier versions announced under, the base made one
    // identifier (bme68x_hall): its configs are cleared, and the entity ids
    // Home Assistant is offered start with it, as they did.
    std::string legacy_node;
    std::string device_name;  // the sensor tag, else the host name
    std::string model;        // BME680 or BME688
    std::string version;      // the program's
    std::string support_url;  // the origin's link; empty: none
    std::string ha_prefix;    // such as homeassistant
    // The scan modes: each heater step's target in deg C; empty in forced mode.
    std::vector<std::uint16_t> step_targets;
    reading_groups groups;      // the values the records carry beside the driver's
    bool gas_measured = true;   // false with --heater off: no gas entity
    std::uint32_t expire_after_s = 60;
};

struct mqtt_message {
    std::string topic;
    std::string payload;
    std::string state_topic;  // a config's: the topic its entity reads
};

inline constexpr const char *availability_online = "online";
inline constexpr const char *availability_offline = "offline";

[[nodiscard]] std::string records_topic(const sink_identity &id);
[[nodiscard]] std::string state_topic(const sink_identity &id);
// The newest record of one heater step of a scan, retained: BASE/state/step/N.
[[nodiscard]] std::string step_state_topic(const sink_identity &id, std::size_t step);
// Every step topic, as one subscription.
[[nodiscard]] std::string step_state_filter(const sink_identity &id);
[[nodiscard]] std::string availability_topic(const sink_identity &id);
[[nodiscard]] std::string diagnostics_topic(const sink_identity &id);
// Where Home Assistant says "online" when it starts.
[[nodiscard]] std::string ha_status_topic(const sink_identity &id);
// The subscriptions whose retained configs are this sensor's: those of its
// node and of its legacy node, under every component.
[[nodiscard]] std::vector<std::string> own_config_filters(const sink_identity &id);

// How long Home Assistant shows a value without a new message: three
// sampling periods (a scan in the scan modes), at least 60 s.
[[nodiscard]] std::uint32_t expire_after_for(const program_options &options);

// The failed cycles in a row that turn the problem sensor on.
inline constexpr std::uint32_t problem_after_failed_cycles = 3;

// What the diagnostics topic says: the sampling's failures and the link's
// queue.
struct sink_health {
    std::uint64_t read_failures = 0;    // failed cycles since the start
    std::uint32_t failures_in_row = 0;  // since the last reading
    std::uint64_t backlog = 0;          // records waiting for the broker
    std::uint64_t dropped = 0;          // records the full queue lost
};

// {"problem":"OFF","failed_cycles_in_row":0,"read_failures_total":0,...}
[[nodiscard]] std::string diagnostics_payload(const sink_health &health);

// The retained configs, one per entity: every value the records carry
// (the gas values once per heater step in the scan modes, none with the
// heater off), the problem sensor and the diagnostic counters. Each names
// the topic its entity reads: a config goes out once that topic holds a
// message of this run, so that Home Assistant, subscribing, never meets a
// retained message of another layout.
[[nodiscard]] std::vector<mqtt_message> discovery_messages(const sink_identity &id);
