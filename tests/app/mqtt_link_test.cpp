// The link to the broker against a fake broker on loopback, which reads the
// bytes the link sent and writes what a broker would, in the pieces it
// chooses: what only the byte stream shows.
#include "loopback_port.hpp"
#include "mqtt_link.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr int wait_ms = 10000;  // far beyond any wait a loaded machine makes

// The broker's end: a loopback listener on a port the kernel chose, and
// the one connection the link makes to it.
class fake_broker {
  public:
    fake_broker() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
        }
        port_ = ntohs(addr.sin_port);
    }
    fake_broker(const fake_broker &) = delete;
    fake_broker &operator=(const fake_broker &) = delete;
    ~fake_broker()
    {
        hang_up();
        close(listener_);
    }

    [[nodiscard]] mqtt_endpoint endpoint(bool tls = false) const
    {
        return {"127.0.0.1", port_, tls, ""};
    }

    // The link's connection, which the kernel completed before this.
    void take_connection()
    {
        pollfd entry{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, wait_ms), 1) << "the link did not connect";
        peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer_, 0) << std::strerror(errno);
    }

    // `count` bytes from the link, or fewer when it stops sending.
    std::string read(std::size_t count)
    {
        std::string got;
        char buffer[4096];
        while (got.size() < count) {
            pollfd entry{peer_, POLLIN, 0};
            if (poll(&entry, 1, wait_ms) != 1) {
                break;
            }
            const ssize_t n = recv(peer_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Everything the link sends until it closes the connection.
    std::string read_to_end() { return read(std::string::npos); }

    void write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "the broker's write failed: " << std::strerror(errno);
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void hang_up()
    {
        if (peer_ >= 0) {
            close(peer_);
            peer_ = -1;
        }
    }

  private:
    int listener_;
    int peer_ = -1;
    int port_ = 0;
};

// A packet the link handed over, its topic and payload kept.
struct taken_packet {
    mqtt_packet_type type;
    std::uint16_t packet_id = 0;
    std::uint8_t return_code = 0;
    int qos = 0;
    bool retain = false;
    std::string topic;
    std::string payload;
    bool operator==(const taken_packet &) const = default;
};

void PrintTo(const taken_packet &p, std::ostream *out)
{
    *out << "{type " << static_cast<int>(p.type) << ", id " << p.packet_id << ", code "
         << static_cast<int>(p.return_code) << ", qos " << p.qos << ", retain " << p.retain << ", "
         << p.topic << ", " << p.payload.size() << " bytes}";
}

// The link's receiving side as the sink runs it: wait for the socket, then
// take what arrived.
class link_reader {
  public:
    explicit link_reader(mqtt_link &link) : link_(link) {}

    // One wait for input and one receive; false once the link ended.
    bool receive_once()
    {
        pollfd entry{link_.fd(), POLLIN, 0};
        if (poll(&entry, 1, wait_ms) != 1) {
            ADD_FAILURE() << "nothing arrived";
            return false;
        }
        return link_.receive(
            [this](const mqtt_incoming &p) {
                taken.push_back({p.type, p.packet_id, p.return_code, p.qos, p.retain,
                                 std::string(p.topic), std::string(p.payload)});
            },
            reason);
    }

    // Receives until `count` packets were handed over or the link ended.
    bool receive_until(std::size_t count)
    {
        while (taken.size() < count) {
            if (!receive_once()) {
                return false;
            }
        }
        return true;
    }

    std::vector<taken_packet> taken;
    std::string reason;

  private:
    mqtt_link &link_;
};

const mqtt_connect_request hall_client{"hall-7", 45,
                                       mqtt_will{"bme68x/hall/status", "offline", true}, "logger",
                                       std::string("s3cret")};

std::string connect_bytes(const mqtt_connect_request &request)
{
    std::string out;
    append_connect(out, request);
    return out;
}

// A link opened to the fake broker, its CONNECT waiting after open, sent
// in one call and read.
void open_and_connect(fake_broker &broker, mqtt_link &link)
{
    std::string reason;
    ASSERT_TRUE(link.open(broker.endpoint(), hall_client, 5s, reason)) << reason;
    EXPECT_TRUE(link.has_unsent());
    ASSERT_TRUE(link.send(reason)) << reason;
    EXPECT_FALSE(link.has_unsent());
    ASSERT_NO_FATAL_FAILURE(broker.take_connection());
    const std::string connect = connect_bytes(hall_client);
    ASSERT_EQ(broker.read(connect.size()), connect);
}

TEST(MqttLink, SendsTheConnectAloneThenEachBatchInOneCall)
{
    fake_broker broker;
    mqtt_link link;
    ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));

    const std::uint16_t first = link.publish("bme68x/hall/state", "{\"t\":21.5}", false);
    const std::uint16_t second = link.publish("bme68x/hall/config", "{\"name\":\"hall\"}", true);
    const std::uint16_t third = link.publish("bme68x/hall/gas", "", true);
    const std::uint16_t subscribed = link.subscribe({"homeassistant/status", "bme68x/+/config"});
    const std::uint16_t unsubscribed = link.unsubscribe({"bme68x/+/config"});
    link.ping();
    link.disconnect();
    const std::vector<std::uint16_t> ids = {first, second, third, subscribed, unsubscribed};
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end())
        << "ids not rising";
    std::string reason;
    ASSERT_TRUE(link.send(reason)) << reason;
    EXPECT_FALSE(link.has_unsent()) << "the batch took more than one send";
    link.close();

    std::string batch;
    append_publish(batch, "bme68x/hall/state", "{\"t\":21.5}", false, first);
    append_publish(batch, "bme68x/hall/config", "{\"name\":\"hall\"}", true, second);
    append_publish(batch, "bme68x/hall/gas", "", true, third);
    append_subscribe(batch, subscribed, {"homeassistant/status", "bme68x/+/config"});
    append_unsubscribe(batch, unsubscribed, {"bme68x/+/config"});
    append_pingreq(batch);
    append_disconnect(batch);
    EXPECT_EQ(broker.read_to_end(), batch);
}

TEST(MqttLink, PacketIdsGoRoundWithoutZero)
{
    mqtt_link link;
    EXPECT_EQ(link.publish("a", "1", false), 1);
    EXPECT_EQ(link.subscribe({"b"}), 2);
    std::uint16_t id = 2;
    while (id != 65535) {
        const std::uint16_t next = link.publish("a", "", false);
        ASSERT_EQ(next, id + 1);
        id = next;
    }
    EXPECT_EQ(link.unsubscribe({"b"}), 1);
}

// What a broker sends, and what the link hands over from it.
struct broker_stream {
    std::string bytes;
    std::vector<taken_packet> packets;
};

broker_stream mixed_stream()
{
    using t = mqtt_packet_type;
    broker_stream stream;
    stream.bytes = std::string("\x20\x02\x00\x00", 4) +          // CONNACK accepted
                   std::string("\x90\x04\x00\x04\x01\x01", 6) +  // SUBACK of two filters
                   std::string("\x31\x16\x00\x12", 4) + "bme68x/hall/config" + "{}" +
                   std::string("\x32\x0C\x00\x05", 4) + "cmd/x" + "\x12\x34" + "one" +
                   std::string("\xD0\x00", 2) +  // PINGRESP
                   std::string("\x33\x0C\x00\x05", 4) + "cmd/y" + "\x0B\xCD" + "two" +
                   std::string("\x40\x02\x00\x01", 4) +  // PUBACK
                   std::string("\xB0\x02\x00\x05", 4);   // UNSUBACK
    stream.packets = {
        {t::connack, 0, 0, 0, false, "", ""},
        {t::suback, 4, 0, 0, false, "", ""},
        {t::publish, 0, 0, 0, true, "bme68x/hall/config", "{}"},
        {t::publish, 0x1234, 0, 1, false, "cmd/x", "one"},
        {t::pingresp, 0, 0, 0, false, "", ""},
        {t::publish, 0x0BCD, 0, 1, true, "cmd/y", "two"},
        {t::puback, 1, 0, 0, false, "", ""},
        {t::unsuback, 5, 0, 0, false, "", ""},
    };
    return stream;
}

// Pieces of every size, each written only after the link read the one
// before: a packet is handed over whole, once, in order, however it was cut;
// each QoS 1 PUBLISH is acknowledged with its id at the next send.
TEST(MqttLink, HandsOverPacketsWholeAndInOrderHoweverTheyArrive)
{
    const broker_stream stream = mixed_stream();
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece << " bytes");
        fake_broker broker;
        mqtt_link link;
        ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));
        link_reader reader(link);
        for (std::size_t at = 0; at < stream.bytes.size(); at += piece) {
            broker.write(std::string_view(stream.bytes).substr(at, piece));
            ASSERT_TRUE(reader.receive_once()) << reader.reason;
        }
        ASSERT_TRUE(reader.receive_until(stream.packets.size())) << reader.reason;
        EXPECT_EQ(reader.taken, stream.packets);
        EXPECT_EQ(link.bytes_received(), stream.bytes.size());

        std::string reason;
        ASSERT_TRUE(link.send(reason)) << reason;
        EXPECT_FALSE(link.has_unsent());
        link.close();
        std::string acknowledgements;
        append_puback(acknowledgements, 0x1234);
        append_puback(acknowledgements, 0x0BCD);
        EXPECT_EQ(broker.read_to_end(), acknowledgements);
    }
}

// More than one read takes: many packets at once, one of them far longer
// than a read, as the retained configs of a busy broker arrive.
TEST(MqttLink, HandsOverAStreamLongerThanOneRead)
{
    broker_stream stream;
    for (int i = 0; i < 1500; ++i) {
        const std::string topic = "homeassistant/sensor/pi" + std::to_string(i) + "/config";
        const std::string payload = "{\"n\":" + std::to_string(i * 7) + "}";
        std::string packet;
        append_publish(packet, topic, payload, true, static_cast<std::uint16_t>(i + 1));
        stream.bytes += packet;
        stream.packets.push_back({mqtt_packet_type::publish, static_cast<std::uint16_t>(i + 1), 0,
                                  1, true, topic, payload});
    }
    std::string big(150000, 'b');
    big.back() = 'e';
    std::string packet;
    append_publish(packet, "big", big, false, 65535);
    stream.bytes += packet + std::string("\xD0\x00", 2);
    stream.packets.push_back({mqtt_packet_type::publish, 65535, 0, 1, false, "big", big});
    stream.packets.push_back({mqtt_packet_type::pingresp, 0, 0, 0, false, "", ""});
    ASSERT_GT(stream.bytes.size(), std::size_t{3} * 64 * 1024);

    fake_broker broker;
    mqtt_link link;
    ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));
    std::thread writer([&] { broker.write(stream.bytes); });
    link_reader reader(link);
    const bool up = reader.receive_until(stream.packets.size());
    if (!up) {
        link.close();  // the writer's send fails rather than waiting for a reader
    }
    writer.join();
    ASSERT_TRUE(up) << reader.reason;
    ASSERT_EQ(reader.taken.size(), stream.packets.size());
    for (std::size_t i = 0; i < stream.packets.size(); ++i) {
        ASSERT_EQ(reader.taken[i], stream.packets[i]) << "packet " << i;
    }
    EXPECT_EQ(link.bytes_received(), stream.bytes.size());
}

// The broker sends its last packets and closes: they are handed over
// before receive reports the end, even when all of it, the end too, was
// there before the link looked; also when the packets fill a read exactly.
TEST(MqttLink, HandsOverTheLastPacketsBeforeTheEnd)
{
    using t = mqtt_packet_type;
    broker_stream refusal;
    refusal.bytes = std::string("\x20\x02\x00\x05", 4);
    refusal.packets = {{t::connack, 0, 5, 0, false, "", ""}};
    broker_stream one_read;
    one_read.bytes = std::string("\x20\x02\x00\x00", 4);
    // After the CONNACK: a fixed header of four bytes, the topic with its
    // length, the packet id.
    std::string config(64 * 1024 - 4 - 4 - 2 - 6 - 2, 'c');
    config.back() = '}';
    append_publish(one_read.bytes, "cfg/a1", config, true, 0x0A01);
    ASSERT_EQ(one_read.bytes.size(), std::size_t{64} * 1024);
    one_read.packets = {{t::connack, 0, 0, 0, false, "", ""},
                        {t::publish, 0x0A01, 0, 1, true, "cfg/a1", config}};

    for (const broker_stream *stream : {&refusal, &one_read}) {
        SCOPED_TRACE(testing::Message() << stream->bytes.size() << " bytes, then the end");
        fake_broker broker;
        mqtt_link link;
        ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));
        std::thread writer([&] {
            broker.write(stream->bytes);
            broker.hang_up();
        });
        pollfd entry{link.fd(), POLLRDHUP, 0};
        const bool ended = poll(&entry, 1, wait_ms) == 1;
        writer.join();
        ASSERT_TRUE(ended);

        link_reader reader(link);
        int receives = 0;
        while (reader.receive_once()) {
            ASSERT_LT(++receives, 3) << "the end was not reported";
        }
        EXPECT_EQ(reader.taken, stream->packets);
    }
}

// Bytes that are no packet a broker sends end the link with a reason,
// after the whole packets before them were handed over.
TEST(MqttLink, EndsWithAReasonAtWhatIsNotMqtt)
{
    struct garbage_case {
        const char *what;
        std::string bytes;
        const char *reason;
    };
    const std::vector<garbage_case> cases = {
        {"a connack three bytes long", std::string("\x20\x03\x00\x00\x00", 5), "not MQTT 3.1.1"},
        {"a connect", std::string("\x10\x02\x00\x00", 4), "not MQTT 3.1.1"},
        {"a publish with qos 2", std::string("\x34\x06\x00\x01t\x00\x01x", 8), "not MQTT 3.1.1"},
        {"a five-byte remaining length", std::string("\x30\x80\x80\x80\x80\x01", 6),
         "not MQTT 3.1.1"},
        {"a text line",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" + std::string(64, ' '),
         "not MQTT 3.1.1"},
        {"a packet of 256 MiB", std::string("\x30\xFF\xFF\xFF\x7F", 5), "longer than 16 MiB"},
    };
    for (const garbage_case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_broker broker;
        mqtt_link link;
        ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));
        broker.write(std::string("\xD0\x00", 2) + c.bytes);
        link_reader reader(link);
        int receives = 0;
        while (reader.receive_once()) {
            ASSERT_LT(++receives, 10) << "the link took it";
        }
        EXPECT_NE(reader.reason.find(c.reason), std::string::npos) << reader.reason;
        const std::vector<taken_packet> before = {
            {mqtt_packet_type::pingresp, 0, 0, 0, false, "", ""}};
        EXPECT_EQ(reader.taken, before);
    }
}

// The broker closed its end: the first send still goes out, the broker's
// reset comes back, and the next send fails with a reason, not a signal.
TEST(MqttLink, SendsToAClosedConnectionFailWithAReason)
{
    fake_broker broker;
    mqtt_link link;
    ASSERT_NO_FATAL_FAILURE(open_and_connect(broker, link));
    broker.hang_up();
    std::string reason;
    bool sent = true;
    for (int attempt = 0; attempt < 3 && sent; ++attempt) {
        link.publish("bme68x/hall/state", "{\"t\":21.5}", false);
        sent = link.send(reason);
        // Returns once the reset arrived: poll reports it without being asked.
        pollfd entry{link.fd(), 0, 0};
        poll(&entry, 1, wait_ms);
    }
    EXPECT_FALSE(sent);
    EXPECT_FALSE(reason.empty());
}

TEST(MqttLink, OpenToAPortNobodyListensOnGivesTheSystemsReason)
{
    const reserved_port closed;
    mqtt_link link;
    std::string reason;
    EXPECT_FALSE(link.open({"127.0.0.1", closed.port(), false, ""}, hall_client, 5s, reason));
    EXPECT_EQ(reason, std::strerror(ECONNREFUSED));
    EXPECT_EQ(link.fd(), -1);
    EXPECT_FALSE(link.has_unsent());
}

// A listener that takes the connection and never answers the TLS client's
// first message: open gives up at its limit and says so.
TEST(MqttLink, OpenGivesUpOnASilentTlsHandshakeAtItsLimit)
{
    fake_broker broker;
    mqtt_link link;
    std::string reason;
    EXPECT_FALSE(link.open(broker.endpoint(true), hall_client, 1s, reason));
    EXPECT_EQ(reason, "no answer from the broker for 1 s");
    EXPECT_EQ(link.fd(), -1);
    EXPECT_FALSE(link.has_unsent());
}

}  // namespace
