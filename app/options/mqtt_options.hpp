// The sampler's MQTT settings as the command line gives them, and the
// parsers of their options: the broker URL, the topics and the spool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint32_t default_spool_max_mb = 64;
inline constexpr std::uint32_t max_spool_max_mb = 1024 * 1024;
// The keepalive: with nothing from the broker for this long the client asks
// it for an answer, and the broker takes a client silent for one and a half
// times as long as gone. A shorter one would take a slow link for a dead one.
inline constexpr std::uint16_t default_keepalive_s = 30;
inline constexpr std::uint16_t min_keepalive_s = 5;
// The longest string (a topic, a client id, a user name) an MQTT packet
// carries.
inline constexpr std::size_t max_mqtt_string_bytes = 65535;

struct mqtt_settings {
    bool enabled = false;  // --mqtt given
    bool tls = false;      // mqtts://
    std::string host;
    std::uint16_t port = 0;
    std::string user;           // empty: none
    std::string password_file;  // empty: no password
    std::string ca_file;        // empty: the system's store
    std::string topic;          // empty: bme68x/ and the sensor's or host's name
    std::string ha_prefix = "homeassistant";
    bool ha_discovery = true;
    bool ha_forget = false;     // remove the sensor's configs and retained state, then end
    std::string client_id;      // empty: one made from the machine's id and the sensor
    std::string spool_dir;  // empty: the records wait in memory
    std::uint32_t spool_max_mb = default_spool_max_mb;
    std::uint16_t keepalive_s = default_keepalive_s;
};

// Each parser takes the option's argument, sets its part of `mqtt` and
// returns an empty string, or one line saying what is wrong.

// mqtt://HOST[:PORT] (default 1883) or mqtts://HOST[:PORT] (default 8883);
// HOST a name, an IPv4 address or an IPv6 one in brackets. A user or a
// password in the URL is refused: they would show in `ps`.
[[nodiscard]] std::string set_mqtt_url(std::string_view url, mqtt_settings &mqtt);
[[nodiscard]] std::string set_mqtt_user(std::string_view user, mqtt_settings &mqtt);
[[nodiscard]] std::string set_mqtt_password_file(std::string_view path, mqtt_settings &mqtt);
[[nodiscard]] std::string set_mqtt_ca(std::string_view path, mqtt_settings &mqtt);
[[nodiscard]] std::string set_mqtt_topic(std::string_view topic, mqtt_settings &mqtt);
[[nodiscard]] std::string set_ha_prefix(std::string_view prefix, mqtt_settings &mqtt);
[[nodiscard]] std::string set_no_ha_discovery(mqtt_settings &mqtt);
[[nodiscard]] std::string set_ha_forget(mqtt_settings &mqtt);
// 1 to 128 printable ASCII characters, no blank.
[[nodiscard]] std::string set_mqtt_client_id(std::string_view id, mqtt_settings &mqtt);
[[nodiscard]] std::string set_spool(std::string_view dir, mqtt_settings &mqtt);
[[nodiscard]] std::string set_spool_max_mb(std::string_view megabytes, mqtt_settings &mqtt);
// Seconds, min_keepalive_s to 65535.
[[nodiscard]] std::string set_mqtt_keepalive(std::string_view seconds, mqtt_settings &mqtt);

// The options that only mean something together: `mqtt_option`, the first
// MQTT option given other than --mqtt (empty: none), with --mqtt; --mqtt-ca
// with mqtts only; a user with a password file and the other way round.
[[nodiscard]] std::string check_mqtt_combination(const mqtt_settings &mqtt,
                                                 std::string_view mqtt_option);

// `name` with every byte other than ASCII letters, digits, '_' and '-'
// made '_': a topic level, and an identifier Home Assistant takes.
[[nodiscard]] std::string topic_safe(std::string_view name);

// The base topic: the one given, or bme68x/NAME with NAME the sensor tag,
// else `host`, made topic-safe.
[[nodiscard]] std::string base_topic(const mqtt_settings &mqtt, std::string_view sensor_tag,
                                     std::string_view host);

// The broker as messages name it: mqtt://HOST:PORT.
[[nodiscard]] std::string broker_name(const mqtt_settings &mqtt);
