// The sink's thread: it keeps the link to the broker and publishes the
// records the sampling loop queues. Every connection is a new client
// session: the records the broker has not acknowledged are sent again from
// the queue, oldest first, so none is lost and a duplicate may follow a
// reconnect. Once the link is settled the thread sleeps until the next
// record and then, in one pass, takes the broker's acknowledgements of the
// last ones and sends the new one with what goes with it: a record costs the
// thread three system calls.
#pragma once

#include "mqtt_sink.hpp"
#include "options.hpp"
#include "record_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class mqtt_publisher {
  public:
    virtual ~mqtt_publisher() = default;

    // Whether it has what its thread needs to be woken.
    [[nodiscard]] virtual bool ready() const = 0;
    // The length of the longest topic it publishes or subscribes to.
    [[nodiscard]] virtual std::size_t longest_topic() const = 0;
    // Starts the thread, once the chip's variant is known.
    virtual void start(std::uint32_t variant_id) = 0;
    // The calls of the sampling loop: a record (its JSON object and heater
    // step, -1 in forced mode), and the failures after each cycle.
    virtual void offer(std::string_view record, int step) = 0;
    virtual void health(std::uint64_t read_failures, std::uint32_t failures_in_row) = 0;
    [[nodiscard]] virtual mqtt_link_metrics metrics() = 0;
    // At exit: lets the thread send what waits and say "offline", for a
    // few seconds at most; a thread still trying to connect is left.
    virtual void stop() = 0;
};

[[nodiscard]] std::unique_ptr<mqtt_publisher>
make_mqtt_publisher(const program_options &options, std::string password,
                    std::unique_ptr<record_queue> queue);
