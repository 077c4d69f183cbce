// The MQTT sink: one more destination of the sampler's records, beside
// stdout and the Prometheus file. The sampling loop hands each record to a
// bounded queue (in memory, or the spool on disk) and goes on; a thread of
// the sink's own publishes them, keeps the link up and never holds the loop
// up. Does nothing unless --mqtt was given.
#pragma once

#include "options.hpp"

#include <cstdint>
#include <string_view>

// In a build without OpenSSL, the line --version adds to say so;
// otherwise null.
extern const char *const mqtt_sink_lacking;

// Reads the password file, checks the CA file and opens the spool, before
// the board starts: a file that cannot be used is one line on stderr and
// status 2 (false here; main returns it). A build without MQTT refuses
// --mqtt so.
[[nodiscard]] bool mqtt_sink_open(const program_options &options);

// Starts the sink's thread, once the chip's variant is known; called after
// the stop signals are installed, so the thread never takes one. At exit
// the sink sends what it can within a few seconds and says "offline". False,
// after one line on stderr, when the sink cannot start.
[[nodiscard]] bool mqtt_sink_start(const program_options &options, std::uint32_t variant_id);

// Whether a sink runs.
[[nodiscard]] bool mqtt_sink_running();

// Hands one record on: its JSON object, without a line feed, and its
// heater step in the scan modes (-1 in forced mode).
void mqtt_sink_offer(std::string_view record, int step);

// The sampling's failures after each cycle, for the diagnostics topic and
// the problem sensor: failed cycles since the start and in a row.
void mqtt_sink_health(std::uint64_t read_failures, std::uint32_t failures_in_row);

// --ha-forget: removes the sensor's discovery configs (those of earlier
// versions too) and its retained state from the broker, then returns the
// exit status: 0 once the broker took it all, 1 with one line when it could
// not be reached within a few seconds.
[[nodiscard]] int mqtt_forget(const program_options &options);

// The link and its queue, for the Prometheus file.
struct mqtt_link_metrics {
    bool connected;
    std::uint64_t backlog;  // records not yet taken by the broker
    std::uint64_t dropped;  // records dropped unsent from a full queue
};
[[nodiscard]] mqtt_link_metrics mqtt_sink_metrics();
