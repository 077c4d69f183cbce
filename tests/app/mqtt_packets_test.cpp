// The MQTT 3.1.1 packets the sink makes, checked against bytes written out
// by hand from the packet layout, and the packets a broker sends read back:
// whole, in a stream, cut short, broken or too long; and which topics a
// subscription filter takes.
#include "mqtt_packets.hpp"

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// gtest prints these by name, not as bytes.
void PrintTo(mqtt_parse parsed, std::ostream *out)
{
    // The enum value is the index, so this list must hold one name per enumerator of mqtt_parse,
    // in declaration order from 0. Reordering the enum would print the wrong name, and a fifth
    // enumerator would read past the end of the array.
    constexpr const char *names[] = {"packet", "need_more", "malformed", "too_long"};
    *out << names[static_cast<int>(parsed)];
}

// Both printers stand outside the unnamed namespace below because gtest finds PrintTo by
// argument-dependent lookup, which searches the namespace of the enum itself.
void PrintTo(mqtt_packet_type type, std::ostream *out)
{
    *out << "type " << static_cast<int>(type);
}

namespace {

// Bytes written as numbers, to be joined with text: bytes({0x00, 0x03}) + "a/b".
std::string bytes(std::initializer_list<int> values)
{
    // Built byte by byte because values from 0x80 up don't fit a signed char, and a braced list of
    // chars would refuse them as narrowing. The cast keeps the bit pattern, and zero bytes stay
    // in, since the string carries its length: bytes({0x00, 0x03}) has size 2.
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Compares whole packets, so a field that is missing, extra or out of place fails the case, as
// does a wrong flag or remaining length.
TEST(MqttPacketsMade, ConnectCarriesItsFlagsAndFieldsInOrder)
{
    // The seven bytes that open the CONNECT body: the protocol name behind its two-byte length,
    // then the level byte, 4 for MQTT 3.1.1.
    const std::string mqtt_level_4 = bytes({0x00, 0x04}) + "MQTT" + bytes({0x04});
    struct connect_case {
        const char *what;
        mqtt_connect_request request;
        std::string expected;
    };
    // After the level come the flags, the keepalive (high byte first) and the length-prefixed
    // strings. The flags add up: 0x80 user, 0x40 password, 0x20 will retained, 0x08 will QoS 1,
    // 0x04 will, 0x02 clean session. So 0xEE has the six of them and 0x0E is a will that isn't
    // retained. The second byte counts what follows it: 0x12 is 7 + 1 + 2 + 2 + 6 = 18 for
    // "hall-7". An empty password still sets its flag and sends a zero length, while an absent one
    // does neither.
    const std::vector<connect_case> cases = {
        {"clean session only",
         {"hall-7", 60, {}, "", {}},
         bytes({0x10, 0x12}) + mqtt_level_4 + bytes({0x02, 0x00, 0x3C, 0x00, 0x06}) + "hall-7"},
        {"everything, keepalive 0x0102",
         {"c1", 0x0102, mqtt_will{"w/t", "gone", true}, "u", std::string("pw")},
         bytes({0x10, 0x20}) + mqtt_level_4 + bytes({0xEE, 0x01, 0x02, 0x00, 0x02}) + "c1" +
             bytes({0x00, 0x03}) + "w/t" + bytes({0x00, 0x04}) + "gone" + bytes({0x00, 0x01}) +
             "u" + bytes({0x00, 0x02}) + "pw"},
        {"a will not retained",
         {"c1", 0x0201, mqtt_will{"w/t", "", false}, "", {}},
         bytes({0x10, 0x15}) + mqtt_level_4 + bytes({0x0E, 0x02, 0x01, 0x00, 0x02}) + "c1" +
             bytes({0x00, 0x03}) + "w/t" + bytes({0x00, 0x00})},
        {"a user without a password",
         {"c1", 30, {}, "user", {}},
         bytes({0x10, 0x14}) + mqtt_level_4 + bytes({0x82, 0x00, 0x1E, 0x00, 0x02}) + "c1" +
             bytes({0x00, 0x04}) + "user"},
        {"a user with an empty password",
         {"c1", 30, {}, "user", std::string()},
         bytes({0x10, 0x16}) + mqtt_level_4 + bytes({0xC2, 0x00, 0x1E, 0x00, 0x02}) + "c1" +
             bytes({0x00, 0x04}) + "user" + bytes({0x00, 0x00})},
        // The protocol allows no password without a user name.
        {"a password without a user",
         {"c1", 30, {}, "", std::string("pw")},
         bytes({0x10, 0x0E}) + mqtt_level_4 + bytes({0x02, 0x00, 0x1E, 0x00, 0x02}) + "c1"},
    };
    for (const connect_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Text already in the buffer shows that the packet is added at the end and that what was
        // there survives, which batching several packets into one string depends on.
        std::string out = "kept";
        append_connect(out, c.request);
        EXPECT_EQ(out, "kept" + c.expected);
    }
}

// The ids 0x1234 and 0x3412 are the same two bytes swapped, so an encoder that wrote the low byte
// first would fail on each of them.
TEST(MqttPacketsMade, ClientPacketsHaveTheirFixedHeadersAndIdsBigEndian)
{
    struct made_case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*append)(std::string &);
        std::string expected;
    };
    // PUBLISH starts with 0x32, type 3 with QoS 1, and the retain bit makes it 0x33. Its remaining
    // length counts topic length, topic, id and payload: 2 + 3 + 2 + 3 = 0x0A for "a/b" and "xyz".
    // An empty payload just ends the packet after the id.
    const std::vector<made_case> cases = {
        {"publish", [](std::string &out) { append_publish(out, "a/b", "xyz", false, 0x1234); },
         bytes({0x32, 0x0A, 0x00, 0x03}) + "a/b" + bytes({0x12, 0x34}) + "xyz"},
        {"publish retained",
         [](std::string &out) { append_publish(out, "a/b", "xyz", true, 0x3412); },
         bytes({0x33, 0x0A, 0x00, 0x03}) + "a/b" + bytes({0x34, 0x12}) + "xyz"},
        {"publish empty, retained (clears the topic)",
         [](std::string &out) { append_publish(out, "cfg/x", "", true, 0x0001); },
         bytes({0x33, 0x09, 0x00, 0x05}) + "cfg/x" + bytes({0x00, 0x01})},
        {"puback", [](std::string &out) { append_puback(out, 0x1234); },
         bytes({0x40, 0x02, 0x12, 0x34})},
        {"subscribe",
         [](std::string &out) {
             // Each filter is followed by the QoS asked for, here 1, so the remaining length is 2
             // + (2 + 3 + 1) + (2 + 6 + 1) = 17, or 0x11.
             append_subscribe(out, 0x1234, {"a/+", "$SYS/#"});
         },
         bytes({0x82, 0x11, 0x12, 0x34, 0x00, 0x03}) + "a/+" + bytes({0x01, 0x00, 0x06}) +
             "$SYS/#" + bytes({0x01})},
        {"unsubscribe",
         [](std::string &out) {
             // Unlike SUBSCRIBE, no QoS byte follows a filter, so the same two filters take two
             // bytes less: 2 + 5 + 8 = 15, or 0x0F.
             append_unsubscribe(out, 0x3412, {"a/+", "$SYS/#"});
         },
         bytes({0xA2, 0x0F, 0x34, 0x12, 0x00, 0x03}) + "a/+" + bytes({0x00, 0x06}) + "$SYS/#"},
        {"pingreq", [](std::string &out) { append_pingreq(out); }, bytes({0xC0, 0x00})},
        {"disconnect", [](std::string &out) { append_disconnect(out); }, bytes({0xE0, 0x00})},
    };
    for (const made_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "kept";
        c.append(out);
        EXPECT_EQ(out, "kept" + c.expected);
    }
}

// A PUBLISH whose remaining length sits on each side of the boundaries
// where its encoding takes one byte more; read back, it gives the payload.
TEST(MqttPacketsMade, RemainingLengthTakesOneMoreByteAtEachBoundary)
{
    struct length_case {
        std::size_t remaining;
        std::string header;
    };
    // The length is written in seven-bit groups, lowest first, with 0x80 set on each byte that
    // another one follows. 321 is 2 * 128 + 65, so it becomes 0x80 + 65 = 0xC1, then 0x02.
    const std::vector<length_case> cases = {
        {127, bytes({0x32, 0x7F})},
        {128, bytes({0x32, 0x80, 0x01})},
        {321, bytes({0x32, 0xC1, 0x02})},
        {16383, bytes({0x32, 0xFF, 0x7F})},
        {16384, bytes({0x32, 0x80, 0x80, 0x01})},
        {2097151, bytes({0x32, 0xFF, 0xFF, 0x7F})},
        {2097152, bytes({0x32, 0x80, 0x80, 0x80, 0x01})},
    };
    // What the remaining length covers besides the payload: the topic's length, the one byte of
    // "t" and the packet id. A remaining length of 127 thus leaves 122 bytes of payload.
    const std::size_t topic_and_id = 2 + 1 + 2;
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.remaining);
        std::string payload(c.remaining - topic_and_id, 'p');
        // A last byte unlike the others shows up a payload that was shifted or whose end was lost,
        // which a run of equal bytes could hide.
        payload.back() = 'z';
        std::string out;
        append_publish(out, "t", payload, false, 0x0102);
        // Asserted before the substr calls, which throw if the packet is too short for their start
        // position.
        ASSERT_EQ(out.size(), c.header.size() + c.remaining);
        EXPECT_EQ(out.substr(0, c.header.size() + topic_and_id),
                  c.header + bytes({0x00, 0x01}) + "t" + bytes({0x01, 0x02}));
        EXPECT_EQ(out.substr(c.header.size() + topic_and_id), payload);

        mqtt_incoming packet;
        std::size_t used = 0;
        // Bytes behind the packet check that the parser stops where the remaining length says and
        // doesn't count them in used or add them to the payload.
        const std::string stream = out + "next";
        ASSERT_EQ(parse_mqtt_packet(stream, packet, used), mqtt_parse::packet);
        EXPECT_EQ(used, out.size());
        EXPECT_EQ(packet.packet_id, 0x0102);
        EXPECT_EQ(packet.payload, payload);
    }
}

// One packet as it is on the wire and what the parser must report for it. Fields that a packet
// type doesn't carry are expected at zero, false or empty, and they are compared too.
struct read_case {
    const char *what;
    std::string wire;
    mqtt_packet_type type;
    std::uint16_t packet_id;
    std::uint8_t return_code;
    int qos;
    bool retain;
    std::string topic;
    std::string payload;
};

// What a broker sends a client that publishes and subscribes with QoS 1.
std::vector<read_case> broker_packets()
{
    using t = mqtt_packet_type;
    // Three tests use this list: packets read alone, joined into a stream, and cut short. Each
    // entry must therefore be one complete packet. Some of what the wire says is not reported: the
    // session bit of a CONNACK, the repeat bit that makes 0x3A out of 0x32, and the SUBACK codes,
    // so a refused filter (0x80) still gives return_code 0.
    return {
        {"connack accepted", bytes({0x20, 0x02, 0x00, 0x00}), t::connack, 0, 0, 0, false, "", ""},
        {"connack with a session", bytes({0x20, 0x02, 0x01, 0x00}), t::connack, 0, 0, 0, false, "",
         ""},
        {"connack refused", bytes({0x20, 0x02, 0x00, 0x05}), t::connack, 0, 5, 0, false, "", ""},
        {"puback", bytes({0x40, 0x02, 0x12, 0x34}), t::puback, 0x1234, 0, 0, false, "", ""},
        {"suback", bytes({0x90, 0x03, 0x34, 0x12, 0x01}), t::suback, 0x3412, 0, 0, false, "", ""},
        {"suback with a refused filter", bytes({0x90, 0x04, 0x00, 0x07, 0x01, 0x80}), t::suback,
         0x0007, 0, 0, false, "", ""},
        {"unsuback", bytes({0xB0, 0x02, 0x56, 0x78}), t::unsuback, 0x5678, 0, 0, false, "", ""},
        {"pingresp", bytes({0xD0, 0x00}), t::pingresp, 0, 0, 0, false, "", ""},
        {"publish qos 0", bytes({0x30, 0x07, 0x00, 0x03}) + "a/b" + "hi", t::publish, 0, 0, 0,
         false, "a/b", "hi"},
        {"publish qos 0 retained", bytes({0x31, 0x08, 0x00, 0x04}) + "c/de" + "hi", t::publish, 0,
         0, 0, true, "c/de", "hi"},
        {"publish qos 1 retained",
         bytes({0x33, 0x0A, 0x00, 0x03}) + "a/b" + bytes({0x0A, 0x0B}) + "xyz", t::publish, 0x0A0B,
         0, 1, true, "a/b", "xyz"},
        {"publish qos 1 sent again",
         bytes({0x3A, 0x07, 0x00, 0x01}) + "q" + bytes({0x00, 0x09}) + "ok", t::publish, 0x0009, 0,
         1, false, "q", "ok"},
        {"publish qos 1 empty", bytes({0x32, 0x07, 0x00, 0x03}) + "e/f" + bytes({0xFF, 0xFE}),
         t::publish, 0xFFFE, 0, 1, false, "e/f", ""},
    };
}

// Uses EXPECT throughout so that one run shows each field that differs; the caller's SCOPED_TRACE
// says which packet it was.
void expect_read(const read_case &c, const mqtt_incoming &packet)
{
    EXPECT_EQ(packet.type, c.type);
    EXPECT_EQ(packet.packet_id, c.packet_id);
    EXPECT_EQ(packet.return_code, c.return_code);
    EXPECT_EQ(packet.qos, c.qos);
    EXPECT_EQ(packet.retain, c.retain);
    EXPECT_EQ(packet.topic, c.topic);
    EXPECT_EQ(packet.payload, c.payload);
}

TEST(MqttPacketsRead, EachPacketABrokerSendsIsReadWhole)
{
    for (const read_case &c : broker_packets()) {
        SCOPED_TRACE(c.what);
        mqtt_incoming packet;
        std::size_t used = 0;
        // Asserted because the fields are only worth comparing once a packet was read.
        ASSERT_EQ(parse_mqtt_packet(c.wire, packet, used), mqtt_parse::packet);
        EXPECT_EQ(used, c.wire.size());
        expect_read(c, packet);
    }
}

TEST(MqttPacketsRead, AStreamIsReadOnePacketAfterTheOther)
{
    const std::vector<read_case> cases = broker_packets();
    std::string stream;
    for (const read_case &c : cases) {
        stream += c.wire;
    }
    // A view into stream, which must stay unchanged while the loop moves through it.
    std::string_view rest = stream;
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        mqtt_incoming packet;
        std::size_t used = 0;
        // A failure has to end the test here: used would no longer point to the next packet, and
        // the cases after it would fail for no reason of their own.
        ASSERT_EQ(parse_mqtt_packet(rest, packet, used), mqtt_parse::packet);
        EXPECT_EQ(used, c.wire.size());
        expect_read(c, packet);
        rest.remove_prefix(used);
    }
    // Nothing left over means the used counts add up to the exact length of the stream.
    EXPECT_TRUE(rest.empty());
}

TEST(MqttPacketsRead, EveryPrefixOfAPacketNeedsMore)
{
    std::vector<std::string> packets;
    for (const read_case &c : broker_packets()) {
        packets.push_back(c.wire);
    }
    // Remaining lengths of two and three bytes, cut inside them too.
    std::string long_publish;
    // The remaining length is 5 + 200 = 205, above 127 and so two bytes long; the next one, 5 +
    // 17000 = 17005, is above 16383 and takes three.
    append_publish(long_publish, "t", std::string(200, 'p'), false, 0x0102);
    packets.push_back(long_publish);
    std::string longer_publish;
    append_publish(longer_publish, "t", std::string(17000, 'p'), true, 0x0304);
    packets.push_back(longer_publish);
    for (const std::string &whole : packets) {
        // Starts with no bytes at all and stops one short of the whole packet, which would no
        // longer need more.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(testing::Message() << "first " << length << " of " << whole.size());
            mqtt_incoming packet;
            std::size_t used = 0;
            // Asserted, since a parser that is wrong here could otherwise report thousands of
            // prefixes of the longest packet.
            ASSERT_EQ(parse_mqtt_packet(std::string_view(whole).substr(0, length), packet, used),
                      mqtt_parse::need_more);
        }
    }
}

TEST(MqttPacketsRead, WhatNoBrokerSendsThisClientIsMalformed)
{
    struct malformed_case {
        const char *what;
        std::string wire;
    };
    // The bodies are as long as their headers say, so the answer can't be need_more for want of
    // bytes; the QoS 1 PUBLISH without an id, for example, uses up its 4 bytes on the topic length
    // and "ab". The exception is four continued length bytes, which must be refused without
    // waiting for a fifth. The packets only a client sends are well formed and refused for their
    // type alone.
    const std::vector<malformed_case> cases = {
        {"connack with flags", bytes({0x21, 0x02, 0x00, 0x00})},
        {"connack one byte long", bytes({0x20, 0x01, 0x00})},
        {"connack three bytes long", bytes({0x20, 0x03, 0x00, 0x00, 0x00})},
        {"connack with reserved acknowledge flags", bytes({0x20, 0x02, 0x02, 0x00})},
        {"puback with flags", bytes({0x42, 0x02, 0x12, 0x34})},
        {"puback without its id", bytes({0x40, 0x00})},
        {"puback three bytes long", bytes({0x40, 0x03, 0x12, 0x34, 0x00})},
        {"suback without a return code", bytes({0x90, 0x02, 0x12, 0x34})},
        {"suback with flags", bytes({0x92, 0x03, 0x12, 0x34, 0x01})},
        {"unsuback three bytes long", bytes({0xB0, 0x03, 0x12, 0x34, 0x00})},
        {"unsuback with flags", bytes({0xB1, 0x02, 0x12, 0x34})},
        {"pingresp with a body", bytes({0xD0, 0x01, 0x00})},
        {"pingresp with flags", bytes({0xD8, 0x00})},
        {"publish qos 2", bytes({0x34, 0x07, 0x00, 0x01}) + "t" + bytes({0x00, 0x01}) + "xy"},
        {"publish qos 3", bytes({0x36, 0x07, 0x00, 0x01}) + "t" + bytes({0x00, 0x01}) + "xy"},
        {"publish with the topic beyond the body", bytes({0x30, 0x04, 0x00, 0x05}) + "ab"},
        {"publish with an empty topic", bytes({0x30, 0x04, 0x00, 0x00}) + "xy"},
        {"publish shorter than a topic length", bytes({0x30, 0x01, 0x00})},
        {"publish qos 1 without room for its id", bytes({0x32, 0x04, 0x00, 0x02}) + "ab"},
        {"publish qos 1 with packet id 0",
         bytes({0x32, 0x07, 0x00, 0x03}) + "a/b" + bytes({0x00, 0x00})},
        {"a remaining length of five bytes", bytes({0x30, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"four length bytes, each continued", bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"connect", bytes({0x10, 0x0A, 0x00, 0x04}) + "MQTT" + bytes({0x04, 0x02, 0x00, 0x3C})},
        {"subscribe", bytes({0x82, 0x06, 0x00, 0x01, 0x00, 0x01}) + "t" + bytes({0x01})},
        {"unsubscribe", bytes({0xA2, 0x05, 0x00, 0x01, 0x00, 0x01}) + "t"},
        {"pingreq", bytes({0xC0, 0x00})},
        {"disconnect", bytes({0xE0, 0x00})},
        {"pubrec", bytes({0x50, 0x02, 0x00, 0x01})},
        {"pubrel", bytes({0x62, 0x02, 0x00, 0x01})},
        {"pubcomp", bytes({0x70, 0x02, 0x00, 0x01})},
        {"type 0", bytes({0x00, 0x00})},
        {"type 15", bytes({0xF0, 0x00})},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        mqtt_incoming packet;
        std::size_t used = 0;
        EXPECT_EQ(parse_mqtt_packet(c.wire, packet, used), mqtt_parse::malformed);
    }
}

// The limit counts the whole packet, its fixed header too, and a packet
// beyond it is told by its header before any of its body is there.
TEST(MqttPacketsRead, APacketBeyondTheLimitIsToldFromItsHeader)
{
    // The headers below are worked out for this one value, so a changed limit stops the test here
    // until they are worked out again.
    ASSERT_EQ(mqtt_longest_packet_taken, std::size_t{16777216});
    // 16777211 and 16777212 in seven-bit groups, after a one-byte type: a
    // packet of 16777216 and 16777217 bytes.
    const std::string at_limit = bytes({0x30, 0xFB, 0xFF, 0xFF, 0x07});
    // One more in the lowest group, 0x7C instead of 0x7B under the continuation bit, takes the
    // packet one byte over the limit.
    const std::string beyond = bytes({0x30, 0xFC, 0xFF, 0xFF, 0x07});
    mqtt_incoming packet;
    std::size_t used = 0;
    EXPECT_EQ(parse_mqtt_packet(at_limit, packet, used), mqtt_parse::need_more);
    EXPECT_EQ(parse_mqtt_packet(beyond, packet, used), mqtt_parse::too_long);
    // The largest length four bytes can express, 268435455.
    EXPECT_EQ(parse_mqtt_packet(bytes({0x30, 0xFF, 0xFF, 0xFF, 0x7F}), packet, used),
              mqtt_parse::too_long);
    // Having part of the body doesn't change the answer.
    EXPECT_EQ(parse_mqtt_packet(beyond + bytes({0x00, 0x01}) + "t", packet, used),
              mqtt_parse::too_long);

    // Fills the packet to exactly the limit: 5 bytes of fixed header and 3 for the topic with its
    // length. There is no packet id to subtract, because 0x30 is QoS 0.
    const std::string payload(16777216 - 5 - 3, 'p');
    const std::string whole = at_limit + bytes({0x00, 0x01}) + "t" + payload;
    ASSERT_EQ(parse_mqtt_packet(whole, packet, used), mqtt_parse::packet);
    EXPECT_EQ(used, std::size_t{16777216});
    EXPECT_EQ(packet.payload.size(), payload.size());
}

TEST(MqttTopicMatches, TakesWhatTheFilterNames)
{
    struct match_case {
        const char *filter;
        const char *topic;
        bool matches;
    };
    // Matching goes level by level, and an empty level counts as one: "a/+" takes "a/" but not
    // "a", and "+" doesn't take "/a", which has two levels. "#" also takes the level above it, so
    // "a/#" takes "a". A filter that starts with a wildcard doesn't take a topic that starts with
    // "$"; the filter has to name that first level, as "$SYS/#" does. A "$" further down is an
    // ordinary character.
    const std::vector<match_case> cases = {
        {"a/b", "a/b", true},
        {"a/b", "a/c", false},
        {"a/b", "a/bc", false},
        {"a/b", "a", false},
        {"a", "a/b", false},
        {"a/b", "a/b/", false},
        {"+", "a", true},
        {"+", "a/b", false},
        {"+", "/a", false},
        {"+/+", "/a", true},
        {"a/+", "a/b", true},
        {"a/+", "a", false},
        {"a/+", "a/", true},
        {"a/+/c", "a/b/c", true},
        {"a/+/c", "a/b/d", false},
        {"a/+/c", "a/b/x/c", false},
        {"a/+/b", "a//b", true},
        {"a//b", "a//b", true},
        {"a//b", "a/x/b", false},
        {"#", "a", true},
        {"#", "a/b/c", true},
        {"#", "/", true},
        {"a/#", "a", true},
        {"a/#", "a/b", true},
        {"a/#", "a/b/c", true},
        {"a/#", "ab", false},
        {"a/#", "b/a", false},
        {"a/b/#", "a", false},
        {"+/#", "a", true},
        {"+/b/#", "a/b", true},
        {"+/b/#", "a/c/b", false},
        {"bme68x/+/config", "bme68x/hall/config", true},
        {"bme68x/+/config", "bme68x/hall/state", false},
        {"#", "$SYS/x", false},
        {"+/x", "$SYS/x", false},
        {"+/#", "$SYS/x", false},
        {"$SYS/#", "$SYS/x", true},
        {"$SYS/#", "$SYS", true},
        {"$SYS/+", "$SYS/x", true},
        {"$SYS/x", "$SYS/y", false},
        {"a/#", "a/$x", true},
        {"a/+", "a/$x", true},
    };
    for (const match_case &c : cases) {
        // EXPECT lets the remaining pairs run after a mismatch, and the message names the pair
        // because the two booleans alone wouldn't.
        EXPECT_EQ(mqtt_topic_matches(c.filter, c.topic), c.matches)
            << "filter " << c.filter << ", topic " << c.topic;
    }
}

}  // namespace
