// The MQTT 3.1.1 control packets the sink exchanges with a broker, made
// into bytes and read from bytes. No I/O here: the link sends and receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class mqtt_packet_type : std::uint8_t {
    connect = 1,
    connack = 2,
    publish = 3,
    puback = 4,
    pubrec = 5,
    pubrel = 6,
    pubcomp = 7,
    subscribe = 8,
    suback = 9,
    unsubscribe = 10,
    unsuback = 11,
    pingreq = 12,
    pingresp = 13,
    disconnect = 14,
};

// The largest packet taken from a broker: far above any retained config or
// record, far below what would exhaust a small board's memory.
constexpr std::size_t mqtt_longest_packet_taken = std::size_t{16} << 20;

// What the broker publishes for the client when the connection ends
// without a DISCONNECT, with QoS 1.
struct mqtt_will {
    std::string topic;
    std::string payload;
    bool retain = true;
};

// A clean session: the broker keeps nothing of the client between
// connections, and the client sends again what was not acknowledged.
struct mqtt_connect_request {
    std::string client_id;
    std::uint16_t keepalive_s = 60;
    std::optional<mqtt_will> will;
    std::string user;  // none when empty
    std::optional<std::string> password;
};

// Each appends one packet to `out`. Strings (topics, filters, the client
// id, the user) are at most 65535 bytes: the caller checks that first.
void append_connect(std::string &out, const mqtt_connect_request &request);
// A PUBLISH with QoS 1 and its packet id (never 0).
void append_publish(std::string &out, std::string_view topic, std::string_view payload,
                    bool retain, std::uint16_t packet_id);
void append_puback(std::string &out, std::uint16_t packet_id);
// Every filter with QoS 1.
void append_subscribe(std::string &out, std::uint16_t packet_id,
                      const std::vector<std::string> &filters);
void append_unsubscribe(std::string &out, std::uint16_t packet_id,
                        const std::vector<std::string> &filters);
void append_pingreq(std::string &out);
void append_disconnect(std::string &out);

// A packet from the broker. `topic` and `payload` point into the bytes it
// was read from.
struct mqtt_incoming {
    mqtt_packet_type type = mqtt_packet_type::pingresp;
    std::uint16_t packet_id = 0;   // PUBACK, SUBACK, UNSUBACK; PUBLISH with QoS 1
    std::uint8_t return_code = 0;  // CONNACK's
    int qos = 0;                   // PUBLISH's
    bool retain = false;           // PUBLISH's
    std::string_view topic;
    std::string_view payload;
};

enum class mqtt_parse {
    packet,     // one whole packet, `used` bytes long
    need_more,  // the bytes end inside a packet
    malformed,  // not a packet a broker sends a client of this kind
    too_long,   // longer than mqtt_longest_packet_taken
};

// Reads the first packet of `bytes`.
[[nodiscard]] mqtt_parse parse_mqtt_packet(std::string_view bytes, mqtt_incoming &packet,
                                           std::size_t &used);

// Why a broker refused a connection, from the CONNACK's return code.
[[nodiscard]] std::string mqtt_connack_reason(std::uint8_t code);

// Whether `topic` falls under the subscription filter `filter` (with '+'
// and '#'); a topic that starts with '$' only under a filter that does too.
[[nodiscard]] bool mqtt_topic_matches(std::string_view filter, std::string_view topic);
