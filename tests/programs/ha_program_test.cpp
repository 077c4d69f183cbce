// bme68x-sample as a Home Assistant sees it through a real mosquitto broker:
// every run's discovery configs and states held against Home Assistant's
// rules, by a consumer that runs all along and by one that starts afresh
// (the retained messages alone); entities for every value asked for, the
// heater steps' own topics, nothing left behind across mode changes, a
// failing sensor and one identity per machine and sensor.
#include "ha_capture.hpp"
#include "mqtt_broker.hpp"
#include "program_run.hpp"
#include "scratch.hpp"
#include "sink_name.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// The two ids differ from the first character on, so a search for the first twelve characters of
// either tells which machine's id has leaked into a topic, a payload or the broker's log.
const std::string first_machine = "0123456789abcdef0123456789abcdef";
const std::string second_machine = "fedcba9876543210fedcba9876543210";

// The entities of a verdict as component/object, sorted.
std::vector<std::string> objects_of(const ha_verdict &verdict)
{
    // Duplicates are kept, so an entity announced twice makes the list differ from the expected
    // one instead of vanishing.
    std::vector<std::string> objects;
    for (const std::string &line : verdict.entities) {
        objects.push_back(line.substr(0, line.find('|')));
    }
    std::sort(objects.begin(), objects.end());
    return objects;
}

// The fields of one entity's line.
std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Each turn takes the text between two bars, and the part after the last bar is added below
    // the loop. Empty fields are kept, so positions stay fixed: "a||b" gives "a", "" and "b", and
    // an empty line gives one empty field.
    for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
        fields.push_back(line.substr(at, bar - at));
    }
    fields.push_back(line.substr(at));
    return fields;
}

// Counted from zero: the seven descriptive fields, from component/object to enabled, take places 0
// to 6, and the state comes next. A field added in front of it in the checker's lines has to move
// this number as well.
constexpr std::size_t state_field = 7;

// Maps component/object to the state the checker worked out. Each line needs at least eight
// fields, as the index is not checked, and when an object occurs twice the later line wins.
std::map<std::string, std::string> states_of(const ha_verdict &verdict)
{
    std::map<std::string, std::string> states;
    for (const std::string &line : verdict.entities) {
        const std::vector<std::string> f = fields_of(line);
        states[f[0]] = f[state_field];
    }
    return states;
}

// The whole text has to be used up by strtod: "20.5" passes, while "20.5 C" stops at the space and
// "unknown" at its first letter. Empty text needs its own test, since strtod then leaves end on
// the closing zero, just as after a full number.
bool is_number(const std::string &text)
{
    char *end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

// Takes the list by value, so the caller's own keeps its order.
std::vector<std::string> sorted(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Adds the four entities that a run with discovery announces whatever it measures. The result is
// sorted because it is compared with sorted lists, element by element.
std::vector<std::string> with_diagnostics(std::vector<std::string> objects)
{
    objects.insert(objects.end(), {"binary_sensor/problem", "sensor/mqtt_backlog",
                                   "sensor/mqtt_dropped", "sensor/read_failures"});
    return sorted(objects);
}

// What forced mode with the heater on announces. With the heater off the gas resistance is
// missing, and in a scan one entity per step takes its place.
const std::vector<std::string> driver_objects = {"sensor/temperature", "sensor/pressure",
                                                 "sensor/humidity", "sensor/gas_resistance"};

// Joins two lists without sorting or dropping duplicates. It serves command lines as well as
// entity lists, so the order has to stay: the options in more come after those in objects.
std::vector<std::string> plus(std::vector<std::string> objects,
                              const std::vector<std::string> &more)
{
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

// Steps count from zero: "sensor/gas_ratio" with 3 steps gives sensor/gas_ratio_step0, _step1 and
// _step2.
std::vector<std::string> per_step(const std::string &object, std::size_t steps)
{
    std::vector<std::string> objects;
    for (std::size_t step = 0; step < steps; ++step) {
        objects.push_back(object + "_step" + std::to_string(step));
    }
    return objects;
}

// The configs retained under the discovery prefix, as topics.
std::set<std::string> config_topics(const std::vector<received_message> &retained)
{
    std::set<std::string> topics;
    for (const received_message &m : retained) {
        if (m.topic.starts_with("homeassistant/") && m.topic.ends_with("/config")) {
            topics.insert(m.topic);
        }
    }
    return topics;
}

// Callers end the prefix with a slash where they want only what lies below a topic:
// "bme68x/hall/state/step/" leaves out bme68x/hall/state itself.
std::vector<std::string> topics_under(const std::vector<received_message> &retained,
                                      const std::string &prefix)
{
    std::vector<std::string> topics;
    for (const received_message &m : retained) {
        if (m.topic.starts_with(prefix)) {
            topics.push_back(m.topic);
        }
    }
    return sorted(topics);
}

// Retained messages another program left, on the broker before a run: each
// is back through the planter's own subscription once the broker has it.
void plant_retained(int port, const std::vector<std::pair<std::string, std::string>> &messages)
{
    test_subscriber planter(port, "planter", false);
    for (const auto &[topic, payload] : messages) {
        planter.publish(topic, payload, true);
    }
    // Only the number of messages is compared, which is enough because the tests plant before the
    // first run, while the broker holds nothing else.
    planter.wait_until([&](const auto &m) { return m.size() >= messages.size(); });
}

// Counts over everything the subscriber has received so far, earlier runs included, so a caller
// has to compare it with a count taken before its own run.
std::size_t offline_count(const std::vector<received_message> &messages)
{
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [](const received_message &m) {
            return m.topic.ends_with("/availability") && m.payload == "offline";
        }));
}

// One run against `broker` to its end, on virtual time unless `real_time`,
// with the machine id of the file `machine`.
RunResult run_with(const test_broker &broker, const std::string &machine,
                   const std::vector<std::string> &args, const Env &env = {},
                   bool real_time = false)
{
    RunOptions opts;
    opts.args = {"--mqtt", broker.url()};
    opts.args.insert(opts.args.end(), args.begin(), args.end());
    // On virtual time the intervals between readings need not be waited out. Real time is for runs
    // that have to overlap with others.
    if (!real_time) {
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    }
    opts.env.emplace_back("BME68X_MACHINE_ID_FILE", machine);
    // The caller's variables are appended after those set here, and so are the caller's arguments
    // after --mqtt.
    opts.env.insert(opts.env.end(), env.begin(), env.end());
    opts.time_limit = 60s;
    opts.ignore_sigpipe = true;
    return run_program(BME68X_SAMPLE_PATH, opts);
}

// A run whose messages a consumer running all along takes: returns once
// the run's "offline" has come, the last thing it sends.
RunResult run_watched(const test_broker &broker, const std::string &machine,
                      test_subscriber &live, const std::vector<std::string> &args,
                      const Env &env = {})
{
    // Taken before the program starts, because the subscriber still holds the "offline" of earlier
    // runs. With 2 of them counted here, the wait below ends at the third; without this number it
    // would end at once and the test would look at messages that are still incomplete.
    const std::size_t before = offline_count(live.messages());
    RunResult result = run_with(broker, machine, args, env);
    // EXPECT rather than ASSERT, as the function returns a value and a fatal assertion needs a
    // void one. The caller still gets the result and can check how the program ended.
    EXPECT_TRUE(live.wait_until([&](const auto &m) { return offline_count(m) > before; }))
        << result.err;
    return result;
}

// googletest builds a new fixture object for each test, so each one starts with a directory and a
// broker of its own and no retained message passes from one test to the next. Within a test all
// runs share that broker, which is what the tests of successive runs rely on.
class HomeAssistant : public testing::Test {
  protected:
    void SetUp() override
    {
        machine_file = dir.write("machine-id", first_machine + "\n");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // broker.
        ASSERT_TRUE(broker.start());
    }

    RunResult run(const std::vector<std::string> &args, const Env &env = {},
                  bool real_time = false)
    {
        return run_with(broker, machine_file, args, env, real_time);
    }

    RunResult run_watched(test_subscriber &live, const std::vector<std::string> &args,
                          const Env &env = {})
    {
        // The leading :: is needed: inside the class the plain name finds the member functions and
        // hides the free function of the same name.
        return ::run_watched(broker, machine_file, live, args, env);
    }

    // Judges only what the broker has retained at this moment, as a consumer that connects after
    // the run would see it. Call it after the run has ended.
    ha_verdict restart_verdict(const std::string &name)
    {
        return ha_check(retained_snapshot(broker.port(), "restart-" + name), dir, name);
    }

    // The order of these members matters: broker is built from dir.path(), so dir has to come
    // first, and since destruction goes backwards the broker is gone before its directory is.
    ScratchDir dir;
    test_broker broker{dir.path()};
    std::string machine_file;
};

// The command a user with every reading option gives: an entity for each
// value, the raw ones disabled, the problem sensor and the counters, with
// no fault for a consumer running along nor for one that starts afresh.
TEST_F(HomeAssistant, EveryReadingOptionIsAnEntity)
{
    // Connected before the program starts, so it gets each message as it is sent and not just the
    // retained ones.
    test_subscriber live(broker.port(), "ha-live", false);
    const RunResult result =
        run_watched(live, {"--tag", "sensor=hall", "--derived", "--altitude", "120",
                           "--temp-offset", "2", "--gas-baseline", dir.file("hall.baseline"),
                           "--count", "5"});
    // The exit status means something only for a program that ended by itself, so this is asserted
    // first.
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0) << result.err;

    const ha_verdict running = ha_check(live.messages(), dir, "live");
    EXPECT_EQ(running.status, 0) << running.text;
    const ha_verdict restarted = restart_verdict("restart");
    EXPECT_EQ(restarted.status, 0) << restarted.text;

    // component/object|name|device_class|unit|state_class|category|enabled
    const std::vector<std::string> expected = {
        "sensor/temperature|Temperature|temperature|\u00b0C|measurement|-|enabled",
        "sensor/pressure|Pressure|pressure|Pa|measurement|-|enabled",
        "sensor/humidity|Humidity|humidity|%|measurement|-|enabled",
        "sensor/gas_resistance|Gas resistance|-|\u03a9|measurement|-|enabled",
        "sensor/temperature_raw|Sensor temperature|temperature|\u00b0C|measurement|diagnostic|"
        "disabled",
        "sensor/humidity_raw|Sensor humidity|humidity|%|measurement|diagnostic|disabled",
        "sensor/dew_point|Dew point|temperature|\u00b0C|measurement|-|enabled",
        "sensor/frost_point|Frost point|temperature|\u00b0C|measurement|-|enabled",
        "sensor/absolute_humidity|Absolute humidity|absolute_humidity|g/m\u00b3|measurement|-|"
        "enabled",
        "sensor/sea_level_pressure|Sea-level pressure|atmospheric_pressure|Pa|measurement|-|"
        "enabled",
        "sensor/gas_ratio|Gas ratio|-|-|measurement|-|enabled",
        "sensor/gas_baseline|Gas baseline|-|\u03a9|measurement|diagnostic|disabled",
        "sensor/gas_slope|Gas humidity slope|-|-|measurement|diagnostic|disabled",
        "sensor/gas_state|Gas state|enum|-|-|-|enabled",
        "binary_sensor/problem|Read problem|problem|-|-|diagnostic|enabled",
        "sensor/read_failures|Read failures|-|-|total_increasing|diagnostic|enabled",
        "sensor/mqtt_backlog|MQTT backlog|-|records|measurement|diagnostic|enabled",
        "sensor/mqtt_dropped|MQTT dropped records|-|records|total_increasing|diagnostic|enabled",
    };
    // The table above ends at the enabled field, so the last two fields of each line are cut off:
    // the inner rfind finds the last bar and the outer one the bar before it. "a|b|c|d" becomes
    // "a|b". The states cut off here are checked on their own below.
    std::vector<std::string> described;
    for (const std::string &line : restarted.entities) {
        described.push_back(line.substr(0, line.rfind('|', line.rfind('|') - 1)));
    }
    EXPECT_EQ(sorted(described), sorted(expected));

    // A fresh consumer has a state for each at once; the gas ratio waits for
    // a baseline and the frost point for air below 0 deg C, unknown
    // meanwhile (a null member), which Home Assistant takes.
    const std::map<std::string, std::string> states = states_of(restarted);
    // The comparison above has already shown which entities exist, so the loop needs to judge only
    // their values. An object with no branch of its own has to show a number.
    for (const auto &[object, state] : states) {
        SCOPED_TRACE(object);
        if (object == "sensor/gas_state") {
            EXPECT_EQ(state, "warming_up");
        } else if (object == "binary_sensor/problem") {
            EXPECT_EQ(state, "off");
        } else if (object == "sensor/gas_ratio" || object == "sensor/gas_baseline" ||
                   object == "sensor/gas_slope") {
            EXPECT_TRUE(state == "unknown" || is_number(state)) << state;
        } else if (object == "sensor/frost_point") {
            EXPECT_EQ(state, "unknown");
        } else {
            EXPECT_TRUE(is_number(state)) << state;
        }
    }
    // The offset of 2 is taken off the sensor's own temperature, 22.500095 - 2 = 20.500095, and
    // the raw entity keeps the value from before. at() throws for a missing object, which
    // googletest reports as a failure.
    EXPECT_EQ(states.at("sensor/temperature"), "20.500095");
    EXPECT_EQ(states.at("sensor/temperature_raw"), "22.500095");
    EXPECT_EQ(states.at("sensor/read_failures"), "0");
    EXPECT_EQ(states.at("sensor/mqtt_backlog"), "0");
}

// Every mode and reading option: what is asked for is announced, and
// nothing else; no fault for either consumer.
TEST(HomeAssistantRuns, EveryModeAndOptionPassesTheChecker)
{
    // Shared by all cases for the machine id, the baselines and the checker's work, while each
    // case gets a second directory for its broker.
    ScratchDir dir;
    const std::string machine = dir.write("machine-id", first_machine + "\n");
    const std::string baseline = dir.file("air.baseline");
    // Three steps, so the cases that use it expect the entities _step0 to _step2.
    const std::vector<std::string> sequential = {"--mode", "sequential", "--profile",
                                                 "200:40,320:40,350:40"};
    // The readings that do not depend on the heater: all there is with the heater off, and the
    // common part of the scans.
    const std::vector<std::string> climate = {"sensor/temperature", "sensor/pressure",
                                              "sensor/humidity"};
    // objects leaves out the four diagnostic entities, which the comparison at the end adds to
    // each case.
    struct run_case {
        const char *name;
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> objects;
    };
    // The scan with a baseline uses a file of its own, with ".scan" at the end, so it does not
    // meet what the forced case stored. It is also the largest case: three climate values, three
    // derived ones and five gas values for each of three steps make 21 entities, 25 with the
    // diagnostics.
    const std::vector<run_case> cases = {
        {"forced", {}, {}, driver_objects},
        {"heater off", {"--heater", "off"}, {}, climate},
        {"derived",
         {"--derived"},
         {},
         plus(driver_objects, {"sensor/dew_point", "sensor/frost_point", "sensor/absolute_humidity"})},
        {"altitude", {"--altitude", "120"}, {}, plus(driver_objects, {"sensor/sea_level_pressure"})},
        {"temp offset",
         {"--temp-offset", "2"},
         {},
         plus(driver_objects, {"sensor/temperature_raw", "sensor/humidity_raw"})},
        {"gas baseline",
         {"--gas-baseline", baseline},
         {},
         plus(driver_objects, {"sensor/gas_ratio", "sensor/gas_baseline", "sensor/gas_slope",
                               "sensor/gas_state"})},
        {"sequential", sequential, {}, plus(climate, per_step("sensor/gas_resistance", 3))},
        {"parallel",
         {"--mode", "parallel", "--profile", "320:5,200:5", "--shared-ms", "40"},
         {{"BME68X_SIM_VARIANT", "1"}},
         plus(climate, per_step("sensor/gas_resistance", 2))},
        {"sequential with a baseline",
         plus(sequential, {"--gas-baseline", baseline + ".scan", "--derived"}),
         {},
         plus(plus(plus(plus(climate, {"sensor/dew_point", "sensor/frost_point", "sensor/absolute_humidity"}),
                        per_step("sensor/gas_resistance", 3)),
                   per_step("sensor/gas_ratio", 3)),
              plus(plus(per_step("sensor/gas_baseline", 3), per_step("sensor/gas_slope", 3)),
                   per_step("sensor/gas_state", 3)))},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir broker_dir;
        // A new broker per case, so a config retained from an earlier case can neither pass for
        // one this run failed to announce nor show up as one too many.
        test_broker broker(broker_dir.path());
        ASSERT_TRUE(broker.start());
        test_subscriber live(broker.port(), "ha-live", false);
        const RunResult result = run_watched(
            broker, machine, live, plus({"--tag", "sensor=hall", "--count", "3"}, c.args), c.env);
        ASSERT_TRUE(result.exited);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const ha_verdict running = ha_check(live.messages(), dir, "live");
        EXPECT_EQ(running.status, 0) << running.text;
        const ha_verdict restarted =
            ha_check(retained_snapshot(broker.port(), "restart"), dir, "restart");
        EXPECT_EQ(restarted.status, 0) << restarted.text;
        // The lists have to be equal, so a missing entity fails the case and so does one nobody
        // asked for, such as a gas resistance with the heater off.
        EXPECT_EQ(objects_of(restarted), with_diagnostics(c.objects)) << restarted.text;
    }
}

// A ten-step scan: each step's value on its own retained topic, so a
// consumer that starts afresh shows a number for every step at once.
TEST_F(HomeAssistant, EveryStepOfAScanShowsItsValueRightAfterARestart)
{
    test_subscriber live(broker.port(), "ha-live", false);
    // The ten steps of the profile become _step0 to _step9. Their target values all differ, which
    // lets the test tell the values of the steps apart.
    const RunResult result = run_watched(
        live, {"--tag", "sensor=hall", "--mode", "sequential", "--profile",
               "100:100,133:100,166:100,200:100,233:100,266:100,300:100,333:100,366:100,400:100",
               "--interval", "5000", "--count", "2"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const ha_verdict running = ha_check(live.messages(), dir, "live");
    EXPECT_EQ(running.status, 0) << running.text;

    const std::vector<received_message> retained = retained_snapshot(broker.port(), "restart");
    const ha_verdict restarted = ha_check(retained, dir, "restart");
    EXPECT_EQ(restarted.status, 0) << restarted.text;
    EXPECT_TRUE(restarted.faults.empty()) << restarted.text;
    const std::map<std::string, std::string> states = states_of(restarted);
    // A set keeps equal values once, so it reaches ten members only if no two steps show the same
    // value.
    std::set<std::string> step_values;
    for (const std::string &object : per_step("sensor/gas_resistance", 10)) {
        SCOPED_TRACE(object);
        // Asserted before at() is used, which would throw for a missing step and hide the
        // checker's text.
        ASSERT_EQ(states.count(object), 1U) << restarted.text;
        EXPECT_TRUE(is_number(states.at(object))) << states.at(object);
        step_values.insert(states.at(object));
    }
    // Each step its own value, not one record's for all.
    EXPECT_EQ(step_values.size(), 10U);
    EXPECT_EQ(topics_under(retained, "bme68x/hall/state/step/").size(), 10U);
}

// Whatever a run announces replaces what an earlier one left: a scan, then
// forced mode, then the heater off, then no discovery, with an earlier
// version's config of the same sensor and another sensor's config retained
// beside them.
TEST_F(HomeAssistant, EachRunLeavesOnlyItsOwnConfigsRetained)
{
    // A config under the node bme68x_hall for the same state topic the runs below publish to. It
    // has to be gone after the first run, while the one for the attic has to outlive them all.
    const std::string legacy = "homeassistant/sensor/bme68x_hall/temperature/config";
    const std::string other = "homeassistant/sensor/bme68x_attic/temperature/config";
    // Both planted configs come from the same template, so nothing but the node and the sensor's
    // name sets them apart.
    const auto config_of = [](const std::string &node, const std::string &name) {
        return "{\"name\":\"Temperature\",\"unique_id\":\"" + node +
               "_temperature\",\"state_topic\":\"bme68x/" + name +
               "/state\",\"value_template\":\"{{ value_json.temperature_c }}\","
               "\"device_class\":\"temperature\",\"unit_of_measurement\":\"\u00b0C\","
               "\"expire_after\":60,\"device\":{\"identifiers\":[\"" +
               node + "\"],\"name\":\"" + name + "\"},\"origin\":{\"name\":\"earlier\"}}";
    };
    plant_retained(broker.port(),
                   {{legacy, config_of("bme68x_hall", "hall")}, {other, config_of("bme68x_attic", "attic")}});
    test_subscriber live(broker.port(), "ha-live", false);
    // Takes a new snapshot at each call, checks that the attic's config is still there and then
    // drops it, so the set that is left should hold this sensor's configs alone.
    const auto own_configs = [&](const std::string &name) {
        std::set<std::string> topics = config_topics(retained_snapshot(broker.port(), name));
        EXPECT_EQ(topics.count(other), 1U) << "another sensor's config stays";
        topics.erase(other);
        return topics;
    };
    // Walks back over the last four slashes of a config topic and leaves out the node. In
    // homeassistant/sensor/N/temperature/config the first piece is "sensor/" with its slash and
    // the second "temperature", which gives "sensor/temperature" as in the expected lists.
    const auto objects = [](const std::set<std::string> &topics) {
        std::vector<std::string> found;
        for (const std::string &topic : topics) {
            const std::size_t end = topic.rfind('/');
            const std::size_t object = topic.rfind('/', end - 1);
            const std::size_t node = topic.rfind('/', object - 1);
            const std::size_t component = topic.rfind('/', node - 1);
            found.push_back(topic.substr(component + 1, node - component) +
                            topic.substr(object + 1, end - object - 1));
        }
        return sorted(found);
    };

    struct step_case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> objects;  // empty: no config at all
        // How many retained topics may be left below state/step/ after the run: one per step of a
        // scan and none in forced mode.
        std::size_t step_topics;
    };
    // The order is part of the test, as each run has to clear away something the one before it
    // left: the third step, then the other steps, the derived values, the gas resistance, and at
    // last every config of this sensor, the diagnostic ones included.
    const std::vector<step_case> steps = {
        {"scan",
         {"--mode", "sequential", "--profile", "200:40,320:40,350:40"},
         with_diagnostics(plus({"sensor/temperature", "sensor/pressure", "sensor/humidity"},
                               per_step("sensor/gas_resistance", 3))),
         3},
        {"shorter scan",
         {"--mode", "sequential", "--profile", "200:40,320:40"},
         with_diagnostics(plus({"sensor/temperature", "sensor/pressure", "sensor/humidity"},
                               per_step("sensor/gas_resistance", 2))),
         2},
        {"forced", {"--derived"}, with_diagnostics(plus(driver_objects, {"sensor/dew_point", "sensor/frost_point",
                                                                         "sensor/absolute_humidity"})),
         0},
        {"forced, fewer values", {}, with_diagnostics(driver_objects), 0},
        {"heater off",
         {"--heater", "off"},
         with_diagnostics({"sensor/temperature", "sensor/pressure", "sensor/humidity"}),
         0},
        {"no discovery", {"--no-ha-discovery"}, {}, 0},
    };
    for (const step_case &c : steps) {
        SCOPED_TRACE(c.name);
        const RunResult result =
            run_watched(live, plus({"--tag", "sensor=hall", "--count", "2"}, c.args));
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        const std::set<std::string> own = own_configs(c.name);
        EXPECT_EQ(own.count(legacy), 0U) << "the earlier version's config is cleared";
        EXPECT_EQ(objects(own), c.objects);
        // The snapshot is taken anew because the step topics are state and not configs, so own
        // does not show them. A step topic left over from a longer scan would raise the count
        // above the expected one.
        const std::vector<received_message> retained = retained_snapshot(broker.port(), "steps");
        EXPECT_EQ(topics_under(retained, "bme68x/hall/state/step/").size(), c.step_topics);
        const ha_verdict restarted = ha_check(retained, dir, "restart");
        EXPECT_EQ(restarted.status, 0) << restarted.text;
    }
    // A consumer that ran all along saw no fault through all of it.
    const ha_verdict running = ha_check(live.messages(), dir, "live");
    // The subscriber was connected through all six runs, so the checker judges the whole sequence
    // here, the removals between the runs included, and not just the final state.
    EXPECT_EQ(running.status, 0) << running.text;
}

// --ha-forget removes the sensor's configs and retained state, those
// another machine announced for its topics too, and nothing of any other
// sensor; a broker it cannot reach is an error.
TEST_F(HomeAssistant, ForgetRemovesTheDeviceAndItsRetainedState)
{
    const std::string other = "homeassistant/sensor/bme68x_attic/temperature/config";
    // "hallway" begins with "hall", so this config would be lost if names were compared by their
    // beginning only.
    const std::string alike = "homeassistant/sensor/bme68x_hallway/temperature/config";
    // The third config has a node that does not mention the hall; only the state topic in its
    // payload ties it to this sensor. The last message is another sensor's state, which has to
    // stay like its config.
    plant_retained(broker.port(),
                   {{other, "{\"state_topic\":\"bme68x/attic/state\"}"},
                    {alike, "{\"state_topic\":\"bme68x/hallway/state\"}"},
                    {"homeassistant/sensor/bme68x_0123456789abcdef/temperature/config",
                     "{\"name\":\"Temperature\",\"state_topic\":\"bme68x/hall/state\"}"},
                    {"bme68x/attic/state", "{}"}});
    const RunResult scan =
        run({"--tag", "sensor=hall", "--mode", "sequential", "--profile", "200:40,320:40",
             "--gas-baseline", dir.file("hall.baseline"), "--count", "2"});
    ASSERT_TRUE(scan.exited);
    ASSERT_EQ(scan.exit_status, 0) << scan.err;
    const std::vector<received_message> before = retained_snapshot(broker.port(), "before");
    // The planted config that points at bme68x/hall/state is not subtracted: if it is still
    // retained after the scan, it counts among those to be removed.
    const std::size_t configs = config_topics(before).size() - 2;  // attic's and hallway's
    // Makes sure the scan really announced its entities, as a forget with next to nothing to
    // remove would prove little.
    ASSERT_GT(configs, 10U);

    const RunResult forget = run({"--tag", "sensor=hall", "--ha-forget"});
    ASSERT_TRUE(forget.exited);
    EXPECT_EQ(forget.exit_status, 0) << forget.err;
    // The two numbers are kept apart: configs below homeassistant/, taken from the snapshot
    // before, and the other retained messages of bme68x/hall, among them one for each of the two
    // scan steps.
    EXPECT_EQ(forget.out, "Removed " + std::to_string(configs) +
                              " discovery configs and 5 retained messages of bme68x/hall from " +
                              broker.url() + ".\n");
    const std::vector<received_message> after = retained_snapshot(broker.port(), "after");
    std::vector<std::string> left;
    for (const received_message &m : after) {
        left.push_back(m.topic);
    }
    // Only the topics found are sorted, so the expected ones have to be written in sorted order:
    // bme68x/ before homeassistant/, and attic before hallway.
    EXPECT_EQ(sorted(left), (std::vector<std::string>{"bme68x/attic/state", other, alike}));

    ScratchDir elsewhere;
    // Never started, so its address is valid but nothing listens there and the connection is
    // refused.
    test_broker gone(elsewhere.path());
    const RunResult unreachable = run_with(gone, machine_file, {"--tag", "sensor=hall", "--ha-forget"});
    ASSERT_TRUE(unreachable.exited);
    EXPECT_EQ(unreachable.exit_status, 1);
    EXPECT_EQ(unreachable.out, "");
    const std::vector<std::string> err = lines_of(unreachable.err);
    // Exactly one line is expected, and asserting it first keeps the index below within range.
    ASSERT_EQ(err.size(), 1U) << unreachable.err;
    EXPECT_EQ(err[0], "bme68x-sample: MQTT: " + gone.url() +
                          " is out of reach (Connection refused): nothing of bme68x/hall was "
                          "removed; try again once it can be reached.");
}

// Payloads in the order they arrived, from all runs the subscriber has seen. A later run's
// messages follow the earlier ones, which the test below relies on when it looks at the last one.
std::vector<std::string> diagnostics_in(const std::vector<received_message> &messages)
{
    std::vector<std::string> said;
    for (const received_message &m : messages) {
        if (m.topic == "bme68x/hall/diagnostics") {
            said.push_back(m.payload);
        }
    }
    return said;
}

// A sensor that stops reading: the problem sensor turns on at the third
// failed cycle in a row and off at the next reading, and no state message
// keeps the values alive meanwhile, so they expire.
TEST_F(HomeAssistant, AFailingSensorLooksFailedAndRecovers)
{
    test_subscriber live(broker.port(), "ha-live", false);
    const RunResult spell = run_watched(live, {"--tag", "sensor=hall", "--count", "4"},
                                        {{"BME68X_SIM_FAULT", "no-data-spell"}});
    ASSERT_TRUE(spell.exited);
    EXPECT_EQ(spell.exit_status, 0) << spell.err;
    const std::vector<std::string> said = diagnostics_in(live.messages());
    // Finds the first message that reports the problem. Its counters show when that was: had the
    // sensor turned on at the first failure, they would read 1 and not 3.
    const auto first_on = std::find_if(said.begin(), said.end(), [](const std::string &p) {
        return p.find("\"problem\":\"ON\"") != std::string::npos;
    });
    ASSERT_NE(first_on, said.end()) << testing::PrintToString(said);
    EXPECT_TRUE(first_on->starts_with(
        "{\"problem\":\"ON\",\"failed_cycles_in_row\":3,\"read_failures_total\":3,"))
        << *first_on;
    // The search starts at the ON message, so an OFF sent before the failures began is not taken
    // for the recovery. Its total of 6 shows that three more cycles failed after the problem was
    // reported, while the count in a row is back at 0.
    const auto off_again = std::find_if(first_on, said.end(), [](const std::string &p) {
        return p.find("\"problem\":\"OFF\"") != std::string::npos;
    });
    ASSERT_NE(off_again, said.end()) << testing::PrintToString(said);
    EXPECT_TRUE(off_again->starts_with(
        "{\"problem\":\"OFF\",\"failed_cycles_in_row\":0,\"read_failures_total\":6,"))
        << *off_again;
    const ha_verdict running = ha_check(live.messages(), dir, "live");
    EXPECT_EQ(running.status, 0) << running.text;
    EXPECT_EQ(states_of(running).at("binary_sensor/problem"), "off");
    EXPECT_EQ(states_of(running).at("sensor/read_failures"), "6");

    // A sensor that gives nothing: no state message at all while the
    // problem sensor is on; each value expires after expire_after.
    const std::size_t states_before = count_on(live.messages(), "bme68x/hall/state");
    const std::size_t diagnostics_before = said.size();
    const RunResult dead = run_watched(live, {"--tag", "sensor=hall", "--max-failures", "5"},
                                       {{"BME68X_SIM_FAULT", "no-data"}});
    ASSERT_TRUE(dead.exited);
    EXPECT_EQ(dead.exit_status, 1) << dead.err;
    EXPECT_EQ(count_on(live.messages(), "bme68x/hall/state"), states_before);
    const std::vector<std::string> dead_said = diagnostics_in(live.messages());
    // Without a new message, back() would still be the last one of the earlier run, and the check
    // below would judge the wrong run.
    ASSERT_GT(dead_said.size(), diagnostics_before);
    // The counters start again with each run: the total is 5, not 6 + 5 = 11, and the run ends at
    // the limit given by --max-failures.
    EXPECT_TRUE(dead_said.back().starts_with(
        "{\"problem\":\"ON\",\"failed_cycles_in_row\":5,\"read_failures_total\":5,"))
        << dead_said.back();
    const ha_verdict restarted = restart_verdict("dead");
    EXPECT_EQ(restarted.status, 0) << restarted.text;
    EXPECT_EQ(states_of(restarted).at("binary_sensor/problem"), "on");
    for (const received_message &m : retained_snapshot(broker.port(), "expiry")) {
        if (m.topic.ends_with("/config")) {
            // The commas on both sides pin the whole number, so 600 would not pass for 60.
            EXPECT_NE(m.payload.find(",\"expire_after\":60,"), std::string::npos) << m.payload;
        }
    }
}

// Samplers on one host with the same name: a client id and a node of their
// own per machine and per sensor, none showing the machine's id, and none
// taking another's connection.
TEST_F(HomeAssistant, EachMachineAndSensorHasItsOwnClientAndNode)
{
    const std::string second_file = dir.write("second-machine-id", second_machine + "\n");
    struct sampler {
        const char *name;
        std::string machine;
        std::vector<std::string> args;
    };
    // The topics a/b and a_b become equal once the slash is replaced by an underscore, so names
    // made that way would collide. The first two samplers differ in nothing but the machine id.
    const std::vector<sampler> samplers = {
        {"first machine", machine_file, {}},
        {"second machine", second_file, {}},
        {"topic a/b", machine_file, {"--mqtt-topic", "a/b"}},
        {"topic a_b", machine_file, {"--mqtt-topic", "a_b"}},
        {"client id given", machine_file, {"--mqtt-topic", "given", "--mqtt-client-id", "pi-hall-1"}},
    };
    // Destroyed before samplers, and a future from std::async waits for its task when destroyed.
    // So even if an assertion ends the test early, no task is left using a sampler that is gone.
    std::vector<std::future<RunResult>> runs;
    for (const sampler &s : samplers) {
        // launch::async starts each run at once on a thread of its own. Without it the runs might
        // wait for get() and go one after the other, and two clients with the same id would never
        // meet.
        runs.push_back(std::async(std::launch::async, [&] {
            return run_with(broker, s.machine,
                            plus(s.args, {"--interval", "50", "--count", "30", "--heater", "300:20"}),
                            {}, true);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(samplers[i].name);
        const RunResult result = runs[i].get();
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_status, 0);
        // A client id taken by another would have the broker close the link.
        EXPECT_EQ(result.err.find("MQTT"), std::string::npos) << result.err;
    }
    const std::string log = read_file(broker.log_path());
    std::set<std::string> clients;
    for (const std::string &line : lines_of(log)) {
        const std::size_t from = line.find("New client connected from ");
        const std::size_t as = line.find(" as ", from);
        // Takes the id from a line such as "New client connected from ... as pi-hall-1 (...": " as
        // " is four characters long, so the id begins at as + 4 and runs up to the next space. The
        // set counts a client that connects again only once.
        if (from != std::string::npos && as != std::string::npos) {
            clients.insert(line.substr(as + 4, line.find(' ', as + 4) - as - 4));
        }
    }
    std::set<std::string> samplers_clients;
    for (const std::string &client : clients) {
        // Passes over clients that are not samplers, such as the test's own subscribers.
        if (client.starts_with("bme68x-") || client == "pi-hall-1") {
            samplers_clients.insert(client);
            EXPECT_TRUE(client == "pi-hall-1" ||
                        is_sink_name(client, "bme68x-"))
                << client;
        }
    }
    // Two samplers with a common id would be one entry in the set, which would then hold four and
    // not five.
    EXPECT_EQ(samplers_clients.size(), samplers.size()) << log;
    EXPECT_EQ(samplers_clients.count("pi-hall-1"), 1U);

    // Five nodes, five devices; the checker holds them apart.
    const std::vector<received_message> retained = retained_snapshot(broker.port(), "restart");
    std::set<std::string> nodes;
    for (const std::string &topic : config_topics(retained)) {
        // Takes the node out of the config topic: from homeassistant/sensor/N/temperature/config
        // it keeps "N", the piece between the third slash from the end and the second.
        const std::size_t object = topic.rfind('/', topic.rfind('/') - 1);
        const std::size_t node = topic.rfind('/', object - 1);
        nodes.insert(topic.substr(node + 1, object - node - 1));
    }
    EXPECT_EQ(nodes.size(), samplers.size());
    const ha_verdict restarted = ha_check(retained, dir, "restart");
    EXPECT_EQ(restarted.status, 0) << restarted.text;
    for (const received_message &m : retained) {
        // Twelve characters are enough to find the id in full or cut short to that length, and
        // both ids are looked for in each message, whichever machine sent it.
        for (const std::string &machine : {first_machine, second_machine}) {
            EXPECT_EQ(m.topic.find(machine.substr(0, 12)), std::string::npos) << m.topic;
            EXPECT_EQ(m.payload.find(machine.substr(0, 12)), std::string::npos) << m.payload;
        }
    }
    // The broker's log holds the client ids, which the retained messages do not show, so it is
    // searched as well.
    EXPECT_EQ(log.find(first_machine.substr(0, 12)), std::string::npos);
    EXPECT_EQ(log.find(second_machine.substr(0, 12)), std::string::npos);
}

}  // namespace
