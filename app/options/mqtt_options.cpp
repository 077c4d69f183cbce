// The MQTT options: checked when read, so a bad one is a usage error at
// start and nothing the broker says later is.
#include "mqtt_options.hpp"

#include "option_values.hpp"
#include "utf8_text.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Turns the text of the MQTT options into fields of one `mqtt_settings` and derives the base topic
// and the broker's display name from it. A setter checks its argument before it stores anything,
// so a refused value leaves the settings as they were, and the returned text is empty on success.
// The setters look at one option each and may run in any order; rules that span options wait for
// `check_mqtt_combination`, which needs the settings complete. Paths are checked as text here, and
// no file or connection is opened.
constexpr std::uint16_t mqtt_port = 1883;
constexpr std::uint16_t mqtts_port = 8883;

// Letters, digits, '.', '-' and '_' cover names and IPv4 addresses alike. ':' is left out, which
// is what lets `broker_name` tell an IPv6 host by its colon.
bool host_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// Checks the characters, not the grammar: "1:2" passes here although it is no complete address.
// '.' is taken for forms that end in an IPv4 address, such as ::ffff:10.0.0.1.
bool ipv6_char(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// A port 1 to 65535, digits only.
bool parse_port(std::string_view text, std::uint16_t &port)
{
    // Five digits reach 99999 at most, so the sum below cannot overflow 32 bits and the range
    // check after the loop sees the true number.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    // Written on success alone: the caller passes a variable that already holds the default port.
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Why `text` cannot be a string of an MQTT packet (a topic, a user name):
// too long, not UTF-8, or with a control character, which the protocol
// forbids or lets the broker refuse; empty when it can be.
std::string mqtt_string_fault(std::string_view text)
{
    // The limit counts bytes, not characters, and is tested first so that an overlong text is not
    // decoded.
    if (text.size() > max_mqtt_string_bytes) {
        return std::to_string(text.size()) + " bytes, and MQTT takes at most " +
               std::to_string(max_mqtt_string_bytes);
    }
    // Walks code point by code point, since a control character from U+0080 to U+009F takes two
    // bytes in UTF-8. Positions are reported from 1: a tab as the second byte of "a\tb" gives "a
    // control character (U+0009) at byte 2".
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<code_point> next = next_code_point(text.substr(at));
        if (!next) {
            return "not UTF-8 (byte " + std::to_string(at + 1) + ")";
        }
        const char32_t code = next->value;
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
            return std::string("a control character (") + shown + ") at byte " +
                   std::to_string(at + 1);
        }
        at += next->length;
    }
    // Empty text ends up here too and counts as having no fault, so callers that need a value test
    // for emptiness themselves.
    return {};
}

// A topic prefix that subscribers can name and the broker takes: an MQTT
// string, no wildcard, not one of the broker's own `$` topics, no empty
// level at either end.
std::string check_topic(const char *option, std::string_view topic)
{
    // The encoding comes first; the tests after it look for single ASCII bytes, which cannot occur
    // inside a multi-byte character of valid UTF-8.
    if (std::string fault = mqtt_string_fault(topic); !fault.empty()) {
        return bad_value_because(option, fault);
    }
    if (topic.find_first_of("+#") != std::string_view::npos) {
        return bad_value_because(option, "'+' and '#' are wildcards, not allowed in a topic");
    }
    if (topic.starts_with("$")) {
        return bad_value_because(option,
                                 "topics starting with '$' are the broker's own ($SYS), not for "
                                 "clients");
    }
    // The empty() test must stay first, because front() and back() are undefined on an empty view.
    // An empty level in the middle, as in "a//b", is let through.
    if (topic.empty() || topic.front() == '/' || topic.back() == '/') {
        return bad_value(option, "topic levels separated by '/', none empty at either end");
    }
    return {};
}

// A NUL inside the path would end it early wherever it is handed on as a C string, and so name
// another file. Whether the path exists is not looked at.
bool names_a_path(std::string_view path)
{
    return !path.empty() && path.find('\0') == std::string_view::npos;
}

}  // namespace

std::string set_mqtt_url(std::string_view url, mqtt_settings &mqtt)
{
    const char *what = "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    bool tls = false;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        tls = true;
    } else {
        return bad_value("mqtt", what);
    }
    // Looked for before the split at ':', since "user:pw@host" would otherwise be taken as host
    // "user" with a bad port, and the message would not tell the user what to do instead.
    if (url.find('@') != std::string_view::npos) {
        return bad_value_because("mqtt", "no user or password in the URL; give --mqtt-user and "
                                         "--mqtt-password-file");
    }
    if (url.ends_with("/")) {
        url.remove_suffix(1);
    }
    if (url.find('/') != std::string_view::npos) {
        return bad_value_because("mqtt", "a path after the host, which MQTT URLs have not: give "
                                         "the topics' prefix with --mqtt-topic");
    }
    std::string_view host;
    std::string_view port_text;
    // Brackets are needed to tell the colons of an IPv6 address from the one before the port. The
    // host is stored without them.
    if (url.starts_with("[")) {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos) {
            return bad_value("mqtt", what);
        }
        host = url.substr(1, close - 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), ipv6_char)) {
            return bad_value("mqtt", what);
        }
        // What follows the bracket must be nothing or ':' and a port. For "[::1]:1884" `close` is
        // 4, the host is the 3 characters from index 1, and `rest` is ":1884".
        const std::string_view rest = url.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) {
            return bad_value("mqtt", what);
        }
        port_text = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port_text.empty()) {
            return bad_value("mqtt", "a port 1 to 65535 after ':'");
        }
    } else {
        const std::size_t colon = url.find(':');
        // Without a colon, `colon` is npos and substr takes the whole text as host. An IPv6
        // address without brackets fails: "::1" leaves an empty host, and "fe80::1" leaves ":1" as
        // the port.
        host = url.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = url.substr(colon + 1);
            if (port_text.empty()) {
                return bad_value("mqtt", "a port 1 to 65535 after ':'");
            }
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), host_name_char)) {
            return bad_value("mqtt", what);
        }
    }
    // Starts as the scheme's default and is replaced only if a port was given. A bare ':' was
    // refused above, so an empty `port_text` here means no port.
    std::uint16_t port = tls ? mqtts_port : mqtt_port;
    if (!port_text.empty() && !parse_port(port_text, port)) {
        return bad_value("mqtt", "a port 1 to 65535 after ':'");
    }
    mqtt.enabled = true;
    mqtt.tls = tls;
    mqtt.host = std::string(host);
    mqtt.port = port;
    return {};
}

std::string set_mqtt_user(std::string_view user, mqtt_settings &mqtt)
{
    if (user.empty()) {
        return bad_value("mqtt-user", "a user name");
    }
    if (std::string fault = mqtt_string_fault(user); !fault.empty()) {
        return bad_value_because("mqtt-user", fault);
    }
    mqtt.user = std::string(user);
    return {};
}

std::string set_mqtt_password_file(std::string_view path, mqtt_settings &mqtt)
{
    if (!names_a_path(path)) {
        return bad_value("mqtt-password-file", "the file holding the password on one line");
    }
    mqtt.password_file = std::string(path);
    return {};
}

std::string set_mqtt_ca(std::string_view path, mqtt_settings &mqtt)
{
    if (!names_a_path(path)) {
        return bad_value("mqtt-ca", "a file of PEM CA certificates");
    }
    mqtt.ca_file = std::string(path);
    return {};
}

std::string set_mqtt_topic(std::string_view topic, mqtt_settings &mqtt)
{
    std::string error = check_topic("mqtt-topic", topic);
    if (error.empty()) {
        mqtt.topic = std::string(topic);
    }
    return error;
}

std::string set_ha_prefix(std::string_view prefix, mqtt_settings &mqtt)
{
    std::string error = check_topic("ha-prefix", prefix);
    if (error.empty()) {
        mqtt.ha_prefix = std::string(prefix);
    }
    return error;
}

std::string set_no_ha_discovery(mqtt_settings &mqtt)
{
    mqtt.ha_discovery = false;
    return {};
}

std::string set_spool(std::string_view dir, mqtt_settings &mqtt)
{
    if (!names_a_path(dir)) {
        return bad_value("spool", "a directory");
    }
    mqtt.spool_dir = std::string(dir);
    return {};
}

std::string set_spool_max_mb(std::string_view megabytes, mqtt_settings &mqtt)
{
    std::uint64_t value = 0;
    // The length cap keeps a number of up to 8 digits far inside 64 bits. For a longer text or a
    // non-digit, `value` may wrap, which is defined for unsigned types, and `digits` being false
    // then discards it.
    bool digits = !megabytes.empty() && megabytes.size() <= 8;
    for (const char c : megabytes) {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || value == 0 || value > max_spool_max_mb) {
        return bad_value("spool-max-mb", "MiB from 1 to 1048576");
    }
    mqtt.spool_max_mb = static_cast<std::uint32_t>(value);
    return {};
}

std::string set_mqtt_keepalive(std::string_view seconds, mqtt_settings &mqtt)
{
    // The upper bound passed here makes the narrowing to 16 bits below lossless.
    const auto value = decimal_value(seconds, 65535);
    if (!value || *value < min_keepalive_s) {
        return bad_value("mqtt-keepalive",
                         "seconds from " + std::to_string(min_keepalive_s) + " to 65535");
    }
    mqtt.keepalive_s = static_cast<std::uint16_t>(*value);
    return {};
}

// Returns the first conflict found, or an empty string. It compares the finished settings, so it
// has to run after the last option is read; earlier, --mqtt-user would be refused merely because
// its password file comes later on the line.
std::string check_mqtt_combination(const mqtt_settings &mqtt, std::string_view mqtt_option)
{
    // Without a broker the other rules are moot: either no MQTT option was given, or the first one
    // is named in the message.
    if (!mqtt.enabled) {
        return mqtt_option.empty() ? std::string{}
                                   : "--" + std::string(mqtt_option) +
                                         " applies to --mqtt URL: give the broker too";
    }
    if (!mqtt.ca_file.empty() && !mqtt.tls) {
        return "--mqtt-ca applies to mqtts:// URLs";
    }
    if (!mqtt.password_file.empty() && mqtt.user.empty()) {
        return "--mqtt-password-file needs --mqtt-user";
    }
    if (!mqtt.user.empty() && mqtt.password_file.empty()) {
        return "--mqtt-user needs --mqtt-password-file FILE, the file holding the password";
    }
    if (mqtt.spool_max_mb != default_spool_max_mb && mqtt.spool_dir.empty()) {
        return "--spool-max-mb applies to --spool DIR";
    }
    return {};
}

// Works byte by byte, so a character of two UTF-8 bytes becomes two underscores and the length
// stays the same. Different names can give the same result: "a b" and "a.b" both become "a_b".
std::string topic_safe(std::string_view name)
{
    std::string safe(name);
    for (char &c : safe) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!kept) {
            c = '_';
        }
    }
    return safe;
}

std::string base_topic(const mqtt_settings &mqtt, std::string_view sensor_tag,
                       std::string_view host)
{
    // A given topic is used unchanged, slashes included, as `check_topic` has passed it.
    // `topic_safe` would turn its slashes into '_' and merge the levels.
    if (!mqtt.topic.empty()) {
        return mqtt.topic;
    }
    const std::string_view name = sensor_tag.empty() ? host : sensor_tag;
    // The tag "living room" gives bme68x/living_room. With neither tag nor host the last level is
    // "sensor", so it is never empty.
    return "bme68x/" + (name.empty() ? std::string("sensor") : topic_safe(name));
}

std::string broker_name(const mqtt_settings &mqtt)
{
    const bool ipv6 = mqtt.host.find(':') != std::string::npos;
    return std::string(mqtt.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + mqtt.host +
           (ipv6 ? "]" : "") + ":" + std::to_string(mqtt.port);
}
