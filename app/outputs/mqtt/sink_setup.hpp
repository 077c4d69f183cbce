// What the sink and --ha-forget are made of under the options: the
// sensor's names on the broker, the client's CONNECT, the link's endpoint
// and how long a silent broker is taken as alive.
#pragma once

#include "ha_discovery.hpp"
#include "mqtt_link.hpp"
#include "options.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The records the queue in memory keeps while the broker is away.
inline constexpr std::size_t memory_queue_records = 10000;

// The names of the sink's topics and configs under these options.
[[nodiscard]] sink_identity identity_of(const program_options &options, std::uint32_t variant_id);

// The client id: the one given, or the one made from the machine's id.
[[nodiscard]] std::string client_id_of(const program_options &options);

[[nodiscard]] mqtt_endpoint endpoint_of(const mqtt_settings &settings);

// The CONNECT of a client of these settings: the user with the password,
// and the will.
[[nodiscard]] mqtt_connect_request connect_request(const mqtt_settings &settings,
                                                   std::string client_id,
                                                   const std::string &password,
                                                   std::optional<mqtt_will> will = std::nullopt);

// A live broker answers within a keepalive of silence (a ping at the
// latest); half a keepalive more is a dead link: a broker that hangs, a
// route that drops every packet.
[[nodiscard]] std::chrono::milliseconds dead_after(const mqtt_settings &settings);

// What the survey at each connection learns: the configs of both nodes and
// the steps' retained records.
[[nodiscard]] std::vector<std::string> survey_filters(const sink_identity &id);

// Starts `work` on a thread that takes no signal: a link broken under a TLS
// write is an error code there, not SIGPIPE, and the stop signals stay the
// sampling loop's.
[[nodiscard]] std::thread thread_without_signals(std::function<void()> work);
