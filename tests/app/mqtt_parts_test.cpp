// The MQTT sink's parts on their own: the broker URL, the queue in memory
// and the spool on disk across restarts, kills and its bound.
#include "ha_discovery.hpp"
#include "json_check.hpp"
#include "mqtt_options.hpp"
#include "record_format.hpp"
#include "record_queue.hpp"
#include "record_spool.hpp"
#include "scratch.hpp"
#include "sha256.hpp"
#include "sink_name.hpp"
#include "sink_names.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Without a port in the URL the scheme picks it: 1883 for mqtt, 8883 for mqtts. A trailing slash
// is taken. An IPv6 address stands in brackets so that its colons are not read as the port's, and
// the host is kept without them.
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
    // The way back: broker_name puts the brackets round the IPv6 host again, so the name it gives
    // has the form set_mqtt_url takes.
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

// The messages are chosen for the padding. A 64-byte block must also hold a marker byte and an
// 8-byte length, so the 56-byte message (56 + 1 + 8 = 65) needs a second block, while "abc" fits
// in one. The million letters run through 15625 full blocks, and the padding then has a block to
// itself.
TEST(Sha256, GivesThePublishedDigests)
{
    struct vector_case {
        std::string key;  // empty: a plain digest
        std::string message;
        const char *digest;
    };
    const std::vector<vector_case> cases = {
        {"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // RFC 4231, cases 2 and 6: a short key, and one longer than a block.
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const vector_case &c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        EXPECT_EQ(hex_of(c.key.empty() ? sha256(c.message) : hmac_sha256(c.key, c.message)),
                  c.digest);
    }
}

// Both names are derived from the machine's id, the tag and the topic. They must stay the same
// from run to run, or the broker and Home Assistant would see a new device after a restart, and
// they must differ as soon as one of the three inputs does.
TEST(SinkNames, OnePerMachineAndSensorWithoutTheMachinesId)
{
    const std::string machine = "0123456789abcdef0123456789abcdef";
    const sink_names hall = sink_names_of(machine, "hall", "");
    EXPECT_TRUE(is_sink_name(hall.client_id, "bme68x-"))
        << hall.client_id;
    // The 7 is the length of "bme68x-": the node is the client id with '_' in place of the '-'
    // after the prefix.
    EXPECT_EQ(hall.node, "bme68x_" + hall.client_id.substr(7));
    EXPECT_EQ(sink_names_of(machine, "hall", "").node, hall.node) << "the same in every run";
    struct other {
        const char *name;
        std::string machine;
        std::string tag;
        std::string topic;
    };
    const std::vector<other> others = {
        {"another machine", "fedcba9876543210fedcba9876543210", "hall", ""},
        {"another sensor", machine, "attic", ""},
        {"no tag", machine, "", ""},
        {"a topic given", machine, "hall", "a/b"},
        {"a topic with _ for /", machine, "hall", "a_b"},
        {"the tag and the topic run together", machine, "hall\na", "b"},
    };
    // The set starts with the node of hall and grows by one with each case. Since insert reports
    // false for a node it already holds, a case is compared with hall and with the cases before
    // it.
    std::set<std::string> nodes = {hall.node};
    for (const other &o : others) {
        SCOPED_TRACE(o.name);
        const sink_names names = sink_names_of(o.machine, o.tag, o.topic);
        EXPECT_TRUE(nodes.insert(names.node).second) << names.node;
        // Looks for the first eight digits of the machine's id, so a client id that carried even
        // the start of it would be found.
        EXPECT_EQ(names.client_id.find(o.machine.substr(0, 8)), std::string::npos);
    }
}

// The newline that ends the file is not part of the id. A file that does not exist gives an empty
// id, not an error.
TEST(SinkNames, MachineIdComesFromTheFileTheVariableNames)
{
    ScratchDir dir;
    const std::string file = dir.write("machine-id", "0123456789abcdef0123456789abcdef\n");
    ASSERT_EQ(setenv(machine_id_file_variable, file.c_str(), 1), 0);
    EXPECT_EQ(machine_id(), "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(setenv(machine_id_file_variable, dir.file("missing").c_str(), 1), 0);
    EXPECT_EQ(machine_id(), "");
    // The environment belongs to the whole process, so the variable is taken out again for the
    // tests that run after this one.
    ASSERT_EQ(unsetenv(machine_id_file_variable), 0);
}

// Every value a record can carry has its entity, in every mode.
TEST(HaDiscovery, EveryQuantityOfARecordIsAnEntity)
{
    sink_identity id;
    id.base = "bme68x/hall";
    id.node = "bme68x_0123456789abcdef";
    id.legacy_node = "bme68x_hall";
    id.ha_prefix = "homeassistant";
    id.groups = {true, true, true, true};
    // A record with its gas measured and the four groups switched on, so that record_quantities
    // lists all it can. The values stay zero, since the names are what is compared.
    air_record full{};
    full.gas_measured = true;
    full.readings.groups = id.groups;
    // Without step targets, and with a heater profile of two steps.
    for (const std::vector<std::uint16_t> &steps :
         {std::vector<std::uint16_t>{}, std::vector<std::uint16_t>{200, 320}}) {
        SCOPED_TRACE(steps.size());
        id.step_targets = steps;
        const std::vector<mqtt_message> configs = discovery_messages(id);
        std::set<std::string> members;
        for (const mqtt_message &config : configs) {
            // Takes the member's name out of the value template. "{{ value_json." is 14 characters
            // long, and the name runs from there to the next space, so "{{ value_json.gas_state
            // }}" gives "gas_state". Being a set, members holds a name once even if several
            // entities read it.
            const std::size_t at = config.payload.find("{{ value_json.");
            ASSERT_NE(at, std::string::npos) << config.payload;
            members.insert(config.payload.substr(at + 14, config.payload.find(' ', at + 14) - at - 14));
            EXPECT_NE(config.payload.find("\"state_topic\":\"" + config.state_topic + "\""),
                      std::string::npos);
        }
        for (const record_quantity &q : record_quantities(full)) {
            EXPECT_EQ(members.count(q.name), 1U) << q.name;
        }
        EXPECT_EQ(members.count("gas_state"), 1U);
        EXPECT_EQ(members.count("problem"), 1U);
    }
}

// The expiry is three times the longest wait between two values, rounded up to whole seconds, and
// 60 at the least. A reading a minute gives 3 x 60.15 s = 180.45 s, so 181; the sequential scan
// gives 3 x 21.25 s = 63.75 s, so 64; the parallel one gives 3 x 30.1 s = 90.3 s, so 91. Rounded
// down, a value could expire just before the third period is over.
TEST(HaDiscovery, ValuesExpireAfterThreeSamplingPeriodsAndAtLeastAMinute)
{
    struct expiry_case {
        const char *name;
        std::vector<const char *> args;
        std::uint32_t seconds;
    };
    const std::vector<expiry_case> cases = {
        {"the default pace", {}, 60},
        {"a reading a minute", {"--interval", "60000"}, 181},  // 3 x (60 s + 100 ms + 50 ms)
        {"the heater off", {"--interval", "30000", "--heater", "off"}, 91},
        {"a sequential scan",
         {"--mode", "sequential", "--profile", "300:4000,300:4000,300:4000,300:4000,300:4000",
          "--interval", "1000"},
         64},  // 3 x (5 x 4.05 s + 1 s)
        {"a parallel scan",
         {"--mode", "parallel", "--profile", "300:100,300:100", "--shared-ms", "100",
          "--interval", "10000"},
         91},  // 3 x (2 x 10.05 s + 10 s)
    };
    for (const expiry_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> argv = {"bme68x-sample", "--mqtt", "mqtt://localhost:28830"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Laid out as main gets it: a null pointer ends the array and is not counted, hence the
        // size less one below.
        argv.push_back(nullptr);
        const parse_result parsed = parse_options(static_cast<int>(argv.size() - 1),
                                                  const_cast<char *const *>(argv.data()),
                                                  {"bme68x-sample", true, false});
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(expire_after_for(parsed.options), c.seconds);
    }
}

// Two failed cycles in a row still say "OFF"; the third says "ON", and it stays so for as long as
// the run goes on (40). The total of read failures is 7 in all the cases, which shows that it has
// no part in the decision.
TEST(HaDiscovery, TheProblemTurnsOnAtTheThirdFailedCycleInARow)
{
    for (const std::uint32_t in_row : {0U, 1U, 2U, 3U, 40U}) {
        SCOPED_TRACE(in_row);
        const std::string said = diagnostics_payload({7, in_row, 2, 1});
        EXPECT_EQ(said, std::string("{\"problem\":\"") + (in_row >= 3 ? "ON" : "OFF") +
                            "\",\"failed_cycles_in_row\":" + std::to_string(in_row) +
                            ",\"read_failures_total\":7,\"mqtt_backlog_records\":2,"
                            "\"mqtt_dropped_records_total\":1}");
    }
}

// A topic prefix is refused, with the reason, when the broker could not
// take it or subscribers could not name it; what MQTT allows is taken,
// the prefix of Home Assistant's topics as the base topic.
TEST(MqttTopic, TakesWhatTheBrokerTakesAndSaysWhyNot)
{
    // Characters of two, three and four bytes, an empty level in the middle and a space are all
    // taken. U+00A0 comes right after the last of the control characters U+0080 to U+009F, so it
    // marks where their refusal has to stop.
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
    // Bytes are counted from 1, and a broken sequence is named by where it starts: in
    // "ab\xed\xa0\x80" the surrogate begins at byte 3. The string with a NUL is given its length,
    // 3, as otherwise it would end at the NUL and be the good topic "a".
    const std::vector<bad> cases = {
        {"a/\xff", "not UTF-8 (byte 3)"},
        {"a\xc3", "not UTF-8 (byte 2)"},             // cut short
        {"\xc0\xaf", "not UTF-8 (byte 1)"},          // overlong '/'
        {"ab\xed\xa0\x80", "not UTF-8 (byte 3)"},    // a surrogate
        {"\xf4\x90\x80\x80", "not UTF-8 (byte 1)"},  // past U+10FFFF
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
        // A refused value leaves the settings as they were: the topic empty, the prefix at its
        // default.
        EXPECT_EQ(mqtt.topic, "");
        const std::string prefix_error = set_ha_prefix(c.topic, mqtt);
        EXPECT_TRUE(prefix_error.starts_with("bad value for --ha-prefix: ")) << prefix_error;
        EXPECT_NE(prefix_error.find(c.reason), std::string::npos) << prefix_error;
        EXPECT_EQ(mqtt.ha_prefix, "homeassistant");
    }
    // MQTT sends a string's length in two bytes, so 65535 is the longest there can be, and it is
    // still taken.
    mqtt_settings longest;
    EXPECT_EQ(set_mqtt_topic(std::string(65535, 'a'), longest), "");
}

// Records are numbered from 0 in the order they are pushed. first() is the oldest one kept and
// end() is one past the newest. With room for three, five pushes leave r2 to r4: first is 2, end
// is 5 and two are dropped.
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
    // Asked for one it dropped, it gives the oldest it has.
    std::uint64_t index = 1;
    ASSERT_TRUE(queue.read(index, record));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(record, "r2");
    index = 3;
    ASSERT_TRUE(queue.read(index, record));
    EXPECT_EQ(record, "r3");
    // The argument is the first index still to be sent, not the last one that was: 4 frees what is
    // below it and keeps r4.
    queue.acknowledge(4);
    EXPECT_EQ(queue.first(), 4u);
    index = 3;
    ASSERT_TRUE(queue.read(index, record));
    EXPECT_EQ(index, 4u);
    // At end() there is nothing to read yet. The index is left alone, so a reader can ask again
    // with the same one after the next push.
    index = 5;
    EXPECT_FALSE(queue.read(index, record));
    EXPECT_EQ(index, 5u);
    // r4 and r5 fit in the three places. The count stays at 2 because a record freed by an
    // acknowledgement was delivered, not dropped.
    queue.push("r5");
    EXPECT_EQ(queue.dropped(), 2u);
}

// Uses EXPECT and not ASSERT because a function that returns a value cannot hold gtest's fatal
// checks. The default bound is 1 MiB, far more than the tests that leave it out write.
std::unique_ptr<record_queue> spool_in(const std::string &dir, std::uint64_t max_bytes = 1 << 20)
{
    std::string error;
    auto spool = open_record_spool(dir, max_bytes, error);
    EXPECT_TRUE(spool) << error;
    return spool;
}

// Every record the queue gives, read as the sink reads them.
std::vector<std::string> records_of(record_queue &queue)
{
    std::vector<std::string> found;
    std::string record;
    // read moves i forward to the record it gives when there is none at i, so the increment goes
    // on from there and a gap costs one step. Nothing is acknowledged, so the queue can be read
    // again with the same result.
    for (std::uint64_t i = queue.first(); queue.read(i, record); ++i) {
        found.push_back(record);
    }
    return found;
}

// The inner block stands for the first run: its end destroys the spool, which gives the directory
// up, and the second spool is the restart.
TEST(RecordSpool, KeepsWhatIsNotAcknowledgedAcrossARestart)
{
    ScratchDir dir;
    const std::string path = dir.file("spool");
    {
        auto spool = spool_in(path);
        for (const char *r : {"{\"sample\":1}", "{\"sample\":2}", "{\"sample\":3}"}) {
            spool->push(r);
        }
        // Record 0 is done with, so the next run has to begin at index 1.
        spool->acknowledge(1);
        std::string error;
        // While the first spool is open the directory is taken, even for the same process. Two
        // writers would number their records over each other.
        EXPECT_FALSE(open_record_spool(path, 1 << 20, error));
        EXPECT_EQ(error, "the spool directory " + path + " is in use by another bme68x-sample");
    }
    auto spool = spool_in(path);
    EXPECT_EQ(spool->first(), 1u);
    EXPECT_EQ(records_of(*spool), (std::vector<std::string>{"{\"sample\":2}", "{\"sample\":3}"}));
    // Numbering goes on across the restart: the first run wrote the indices 0 to 2, so this one is
    // 3 and end becomes 4.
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
    // Written while no spool is open: the state a kill in the middle of a write leaves, a last
    // line without its newline.
    std::ofstream(path + "/00000000000000000000.jsonl", std::ios::app) << "{\"sam";
    auto spool = spool_in(path);
    // Opening cuts the file back to its last newline, so the half line is no record. Left in
    // place, it would run together with the next push into one broken line, and both records would
    // be lost.
    EXPECT_EQ(spool->end(), 1u);
    spool->push("{\"sample\":2}");
    EXPECT_EQ(records_of(*spool), (std::vector<std::string>{"{\"sample\":1}", "{\"sample\":2}"}));
    EXPECT_EQ(read_file(path + "/00000000000000000000.jsonl"), "{\"sample\":1}\n{\"sample\":2}\n");
}

// The 2000 records come to about three times the bound, so old segments have to go while new ones
// are written. About 650 of the lines fit in 64 KiB, which is why more than 1000 must be dropped.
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
        // Measured after each push and not at the end, since the bound has to hold at each moment.
        // The 32 bytes on top leave room for the index file acked, which is 20 digits and a
        // newline.
        for (const auto &entry : std::filesystem::directory_iterator(path)) {
            bytes += entry.file_size();
        }
        ASSERT_LE(bytes, bound + 32) << i;
    }
    EXPECT_GT(spool->dropped(), 1000u);
    // Nothing has been acknowledged and the indices start at 0, so the oldest index kept is also
    // the number of records dropped.
    EXPECT_EQ(spool->dropped(), spool->first());
    EXPECT_EQ(spool->end(), 2000u);
    EXPECT_EQ(records_of(*spool).size(), 2000u - spool->first());
    // Acknowledged segments go; the one being written stays.
    spool->acknowledge(2000);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(path)) {
        ++files;
    }
    // The segment being written and the index file acked.
    EXPECT_EQ(files, 2u);
}

}  // namespace

// The spool counts on this check to tell a record from a damaged line, so it must refuse two
// records run together and what follows a complete object. White space around the object is
// allowed.
TEST(JsonCheck, TakesOneObjectInWellFormedUtf8Only)
{
    struct check_case {
        std::string line;
        bool object;
    };
    // A hex escape takes all the hex digits that follow it, so "\xbc" stands in a literal of its
    // own before "che". The text ending in a NUL is given its length, 8, to keep the NUL. For the
    // depth, 31 arrays inside the object are taken and 40 are refused; the same 31 without an
    // object round them are refused for not being an object.
    const std::vector<check_case> cases = {
        {R"({"time":"2027-01-04T06:30:22.863Z","sample":1,"gas_ohm":null,"heat_stable":true})",
         true},
        {R"({"t":-0.5e+3,"n":0,"e":1E-2,"a":[1,[2,{}]],"s":"K\u00fcche \ud83d\ude00 \"q\" \\ \/"})",
         true},
        {"{\"s\":\"K\xc3\xbc"
         "che\"}",
         true},
        {" {} ", true},
        {"", false},
        {"[1,2]", false},
        {"42", false},
        {"\"text\"", false},
        {"{\"a\":1}{\"b\":2}", false},                       // two records glued
        {"{\"time\":\"2027-01-04T06:3{\"time\":1}", false},  // one cut, the next glued on
        {"{\"a\":1", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{\"a\":01}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":-}", false},
        {"{\"a\":nan}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":\"\x01\"}", false},     // a control byte in a string
        {"{\"a\":\"\\x\"}", false},      // an escape JSON has not
        {"{\"a\":\"\\ud83d\"}", false},  // half a surrogate pair
        {"{\"a\":\"\\ude00\"}", false},
        {"{\"a\":\"\xff\xfe\"}", false},      // not UTF-8
        {"{\"a\":\"\xc0\xaf\"}", false},      // an overlong form
        {"{\"a\":\"\xed\xa0\x80\"}", false},  // a surrogate in UTF-8
        {"{\"a\":\"\xc3\"}", false},          // a sequence cut short
        {std::string("{\"a\":1}\0", 8), false},
        {std::string(31, '[') + std::string(31, ']'), false},
        {"{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}", true},
        {"{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}", false},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_json_object(c.line), c.object);
    }
}

// What is written to stderr meanwhile, through a pipe: no file-size limit
// cuts it, and it holds far more than these lines.
class stderr_lines {
  public:
    stderr_lines()
    {
        // If there is no pipe, saved_ stays -1: stderr is left as it is and taken() gives no
        // lines.
        if (pipe(pipe_) == 0) {
            saved_ = dup(STDERR_FILENO);
            dup2(pipe_[1], STDERR_FILENO);
        }
    }
    // Puts stderr back for a test that ends early, before it called taken() itself.
    ~stderr_lines() { taken(); }
    // A copy would close the same descriptors a second time.
    stderr_lines(const stderr_lines &) = delete;
    stderr_lines &operator=(const stderr_lines &) = delete;

    // Ends the capture and gives what came in, split into lines. It works once: a second call
    // finds saved_ at -1 and gives nothing.
    std::vector<std::string> taken()
    {
        std::vector<std::string> lines;
        if (saved_ < 0) {
            return lines;
        }
        // Both write ends must be closed before the loop below: this call replaces the one at
        // stderr, and close(pipe_[1]) ends the other. With one of them still open, read would wait
        // for more instead of reporting the end.
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(pipe_[1]);
        saved_ = -1;
        std::string text;
        std::array<char, 4096> chunk;
        for (ssize_t n; (n = read(pipe_[0], chunk.data(), chunk.size())) > 0;) {
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
        close(pipe_[0]);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

// A spool directory made by hand, read as the sink reads it.
class DamagedSpool : public testing::Test {
  public:
    // Mode 0700, since a directory that its group or others may write is refused.
    void SetUp() override { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }

    // A segment is named after the index of its first record; the line number within it gives the
    // rest. Twenty digits hold the largest 64-bit number, and the leading zeros make the order of
    // the names the order of the indices.
    std::string segment(std::uint64_t first) const
    {
        std::array<char, 32> name{};
        std::snprintf(name.data(), name.size(), "/%020llu.jsonl",
                      static_cast<unsigned long long>(first));
        return path + name.data();
    }

    void write(const std::string &file, const std::string &content) const
    {
        std::ofstream(file, std::ios::binary) << content;
    }

    // Opens it and reads every record it gives, with what it said.
    std::vector<std::string> read_all()
    {
        // Set up before the spool is opened, because opening already reports some of the damage.
        stderr_lines err;
        std::string error;
        // The assignment destroys the spool held before only after the new one has been opened. A
        // test that opens several therefore resets spool first.
        spool = open_record_spool(path, 1 << 20, error);
        std::vector<std::string> found;
        if (spool) {
            found = records_of(*spool);
        }
        said = err.taken();
        EXPECT_TRUE(spool) << error;
        return found;
    }

    ScratchDir dir;
    // Needs dir, so it has to be declared after it. Members are destroyed in reverse order, so the
    // spool is closed before dir goes.
    const std::string path = dir.file("spool");
    std::unique_ptr<record_queue> spool;
    std::vector<std::string> said;
};

// One record's line without its newline. lines() joins such records into a segment's content and
// records() lists them as the expected result, so both sides of a comparison come from the same
// numbers. Most cases use 10 plus the index as the sample, so that a record shows where it
// belongs.
std::string record(int sample)
{
    return "{\"sample\":" + std::to_string(sample) + ",\"sensor\":\"seeded\"}";
}

std::string lines(std::initializer_list<int> samples)
{
    std::string text;
    for (const int sample : samples) {
        text += record(sample) + "\n";
    }
    return text;
}

std::vector<std::string> records(std::initializer_list<int> samples)
{
    std::vector<std::string> found;
    for (const int sample : samples) {
        found.push_back(record(sample));
    }
    return found;
}

TEST_F(DamagedSpool, SkipsWhatIsDamagedAtOnceCountsItAndSaysIt)
{
    struct damage_case {
        const char *name;
        std::function<void(DamagedSpool &)> damage;
        std::vector<std::string> records;
        std::uint64_t dropped;
        std::vector<std::string> said;  // a part of each line, in order
    };
    const std::string other = dir.write("other-users-file", "{\"secret\":\"of a 0600 file\"}\n");
    // The count dropped is worked out from the indices. In the first case the indices 3 to
    // 8999999999999999999 are missing, which is 9000000000000000000 - 3; that many can only be
    // skipped in one step, not one by one.
    const std::vector<damage_case> cases = {
        {"a gap between segments",
         [](DamagedSpool &s) {
             s.write(s.segment(0), lines({10, 11, 12}));
             s.write(s.segment(9'000'000'000'000'000'000U), lines({13, 14}));
         },
         records({10, 11, 12, 13, 14}),
         8'999'999'999'999'999'997U,
         {"the segment 00000000000000000000.jsonl ends at line 3: records 3 to "
          "8999999999999999999 are skipped"}},
        {"lines that are not JSON objects",
         [](DamagedSpool &s) {
             s.write(s.segment(0), record(10) + "\n\xff\xfe garbage\n[1,2]\n{\"sample\":1" +
                                       record(14) + "\n" + record(15) + "\n\n" + record(17) + "\n");
         },
         records({10, 15, 17}),
         4,
         {"records 1 to 3 (lines 2 to 4 of 00000000000000000000.jsonl) are not JSON objects",
          "record 5 (line 6 of 00000000000000000000.jsonl) is not a JSON object"}},
        {"a line too long to be a record",
         [](DamagedSpool &s) {
             // The line is well-formed JSON and is refused for its length alone. It still takes up
             // index 1, so the record after it keeps index 2.
             s.write(s.segment(0),
                     lines({10}) + "{\"a\":\"" + std::string(100000, 'x') + "\"}\n" + lines({12}));
         },
         records({10, 12}),
         1,
         {"record 1 (line 2 of 00000000000000000000.jsonl) is not a JSON object"}},
        {"a segment cut short",
         [](DamagedSpool &s) {
             // The half line is not counted as a record of its own: the segment ends after two,
             // the next one starts at 5, and so 2, 3 and 4 are missing.
             s.write(s.segment(0), lines({10, 11}) + "{\"sam");
             s.write(s.segment(5), lines({15}));
         },
         records({10, 11, 15}),
         3,
         {"the segment 00000000000000000000.jsonl ends at line 2: records 2 to 4 are skipped"}},
        {"a segment deleted",
         [](DamagedSpool &s) {
             s.write(s.segment(0), lines({10, 11}));
             s.write(s.segment(4), lines({14}));
             s.write(s.path + "/acked", "00000000000000000000\n");
         },
         records({10, 11, 14}),
         2,
         {"the segment 00000000000000000000.jsonl ends at line 2: records 2 to 3 are skipped"}},
        {"the oldest segment deleted",
         [](DamagedSpool &s) {
             s.write(s.segment(4), lines({14, 15}));
             // Records 0 and 1 were acknowledged, so their absence is no loss. Only 2 and 3,
             // between the index and the oldest segment left, are counted.
             s.write(s.path + "/acked", "00000000000000000002\n");
         },
         records({14, 15}),
         2,
         {"it has no records 2 to 3 (the segment that held them is gone)"}},
        {"a directory, a FIFO and a link in segments' places",
         [&other](DamagedSpool &s) {
             s.write(s.segment(0), lines({10}));
             mkdir(s.segment(1).c_str(), 0700);
             // Opening a FIFO to read waits for a writer, so a spool that opened it like a file
             // would hang here.
             mkfifo(s.segment(2).c_str(), 0600);
             // The link leads to a file whose line is a good JSON object. Were the link followed,
             // that line would turn up among the records and be sent.
             ASSERT_EQ(symlink(other.c_str(), s.segment(3).c_str()), 0);
             s.write(s.segment(4), lines({14}));
         },
         records({10, 14}),
         3,
         {"cannot read the segment 00000000000000000001.jsonl (it is not a regular file); it is "
          "set aside",
          "cannot read the segment 00000000000000000002.jsonl (it is not a regular file); it is "
          "set aside",
          "cannot read the segment 00000000000000000003.jsonl (it is a symbolic link); it is set "
          "aside",
          "the segment 00000000000000000000.jsonl ends at line 1: records 1 to 3 are skipped"}},
        {"names that are no segment's",
         [](DamagedSpool &s) {
             s.write(s.segment(0), lines({10}));
             // In turn: more than 64 bits hold, the largest 64-bit number, 2 to the power of 63,
             // an escape character in place of the last digit, and a number without its leading
             // zeros. The segment at 9000000000000000000 above is below 2 to the power of 63 and
             // is taken. The messages come in the order of the names, and the escape character is
             // written out as \x1b.
             s.write(s.path + "/99999999999999999999.jsonl", lines({90}));
             s.write(s.path + "/18446744073709551615.jsonl", lines({91}));
             s.write(s.path + "/09223372036854775808.jsonl", lines({92}));
             s.write(s.path + "/0000000000000000001\x1b.jsonl", lines({93}));
             s.write(s.path + "/1.jsonl", lines({94}));
         },
         records({10}),
         0,
         {"\"0000000000000000001\\x1b.jsonl\" is not a segment's name",
          "\"09223372036854775808.jsonl\" is not a segment's name",
          "\"1.jsonl\" is not a segment's name",
          "\"18446744073709551615.jsonl\" is not a segment's name",
          "\"99999999999999999999.jsonl\" is not a segment's name"}},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        spool.reset();
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        c.damage(*this);
        EXPECT_EQ(read_all(), c.records);
        ASSERT_TRUE(spool);
        EXPECT_EQ(spool->dropped(), c.dropped);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(said.size(), c.said.size()) << testing::PrintToString(said);
        for (std::size_t i = 0; i < said.size(); ++i) {
            EXPECT_NE(said[i].find(c.said[i]), std::string::npos) << said[i];
            EXPECT_TRUE(said[i].starts_with("MQTT: the spool " + path + ": ")) << said[i];
        }
        // Read again, as after a reconnect: nothing counted or said twice.
        stderr_lines again;
        EXPECT_EQ(records_of(*spool), c.records);
        EXPECT_EQ(again.taken(), std::vector<std::string>{});
        EXPECT_EQ(spool->dropped(), c.dropped);
        // New records go on after the newest index.
        const std::uint64_t end = spool->end();
        spool->push(record(99));
        std::uint64_t index = end;
        std::string newest;
        ASSERT_TRUE(spool->read(index, newest));
        EXPECT_EQ(index, end);
        EXPECT_EQ(newest, record(99));
    }
}

TEST_F(DamagedSpool, SetsAsideAnIndexThatIsNoneAndSendsFromTheOldestRecord)
{
    struct index_case {
        std::string acked;
        std::string said;  // a part of the one line
    };
    // The index must be a plain number in the range of an index, with nothing but a newline after
    // it. The long row of zeros ending in 2 has a small value and is refused all the same. The
    // last case is well formed, but 1000 lies past the records 10 to 12, and taking it would pass
    // over all three.
    const std::vector<index_case> cases = {
        {"-1\n", "its index acked holds \"-1\\x0a\", not an index"},
        {"\x01garbage", "its index acked holds \"\\x01garbage\", not an index"},
        {"12 \n", "its index acked holds \"12 \\x0a\", not an index"},
        {"18446744073709551615\n", "its index acked holds \"18446744073709551615\\x0a\""},
        {"99999999999999999999\n", "its index acked holds \"99999999999999999999\\x0a\""},
        {"0000000000000000000000000002\n", "not an index"},
        {"00000000000000001000\n", "its index acked says 1000, past the newest record (12)"},
    };
    for (const index_case &c : cases) {
        SCOPED_TRACE(c.acked);
        std::filesystem::remove_all(path);
        spool.reset();
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        write(segment(10), lines({10, 11, 12}));
        write(path + "/acked", c.acked);
        EXPECT_EQ(read_all(), records({10, 11, 12}));
        ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
        EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("it is set aside and the records are sent from the oldest one "
                               "kept (10)"),
                  std::string::npos)
            << said[0];
        // Starting over from the oldest record may send some twice, but loses none, so nothing is
        // counted as dropped.
        EXPECT_EQ(spool->dropped(), 0u);
        // Rewritten whole at once, so the next start reads it.
        EXPECT_EQ(read_file(path + "/acked"), "00000000000000000010\n");
    }
    // A number of its own without segments: the indices go on from it.
    std::filesystem::remove_all(path);
    spool.reset();
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // An index without leading zeros is read as well, though the spool writes it with them.
    write(path + "/acked", "7\n");
    EXPECT_EQ(read_all(), std::vector<std::string>{});
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_EQ(spool->end(), 7u);
}

TEST_F(DamagedSpool, RefusesADirectoryOthersMayWriteAndFilesThatAreNotItsOwn)
{
    struct refused_case {
        const char *name;
        std::function<void(DamagedSpool &)> setup;
        std::string error;
    };
    const std::string outside = dir.write("outside", "00000000000000000000\n");
    // The modes are set with chmod because the process's umask would take bits away from the mode
    // given to mkdir.
    const std::vector<refused_case> cases = {
        {"writable by its group", [](DamagedSpool &s) { chmod(s.path.c_str(), 0770); },
         "may be written by its group (mode 0770): allow only its owner to write it"},
        {"writable by others", [](DamagedSpool &s) { chmod(s.path.c_str(), 0703); },
         "may be written by others (mode 0703)"},
        {"a link as its index",
         [&outside](DamagedSpool &s) {
             ASSERT_EQ(symlink(outside.c_str(), (s.path + "/acked").c_str()), 0);
         },
         "cannot use the spool's index " + path + "/acked: it is a symbolic link"},
        {"a FIFO as its index", [](DamagedSpool &s) { mkfifo((s.path + "/acked").c_str(), 0600); },
         "cannot use the spool's index " + path + "/acked: it is not a regular file"},
        {"a file, not a directory",
         [](DamagedSpool &s) {
             rmdir(s.path.c_str());
             s.write(s.path, "x");
         },
         "the spool " + path + " is not a directory"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        c.setup(*this);
        std::string error;
        EXPECT_FALSE(open_record_spool(path, 1 << 20, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The index is written as well as read. Had the link been followed, the spool could have
    // written over this file.
    EXPECT_EQ(read_file(outside), "00000000000000000000\n");
}

TEST_F(DamagedSpool, RefusesADirectoryOfAnotherUser)
{
    std::string other_users = "/";
    // Root can give the directory to another uid. Other users may not, so they try "/", which
    // mostly belongs to root; a user who owns that too has no directory to test with.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        other_users = path;
    } else {
        struct stat st {};
        ASSERT_EQ(stat("/", &st), 0);
        if (st.st_uid == geteuid()) {
            GTEST_SKIP() << "this user owns /";
        }
    }
    std::string error;
    EXPECT_FALSE(open_record_spool(other_users, 1 << 20, error));
    EXPECT_NE(error.find("the spool directory " + other_users + " belongs to another user (uid "),
              std::string::npos)
        << error;
}

// A disk that takes part of a record, then nothing, then room again (here a
// file-size limit): each segment keeps whole records only, the lost ones
// counted and the reason said.
TEST_F(DamagedSpool, CutsBackARecordTheDiskTookInPart)
{
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with "File too large", an error the spool can handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    std::string error;
    stderr_lines err;
    spool = open_record_spool(path, 1 << 20, error);
    ASSERT_TRUE(spool) << error;
    spool->push(record(10));
    spool->push(record(11));
    const std::string two = lines({10, 11});
    // Room for five bytes more: the write of record 12 is taken in part and that of 13 not at all.
    // The hard limit stays as it was, since without privileges it could not be raised again.
    const rlimit tight = {two.size() + 5, before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    spool->push(record(12));
    spool->push(record(13));
    // Read before there is room again, so it shows that the five bytes were cut off at the refusal
    // and not by the next push that worked.
    const std::string after_refusal = read_file(segment(0));
    // The limit holds for the whole process, so it goes back before the next push and before the
    // checks can write anything.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    spool->push(record(14));
    said = err.taken();
    EXPECT_EQ(after_refusal, two);
    // Record 14 takes the line right after 11. Were the part of 12 still there, the two would
    // share one broken line.
    EXPECT_EQ(read_file(segment(0)), lines({10, 11, 14}));
    EXPECT_EQ(records_of(*spool), records({10, 11, 14}));
    EXPECT_EQ(spool->dropped(), 2u);
    // Two refused records, but one message when the trouble starts and one when it ends, with the
    // number lost between.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "MQTT: cannot write the spool " + path +
                            " (File too large); records are dropped until it takes them again, "
                            "and bme68x_mqtt_dropped_records_total counts them.",
                        "MQTT: the spool " + path + " takes records again; it dropped 2 meanwhile.",
                    }));
}

// The segment being written deleted under the program: its records are
// counted and said once, and those that come after go to a new segment.
TEST_F(DamagedSpool, StartsANewSegmentWhenTheOneItWritesIsGone)
{
    stderr_lines err;
    std::string error;
    spool = open_record_spool(path, 1 << 20, error);
    ASSERT_TRUE(spool) << error;
    spool->push(record(10));
    spool->push(record(11));
    // The spool may still have the file open, and writes to a deleted file succeed without leaving
    // anything to read later. The loss has to be noticed from the missing name.
    ASSERT_EQ(unlink(segment(0).c_str()), 0);
    EXPECT_EQ(records_of(*spool), std::vector<std::string>{});
    // Index 2, as 0 and 1 stay used up although their records are gone. The new segment is
    // therefore named after 2.
    spool->push(record(12));
    EXPECT_EQ(records_of(*spool), records({12}));
    spool->push(record(13));
    spool->push(record(14));
    // Read once more after the loss: the count of 2 and the single message below show that it is
    // not reported again with each reading.
    EXPECT_EQ(records_of(*spool), records({12, 13, 14}));
    EXPECT_EQ(read_file(segment(2)), lines({12, 13, 14}));
    EXPECT_EQ(spool->dropped(), 2u);
    said = err.taken();
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_NE(said[0].find("cannot read the segment 00000000000000000000.jsonl (No such file or "
                           "directory): records 0 to 1 are skipped"),
              std::string::npos)
        << said[0];
}
