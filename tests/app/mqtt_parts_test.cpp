// The MQTT sink's parts on their own: the broker URL, the queue in memory
// and the spool on disk across restarts, kills and its bound.
#include "mqtt_options.hpp"
#include "record_queue.hpp"
#include "record_spool.hpp"
#include "scratch.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(MqttUrl, TakesHostAndPortWithTheSchemesDefaults)
{
    struct good {
        const char *url;
        bool tls;
        const char *host;
        std::uint16_t port;
    };
    for (const good &g : {good{"mqtt://localhost", false, "localhost", 1883},
                          good{"mqtts://broker.lan", true, "broker.lan", 8883},
                          good{"mqtt://10.0.0.2:1884/", false, "10.0.0.2", 1884},
                          good{"mqtts://[fd00::1]:8884", true, "fd00::1", 8884},
                          good{"mqtt://[::1]", false, "::1", 1883}}) {
        SCOPED_TRACE(g.url);
        mqtt_settings mqtt;
        EXPECT_EQ(set_mqtt_url(g.url, mqtt), "");
        EXPECT_EQ(mqtt.tls, g.tls);
        EXPECT_EQ(mqtt.host, g.host);
        EXPECT_EQ(mqtt.port, g.port);
    }
    mqtt_settings mqtt;
    ASSERT_EQ(set_mqtt_url("mqtts://[fd00::1]:8884", mqtt), "");
    EXPECT_EQ(broker_name(mqtt), "mqtts://[fd00::1]:8884");
}

TEST(MqttTopic, DefaultsToTheSensorsNameMadeTopicSafe)
{
    mqtt_settings mqtt;
    EXPECT_EQ(base_topic(mqtt, "hall", "pi"), "bme68x/hall");
    EXPECT_EQ(base_topic(mqtt, "", "pi-4.lan"), "bme68x/pi-4_lan");
    EXPECT_EQ(base_topic(mqtt, "K\u00fcche #2/a+b", "pi"), "bme68x/K__che__2_a_b");
    ASSERT_EQ(set_mqtt_topic("site/floor1", mqtt), "");
    EXPECT_EQ(base_topic(mqtt, "hall", "pi"), "site/floor1");
}

// A topic prefix is refused, with the reason, when the broker could not
// take it or subscribers could not name it; what MQTT allows is taken,
// the prefix of Home Assistant's topics as the base topic.
TEST(MqttTopic, TakesWhatTheBrokerTakesAndSaysWhyNot)
{
    for (const char *good : {"site/floor1", "K\u00fcche/luft", "\u6e29\u5ea6", "\U0001f321/a b",
                             "x", "a//b", "\u00a0lead"}) {
        SCOPED_TRACE(good);
        mqtt_settings mqtt;
        EXPECT_EQ(set_mqtt_topic(good, mqtt), "");
        EXPECT_EQ(mqtt.topic, good);
        EXPECT_EQ(set_ha_prefix(good, mqtt), "");
        EXPECT_EQ(mqtt.ha_prefix, good);
    }
    struct bad {
        std::string topic;
        std::string reason;
    };
    const std::vector<bad> cases = {
        {"a/\xff", "not UTF-8 (byte 3)"},
        {"a\xc3", "not UTF-8 (byte 2)"},                  // cut short
        {"\xc0\xaf", "not UTF-8 (byte 1)"},               // overlong '/'
        {"ab\xed\xa0\x80", "not UTF-8 (byte 3)"},         // a surrogate
        {"\xf4\x90\x80\x80", "not UTF-8 (byte 1)"},       // past U+10FFFF
        {"a\nb", "a control character (U+000A) at byte 2"},
        {"tab\there", "a control character (U+0009) at byte 4"},
        {std::string("a\0b", 3), "a control character (U+0000) at byte 2"},
        {"a\x7f", "a control character (U+007F) at byte 2"},
        {"a/\xc2\x85", "a control character (U+0085) at byte 3"},
        {std::string(70000, 'a'), "70000 bytes, and MQTT takes at most 65535"},
        {"a/+/b", "'+' and '#' are wildcards"},
        {"a/#", "'+' and '#' are wildcards"},
        {"$SYS/x", "topics starting with '$' are the broker's own"},
        {"", "none empty at either end"},
        {"/a", "none empty at either end"},
        {"a/", "none empty at either end"},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.reason);
        mqtt_settings mqtt;
        const std::string topic_error = set_mqtt_topic(c.topic, mqtt);
        EXPECT_TRUE(topic_error.starts_with("bad value for --mqtt-topic: ")) << topic_error;
        EXPECT_NE(topic_error.find(c.reason), std::string::npos) << topic_error;
        EXPECT_EQ(mqtt.topic, "");
        const std::string prefix_error = set_ha_prefix(c.topic, mqtt);
        EXPECT_TRUE(prefix_error.starts_with("bad value for --ha-prefix: ")) << prefix_error;
        EXPECT_NE(prefix_error.find(c.reason), std::string::npos) << prefix_error;
        EXPECT_EQ(mqtt.ha_prefix, "homeassistant");
    }
    mqtt_settings longest;
    EXPECT_EQ(set_mqtt_topic(std::string(65535, 'a'), longest), "");
}

TEST(MemoryQueue, DropsTheOldestWhenFullAndFreesWhatIsAcknowledged)
{
    memory_queue queue(3);
    for (const char *r : {"r0", "r1", "r2", "r3", "r4"}) {
        queue.push(r);
    }
    EXPECT_EQ(queue.first(), 2u);
    EXPECT_EQ(queue.end(), 5u);
    EXPECT_EQ(queue.dropped(), 2u);
    std::string record;
    EXPECT_FALSE(queue.read(1, record));
    ASSERT_TRUE(queue.read(3, record));
    EXPECT_EQ(record, "r3");
    queue.acknowledge(4);
    EXPECT_EQ(queue.first(), 4u);
    EXPECT_FALSE(queue.read(3, record));
    queue.push("r5");
    EXPECT_EQ(queue.dropped(), 2u);
}

std::unique_ptr<record_queue> spool_in(const std::string &dir, std::uint64_t max_bytes = 1 << 20)
{
    std::string error;
    auto spool = open_record_spool(dir, max_bytes, error);
    EXPECT_TRUE(spool) << error;
    return spool;
}

std::vector<std::string> records_of(record_queue &queue)
{
    std::vector<std::string> found;
    std::string record;
    for (std::uint64_t i = queue.first(); i < queue.end(); ++i) {
        EXPECT_TRUE(queue.read(i, record)) << i;
        found.push_back(record);
    }
    return found;
}

TEST(RecordSpool, KeepsWhatIsNotAcknowledgedAcrossARestart)
{
    ScratchDir dir;
    const std::string path = dir.file("spool");
    {
        auto spool = spool_in(path);
        for (const char *r : {"{\"sample\":1}", "{\"sample\":2}", "{\"sample\":3}"}) {
            spool->push(r);
        }
        spool->acknowledge(1);
        std::string error;
        EXPECT_FALSE(open_record_spool(path, 1 << 20, error));
        EXPECT_EQ(error, "the spool directory " + path + " is in use by another bme68x-sample");
    }
    auto spool = spool_in(path);
    EXPECT_EQ(spool->first(), 1u);
    EXPECT_EQ(records_of(*spool), (std::vector<std::string>{"{\"sample\":2}", "{\"sample\":3}"}));
    spool->push("{\"sample\":4}");
    EXPECT_EQ(spool->end(), 4u);
    EXPECT_EQ(read_file(path + "/acked"), "00000000000000000001\n");
}

TEST(RecordSpool, CutsOffALineAKillLeftHalfWritten)
{
    ScratchDir dir;
    const std::string path = dir.file("spool");
    {
        auto spool = spool_in(path);
        spool->push("{\"sample\":1}");
    }
    std::ofstream(path + "/00000000000000000000.jsonl", std::ios::app) << "{\"sam";
    auto spool = spool_in(path);
    EXPECT_EQ(spool->end(), 1u);
    spool->push("{\"sample\":2}");
    EXPECT_EQ(records_of(*spool), (std::vector<std::string>{"{\"sample\":1}", "{\"sample\":2}"}));
    EXPECT_EQ(read_file(path + "/00000000000000000000.jsonl"), "{\"sample\":1}\n{\"sample\":2}\n");
}

TEST(RecordSpool, StaysWithinItsBoundAndCountsWhatItDrops)
{
    ScratchDir dir;
    const std::string path = dir.file("spool");
    constexpr std::uint64_t bound = 64 * 1024;
    auto spool = spool_in(path, bound);
    const std::string record = "{\"sample\":" + std::string(90, '7') + "}";  // 100 bytes a line
    for (int i = 0; i < 2000; ++i) {
        spool->push(record);
        std::uintmax_t bytes = 0;
        for (const auto &entry : std::filesystem::directory_iterator(path)) {
            bytes += entry.file_size();
        }
        ASSERT_LE(bytes, bound + 32) << i;
    }
    EXPECT_GT(spool->dropped(), 1000u);
    EXPECT_EQ(spool->dropped(), spool->first());
    EXPECT_EQ(spool->end(), 2000u);
    EXPECT_EQ(records_of(*spool).size(), 2000u - spool->first());
    // Acknowledged segments go; the one being written stays.
    spool->acknowledge(2000);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(path)) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

}  // namespace
