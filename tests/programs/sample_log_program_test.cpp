// The real bme68x-sample as a data logger on the simulated board: each data
// format read back by a parser of that format, the clean data stream with
// the console on stderr, --count, --heater, --interval, --max-failures, the
// Prometheus file, the stop signals, and the command line of both programs.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"
#include "stalled_reader.hpp"
#include "startup_lines.hpp"
#include "text_grammar.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#ifndef BME68X_VERSION
#error "BME68X_VERSION is the project's version"
#endif

namespace {

const std::string startup_on_stderr = on_stderr(wiringpi_startup + "set conf OK\r\n");
const std::string csv_header =
    "time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable\n";
const std::string console_header =
    "Sample, Temperature(deg C), Pressure(Pa), Humidity(%), Gas resistance(ohm), Status\n";

// The first family of the sampler's Prometheus page on the simulated board:
// which program, board and sensor variant wrote it.
std::string info_page_head(const std::string &sensor, const std::string &variant)
{
    return "# HELP bme68x_info Always 1: the labels name the program's version, the board and "
           "the sensor's variant.\n"
           "# TYPE bme68x_info gauge\n"
           "bme68x_info{sensor=\"" +
           sensor + "\",version=\"" + BME68X_VERSION + "\",board=\"sim\",variant=\"" + variant +
           "\"} 1\n";
}

RunResult run_sampler(Args args, Env env, bool virtual_clock = true)
{
    return run_sampler_on(sim_board, args, std::move(env), within(std::chrono::seconds(60)),
                          virtual_clock ? Clock::virtual_time : Clock::real);
}

std::int64_t clock_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One record as read back, whatever the format.
struct Record {
    std::int64_t time_ms;
    std::uint64_t sample;
    double temperature, pressure, humidity;
    std::optional<double> gas;
    bool gas_valid, heat_stable;
};

// Python's csv and json modules read the stream back and print one line per
// record: time in ms since the epoch, sample, values, gas or "-", the bits.
// A JSON record names its run after the sample, in 16 hex digits.
const char *const python_reader = R"(import csv, datetime, json, re, sys
fmt, path = sys.argv[1], sys.argv[2]
sensor = sys.argv[3] if len(sys.argv) > 3 else None
names = ["time", "sample", "temperature_c", "pressure_pa", "humidity_pct", "gas_ohm",
         "gas_valid", "heat_stable"] + (["sensor"] if sensor is not None else [])
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
def ms(text):
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", text), text
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return (t.replace(tzinfo=datetime.timezone.utc) - epoch) // datetime.timedelta(milliseconds=1)
def number(v):
    assert type(v) in (int, float), repr(v)
    return repr(float(v))
out = []
if fmt == "csv":
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    assert rows and rows[0] == names, rows[:1]
    for r in rows[1:]:
        assert len(r) == len(names) and r[8:] == ([sensor] if sensor else []), r
        assert r[1].isdigit() and r[6] in ("0", "1") and r[7] in ("0", "1"), r
        gas = repr(float(r[5])) if r[5] != "" else "-"
        out.append([ms(r[0]), r[1], repr(float(r[2])), repr(float(r[3])), repr(float(r[4])),
                    gas, r[6], r[7]])
else:
    with open(path) as f:
        for line in f:
            o = json.loads(line)
            assert list(o) == names[:2] + ["run"] + names[2:] and o.get("sensor") == sensor, o
            assert re.fullmatch(r"[0-9a-f]{16}", o["run"]), o
            assert type(o["sample"]) is int, o
            assert type(o["gas_valid"]) is bool and type(o["heat_stable"]) is bool, o
            gas = "-" if o["gas_ohm"] is None else number(o["gas_ohm"])
            out.append([ms(o["time"]), str(o["sample"]), number(o["temperature_c"]),
                        number(o["pressure_pa"]), number(o["humidity_pct"]), gas,
                        str(int(o["gas_valid"])), str(int(o["heat_stable"]))])
for fields in out:
    print(*fields)
)";

std::vector<Record> records_from_python(const std::string &format, const std::string &text,
                                        const std::string &sensor)
{
    ScratchDir dir;
    const std::string script = dir.write("read.py", python_reader);
    const std::string data = dir.write("data", text);
    const std::string sensor_arg = sensor.empty() ? "" : " '" + sensor + "'";
    const CommandResult parsed =
        run_command("python3 " + script + " " + format + " " + data + sensor_arg + " 2>&1");
    EXPECT_EQ(parsed.exit_status, 0) << parsed.out;
    std::vector<Record> records;
    for (const std::string &line : lines_of(parsed.out)) {
        std::istringstream in(line);
        Record r{};
        std::string gas;
        int valid = 0;
        int stable = 0;
        in >> r.time_ms >> r.sample >> r.temperature >> r.pressure >> r.humidity >> gas >> valid >>
            stable;
        EXPECT_FALSE(in.fail()) << line;
        if (gas != "-") {
            r.gas = std::stod(gas);
        }
        r.gas_valid = valid != 0;
        r.heat_stable = stable != 0;
        records.push_back(r);
    }
    return records;
}

// Splits at `sep` where it is not escaped with a backslash.
std::vector<std::string> split_unescaped(const std::string &text, char sep)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == sep) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// One point of the line protocol: measurement and tags, fields, timestamp,
// each field typed by its grammar (integer with 'i', boolean, plain float).
void read_influx_point(const std::string &line, const std::string &sensor, Record &r)
{
    const auto parts = split_unescaped(line, ' ');
    ASSERT_EQ(parts.size(), 3U) << "not measurement, fields and time";
    const auto series = split_unescaped(parts[0], ',');
    EXPECT_EQ(series.front(), "bme68x");
    ASSERT_EQ(series.size(), sensor.empty() ? 1U : 2U);
    if (!sensor.empty()) {
        EXPECT_EQ(series[1], "sensor=" + sensor);
    }
    std::vector<std::string> keys;
    for (const std::string &field : split_unescaped(parts[1], ',')) {
        const auto eq = field.find('=');
        ASSERT_NE(eq, std::string::npos) << field;
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        keys.push_back(key);
        if (key == "sample") {
            ASSERT_TRUE(value.ends_with('i') &&
                        is_integer(std::string_view(value).substr(0, value.size() - 1)))
                << value;
            r.sample = std::stoull(value);
        } else if (key == "gas_valid" || key == "heat_stable") {
            ASSERT_TRUE(value == "true" || value == "false") << value;
            (key == "gas_valid" ? r.gas_valid : r.heat_stable) = value == "true";
        } else {
            ASSERT_TRUE(is_plain_decimal(value)) << field;
            const double v = std::stod(value);
            if (key == "temperature_c") {
                r.temperature = v;
            } else if (key == "pressure_pa") {
                r.pressure = v;
            } else if (key == "humidity_pct") {
                r.humidity = v;
            } else if (key == "gas_ohm") {
                r.gas = v;
            } else {
                ADD_FAILURE() << "unknown field " << key;
            }
        }
    }
    std::vector<std::string> expected_keys = {"sample", "temperature_c", "pressure_pa",
                                              "humidity_pct"};
    if (r.gas) {
        expected_keys.emplace_back("gas_ohm");
    }
    expected_keys.insert(expected_keys.end(), {"gas_valid", "heat_stable"});
    EXPECT_EQ(keys, expected_keys);
    ASSERT_TRUE(is_integer(parts[2]) && parts[2].size() >= 19) << parts[2];
    r.time_ms = std::stoll(parts[2]) / 1000000;
}

std::vector<Record> records_from_influx(const std::string &text, const std::string &sensor)
{
    std::vector<Record> records;
    for (const std::string &line : lines_of(text)) {
        SCOPED_TRACE(line);
        Record r{};
        read_influx_point(line, sensor, r);
        records.push_back(r);
    }
    return records;
}

struct Air {
    double temperature = 22.5, pressure = 101325, humidity = 45;
    std::optional<double> gas = 50000;  // none: no gas reading in the record
    bool gas_valid = true, heat_stable = true;
    double gas_tolerance = 0.01;  // relative
};

void expect_air(const Record &r, const Air &air)
{
    EXPECT_NEAR(r.temperature, air.temperature, 0.01);
    EXPECT_NEAR(r.pressure, air.pressure, 1.0);
    EXPECT_NEAR(r.humidity, air.humidity, 0.05);
    EXPECT_EQ(r.gas.has_value(), air.gas.has_value());
    if (r.gas && air.gas) {
        EXPECT_NEAR(*r.gas, *air.gas, *air.gas * air.gas_tolerance);
    }
    EXPECT_EQ(r.gas_valid, air.gas_valid);
    EXPECT_EQ(r.heat_stable, air.heat_stable);
}

}  // namespace

// On the real clock, since the records carry the system's time.
TEST(SampleFormats, EachFormatReadsBackAsTheAirOnTheClock)
{
    struct Case {
        const char *format;
        Args extra;
        Env env;
        Air air;
    };
    const Case cases[] = {
        {"csv", {}, {}, {}},
        {"jsonl",
         {},
         {{"BME68X_SIM_TEMPERATURE", "31.25"},
          {"BME68X_SIM_PRESSURE", "95000"},
          {"BME68X_SIM_HUMIDITY", "62.5"},
          {"BME68X_SIM_GAS", "120000"},
          {"BME68X_SIM_GAS_HUMIDITY", "0"}},
         {31.25, 95000, 62.5, 120000}},
        {"csv", {"--tag", "sensor=hall 2, north"}, {}, {}},
        {"jsonl", {"--tag", "sensor=hall 2, north"}, {}, {}},
        {"influx",
         {"--tag", "sensor=hall 2, north"},
         {{"BME68X_SIM_TEMPERATURE", "-5"},
          {"BME68X_SIM_HUMIDITY", "20"},
          {"BME68X_SIM_GAS", "8000"},
          {"BME68X_SIM_GAS_HUMIDITY", "0"},
          {"BME68X_SIM_VARIANT", "1"}},
         {-5, 101325, 20, 8000}},
        // The plate at 350 deg C reads half the 300 deg C value; its heater
        // code lands a few degrees short of 350.
        {"csv", {"--heater", "350:150"}, {}, {.gas = 25000, .gas_tolerance = 0.05}},
        // Gas never valid, heater never stable, or no heater at all: no gas.
        {"csv",
         {},
         {{"BME68X_SIM_FAULT", "heater-fail"}},
         {.gas = {}, .gas_valid = false, .heat_stable = false}},
        {"jsonl",
         {},
         {{"BME68X_SIM_FAULT", "heater-fail"}},
         {.gas = {}, .gas_valid = false, .heat_stable = false}},
        {"influx",
         {},
         {{"BME68X_SIM_FAULT", "heater-fail"}},
         {.gas = {}, .gas_valid = false, .heat_stable = false}},
        {"jsonl", {"--heater", "350:60"}, {}, {.gas = {}, .heat_stable = false}},
        {"csv", {"--heater", "off"}, {}, {.gas = {}, .gas_valid = false, .heat_stable = false}},
        {"influx", {"--heater", "off"}, {}, {.gas = {}, .gas_valid = false, .heat_stable = false}},
    };
    constexpr std::uint64_t count = 3;
    for (const Case &c : cases) {
        Args args = {"--format", c.format, "--count", std::to_string(count), "--interval", "20"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(::testing::PrintToString(args) + " " + ::testing::PrintToString(c.env));
        const std::int64_t before = clock_ms();
        const RunResult run = run_sampler(args, c.env, false);
        const std::int64_t after = clock_ms();
        EXPECT_EQ(ending_of(run), "status 0");
        EXPECT_EQ(run.err, startup_on_stderr);
        const std::string format = c.format;
        const bool tagged = c.extra.size() == 2 && c.extra[0] == "--tag";
        const auto records =
            format == "influx"
                ? records_from_influx(run.out, tagged ? "hall\\ 2\\,\\ north" : "")
                : records_from_python(format, run.out, tagged ? "hall 2, north" : "");
        ASSERT_EQ(records.size(), count) << run.out;
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i + 1));
            EXPECT_EQ(records[i].sample, i + 1);
            EXPECT_GE(records[i].time_ms, before);
            EXPECT_LE(records[i].time_ms, after);
            if (i > 0) {
                EXPECT_GT(records[i].time_ms, records[i - 1].time_ms);
            }
            expect_air(records[i], c.air);
        }
    }
}

TEST(SampleFormats, CountEndsTheRunAfterExactlyThatManyRecords)
{
    struct Case {
        Args args;
        std::string header;        // printed once before the records
        std::string record_start;  // how the Nth record begins
    };
    const Case cases[] = {
        {{"--count", "4"}, console_header, "N, "},
        {{"--count", "5", "--format", "csv"}, csv_header, ""},
        {{"--count", "5", "--format", "csv", "--no-header"}, "", ""},
        {{"--count", "1", "--format", "jsonl"}, "", "{\"time\":\""},
        {{"--count", "6", "--format", "influx"}, "", "bme68x sample=Ni,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::size_t count = std::stoul(c.args[1]);
        const RunResult run = run_sampler(c.args, {});
        EXPECT_EQ(ending_of(run), "status 0");
        std::string out = run.out;
        if (c.args.size() == 2) {
            const std::string startup = wiringpi_startup + "set conf OK\r\n";
            ASSERT_EQ(out.substr(0, startup.size()), startup);
            out = out.substr(startup.size());
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err, startup_on_stderr);
        }
        ASSERT_EQ(out.substr(0, c.header.size()), c.header);
        const auto lines = lines_of(out.substr(c.header.size()));
        ASSERT_EQ(lines.size(), count) << out;
        EXPECT_EQ(out.back(), '\n');
        for (std::size_t i = 0; i < count; ++i) {
            std::string start = c.record_start;
            if (const auto n = start.find('N'); n != std::string::npos) {
                start.replace(n, 1, std::to_string(i + 1));
            }
            EXPECT_TRUE(lines[i].starts_with(start)) << lines[i];
        }
    }
}

// A file that can grow no more (RLIMIT_FSIZE, as a full disk) ends in a
// whole line when the run ends, and a run appending to it later adds whole
// records: every line of the file reads back.
TEST(SampleFormats, AFullFileEndsInAWholeLineAndTheNextRunAppendsWholeRecords)
{
    constexpr std::size_t limit = 16 * 1024;
    for (const std::string format : {"csv", "jsonl", "influx"}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        RunOptions opts;
        opts.args = {"--format", format, "--interval", "0"};
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
        opts.stdout_file = dir.file("air." + format);
        opts.stdout_append = true;
        opts.file_size_limit = limit;
        const RunResult full = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(full), "status 1");
        EXPECT_TRUE(
            full.err.ends_with("\nbme68x-sample: Failed to write the output (File too large).\n"))
            << full.err;
        const std::string cut = read_file(opts.stdout_file);
        EXPECT_GT(cut.size(), limit - 200);
        ASSERT_FALSE(cut.empty());
        EXPECT_EQ(cut.back(), '\n') << cut.substr(cut.size() - 60);

        opts.args = {"--format", format, "--count", "3"};
        if (format == "csv") {
            opts.args.emplace_back("--no-header");
        }
        opts.file_size_limit = 0;
        const RunResult next = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(next), "status 0");
        const std::string text = read_file(opts.stdout_file);
        const auto records = format == "influx" ? records_from_influx(text, "")
                                                : records_from_python(format, text, "");
        EXPECT_EQ(records.size(), lines_of(text).size() - (format == "csv" ? 1 : 0));
        EXPECT_GT(records.size(), 50U);
        for (const Record &r : records) {
            expect_air(r, {});
        }
    }
}

TEST(SampleFormats, DataCounterGoesOnPast65535)
{
    const RunResult run = run_sampler({"--format", "csv", "--no-header", "--count", "65537"}, {});
    EXPECT_EQ(ending_of(run), "status 0");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 65537U);
    for (const std::size_t sample : {65535U, 65536U, 65537U}) {
        EXPECT_EQ(lines[sample - 1].substr(25, 6), std::to_string(sample) + ",");
    }
}

// On virtual time with the board's trace: the heater step and the pause the
// options ask for, written to the chip and waited exactly.
TEST(SampleFormats, HeaterAndIntervalReachTheChipAndTheWaits)
{
    struct Case {
        Args args;
        std::vector<std::string> heater_writes;  // 0x5a target code, 0x64 time code, 0x70, 0x71
        std::string wait;                        // of each cycle
        std::string pause;
    };
    const Case cases[] = {
        {{},
         {"write 0x5a 0x78", "write 0x64 0x59", "write 0x70 0x00", "write 0x71 0x90"},
         "delay-us 142590",
         "delay-ms 700"},
        {{"--heater", "350:60", "--interval", "250"},
         {"write 0x5a 0x85", "write 0x64 0x3c", "write 0x70 0x00", "write 0x71 0x90"},
         "delay-us 102590",
         "delay-ms 250"},
        // 4031 ms: 0xfe, 63 ms times 64.
        {{"--heater", "200:4031", "--interval", "0"},
         {"write 0x5a 0x5d", "write 0x64 0xfe", "write 0x70 0x00", "write 0x71 0x90"},
         "delay-us 4073590",
         "delay-ms 0"},
        // Heater off (0x70 bit 3), no gas conversion (0x71 run_gas 0), no
        // heating time in the wait.
        {{"--heater", "off"},
         {"write 0x5a 0x27", "write 0x64 0x00", "write 0x70 0x08", "write 0x71 0x80"},
         "delay-us 42590",
         "delay-ms 700"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ScratchDir dir;
        Args args = c.args;
        args.insert(args.end(), {"--count", "3", "--format", "csv"});
        const RunResult run = run_sampler(args, {{"BME68X_SIM_TRACE", dir.file("trace")}});
        EXPECT_EQ(ending_of(run), "status 0");
        const auto trace = lines_of(read_file(dir.file("trace")));
        // The heater step's registers, from its first write to the first cycle.
        std::vector<std::string> heater_writes;
        std::vector<std::string> waits;
        bool in_heater_step = false;
        for (const std::string &line : trace) {
            in_heater_step = (in_heater_step || line.starts_with("write 0x5a ")) && waits.empty();
            for (const char *reg : {"write 0x5a ", "write 0x64 ", "write 0x70 ", "write 0x71 "}) {
                if (in_heater_step && line.starts_with(reg)) {
                    heater_writes.push_back(line);
                }
            }
            if (line.starts_with("delay-") && line != "delay-us 10000") {
                waits.push_back(line);
            }
        }
        EXPECT_EQ(heater_writes, c.heater_writes);
        // No pause after the last record.
        EXPECT_EQ(waits, (std::vector<std::string>{c.wait, c.pause, c.wait, c.pause, c.wait}));
    }
}

namespace {

const std::string op_mode_failed = "API name [bme68x_set_op_mode]  Error [-2] : Communication "
                                   "failure";
const std::string conf_failed = "API name [bme68x_set_conf]  Error [-2] : Communication failure";
const std::string heatr_failed =
    "API name [bme68x_set_heatr_conf]  Error [-2] : Communication failure";
const std::string no_new_data = "API name [bme68x_get_data]  Warning [2] : No new data found";

}  // namespace

// The console's lines on stderr end in "\n"; stdout holds data only.
TEST(SampleFormats, FailuresEndTheRunAfterTheLimitWithTheConsoleOnStderr)
{
    struct Case {
        Env env;
        Args args;
        std::string ending;
        std::string out;
        std::string err;
    };
    const std::string stuck_cycle =
        conf_failed + "\n" + heatr_failed + "\n" + op_mode_failed + "\n" + no_new_data + "\n";
    const Case cases[] = {
        // Fails at bring-up already, before any cycle.
        {{{"BME68X_SIM_FAULT", "bus-error"}},
         {"--format", "csv", "--max-failures", "2"},
         "status 1",
         "",
         on_stderr(wiringpi_ready + bring_up_of("0x00")) +
             "Failed to initialize the device (code -2).\n"},
        // Fails every cycle after a good start.
        {{{"BME68X_SIM_FAULT", "loose-after-start"}},
         {"--format", "jsonl", "--max-failures", "3"},
         "status 1",
         "",
         startup_on_stderr + op_mode_failed + "\n" + op_mode_failed + "\n" + op_mode_failed + "\n" +
             "bme68x-sample: Too many failed measurement cycles in a row (3); stopping.\n"},
        {{{"BME68X_SIM_FAULT", "stuck-awake"}},
         {"--format", "csv", "--max-failures", "2"},
         "status 1",
         csv_header,
         startup_on_stderr + conf_failed + "\n" + heatr_failed + "\n" + stuck_cycle + stuck_cycle +
             "bme68x-sample: Too many failed measurement cycles in a row (2); stopping.\n"},
        // The console stream keeps its CR LF on stdout; the last line is on stderr.
        {{{"BME68X_SIM_FAULT", "loose-after-start"}},
         {"--max-failures", "1"},
         "status 1",
         wiringpi_startup + "set conf OK\r\n" + console_header + op_mode_failed + "\r\n",
         "bme68x-sample: Too many failed measurement cycles in a row (1); stopping.\n"},
        // A mended configuration is no failure of a cycle.
        {{{"BME68X_SIM_FAULT", "config-write-fail-once"}},
         {"--format", "influx", "--max-failures", "1", "--count", "2"},
         "status 0",
         "",
         startup_on_stderr + conf_failed + "\n" + heatr_failed + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env.front().second + " " + ::testing::PrintToString(c.args));
        const RunResult run = run_sampler(c.args, c.env);
        EXPECT_EQ(ending_of(run), c.ending);
        if (c.ending == "status 0") {
            EXPECT_EQ(lines_of(run.out).size(), 2U) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, c.err);
    }
}

// A sensor that stops giving new data fails every cycle: the limit ends the
// run and the Prometheus counter climbs, as for a broken bus; on the console
// stream with no limit the run goes on as before.
TEST(SampleFormats, NoNewDataIsAFailedCycle)
{
    ScratchDir dir;
    const std::string prom = dir.file("stale.prom");
    const RunResult limited = run_sampler(
        {"--format", "csv", "--max-failures", "3", "--prom-file", prom, "--tag", "sensor=attic"},
        {{"BME68X_SIM_FAULT", "no-data"}});
    EXPECT_EQ(ending_of(limited), "status 1");
    EXPECT_EQ(limited.out, csv_header.substr(0, csv_header.size() - 1) + ",sensor\n");
    EXPECT_EQ(limited.err,
              startup_on_stderr + no_new_data + "\n" + no_new_data + "\n" + no_new_data + "\n" +
                  "bme68x-sample: Too many failed measurement cycles in a row (3); stopping.\n");
    EXPECT_EQ(read_file(prom), info_page_head("attic", "BME680") +
                                   "# HELP bme68x_read_failures_total Measurement cycles that "
                                   "yielded no reading.\n"
                                   "# TYPE bme68x_read_failures_total counter\n"
                                   "bme68x_read_failures_total{sensor=\"attic\"} 3\n");

    RunOptions opts;
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}, {"BME68X_SIM_FAULT", "no-data"}};
    opts.done = [](const std::string &out, const std::string &) {
        return out.find(no_new_data + "\r\n" + no_new_data + "\r\n" + no_new_data) !=
               std::string::npos;
    };
    const RunResult unlimited = run_program(BME68X_SAMPLE_PATH, opts);
    EXPECT_EQ(ending_of(unlimited), "signal 9") << unlimited.err;
    EXPECT_TRUE(unlimited.out.starts_with("wiringpi setup init OK!\r\n")) << unlimited.out;
    EXPECT_EQ(unlimited.err, "");
}

namespace {

// A page as the sampler writes it: each metric's HELP, TYPE and sample, the
// failure counter last.
bool whole_page(const std::string &page, const std::string &failures)
{
    const auto lines = lines_of(page);
    return !page.empty() && page.back() == '\n' && lines.size() % 3 == 0 &&
           page.starts_with("# HELP bme68x_") &&
           page.ends_with("\nbme68x_read_failures_total " + failures + "\n");
}

}  // namespace

TEST(SamplePromFile, NeverSeenHalfWrittenWhileAReaderPolls)
{
    ScratchDir dir;
    const std::string prom = dir.file("bme68x.prom");
    std::atomic<bool> running = true;
    std::atomic<int> reads = 0;
    std::atomic<int> torn = 0;
    std::string torn_page;
    std::thread reader([&] {
        while (running) {
            std::ifstream in(prom, std::ios::binary);
            if (!in) {
                continue;  // not there yet
            }
            const std::string page{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            ++reads;
            if (!whole_page(page, "0") && torn++ == 0) {
                torn_page = page;
            }
        }
    });
    const RunResult run = run_sampler({"--count", "3000", "--prom-file", prom}, {});
    running = false;
    reader.join();
    EXPECT_EQ(ending_of(run), "status 0");
    EXPECT_GT(reads.load(), 20) << "the reader did not race the writer";
    EXPECT_EQ(torn.load(), 0) << torn_page;

    const std::string page = read_file(prom);
    EXPECT_TRUE(whole_page(page, "0")) << page;
    EXPECT_NE(page.find("\nbme68x_temperature_celsius 22.5"), std::string::npos) << page;
    EXPECT_NE(page.find("\nbme68x_humidity_ratio 0.4499"), std::string::npos) << page;
    EXPECT_NE(page.find("\nbme68x_gas_resistance_ohms 50124.82\n"), std::string::npos) << page;
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"bme68x.prom"}) << "no temporary file left";
}

TEST(SamplePromFile, FailedCyclesAreCounted)
{
    ScratchDir dir;
    const std::string prom = dir.file("hall.prom");
    const RunResult loose = run_sampler(
        {"--format", "csv", "--prom-file", prom, "--tag", "sensor=hall", "--max-failures", "4"},
        {{"BME68X_SIM_FAULT", "loose-after-start"}, {"BME68X_SIM_VARIANT", "1"}});
    EXPECT_EQ(ending_of(loose), "status 1");
    const std::string page = read_file(prom);
    EXPECT_EQ(page, info_page_head("hall", "BME688") +
                        "# HELP bme68x_read_failures_total Measurement cycles that yielded no "
                        "reading.\n"
                        "# TYPE bme68x_read_failures_total counter\n"
                        "bme68x_read_failures_total{sensor=\"hall\"} 4\n");
}

namespace {

const std::string prom_failing =
    "bme68x-sample: Failed to write the Prometheus file (No such file or directory); "
    "logging goes on, and a line says when the file is written "
    "again.\n";

}  // namespace

// The Prometheus file is a side output: while it cannot be written the
// records go on, and stderr says so once; once its directory is there it
// is written again, and stderr says so once, with the count of failed writes,
// however many writes follow.
TEST(SamplePromFile, AnUnwritableFileIsReportedOnceAndLoggingGoesOn)
{
    ScratchDir dir;
    const RunResult never = run_sampler(
        {"--format", "csv", "--count", "5", "--prom-file", dir.file("missing/a.prom")}, {});
    EXPECT_EQ(ending_of(never), "status 0");
    EXPECT_EQ(lines_of(never.out).size(), 6U) << never.out;
    EXPECT_EQ(never.err, startup_on_stderr + prom_failing);

    // The directory appears once the failure is reported, after at least
    // three failed writes: each record is written before its cycle's file,
    // so the fourth record shows the third write done.
    const std::string missing = dir.file("later");
    RunOptions opts;
    opts.args = {"--format", "jsonl", "--prom-file", missing + "/b.prom", "--prom-interval", "0"};
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    opts.signal_when_done = SIGTERM;
    std::size_t records_at_recovery = 0;
    opts.done = [&](const std::string &out, const std::string &err) {
        if (err.ends_with(prom_failing) && lines_of(out).size() >= 4) {
            std::filesystem::create_directory(missing);
        }
        if (records_at_recovery == 0 &&
            err.find("bme68x-sample: The Prometheus file is written again") != std::string::npos) {
            records_at_recovery = lines_of(out).size();
        }
        return records_at_recovery != 0 && lines_of(out).size() >= records_at_recovery + 5;
    };
    const RunResult recovered = run_program(BME68X_SAMPLE_PATH, opts);
    EXPECT_EQ(ending_of(recovered), "status 0");
    ASSERT_TRUE(recovered.err.starts_with(startup_on_stderr + prom_failing)) << recovered.err;
    const std::string recovery =
        recovered.err.substr(startup_on_stderr.size() + prom_failing.size());
    const std::string recovered_start =
        "bme68x-sample: The Prometheus file is written again, after ";
    ASSERT_TRUE(recovery.starts_with(recovered_start)) << recovered.err;
    const std::string count = recovery.substr(recovered_start.size());
    EXPECT_GE(std::stoul(count), 3U) << recovery;
    EXPECT_TRUE(count.ends_with(" failed writes.\n")) << recovery;
    EXPECT_EQ(recovery.find(recovered_start, 1), std::string::npos) << recovery;
    EXPECT_TRUE(whole_page(read_file(missing + "/b.prom"), "0"));
    EXPECT_EQ(recovered.out.back(), '\n');
}

// Runs killed while they write the file leave temporary files beside it;
// the next run clears them at its start. The file's name is as long as a
// file system takes.
TEST(SamplePromFile, TemporaryFilesOfKilledRunsAreGoneAfterTheNextStart)
{
    ScratchDir dir;
    const std::string prom = dir.file(std::string(245, 'p') + ".prom");
    const std::string other = dir.write("notes.txt", "kept\n");
    for (int kill = 0; kill < 20; ++kill) {
        RunOptions opts;
        opts.args = {"--format", "csv", "--interval", "0", "--prom-file", prom};
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
        opts.done = [&](const std::string &out, const std::string &) {
            return lines_of(out).size() > 20U + static_cast<std::size_t>(kill);
        };
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        ASSERT_EQ(ending_of(run), "signal 9") << run.err;
    }
    // One left for certain: a file of the pattern whose writer is gone.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    dir.write(".bme68x-tmp." + std::to_string(gone) + ".k1ll3d", "bme68x_");

    const RunResult next = run_sampler({"--count", "1", "--prom-file", prom}, {});
    EXPECT_EQ(ending_of(next), "status 0") << next.err;
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"notes.txt", std::string(245, 'p') + ".prom"}));
    EXPECT_TRUE(whole_page(read_file(prom), "0"));
    EXPECT_EQ(read_file(other), "kept\n");
}

// Cycles that fail on and off: each reading ends the run of failures, so a
// limit of two is never reached, while the counter counts every failed cycle.
TEST(SamplePromFile, AReadingEndsARunOfFailuresAndTheCounterCountsEachOne)
{
    ScratchDir dir;
    const std::string prom = dir.file("bme68x.prom");
    const RunResult run = run_sampler(
        {"--format", "jsonl", "--max-failures", "2", "--count", "4", "--prom-file", prom},
        {{"BME68X_SIM_FAULT", "every-other-cycle-fails"}});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    const auto records = lines_of(run.out);
    ASSERT_EQ(records.size(), 4U) << run.out;
    EXPECT_NE(records[3].find("\"sample\":4,"), std::string::npos) << records[3];
    std::size_t failed = 0;
    for (const std::string &line : lines_of(run.err)) {
        failed += line == op_mode_failed;
    }
    EXPECT_EQ(failed, 4U) << run.err;
    const std::string page = read_file(prom);
    EXPECT_TRUE(whole_page(page, "4")) << page;
    EXPECT_NE(page.find("\nbme68x_temperature_celsius 22.5"), std::string::npos) << page;
}

// On the real clock: the signal comes in the pause after a record or while a
// measurement runs; either way the run ends with status 0, whole lines, and
// a record for every measurement started.
TEST(SampleStop, TermAndIntEndTheRunBetweenSamples)
{
    struct Case {
        int signal;
        Args args;
        bool during_measurement;
    };
    const Case cases[] = {
        {SIGTERM, {"--format", "csv"}, false},
        {SIGTERM, {"--format", "jsonl"}, true},
        {SIGINT, {}, false},
        {SIGINT, {"--format", "influx"}, true},
        {SIGTERM, {}, true},
        {SIGHUP, {"--format", "csv"}, false},
        {SIGQUIT, {"--format", "jsonl"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + ::testing::PrintToString(c.args) +
                     (c.during_measurement ? " measuring" : " pausing"));
        ScratchDir dir;
        const std::string trace = dir.file("trace");
        RunOptions opts;
        opts.args = c.args;
        opts.args.insert(opts.args.end(), {"--interval", "300"});
        opts.env = {{"BME68X_SIM_TRACE", trace}};
        opts.signal_when_done = c.signal;
        const std::string measuring = "delay-us 142590\n";
        // Whole record lines: sample lines on the console, all but the
        // header in a data format.
        const auto records_in = [&c](const std::string &out) {
            std::size_t records = 0;
            for (const std::string &line : lines_of(out.substr(0, out.rfind('\n') + 1))) {
                records += (c.args.empty() ? std::isdigit(static_cast<unsigned char>(line[0])) != 0
                                           : !line.starts_with("time,"))
                               ? 1
                               : 0;
            }
            return records;
        };
        opts.done = [&](const std::string &out, const std::string &) {
            const std::string steps = read_file(trace);
            return records_in(out) >= 2 &&
                   steps.ends_with(c.during_measurement ? measuring : "delay-ms 300\n");
        };
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n') << "the last line is whole";

        const std::string steps = read_file(trace);
        std::size_t started = 0;
        for (std::size_t at = 0; (at = steps.find(measuring, at)) != std::string::npos; ++at) {
            ++started;
        }
        const std::size_t records = records_in(run.out);
        EXPECT_GE(records, 2U);
        EXPECT_EQ(records, started) << run.out;
        EXPECT_FALSE(steps.ends_with(measuring)) << "the last measurement was read";
    }
}

// A stop in a long pause ends it at once rather than at its end, five
// seconds on.
TEST(SampleStop, StopEndsALongPauseAtOnce)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        RunOptions opts;
        opts.args = {"--format", "csv", "--no-header", "--interval", "5000"};
        opts.signal_when_done = signal;
        opts.done = [](const std::string &out, const std::string &) { return !out.empty(); };
        opts.time_limit = std::chrono::milliseconds(2000);
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        EXPECT_EQ(lines_of(run.out).size(), 1U) << run.out;
    }
}

// A stop while the program starts (the chip taking its time over the soft
// reset) or while the chip measures, before a long pause: the signals are
// held off until the cycle is done, so the start-up ends with no error and
// the measurement's reading is written; then the run ends at once, the pause
// not taken.
TEST(SampleStop, StopWhileStartingOrMeasuringEndsWithStatusZeroAndEveryReading)
{
    struct Case {
        int signal;
        Args args;
        Env env;
        std::string step;  // the last line of the trace when the signal goes
        std::size_t records;
    };
    const Args measuring = {"--heater", "320:500", "--interval", "60000"};
    const Env slow_reset = {{"BME68X_SIM_RESET_MS", "400"}};
    const Case cases[] = {
        {SIGTERM, {"--format", "csv", "--no-header"}, {}, "delay-us 542590\n", 1},
        {SIGHUP, {"--format", "jsonl"}, {}, "delay-us 542590\n", 1},
        {SIGTERM, {"--format", "csv", "--no-header"}, slow_reset, "write 0xe0 0xb6\n", 0},
        {SIGQUIT, {"--format", "jsonl"}, slow_reset, "write 0xe0 0xb6\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " at " + c.step);
        ScratchDir dir;
        const std::string trace = dir.file("trace");
        RunOptions opts;
        opts.args = c.args;
        opts.args.insert(opts.args.end(), measuring.begin(), measuring.end());
        opts.env = c.env;
        opts.env.emplace_back("BME68X_SIM_TRACE", trace);
        opts.signal_when_done = c.signal;
        opts.done = [&](const std::string &, const std::string &) {
            return read_file(trace).ends_with(c.step);
        };
        opts.time_limit = std::chrono::milliseconds(2500);
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        EXPECT_EQ(run.err, startup_on_stderr);
        const auto records = lines_of(run.out);
        ASSERT_EQ(records.size(), c.records) << run.out;
        for (const std::string &record : records) {
            EXPECT_NE(record.find("22.5"), std::string::npos) << record;
        }
    }
}

// A stop signal ignored from the start, as for a job a shell starts in the
// background (SIGINT, SIGQUIT) or nohup starts (SIGHUP), stays ignored: the
// run goes on until it is killed.
TEST(SampleStop, SignalIgnoredAtStartStaysIgnored)
{
    const std::pair<int, std::vector<int>> cases[] = {{SIGINT, {SIGINT, SIGQUIT}},
                                                      {SIGHUP, {SIGHUP}}};
    for (const auto &[signal, ignored] : cases) {
        SCOPED_TRACE(signal);
        RunOptions opts;
        opts.args = {"--format", "csv", "--no-header", "--interval", "100"};
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
        opts.ignored_signals = ignored;
        opts.signal_when_done = signal;
        opts.done = [](const std::string &out, const std::string &) {
            return lines_of(out).size() >= 2;
        };
        opts.time_limit = std::chrono::milliseconds(800);
        const std::size_t before = 2;
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "signal 9") << run.err;
        EXPECT_GT(lines_of(run.out).size(), before + 10) << "records after the signal";
    }
}

// A reader that holds the pipe open and takes nothing: the sampler blocks on
// a full pipe, and a stop still ends it, with status 0 and only whole lines
// in the pipe.
TEST(SampleStop, StopEndsAWriteThatTheReaderNeverTakes)
{
    const std::pair<int, const char *> cases[] = {
        {SIGTERM, "csv"}, {SIGINT, "jsonl"}, {SIGTERM, "influx"}, {SIGTERM, "console"}};
    for (const auto &[signal, format] : cases) {
        SCOPED_TRACE(std::to_string(signal) + " " + format);
        ScratchDir dir;
        const std::string fifo = dir.file("fifo");
        const int reader = open_stalled_reader(fifo);
        ASSERT_GE(reader, 0);
        RunOptions opts;
        opts.args = {"--format", format, "--interval", "0"};
        if (std::string(format) == "console") {
            opts.args = {"--interval", "0"};
        }
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
        opts.stdout_file = fifo;
        opts.signal_when_done = signal;
        opts.time_limit = std::chrono::seconds(5);
        opts.done = pipe_full(reader);
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        close(reader);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const std::string name = format;
        if (name == "console") {
            // Whole sample lines after the start-up and the header.
            const auto lines =
                lines_of(text.substr(text.find(console_header) + console_header.size()));
            EXPECT_GT(lines.size(), 100U);
            for (const std::string &line : lines) {
                EXPECT_TRUE(line.find(", 22.50, 101325.05, 45.00, ") != std::string::npos &&
                            line.ends_with(", 0xb0"))
                    << line;
            }
            continue;
        }
        const auto records = name == "influx" ? records_from_influx(text, "")
                                              : records_from_python(format, text, "");
        EXPECT_EQ(records.size(), lines_of(text).size() - (name == "csv" ? 1 : 0));
    }
}

TEST(ProgramCommandLine, HelpVersionAndErrorsOfBothPrograms)
{
    struct Case {
        const char *program;
        Args args;
        std::string ending;
        std::string out_start;  // stdout starts with this and holds no start-up line
        std::string err;
    };
    const std::string sampler_usage =
        "Usage: bme68x-sample [OPTION]... (--help lists the options)\n";
    const std::string selftest_usage =
        "Usage: bme68x-selftest [OPTION]... (--help lists the options)\n";
    const Case cases[] = {
        {BME68X_SAMPLE_PATH, {"--help"}, "status 0", "Usage: bme68x-sample [OPTION]...\n", ""},
        {BME68X_SAMPLE_PATH,
         {"--format", "csv", "--version"},
         "status 0",
         std::string("bme68x-sample ") + BME68X_VERSION + " (simulated board)\n",
         ""},
        {BME68X_SAMPLE_PATH,
         {"--bogus"},
         "status 2",
         "",
         "bme68x-sample: unknown option --bogus\n" + sampler_usage},
        {BME68X_SAMPLE_PATH,
         {"--heater", "401:100"},
         "status 2",
         "",
         "bme68x-sample: bad value for --heater: expected TEMP:MS with TEMP 0 to 400 (deg C) and "
         "MS 1 to 4031, or off\n" +
             sampler_usage},
        {BME68X_SAMPLE_PATH,
         {"--count", "0"},
         "status 2",
         "",
         "bme68x-sample: bad value for --count: expected a whole number of samples, 1 or more\n" +
             sampler_usage},
        {BME68X_SAMPLE_PATH,
         {"--spi", "/dev/spidev0.0"},
         "status 2",
         "",
         "bme68x-sample: unknown option --spi\n" + sampler_usage},
        {BME68X_SELFTEST_PATH, {"-h"}, "status 0", "Usage: bme68x-selftest [OPTION]...\n", ""},
        {BME68X_SELFTEST_PATH,
         {"--version"},
         "status 0",
         std::string("bme68x-selftest ") + BME68X_VERSION + " (simulated board)\n",
         ""},
        {BME68X_SELFTEST_PATH,
         {"--format", "csv"},
         "status 2",
         "",
         "bme68x-selftest: unknown option --format\n" + selftest_usage},
        {BME68X_SELFTEST_PATH,
         {"now"},
         "status 2",
         "",
         "bme68x-selftest: unexpected argument now\n" + selftest_usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + ::testing::PrintToString(c.args));
        RunOptions opts;
        opts.args = c.args;
        const RunResult run = run_program(c.program, opts);
        EXPECT_EQ(ending_of(run), c.ending);
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start.empty() || c.out_start.ends_with("board)\n")) {
            EXPECT_EQ(run.out, c.out_start);
        }
        EXPECT_EQ(run.out.find("wiringpi"), std::string::npos);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.notice, "") << "no board was started";
    }
}

// A program on the simulated board says so first thing on stderr, so its
// steady air is not taken for a sensor's; stdout is as it was.
TEST(ProgramCommandLine, SimulatedBoardSaysAtStartThatNoSensorIsRead)
{
    const std::pair<const char *, Args> cases[] = {
        {BME68X_SAMPLE_PATH, {"--count", "1"}},
        {BME68X_SAMPLE_PATH, {"--count", "1", "--format", "csv"}},
        {BME68X_SELFTEST_PATH, {}},
    };
    for (const auto &[program, args] : cases) {
        SCOPED_TRACE(std::string(program) + " " + ::testing::PrintToString(args));
        RunOptions opts;
        opts.args = args;
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
        const RunResult run = run_program(program, opts);
        EXPECT_EQ(ending_of(run), "status 0");
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        const std::string notice = name + ": simulated board: no sensor is read (build with "
                                          "-DBME68X_BOARD=linux for a real one)\n";
        EXPECT_EQ(run.notice, notice);
        EXPECT_EQ(run.err.find("simulated board"), std::string::npos) << "said once: " << run.err;
        EXPECT_EQ(run.out.find("simulated board"), std::string::npos) << run.out;
    }
}
