/*
 * Converts MQTT 3.1.1 packets to bytes and back, keeping no state between calls. The fixed header
 * precedes the body, so each append function works out the body's length first and then writes
 * just the fields it counted; the two must change together, or the broker loses its place in the
 * stream. Going the other way, parse_mqtt_packet finds the bounds of the first packet in a buffer
 * and read_body checks its flags and fields by type. The caller moves on by the reported length
 * and parses again.
 */
#include "mqtt_packets.hpp"

namespace {

// Bits of the CONNECT flags byte. A retained will with a user and a password gives 0x02 + 0x04 +
// 0x08 + 0x20 + 0x80 + 0x40 = 0xEE.
constexpr std::uint8_t connect_clean_session = 0x02;
constexpr std::uint8_t connect_will = 0x04;
constexpr std::uint8_t connect_will_qos_1 = 0x08;
constexpr std::uint8_t connect_will_retain = 0x20;
constexpr std::uint8_t connect_password = 0x40;
constexpr std::uint8_t connect_user = 0x80;
constexpr std::uint8_t protocol_level_311 = 4;
constexpr std::size_t longest_remaining_length = 268435455;  // four bytes of seven bits

// High byte first, as MQTT sends integers: 300 becomes 0x01 0x2C. Bits above the low 16 are
// dropped, hence the 65535 byte limit on strings.
void append_u16(std::string &out, std::size_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFFU));
    out.push_back(static_cast<char>(value & 0xFFU));
}

void append_string(std::string &out, std::string_view text)
{
    append_u16(out, text.size());
    out.append(text);
}

// The fixed header: the type with its flags, then the remaining length
// in seven-bit groups, least significant first.
void append_header(std::string &out, mqtt_packet_type type, std::uint8_t flags,
                   std::size_t remaining)
{
    out.push_back(static_cast<char>((static_cast<std::uint8_t>(type) << 4) | flags));
    // Runs at least once, so a length of 0 still gets its one zero byte. For 200 the first round
    // writes 72 with the top bit set, 0xC8, and the second writes 0x01.
    do {
        auto byte = static_cast<std::uint8_t>(remaining % 128);
        remaining /= 128;
        if (remaining > 0) {
            byte |= 0x80U;
        }
        out.push_back(static_cast<char>(byte));
    } while (remaining > 0);
}

std::size_t filters_length(const std::vector<std::string> &filters, std::size_t per_filter)
{
    // Starts with the packet id's two bytes; each filter adds its two-byte length prefix and
    // `per_filter`, the QoS byte that only SUBSCRIBE has. SUBSCRIBE to "a/b" gives 2 + 2 + 3 + 1 =
    // 8.
    std::size_t length = 2;
    for (const std::string &filter : filters) {
        length += 2 + filter.size() + per_filter;
    }
    return length;
}

// The caller checks that `at` + 1 lies inside `bytes`. The casts to unsigned keep a byte of 0x80
// or more from being sign-extended where char is signed.
std::uint16_t u16_at(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

// The packets a broker sends a client that publishes and subscribes with
// QoS 1 at most, each with the flags and length the protocol fixes.
mqtt_parse read_body(mqtt_packet_type type, std::uint8_t flags, std::string_view body,
                     mqtt_incoming &packet)
{
    // Clears what an earlier packet left, so a PUBLISH with QoS 0 shows packet id 0.
    packet = mqtt_incoming{};
    packet.type = type;
    switch (type) {
    case mqtt_packet_type::connack:
        // Only bit 0 of the first byte, session present, may be set. A refusal by the broker is
        // still a well-formed packet: its code is passed on, not judged here.
        if (flags != 0 || body.size() != 2 || (static_cast<std::uint8_t>(body[0]) & 0xFEU) != 0) {
            return mqtt_parse::malformed;
        }
        packet.return_code = static_cast<std::uint8_t>(body[1]);
        return mqtt_parse::packet;
    case mqtt_packet_type::puback:
    case mqtt_packet_type::unsuback:
        if (flags != 0 || body.size() != 2) {
            return mqtt_parse::malformed;
        }
        packet.packet_id = u16_at(body, 0);
        return mqtt_parse::packet;
    case mqtt_packet_type::suback:
        // The packet id is followed by at least one return code, hence three bytes or more.
        if (flags != 0 || body.size() < 3) {
            return mqtt_parse::malformed;
        }
        packet.packet_id = u16_at(body, 0);
        return mqtt_parse::packet;
    case mqtt_packet_type::pingresp:
        return flags == 0 && body.empty() ? mqtt_parse::packet : mqtt_parse::malformed;
    case mqtt_packet_type::publish: {
        // Bit 0 is retain, bits 1 and 2 the QoS; bit 3, the duplicate mark, is not looked at.
        // Flags 0x03 mean QoS 1, retained.
        packet.qos = (flags >> 1) & 0x03;
        packet.retain = (flags & 0x01) != 0;
        if (packet.qos > 1 || body.size() < 2) {
            return mqtt_parse::malformed;
        }
        const std::size_t topic_length = u16_at(body, 0);
        std::size_t at = 2 + topic_length;
        if (topic_length == 0 || at > body.size()) {
            return mqtt_parse::malformed;
        }
        packet.topic = body.substr(2, topic_length);
        if (packet.qos == 1) {
            if (at + 2 > body.size()) {
                return mqtt_parse::malformed;
            }
            // The id is present only with QoS 1 and must not be 0, which MQTT reserves.
            packet.packet_id = u16_at(body, at);
            if (packet.packet_id == 0) {
                return mqtt_parse::malformed;
            }
            at += 2;
        }
        // The payload has no length of its own: it is whatever remains, possibly nothing.
        packet.payload = body.substr(at);
        return mqtt_parse::packet;
    }
    // Also takes the QoS 2 packets, those only a client sends, and type numbers without an
    // enumerator.
    default:
        return mqtt_parse::malformed;
    }
}

}  // namespace

void append_connect(std::string &out, const mqtt_connect_request &request)
{
    std::uint8_t flags = connect_clean_session;
    // The 10 bytes are "MQTT" with its length prefix (6), the protocol level (1), the flags (1)
    // and the keepalive (2). Client id "abc" alone makes 15.
    std::size_t length = 10 + 2 + request.client_id.size();
    if (request.will) {
        flags |= connect_will | connect_will_qos_1 | (request.will->retain ? connect_will_retain : 0);
        length += 2 + request.will->topic.size() + 2 + request.will->payload.size();
    }
    // MQTT 3.1.1 allows no password without a user name, so a password without a user is left out.
    // The writes below test the flags, which keeps them in step with this count.
    if (!request.user.empty()) {
        flags |= connect_user;
        length += 2 + request.user.size();
        if (request.password) {
            flags |= connect_password;
            length += 2 + request.password->size();
        }
    }
    append_header(out, mqtt_packet_type::connect, 0, length);
    append_string(out, "MQTT");
    out.push_back(static_cast<char>(protocol_level_311));
    out.push_back(static_cast<char>(flags));
    append_u16(out, request.keepalive_s);
    append_string(out, request.client_id);
    // The protocol fixes this order: client id, will topic, will payload, user, password. The
    // broker tells them apart by position and flags alone.
    if (request.will) {
        append_string(out, request.will->topic);
        append_string(out, request.will->payload);
    }
    if ((flags & connect_user) != 0) {
        append_string(out, request.user);
    }
    if ((flags & connect_password) != 0) {
        append_string(out, *request.password);
    }
}

void append_publish(std::string &out, std::string_view topic, std::string_view payload,
                    bool retain, std::uint16_t packet_id)
{
    constexpr std::uint8_t qos_1 = 0x02;
    append_header(out, mqtt_packet_type::publish, qos_1 | (retain ? 0x01 : 0x00),
                  2 + topic.size() + 2 + payload.size());
    append_string(out, topic);
    append_u16(out, packet_id);
    out.append(payload);
}

void append_puback(std::string &out, std::uint16_t packet_id)
{
    append_header(out, mqtt_packet_type::puback, 0, 2);
    append_u16(out, packet_id);
}

void append_subscribe(std::string &out, std::uint16_t packet_id,
                      const std::vector<std::string> &filters)
{
    // MQTT fixes these header flags at 0x02 for SUBSCRIBE and UNSUBSCRIBE; a broker closes the
    // connection on other values.
    append_header(out, mqtt_packet_type::subscribe, 0x02, filters_length(filters, 1));
    append_u16(out, packet_id);
    for (const std::string &filter : filters) {
        append_string(out, filter);
        out.push_back(1);  // QoS 1
    }
}

void append_unsubscribe(std::string &out, std::uint16_t packet_id,
                        const std::vector<std::string> &filters)
{
    append_header(out, mqtt_packet_type::unsubscribe, 0x02, filters_length(filters, 0));
    append_u16(out, packet_id);
    for (const std::string &filter : filters) {
        append_string(out, filter);
    }
}

void append_pingreq(std::string &out)
{
    append_header(out, mqtt_packet_type::pingreq, 0, 0);
}

void append_disconnect(std::string &out)
{
    append_header(out, mqtt_packet_type::disconnect, 0, 0);
}

// `packet` and `used` are written only once the whole packet is there; after need_more the caller
// keeps its bytes and tries again with more behind them.
mqtt_parse parse_mqtt_packet(std::string_view bytes, mqtt_incoming &packet, std::size_t &used)
{
    std::size_t remaining = 0;
    // Byte 0 holds type and flags, so the length starts at 1. An empty buffer ends in need_more
    // before byte 0 is read.
    std::size_t at = 1;
    for (unsigned shift = 0;; shift += 7) {
        // Four bytes all continued are malformed before a fifth arrives.
        if (shift > 21) {
            return mqtt_parse::malformed;
        }
        if (at >= bytes.size()) {
            return mqtt_parse::need_more;
        }
        const auto byte = static_cast<std::uint8_t>(bytes[at++]);
        // Puts the seven-bit groups back together: 0xC8 0x01 gives 72 + (1 << 7) = 200.
        remaining |= static_cast<std::size_t>(byte & 0x7FU) << shift;
        if ((byte & 0x80U) == 0) {
            break;
        }
    }
    if (remaining > longest_remaining_length) {
        return mqtt_parse::malformed;
    }
    // Checked before the body is waited for, so an oversized packet is refused on its header
    // alone. The limit counts the header too.
    if (at + remaining > mqtt_longest_packet_taken) {
        return mqtt_parse::too_long;
    }
    // `at` never exceeds the size here, so the subtraction cannot wrap.
    if (bytes.size() - at < remaining) {
        return mqtt_parse::need_more;
    }
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    used = at + remaining;
    return read_body(static_cast<mqtt_packet_type>(first >> 4), first & 0x0FU,
                     bytes.substr(at, remaining), packet);
}

std::string mqtt_connack_reason(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "Connection Refused: unacceptable protocol version.";
    case 2:
        return "Connection Refused: identifier rejected.";
    case 3:
        return "Connection Refused: broker unavailable.";
    case 4:
        return "Connection Refused: bad user name or password.";
    case 5:
        return "Connection Refused: not authorised.";
    default:
        return "Connection Refused: unknown reason " + std::to_string(code) + ".";
    }
}

bool mqtt_topic_matches(std::string_view filter, std::string_view topic)
{
    // Keeps "#" and "+/x" from taking in a broker's own topics, such as those under $SYS.
    if (!topic.empty() && topic.front() == '$' && (filter.empty() || filter.front() != '$')) {
        return false;
    }
    // Compares one level per round. For "a/+/c" and "a/b/c", "a" is equal, "+" takes "b", and in
    // the third round both end at "c".
    for (;;) {
        const std::size_t filter_end = filter.find('/');
        const std::string_view level = filter.substr(0, filter_end);
        if (level == "#") {
            return true;
        }
        const std::size_t topic_end = topic.find('/');
        if (level != "+" && level != topic.substr(0, topic_end)) {
            return false;
        }
        // At least one side is at its last level, so equal ends mean both are. Filter "a" against
        // "a/b" fails here, and the substr is reached only when the filter has a further level.
        if (filter_end == std::string_view::npos || topic_end == std::string_view::npos) {
            // Both end here, or the filter's last level is "#" ("a/#" takes "a").
            return filter_end == topic_end ||
                   (topic_end == std::string_view::npos && filter.substr(filter_end + 1) == "#");
        }
        filter.remove_prefix(filter_end + 1);
        topic.remove_prefix(topic_end + 1);
    }
}
