// bme68x-sample publishing to a real mosquitto broker on loopback, read by
// a subscriber as Home Assistant or a fleet's consumer reads it: every
// topic, payload and retained flag, the will, discovery, the outages of the
// broker and of the program itself, credentials and TLS.
#include "ha_capture.hpp"
#include "mqtt_broker.hpp"
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"
#include "sink_name.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const std::string base = "bme68x/hall";
const std::string records = base + "/records";
const std::string state = base + "/state";
const std::string availability = base + "/availability";

std::string broker_url(const test_broker &broker)
{
    return "mqtt://127.0.0.1:" + std::to_string(broker.port());
}

RunResult run_sampler(std::vector<std::string> args, bool virtual_clock = true,
                      std::function<bool(const std::string &, const std::string &)> done = {},
                      const char *program = BME68X_SAMPLE_PATH, std::string preload = {})
{
    const Board &board = preload.empty() ? sim_board : kernel_board;
    EXPECT_STREQ(program, board.program);
    RunOptions opts = within(60s);
    opts.done = std::move(done);
    opts.ignore_sigpipe = true;
    return run_sampler_on(board, args, {}, opts, virtual_clock ? Clock::virtual_time : Clock::real);
}

std::vector<std::string> payloads(const std::vector<received_message> &messages)
{
    std::vector<std::string> found;
    for (const received_message &m : messages) {
        found.push_back(m.payload);
    }
    return found;
}

// The sample counters of records, for a failure's message.
std::string samples_of(const std::vector<std::string> &records)
{
    std::string list;
    for (const std::string &record : records) {
        const std::size_t at = record.find("\"sample\":");
        list += record.substr(at + 9, record.find(',', at) - at - 9) + " ";
    }
    return list;
}

// The text of the first member `name` of a JSON record, without quotes.
std::string member_of(const std::string &record, const std::string &name)
{
    std::size_t at = record.find("\"" + name + "\":");
    if (at == std::string::npos) {
        return {};
    }
    at += name.size() + 3;
    if (record[at] == '"') {
        return record.substr(at + 1, record.find('"', at + 1) - at - 1);
    }
    return record.substr(at, record.find_first_of(",}", at) - at);
}

// The payloads on the records topic.
std::vector<std::string> records_in(const std::vector<received_message> &messages)
{
    std::vector<std::string> found;
    for (const received_message &m : messages) {
        if (m.topic == records) {
            found.push_back(m.payload);
        }
    }
    return found;
}

// The records in the order they first came, and how many came again.
struct first_arrivals {
    std::vector<std::string> records;
    std::size_t duplicates = 0;
};

first_arrivals without_duplicates(const std::vector<std::string> &received)
{
    first_arrivals result;
    std::set<std::string> seen;
    for (const std::string &record : received) {
        if (seen.insert(record).second) {
            result.records.push_back(record);
        } else {
            ++result.duplicates;
        }
    }
    return result;
}

std::vector<std::string> stderr_lines_with(const std::string &err, const std::string &part)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(err)) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// The retained messages, read by the checker as a Home Assistant that
// starts now reads them: its entities, after the fault lines it may print.
std::vector<std::string> checked_entities(const std::vector<received_message> &retained,
                                          const ScratchDir &dir)
{
    const ha_verdict verdict = ha_check(retained, dir, "retained");
    EXPECT_EQ(verdict.status, 0) << verdict.text;
    return verdict.entities;
}

// A config topic with its node, the hash of the machine and the sensor,
// shown as NODE.
std::string node_shown(const std::string &topic)
{
    for (std::size_t at = topic.find("/bme68x_"); at != std::string::npos;
         at = topic.find("/bme68x_", at + 1)) {
        const std::size_t end = topic.find('/', at + 1);
        if (end != std::string::npos && is_sink_name(topic.substr(at + 1, end - at - 1), "bme68x_")) {
            return topic.substr(0, at) + "/NODE" + topic.substr(end);
        }
    }
    return topic;
}

class MqttSink : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(broker.start()); }
    ScratchDir dir;
    test_broker broker{dir.path()};
};

TEST_F(MqttSink, MakesAHallDeviceWithItsSensorsAndPublishesEveryRecord)
{
    test_subscriber live(broker.port());
    const RunResult run = run_sampler({"--mqtt", broker_url(broker), "--tag", "sensor=hall",
                                       "--format", "jsonl", "--count", "5"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 5u);

    // Every record once, in order, each the --format jsonl line; not retained.
    live.wait_until([](const auto &m) { return count_on(m, records) >= 5; });
    const auto published = live.on(records);
    EXPECT_EQ(payloads(published), lines);
    EXPECT_TRUE(std::none_of(published.begin(), published.end(),
                             [](const received_message &m) { return m.retained; }));
    // online while it ran, then offline from the clean stop.
    ASSERT_TRUE(live.wait_until([](const auto &m) { return count_on(m, availability) >= 2; }));
    EXPECT_EQ(payloads(live.on(availability)), (std::vector<std::string>{"online", "offline"}));

    const auto retained = retained_snapshot(broker.port(), "late-reader");
    std::vector<std::string> retained_topics;
    for (const received_message &m : retained) {
        EXPECT_TRUE(m.retained) << m.topic;
        retained_topics.push_back(node_shown(m.topic) + " " +
                                  (m.topic.starts_with("bme68x/hall/") ? m.payload : ""));
    }
    std::sort(retained_topics.begin(), retained_topics.end());
    EXPECT_EQ(retained_topics,
              (std::vector<std::string>{
                  "bme68x/hall/availability offline",
                  "bme68x/hall/diagnostics {\"problem\":\"OFF\",\"failed_cycles_in_row\":0,"
                  "\"read_failures_total\":0,\"mqtt_backlog_records\":0,"
                  "\"mqtt_dropped_records_total\":0}",
                  "bme68x/hall/state " + lines.back(),
                  "homeassistant/binary_sensor/NODE/problem/config ",
                  "homeassistant/sensor/NODE/gas_resistance/config ",
                  "homeassistant/sensor/NODE/humidity/config ",
                  "homeassistant/sensor/NODE/mqtt_backlog/config ",
                  "homeassistant/sensor/NODE/mqtt_dropped/config ",
                  "homeassistant/sensor/NODE/pressure/config ",
                  "homeassistant/sensor/NODE/read_failures/config ",
                  "homeassistant/sensor/NODE/temperature/config ",
              }));
    const std::vector<std::string> entities = checked_entities(retained, dir);
    ASSERT_EQ(entities.size(), 8U);
    EXPECT_EQ(std::vector<std::string>(entities.begin(), entities.begin() + 4),
              (std::vector<std::string>{
                  "sensor/temperature|Temperature|temperature|\u00b0C|measurement|-|enabled|"
                  "22.500095|unavailable",
                  "sensor/pressure|Pressure|pressure|Pa|measurement|-|enabled|101325.055|"
                  "unavailable",
                  "sensor/humidity|Humidity|humidity|%|measurement|-|enabled|44.998085|"
                  "unavailable",
                  "sensor/gas_resistance|Gas resistance|-|\u03a9|measurement|-|enabled|50124.82|"
                  "unavailable",
              }));
    // The device and the origin: the sensor's name and model, the program
    // and its version, in every config alike.
    for (const received_message &m : retained) {
        if (m.topic.ends_with("/config")) {
            EXPECT_NE(m.payload.find(",\"device\":{\"identifiers\":[\"bme68x_"), std::string::npos);
            EXPECT_NE(m.payload.find("\"],\"name\":\"hall\",\"model\":\"BME680\"},\"origin\":{"
                                     "\"name\":\"bme68x-sample\",\"sw_version\":\"" BME68X_VERSION
                                     "\""),
                      std::string::npos)
                << m.payload;
        }
    }
}

TEST_F(MqttSink, PublishesWithEveryFormatAndOnBothBoards)
{
    struct run_case {
        const char *name;
        std::vector<std::string> args;
        const char *program;
        std::string preload;
        std::size_t stdout_lines;
    };
    const std::vector<run_case> cases = {
        {"console", {}, BME68X_SAMPLE_PATH, "", 0},
        {"csv", {"--format", "csv"}, BME68X_SAMPLE_PATH, "", 4},
        {"jsonl", {"--format", "jsonl"}, BME68X_SAMPLE_PATH, "", 3},
        {"influx", {"--format", "influx"}, BME68X_SAMPLE_PATH, "", 3},
        {"kernel board", {"--format", "csv"}, LINUX_BME68X_SAMPLE_PATH, BME68X_PRELOAD_PATH, 4},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        test_subscriber live(broker.port(), std::string("reader-") + c.name, false);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--mqtt", broker_url(broker), "--tag", "sensor=hall", "--count",
                                 "3", "--heater", "320:150"});
        const RunResult run = run_sampler(args, true, {}, c.program, c.preload);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        if (c.stdout_lines != 0) {
            EXPECT_EQ(lines_of(run.out).size(), c.stdout_lines);
        } else {
            EXPECT_NE(run.out.find("Sample, Temperature"), std::string::npos);
        }
        live.wait_until([](const auto &m) { return count_on(m, records) >= 3; });
        const auto published = payloads(live.on(records));
        ASSERT_EQ(published.size(), 3u);
        for (std::size_t i = 0; i < published.size(); ++i) {
            EXPECT_TRUE(published[i].starts_with("{\"time\":\"")) << published[i];
            EXPECT_NE(published[i].find(",\"sample\":" + std::to_string(i + 1) + ","),
                      std::string::npos)
                << published[i];
            EXPECT_TRUE(published[i].ends_with(",\"sensor\":\"hall\"}")) << published[i];
        }
    }
}

// A start with a learned baseline: while the plate warms up each record
// published has the baseline and the state, its ratio null, never NaN.
TEST_F(MqttSink, PublishesNoGasRatioWhileThePlateWarmsUp)
{
    test_subscriber live(broker.port(), "reader-warm", false);
    const std::string file =
        dir.write("air.baseline", "bme68x-sample gas baseline 1\nheater=forced 320:150\n"
                                  "sensor=hall\nvariant=0\n"
                                  "step=0 learned=90000 hour=60 now=- hours=51234.5\nend\n");
    const RunResult run = run_sampler({"--mqtt", broker_url(broker), "--tag", "sensor=hall",
                                       "--count", "3", "--heater", "320:150", "--interval", "60000",
                                       "--gas-baseline", file, "--format", "jsonl"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    live.wait_until([](const auto &m) { return count_on(m, records) >= 3; });
    const auto published = payloads(live.on(records));
    ASSERT_EQ(published.size(), 3U);
    for (const std::string &record : published) {
        EXPECT_NE(record.find(",\"gas_ratio\":null,\"gas_baseline_ohm\":51234.5,"),
                  std::string::npos)
            << record;
        EXPECT_NE(record.find(",\"gas_state\":\"warming_up\""), std::string::npos) << record;
        EXPECT_EQ(record.find("NaN"), std::string::npos) << record;
    }
}

TEST_F(MqttSink, SaysOfflineThroughItsWillWhenKilled)
{
    test_subscriber live(broker.port());
    const RunResult run = run_sampler({"--mqtt", broker_url(broker), "--tag", "sensor=hall",
                                       "--format", "jsonl", "--interval", "20"},
                                      false, [&](const std::string &, const std::string &) {
                                          return count_on(live.messages(), records) >= 2;
                                      });
    EXPECT_EQ(run.signal, SIGKILL);
    ASSERT_TRUE(live.wait_until([](const auto &m) { return count_on(m, availability) >= 2; }));
    EXPECT_EQ(payloads(live.on(availability)), (std::vector<std::string>{"online", "offline"}));
    const auto retained = retained_snapshot(broker.port(), "late-reader");
    const auto said = std::find_if(retained.begin(), retained.end(),
                                   [](const auto &m) { return m.topic == availability; });
    ASSERT_NE(said, retained.end());
    EXPECT_EQ(said->payload, "offline");
}

TEST_F(MqttSink, AnnouncesItselfAgainWhenHomeAssistantStarts)
{
    test_subscriber live(broker.port());
    const auto temperature_configs = [&] {
        std::size_t n = 0;
        for (const received_message &m : live.messages()) {
            n += m.topic.starts_with("homeassistant/sensor/") &&
                         m.topic.ends_with("/temperature/config")
                     ? 1
                     : 0;
        }
        return n;
    };
    bool announced = false;
    RunOptions opts;
    const RunResult run =
        run_sampler({"--mqtt", broker_url(broker), "--tag", "sensor=hall", "--interval", "20"},
                    false, [&](const std::string &, const std::string &) {
                        const std::size_t configs = temperature_configs();
                        if (configs == 1 && !announced) {
                            live.publish("homeassistant/status", "online");
                            announced = true;
                        }
                        return configs >= 2;
                    });
    EXPECT_TRUE(announced);
    EXPECT_EQ(temperature_configs(), 2u);
    // Other words on the status topic are not Home Assistant starting.
    EXPECT_EQ(run.signal, SIGKILL);
}

// A broker stopped and started again, and one that hangs with records in
// flight and dies: the sink sends again what it did not acknowledge, from
// its queue in memory or from the spool.
struct outage {
    bool crash;
    bool spool;
};

void PrintTo(const outage &o, std::ostream *out)
{
    *out << (o.crash ? "crashed" : "stopped") << (o.spool ? ", with a spool" : "");
}

class MqttBrokerOutage : public MqttSink, public testing::WithParamInterface<outage> {};

TEST_P(MqttBrokerOutage, KeepsEveryRecord)
{
    const bool crash = GetParam().crash;
    test_subscriber live(broker.port());
    std::vector<std::string> args = {
        "--mqtt", broker_url(broker), "--tag",  "sensor=hall", "--format", "jsonl", "--interval",
        "10",     "--heater",         "300:10", "--count",     "150"};
    if (GetParam().spool) {
        args.insert(args.end(), {"--spool", dir.file("spool")});
    }
    if (crash) {
        // Until the broker has saved the subscriber's session.
        std::this_thread::sleep_for(1500ms);
    }
    bool stopped = false;
    bool restarted = false;
    std::chrono::steady_clock::time_point stopped_at;
    const RunResult run = run_sampler(args, false, [&](const std::string &, const std::string &) {
        const auto now = std::chrono::steady_clock::now();
        if (!stopped && count_on(live.messages(), records) >= 20) {
            crash ? broker.hang() : broker.stop();
            stopped = true;
            stopped_at = now;
        }
        if (crash && stopped && !restarted && now - stopped_at > 300ms) {
            broker.crash();
        }
        if (stopped && !restarted && now - stopped_at > 1800ms) {
            restarted = broker.start();
        }
        return false;
    });
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 150u);
    live.wait_until(
        [](const auto &m) { return without_duplicates(records_in(m)).records.size() >= 150; });
    const first_arrivals arrived = without_duplicates(payloads(live.on(records)));
    EXPECT_TRUE(arrived.records == lines)
        << samples_of(arrived.records) << "arrived, " << arrived.duplicates << " duplicates";
    EXPECT_EQ(stderr_lines_with(run.err, "is out of reach").size(), 1u) << run.err;
    EXPECT_EQ(stderr_lines_with(run.err, "connected to " + broker_url(broker) + " again").size(),
              1u)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(StoppedOrCrashed, MqttBrokerOutage,
                         testing::Values(outage{false, false}, outage{true, false},
                                         outage{false, true}, outage{true, true}),
                         [](const testing::TestParamInfo<outage> &info) {
                             return std::string(info.param.crash ? "Crashed" : "Stopped") +
                                    (info.param.spool ? "WithSpool" : "");
                         });

// A broker that hangs (SIGSTOP) keeps the connection open and answers
// nothing: the link is called dead, with how long the broker has been
// silent, within one and a half keepalives (and the check's tick of 1 s),
// before the client library's own two; once a broker answers again the
// sink says it is back.
TEST_F(MqttSink, ADeadLinkIsSaidWithinOneAndAHalfKeepalives)
{
    test_subscriber live(broker.port());
    std::chrono::steady_clock::time_point hung_at{};
    std::chrono::steady_clock::duration said_after{};
    bool restarted = false;
    const RunResult run = run_sampler(
        {"--mqtt", broker_url(broker), "--tag", "sensor=hall", "--format", "jsonl",
         "--mqtt-keepalive", "5", "--interval", "10", "--heater", "300:10"},
        false, [&](const std::string &, const std::string &err) {
            const auto now = std::chrono::steady_clock::now();
            if (hung_at == std::chrono::steady_clock::time_point{} &&
                count_on(live.messages(), records) >= 10) {
                broker.hang();
                hung_at = now;
            }
            if (said_after == std::chrono::steady_clock::duration{} &&
                err.find("is out of reach") != std::string::npos) {
                said_after = now - hung_at;
                broker.crash();
                restarted = broker.start();
            }
            return err.find("connected to " + broker_url(broker) + " again") != std::string::npos;
        });
    EXPECT_EQ(run.signal, SIGKILL) << run.err;
    ASSERT_TRUE(restarted) << run.err;
    const auto said = stderr_lines_with(run.err, "is out of reach");
    ASSERT_EQ(said.size(), 1u) << run.err;
    const bool seven_or_eight =
        said[0].find("(no answer from the broker for 7 s)") != std::string::npos ||
        said[0].find("(no answer from the broker for 8 s)") != std::string::npos;
    EXPECT_TRUE(seven_or_eight) << said[0];
    EXPECT_LT(said_after, 9500ms) << said[0];
}

TEST(MqttSinkAlone, WithoutABrokerTheOtherOutputsGoOn)
{
    ScratchDir dir;
    const int port = free_port();
    const std::string prom = dir.file("bme68x.prom");
    const RunResult run = run_sampler({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port),
                                       "--format", "csv", "--count", "5", "--prom-file", prom});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(lines_of(run.out).size(), 6u);
    const auto err = stderr_lines_with(run.err, "MQTT");
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0], "bme68x-sample: MQTT: mqtt://127.0.0.1:" + std::to_string(port) +
                          " is out of reach (Connection refused); the records wait in memory (at "
                          "most 10000) and the link is tried again after 1 s, doubling up to 60 "
                          "s.");
    const std::string page = read_file(prom);
    EXPECT_NE(page.find("\nbme68x_mqtt_connected 0\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\nbme68x_mqtt_backlog_records 5\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\nbme68x_mqtt_dropped_records_total 0\n"), std::string::npos) << page;
}

TEST_F(MqttSink, AnnouncesOneGasEntityPerHeaterStepOfAScan)
{
    const RunResult run =
        run_sampler({"--mqtt", broker_url(broker), "--tag", "sensor=hall", "--mode", "sequential",
                     "--profile", "200:100,320:100", "--count", "2", "--format", "jsonl"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    const auto retained = retained_snapshot(broker.port(), "late-reader");
    const auto entities = checked_entities(retained, dir);
    ASSERT_EQ(entities.size(), 9u);
    // The newest record is of step 1; step 0's entity has its own step's
    // value, from a topic of its own, the eight times the plate's
    // resistance at 320 deg C that a 200 deg C plate reads.
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 4u);
    const auto gas_of = [](const std::string &record) {
        const std::size_t at = record.find("\"gas_ohm\":") + 10;
        return record.substr(at, record.find(',', at) - at);
    };
    EXPECT_EQ(entities[3], "sensor/gas_resistance_step0|Gas resistance step 0 (200 \u00b0C)|-|"
                           "\u03a9|measurement|-|enabled|" +
                               gas_of(lines[2]) + "|unavailable");
    EXPECT_EQ(entities[4], "sensor/gas_resistance_step1|Gas resistance step 1 (320 \u00b0C)|-|"
                           "\u03a9|measurement|-|enabled|" +
                               gas_of(lines[3]) + "|unavailable");
    EXPECT_NE(gas_of(lines[2]), gas_of(lines[3]));
}

// Bad options and files: one line and status 2 before anything starts.
TEST(MqttOptions, RefusesBadInputAtStart)
{
    ScratchDir dir;
    const std::string empty = dir.write("empty", "");
    chmod(empty.c_str(), 0600);
    const std::string not_a_cert = dir.write("ca.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    const std::string cert_shaped =
        dir.write("shaped.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const std::string shared = dir.write("shared", "s3cret.pw\n");
    chmod(shared.c_str(), 0644);
    const std::string a_file = dir.write("file", "x");
    // A broker URL on a port nothing listens on: were a refusal missed, the
    // sampler would reach no broker of a developer's.
    const std::string nowhere = "127.0.0.1:" + std::to_string(free_port());
    struct bad_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<bad_case> cases = {
        {{"--mqtt", "http://localhost"}, "bad value for --mqtt: expected mqtt://HOST[:PORT]"},
        {{"--mqtt", "mqtt://localhost:0"}, "expected a port 1 to 65535"},
        {{"--mqtt", "mqtt://localhost:65536"}, "expected a port 1 to 65535"},
        {{"--mqtt", "mqtt://localhost:"}, "expected a port 1 to 65535"},
        {{"--mqtt", "mqtt://localhost/x"}, "bad value for --mqtt"},
        {{"--mqtt", "mqtt://me:secret@localhost"}, "no user or password in the URL"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", "a/+/b"}, "'+' and '#' are wildcards"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", "a/#"}, "'+' and '#' are wildcards"},
        {{"--mqtt", "mqtt://" + nowhere, "--ha-prefix", "ha/#"}, "'+' and '#' are wildcards"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", "a/"}, "none empty at either end"},
        {{"--mqtt", "mqtt://h:1883/foo"}, "bad value for --mqtt: a path after the host"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", "$SYS/hall"},
         "bad value for --mqtt-topic: topics starting with '$' are the broker's own"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", "hall\nx"},
         "bad value for --mqtt-topic: a control character (U+000A) at byte 5"},
        {{"--mqtt", "mqtt://" + nowhere, "--ha-prefix", "ha\xff"},
         "bad value for --ha-prefix: not UTF-8 (byte 3)"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-topic", std::string(70000, 't')},
         "bad value for --mqtt-topic: 70000 bytes, and MQTT takes at most 65535"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me\tyou", "--mqtt-password-file", empty},
         "bad value for --mqtt-user: a control character (U+0009) at byte 3"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me"},
         "--mqtt-user needs --mqtt-password-file FILE"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-keepalive", "4"},
         "bad value for --mqtt-keepalive: expected seconds from 5 to 65535"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-keepalive", "65536"},
         "bad value for --mqtt-keepalive: expected seconds from 5 to 65535"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-ca", not_a_cert}, "applies to mqtts://"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-password-file", empty}, "needs --mqtt-user"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me", "--mqtt-password-file",
          dir.file("missing")},
         "cannot read the MQTT password file " + dir.file("missing") +
             ": No such file or directory"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me", "--mqtt-password-file", empty},
         "the MQTT password file " + empty + " is empty"},
        {{"--mqtt", "mqtts://" + nowhere, "--mqtt-ca", not_a_cert},
         "the MQTT CA file " + not_a_cert + " holds no certificate the TLS library reads ("},
        {{"--mqtt", "mqtts://" + nowhere, "--mqtt-ca", cert_shaped},
         "the MQTT CA file " + cert_shaped + " holds no certificate the TLS library reads ("},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me", "--mqtt-password-file", dir.path()},
         "cannot read the MQTT password file " + dir.path() + ": Is a directory"},
        {{"--mqtt", "mqtt://" + nowhere, "--mqtt-user", "me", "--mqtt-password-file", shared},
         "the MQTT password file " + shared +
             " may be read by every user (mode 0644): make it the owner's alone (chmod 600 " +
             shared + ")"},
        {{"--mqtt", "mqtt://" + nowhere, "--spool", a_file},
         "the spool " + a_file + " is not a directory"},
        {{"--mqtt", "mqtt://" + nowhere, "--spool", a_file + "/spool"},
         "cannot make the spool directory " + a_file + "/spool"},
    };
    for (const bad_case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const RunResult run = run_sampler(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        const auto err = lines_of(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_NE(err[0].find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(err[0].starts_with("bme68x-sample: ")) << run.err;
    }
}

// Credentials: the password from a file, a wrong one refused at run time.
// Each topic the sink uses, the base topic with its last level and the
// discovery prefix with the device's configs, fits in a topic's 65535
// bytes; one that would not ends the start, with status 2 and one line,
// before the first record.
TEST(MqttOptions, TopicsTooLongTogetherAreRefusedAtStart)
{
    const std::string port = std::to_string(free_port());
    const RunResult refused =
        run_sampler({"--mqtt", "mqtt://127.0.0.1:" + port, "--mqtt-topic", std::string(65530, 't'),
                     "--format", "jsonl", "--count", "3"});
    ASSERT_TRUE(refused.exited);
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    const auto said = stderr_lines_with(refused.err, "MQTT");
    ASSERT_EQ(said.size(), 1u) << refused.err;
    EXPECT_TRUE(said[0].starts_with(
        "bme68x-sample: the MQTT topics made of --mqtt-topic and --ha-prefix reach 655"))
        << said[0];
    EXPECT_TRUE(said[0].ends_with(" bytes, and MQTT takes at most 65535: give shorter ones"))
        << said[0];

    // Without discovery the records' topic is the longest, and fits.
    const RunResult taken =
        run_sampler({"--mqtt", "mqtt://127.0.0.1:" + port, "--mqtt-topic", std::string(65520, 't'),
                     "--no-ha-discovery", "--format", "jsonl", "--count", "3"});
    ASSERT_TRUE(taken.exited);
    EXPECT_EQ(taken.exit_status, 0);
    EXPECT_EQ(lines_of(taken.out).size(), 3u);
}

// The options in the MQTT part of --help, as the option table gives them:
// each without --mqtt is refused, named, as one with nothing to act on.
TEST(MqttOptions, EachNeedsTheBroker)
{
    const RunResult help = run_sampler({"--help"});
    ASSERT_EQ(help.exit_status, 0);
    const std::string part = help.out.substr(help.out.find("MQTT and Home Assistant:"));
    std::vector<std::pair<std::string, bool>> options;  // the name, and whether it takes a value
    for (const std::string &line : lines_of(part.substr(0, part.find("\n\n")))) {
        if (!line.starts_with("  --")) {
            continue;
        }
        const std::string form = line.substr(2, line.find("  ", 2) - 2);
        const std::size_t blank = form.find(' ');
        const std::string name = form.substr(0, blank);
        if (name != "--mqtt") {
            options.emplace_back(name, blank != std::string::npos);
        }
    }
    ASSERT_GE(options.size(), 8u) << part;
    for (const auto &[name, takes_value] : options) {
        SCOPED_TRACE(name);
        // "30" is a value each of them takes: a number, a name, a path.
        std::vector<std::string> args = {name, "--count", "1"};
        if (takes_value) {
            args.insert(args.begin() + 1, "30");
        }
        const RunResult run = run_sampler(args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        const auto err = lines_of(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], "bme68x-sample: " + name + " applies to --mqtt URL: give the broker too");
    }
}

class MqttCredentials : public testing::Test {
  protected:
    void SetUp() override
    {
        const std::string passwords = dir.file("passwords");
        ASSERT_EQ(
            run_command("mosquitto_passwd -b -c " + passwords + " hall s3cret.pw 2>&1").exit_status,
            0);
        broker = std::make_unique<test_broker>(dir.path(), broker_config{passwords, "", "", ""});
        ASSERT_TRUE(broker->start());
    }
    ScratchDir dir;
    std::unique_ptr<test_broker> broker;
};

// The password is the first line without its line end, LF or CR LF, from a
// file of the owner's alone or one its group may read too.
TEST_F(MqttCredentials, ReadsThePasswordFromItsFileAndReportsARefusal)
{
    test_subscriber live(broker->port(), "reader", true, "hall", "s3cret.pw");
    struct right_file {
        const char *text;
        mode_t mode;
    };
    std::size_t sent = 0;
    for (const right_file &f :
         {right_file{"s3cret.pw\n", 0600}, right_file{"s3cret.pw\r\nnext\n", 0640},
          right_file{"s3cret.pw", 0400}}) {
        SCOPED_TRACE(f.text);
        const std::string right = dir.write("right", f.text);
        ASSERT_EQ(chmod(right.c_str(), f.mode), 0);
        const RunResult run = run_sampler({"--mqtt", broker_url(*broker), "--tag", "sensor=hall",
                                           "--mqtt-user", "hall", "--mqtt-password-file", right,
                                           "--format", "jsonl", "--count", "3"});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
        sent += 3;
        live.wait_until([&](const auto &m) { return count_on(m, records) >= sent; });
        const auto received = payloads(live.on(records));
        ASSERT_EQ(received.size(), sent);
        EXPECT_EQ(std::vector<std::string>(received.end() - 3, received.end()), lines_of(run.out));
    }

    const std::string wrong = dir.write("wrong", "guess\n");
    ASSERT_EQ(chmod(wrong.c_str(), 0600), 0);
    const RunResult refused =
        run_sampler({"--mqtt", broker_url(*broker), "--tag", "sensor=hall", "--mqtt-user", "hall",
                     "--mqtt-password-file", wrong, "--format", "jsonl", "--count", "3"});
    ASSERT_TRUE(refused.exited);
    EXPECT_EQ(refused.exit_status, 0);
    EXPECT_EQ(lines_of(refused.out).size(), 3u);
    const auto err = stderr_lines_with(refused.err, "MQTT");
    ASSERT_EQ(err.size(), 1u) << refused.err;
    EXPECT_NE(err[0].find(broker_url(*broker) + " refused the connection (Connection Refused: "),
              std::string::npos)
        << err[0];
    EXPECT_EQ(count_on(live.messages(), records), sent);
}

// The owner of /proc/PID/status of the sampler once it has written its
// first record, which the kernel makes root for a process that is not
// dumpable. Run as root, the test starts the sampler as nobody, so that the
// owner tells the two apart. Nobody may not pass through the directories of
// the build (a checkout private to its user): the program is started through
// a descriptor opened before the user changes.
uid_t proc_owner_of_running_sampler(const std::vector<std::string> &args, uid_t &runs_as)
{
    constexpr uid_t nobody = 65534;
    runs_as = getuid() == 0 ? nobody : getuid();
    int out[2];
    if (pipe(out) != 0) {
        return runs_as;
    }
    const int program = open(BME68X_SAMPLE_PATH, O_RDONLY);
    if (program < 0) {
        close(out[0]);
        close(out[1]);
        return runs_as + 1;
    }
    // Through the emulator in a cross build, as every run of the suite.
    std::vector<std::string> words;
    std::istringstream launcher(BME68X_LAUNCHER);
    for (std::string word; launcher >> word;) {
        words.push_back(word);
    }
    words.push_back("/proc/self/fd/" + std::to_string(program));
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // No lock on the sensor, as in every run of the suite: a sampler
        // of the machine's own would otherwise end this one at once.
        setenv("BME68X_LOCK_DIR", "", 1);
        if (getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(program);
    char c = 0;
    pollfd ready{out[0], POLLIN, 0};
    while (c != '\n' && poll(&ready, 1, 10000) > 0 && read(out[0], &c, 1) == 1) {
    }
    struct stat status {};
    const int found = stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return c == '\n' && found == 0 ? status.st_uid : runs_as + 1;
}

// Holding a password, the sampler is not dumpable: no core file and no
// other process of its user reads the password from its memory. Without
// one it stays as it was.
TEST(MqttPassword, IsKeptOutOfCoreDumpsAndOtherProcesses)
{
    // Where nobody reaches the password file whatever the test's own
    // temporary directory is.
    ScratchDir dir("/tmp/");
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string password = dir.write("password", "s3cret.pw\n");
    ASSERT_EQ(chmod(password.c_str(), 0600), 0);
    if (getuid() == 0) {
        ASSERT_EQ(chown(password.c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> args = {
        "--mqtt",     "mqtt://127.0.0.1:" + std::to_string(free_port()),
        "--format",   "jsonl",
        "--interval", "10",
        "--heater",   "300:10"};
    uid_t runs_as = 0;
    EXPECT_EQ(proc_owner_of_running_sampler(args, runs_as), runs_as);
    std::vector<std::string> with_password = args;
    with_password.insert(with_password.end(),
                         {"--mqtt-user", "hall", "--mqtt-password-file", password});
    EXPECT_EQ(proc_owner_of_running_sampler(with_password, runs_as), 0u);
}

// TLS with a CA and a server certificate made here: the certificate and
// the name it carries are verified.
TEST(MqttTls, PublishesOnlyToAServerItCanVerify)
{
    ScratchDir dir;
    const std::string make_certs =
        "cd " + dir.path() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout "
        "ca.key -out ca.pem"
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout "
        "other.key -out other.pem"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out "
        "server.csr"
        " && printf 'subjectAltName=DNS:localhost\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile san.ext -out server.pem";
    ASSERT_EQ(
        run_command("(" + make_certs + ") > " + dir.file("openssl.log") + " 2>&1").exit_status, 0)
        << read_file(dir.file("openssl.log"));
    test_broker broker(dir.path(),
                       {"", dir.file("ca.pem"), dir.file("server.pem"), dir.file("server.key")});
    ASSERT_TRUE(broker.start());
    test_subscriber live(broker.port());
    const std::string tls_port = std::to_string(broker.tls_port());

    const RunResult run =
        run_sampler({"--mqtt", "mqtts://localhost:" + tls_port, "--mqtt-ca", dir.file("ca.pem"),
                     "--tag", "sensor=hall", "--format", "jsonl", "--count", "3"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err.find("MQTT"), std::string::npos) << run.err;
    live.wait_until([](const auto &m) { return count_on(m, records) >= 3; });
    EXPECT_EQ(payloads(live.on(records)), lines_of(run.out));

    // Another CA, or a name the certificate lacks: the TLS library's
    // verify result says why.
    struct unverified {
        const char *name;
        std::string host;
        std::string ca;
        const char *reason;
    };
    for (const unverified &c :
         {unverified{"another CA", "localhost", dir.file("other.pem"),
                     "(TLS: certificate verify failed: "},
          unverified{"a name the certificate lacks", "127.0.0.1", dir.file("ca.pem"),
                     "(TLS: certificate verify failed: IP address mismatch)"}}) {
        SCOPED_TRACE(c.name);
        const RunResult refused =
            run_sampler({"--mqtt", "mqtts://" + c.host + ":" + tls_port, "--mqtt-ca", c.ca, "--tag",
                         "sensor=hall", "--format", "jsonl", "--count", "3"});
        ASSERT_TRUE(refused.exited) << "signal " << refused.signal << "\n" << refused.err;
        EXPECT_EQ(refused.exit_status, 0);
        EXPECT_EQ(lines_of(refused.out).size(), 3u);
        const auto said = stderr_lines_with(refused.err, "is out of reach");
        ASSERT_EQ(said.size(), 1u) << refused.err;
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    }
    EXPECT_EQ(count_on(live.messages(), records), 3u);
}

// The spool: a kill while the broker is down loses nothing, and a full
// spool keeps its bound, dropping the oldest records.
TEST_F(MqttSink, SpoolKeepsRecordsThroughAKillWhileTheBrokerIsDown)
{
    test_subscriber live(broker.port());
    const std::string spool = dir.file("spool");
    const std::vector<std::string> args = {
        "--mqtt", broker_url(broker), "--tag",  "sensor=hall", "--format", "jsonl", "--interval",
        "10",     "--heater",         "300:10", "--spool",     spool};
    std::chrono::steady_clock::time_point stopped_at{};
    const RunResult killed =
        run_sampler(args, false, [&](const std::string &, const std::string &) {
            if (stopped_at == std::chrono::steady_clock::time_point{} &&
                count_on(live.messages(), records) >= 10) {
                broker.stop();
                stopped_at = std::chrono::steady_clock::now();
            }
            return stopped_at != std::chrono::steady_clock::time_point{} &&
                   std::chrono::steady_clock::now() - stopped_at > 1s;
        });
    EXPECT_EQ(killed.signal, SIGKILL);

    std::vector<std::string> again_args = args;
    again_args.insert(again_args.end(), {"--count", "100"});
    bool restarted = false;
    const auto started = std::chrono::steady_clock::now();
    const RunResult again =
        run_sampler(again_args, false, [&](const std::string &, const std::string &) {
            if (!restarted && std::chrono::steady_clock::now() - started > 300ms) {
                restarted = broker.start();
            }
            return false;
        });
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(again.exit_status, 0);

    std::vector<std::string> lines = lines_of(killed.out);
    const std::vector<std::string> second = lines_of(again.out);
    ASSERT_EQ(second.size(), 100u);
    lines.insert(lines.end(), second.begin(), second.end());
    live.wait_until([&](const auto &m) {
        return without_duplicates(records_in(m)).records.size() >= lines.size();
    });
    const first_arrivals arrived = without_duplicates(payloads(live.on(records)));
    EXPECT_TRUE(arrived.records == lines)
        << samples_of(arrived.records) << "arrived, " << arrived.duplicates << " duplicates";
    // Both runs count their samples from 1; with the run, (sensor, run,
    // sample) names each record alone through the replay: as many keys as
    // records, a duplicate the same record again.
    EXPECT_NE(member_of(killed.out, "run"), member_of(again.out, "run"));
    std::set<std::string> keys;
    for (const std::string &record : payloads(live.on(records))) {
        keys.insert(member_of(record, "sensor") + " " + member_of(record, "run") + " " +
                    member_of(record, "sample"));
    }
    EXPECT_EQ(keys.size(), arrived.records.size());
}

std::uintmax_t bytes_in(const std::string &dir)
{
    std::uintmax_t total = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        total += entry.file_size();
    }
    return total;
}

TEST(MqttSpool, FullSpoolDropsTheOldestAndKeepsItsBound)
{
    ScratchDir dir;
    test_broker broker(dir.path());
    const std::string spool = dir.file("spool");
    const std::vector<std::string> args = {
        "--mqtt", broker_url(broker), "--tag", "sensor=hall",    "--format",
        "jsonl",  "--spool",          spool,   "--spool-max-mb", "1"};
    std::vector<std::string> first_args = args;
    first_args.insert(first_args.end(), {"--count", "12000"});
    const RunResult filled = run_sampler(first_args);
    ASSERT_TRUE(filled.exited);
    EXPECT_EQ(filled.exit_status, 0);
    const std::vector<std::string> lines = lines_of(filled.out);
    ASSERT_EQ(lines.size(), 12000u);
    EXPECT_LE(bytes_in(spool), 1024u * 1024u);
    EXPECT_EQ(stderr_lines_with(filled.err, "is full").size(), 1u) << filled.err;

    ASSERT_TRUE(broker.start());
    test_subscriber live(broker.port());
    std::vector<std::string> last_args = args;
    last_args.insert(last_args.end(), {"--count", "1"});
    const RunResult sent = run_sampler(last_args);
    ASSERT_TRUE(sent.exited);
    live.wait_until([&](const auto &m) { return count_on(m, records) >= 4000; }, 10s);
    std::this_thread::sleep_for(500ms);
    const first_arrivals arrived = without_duplicates(payloads(live.on(records)));
    ASSERT_GT(arrived.records.size(), 4000u);
    ASSERT_LT(arrived.records.size(), 12000u);
    // What the spool kept: the newest records of the first run, with no gap,
    // then the second run's.
    const std::size_t kept = arrived.records.size() - 1;
    EXPECT_TRUE(std::equal(arrived.records.begin(), arrived.records.end() - 1,
                           lines.end() - static_cast<std::ptrdiff_t>(kept)));
    EXPECT_EQ(arrived.records.back(), lines_of(sent.out).back());
}

}  // namespace
