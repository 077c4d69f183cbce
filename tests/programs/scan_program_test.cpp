// The real bme68x-sample in the scan modes, on the simulated board and
// through the preload library: every field once and in order with its scan,
// step and target, the waits the driver's durations give, the gas
// fingerprint of the air's mixture, heat-up, lost fields, a stop mid-scan,
// parallel mode refused on a chip without it, and a day of scanning.
#include "program_run.hpp"
#include "record_time.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"
#include "stalled_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace {

RunResult run_sampler(const char *program, Args args, Env env, bool preload = false)
{
    const Board &board = preload ? kernel_board : sim_board;
    EXPECT_STREQ(program, board.program);
    return run_sampler_on(board, args, std::move(env), within(std::chrono::seconds(120)));
}

// One field as a record gives it back.
struct Field {
    std::uint64_t sample;
    std::uint64_t scan;
    unsigned step;
    unsigned heater_c;
    std::optional<double> gas;
    bool heat_stable;
};

// Python's csv and json modules and a split of the line protocol print
// "sample scan step heater_c gas|- heat_stable" per record.
const char *const python_reader = R"(import csv, json, sys
fmt, path = sys.argv[1], sys.argv[2]
def show(sample, scan, step, heater, gas, stable):
    print(sample, scan, step, heater, "-" if gas is None else repr(float(gas)), int(stable))
if fmt == "csv":
    with open(path, newline="") as f:
        for r in csv.DictReader(f, strict=True):
            assert None not in r and len(r) == 11, r
            show(r["sample"], r["scan"], r["step"], r["heater_c"], r["gas_ohm"] or None,
                 r["heat_stable"] == "1")
elif fmt == "jsonl":
    with open(path) as f:
        for line in f:
            o = json.loads(line)
            assert all(type(o[k]) is int for k in ("sample", "scan", "step", "heater_c")), o
            show(o["sample"], o["scan"], o["step"], o["heater_c"], o["gas_ohm"], o["heat_stable"])
else:
    with open(path) as f:
        for line in f:
            series, fields, stamp = line.split(" ")
            name, tag = series.split(",")
            assert name == "bme68x" and tag.startswith("step="), series
            v = dict(kv.split("=") for kv in fields.split(","))
            assert v["sample"].endswith("i") and v["scan"].endswith("i"), v
            assert v["heater_c"].endswith("i") and int(stamp) > 0, v
            show(v["sample"][:-1], v["scan"][:-1], tag[5:], v["heater_c"][:-1], v.get("gas_ohm"),
                 v["heat_stable"] == "true")
)";

std::vector<Field> fields_of(const std::string &format, const std::string &out)
{
    ScratchDir dir;
    const std::string script = dir.write("read.py", python_reader);
    const std::string data = dir.write("data", out);
    const CommandResult parsed =
        run_command("python3 " + script + " " + format + " " + data + " 2>&1");
    EXPECT_EQ(parsed.exit_status, 0) << parsed.out;
    std::vector<Field> fields;
    for (const std::string &line : lines_of(parsed.out)) {
        std::istringstream in(line);
        Field f{};
        std::string gas;
        int stable = 0;
        in >> f.sample >> f.scan >> f.step >> f.heater_c >> gas >> stable;
        EXPECT_FALSE(in.fail()) << line;
        if (gas != "-") {
            f.gas = std::stod(gas);
        }
        f.heat_stable = stable != 0;
        fields.push_back(f);
    }
    return fields;
}

// A profile as the command line gives it, and the targets of its steps.
struct Profile {
    std::string text;
    std::vector<unsigned> targets;
    std::vector<unsigned> durations;  // ms, or multiples of the shared time
};

Profile profile(const std::vector<std::pair<unsigned, unsigned>> &steps)
{
    Profile p;
    for (const auto &[target, duration] : steps) {
        p.text +=
            (p.text.empty() ? "" : ",") + std::to_string(target) + ":" + std::to_string(duration);
        p.targets.push_back(target);
        p.durations.push_back(duration);
    }
    return p;
}

// 100 °C to 400 °C in ten steps, each step a little longer than the last.
const Profile ten_steps = profile({{100, 100},
                                   {133, 110},
                                   {166, 120},
                                   {200, 130},
                                   {233, 140},
                                   {266, 150},
                                   {300, 160},
                                   {333, 170},
                                   {366, 180},
                                   {400, 190}});
const Profile three_parallel = profile({{320, 1}, {100, 2}, {200, 3}});

// Every field once, in order: record k is step k of the profile, scans
// numbered from 1.
void expect_every_field_in_order(const std::vector<Field> &fields, const Profile &p,
                                 std::size_t scans)
{
    const std::size_t steps = p.targets.size();
    ASSERT_EQ(fields.size(), scans * steps);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        SCOPED_TRACE("record " + std::to_string(k + 1));
        EXPECT_EQ(fields[k].sample, k + 1);
        EXPECT_EQ(fields[k].scan, k / steps + 1);
        EXPECT_EQ(fields[k].step, k % steps);
        EXPECT_EQ(fields[k].heater_c, p.targets[k % steps]);
        EXPECT_TRUE(fields[k].heat_stable);
        EXPECT_TRUE(fields[k].gas.has_value());
    }
}

// The chip's mode writes, waits and field reads after the mode started.
std::vector<std::string> scan_steps(const std::string &trace, const std::string &start)
{
    std::vector<std::string> steps;
    bool started = false;
    for (const std::string &line : lines_of(trace)) {
        started = started || line == start;
        if (started && (line.starts_with("write 0x74 ") || line.starts_with("delay-") ||
                        line == "transaction 52" || line == "transaction 31")) {
            steps.push_back(line);
        }
    }
    return steps;
}

// Each field is read in two bursts once its step is due: the driver's
// measurement time plus the step's heater time.
std::vector<std::string> expected_steps(const std::string &start, std::uint32_t meas_dur_us,
                                        const std::vector<std::uint32_t> &heat_us,
                                        std::size_t scans)
{
    std::vector<std::string> steps = {start};
    for (std::size_t k = 0; k < scans * heat_us.size(); ++k) {
        steps.push_back("delay-us " + std::to_string(meas_dur_us + heat_us[k % heat_us.size()]));
        steps.emplace_back("transaction 52");
        steps.emplace_back("transaction 31");
    }
    // Asleep before the end: the mode bits cleared, then the driver's wait.
    steps.emplace_back("write 0x74 0x44");
    steps.emplace_back("delay-us 10000");
    return steps;
}

}  // namespace

TEST(ScanRun, EveryFieldOnceInOrderAtTheDriversPaceInEachFormat)
{
    struct Case {
        const char *mode;
        Profile profile;
        Args extra;
        Env env;
        const char *format;
        std::string start;  // the mode's write
        std::uint32_t meas_dur_us;
        std::vector<std::uint32_t> heat_us;
    };
    const std::vector<std::uint32_t> ten_heat = {100000, 110000, 120000, 130000, 140000,
                                                 150000, 160000, 170000, 180000, 190000};
    const Case cases[] = {
        {"sequential", ten_steps, {}, {}, "csv", "write 0x74 0x47", 42590, ten_heat},
        {"sequential",
         ten_steps,
         {},
         {{"BME68X_SIM_VARIANT", "1"}},
         "jsonl",
         "write 0x74 0x47",
         42590,
         ten_heat},
        // No 1000 us term in parallel mode; steps of 140 ms times 1, 2, 3.
        {"parallel",
         three_parallel,
         {"--shared-ms", "140"},
         {{"BME68X_SIM_VARIANT", "1"}},
         "influx",
         "write 0x74 0x46",
         41590,
         {140000, 280000, 420000}},
        {"parallel",
         three_parallel,
         {"--shared-ms", "140"},
         {{"BME68X_SIM_VARIANT", "1"}},
         "csv",
         "write 0x74 0x46",
         41590,
         {140000, 280000, 420000}},
    };
    constexpr std::size_t scans = 2;
    for (const Case &c : cases) {
        Args args = {"--mode",  c.mode, "--profile", c.profile.text,
                     "--count", "2",    "--format",  c.format};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(::testing::PrintToString(args) + " " + ::testing::PrintToString(c.env));
        ScratchDir dir;
        Env env = c.env;
        env.emplace_back("BME68X_SIM_TRACE", dir.file("trace"));
        const RunResult run = run_sampler(BME68X_SAMPLE_PATH, args, env);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        EXPECT_TRUE(run.err.ends_with("set conf OK\n")) << run.err;
        expect_every_field_in_order(fields_of(c.format, run.out), c.profile, scans);
        EXPECT_EQ(scan_steps(read_file(dir.file("trace")), c.start),
                  expected_steps(c.start, c.meas_dur_us, c.heat_us, scans));
    }
}

// The console stream gains the step after the sample number; the header
// says so.
TEST(ScanRun, ConsoleStreamHasAStepColumn)
{
    const RunResult run =
        run_sampler(BME68X_SAMPLE_PATH,
                    {"--mode", "sequential", "--profile", "100:100,200:100", "--count", "2"}, {});
    EXPECT_EQ(ending_of(run), "status 0");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with(
        "set conf OK\r\n"
        "Sample, Step, Temperature(deg C), Pressure(Pa), Humidity(%), Gas resistance(ohm), Status\n"
        "1, 0, 22.50, 101325.05, 45.00, 804597.69, 0xb0\n"
        "2, 1, 22.50, 101325.05, 45.00, 200827.44, 0xb0\n"
        "3, 0, 22.50, 101325.05, 45.00, 804597.69, 0xb0\n"
        "4, 1, 22.50, 101325.05, 45.00, 200827.44, 0xb0\n"))
        << run.out;
}

// With a tag the sensor's name stays last, after the scan's values.
TEST(ScanRun, TagFollowsTheScanValues)
{
    const struct {
        const char *format;
        const char *from;  // where each line's tail starts
        std::string expected;
    } cases[] = {
        {"csv", ",heat_stable",
         ",heat_stable,scan,step,heater_c,sensor\n"
         // gas_valid, heat_stable, scan, step, heater_c, sensor
         "1,1,1,0,200,attic\n1,1,1,1,300,attic\n"},
        {"jsonl", ",\"scan\"",
         ",\"scan\":1,\"step\":0,\"heater_c\":200,\"sensor\":\"attic\"}\n"
         ",\"scan\":1,\"step\":1,\"heater_c\":300,\"sensor\":\"attic\"}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const RunResult run =
            run_sampler(BME68X_SAMPLE_PATH,
                        {"--mode", "sequential", "--profile", "200:100,300:120", "--count", "1",
                         "--tag", "sensor=attic", "--format", c.format},
                        {});
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        std::string tails;
        for (const std::string &line : lines_of(run.out)) {
            const std::size_t from = line.find(c.from);
            // A CSV row has no names: its last six values.
            std::size_t cut = from;
            if (from == std::string::npos) {
                cut = line.size();
                for (int values = 0; values < 6 && cut != std::string::npos; ++values) {
                    cut = line.rfind(',', cut - 1);
                }
                cut = cut == std::string::npos ? 0 : cut + 1;
            }
            tails += line.substr(cut) + "\n";
        }
        EXPECT_EQ(tails, c.expected) << run.out;
    }
}

// Between scans the chip sleeps for the interval; each scan starts again
// from step 0.
TEST(ScanRun, IntervalPutsTheChipToSleepBetweenScans)
{
    ScratchDir dir;
    const RunResult run = run_sampler(BME68X_SAMPLE_PATH,
                                      {"--mode", "sequential", "--profile", "200:100,300:120",
                                       "--count", "2", "--interval", "5000", "--format", "csv"},
                                      {{"BME68X_SIM_TRACE", dir.file("trace")}});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    expect_every_field_in_order(fields_of("csv", run.out), profile({{200, 100}, {300, 120}}), 2);
    const std::vector<std::string> one_scan = {
        "write 0x74 0x47", "delay-us 142590", "transaction 52",
        "transaction 31",  "delay-us 162590", "transaction 52",
        "transaction 31",  "write 0x74 0x44", "delay-us 10000"};
    std::vector<std::string> expected = one_scan;
    expected.emplace_back("delay-ms 5000");
    expected.insert(expected.end(), one_scan.begin(), one_scan.end());
    EXPECT_EQ(scan_steps(read_file(dir.file("trace")), "write 0x74 0x47"), expected);
}

// Scans with a pause between them, on both boards, in both modes, at
// intervals from none to a minute, whether the chip leaves its fields marked
// new through sleep or not: every scan starts at step 0, every field comes
// once and in order, none is reported lost, and --count counts whole scans.
TEST(ScanInterval, EveryScanWholeFromStepZeroAtAnyInterval)
{
    struct Mode {
        Args args;
        Env env;
        Profile profile;
    };
    const Mode modes[] = {
        {{"--mode", "sequential", "--profile", "200:100,300:120,250:100"},
         {},
         profile({{200, 100}, {300, 120}, {250, 100}})},
        {{"--mode", "parallel", "--profile", three_parallel.text, "--shared-ms", "140"},
         {{"BME68X_SIM_VARIANT", "1"}},
         three_parallel},
    };
    const char *const formats[] = {"csv", "jsonl", "influx"};
    std::size_t run_number = 0;
    for (const Mode &m : modes) {
        for (const bool kernel_board : {false, true}) {
            for (const char *interval : {"0", "300", "1000", "60000"}) {
                for (const char *new_data : {"kept", "cleared"}) {
                    const char *format = formats[run_number++ % 3];
                    Args args = m.args;
                    args.insert(args.end(),
                                {"--interval", interval, "--count", "4", "--format", format});
                    Env env = m.env;
                    env.emplace_back("BME68X_SIM_SLEEP_NEW_DATA", new_data);
                    SCOPED_TRACE(::testing::PrintToString(args) + " " + new_data +
                                 (kernel_board ? ", kernel board" : ", simulated board"));
                    const RunResult run =
                        run_sampler(kernel_board ? LINUX_BME68X_SAMPLE_PATH : BME68X_SAMPLE_PATH,
                                    args, env, kernel_board);
                    EXPECT_EQ(ending_of(run), "status 0") << run.err;
                    EXPECT_TRUE(run.err.ends_with("set conf OK\n")) << run.err;
                    expect_every_field_in_order(fields_of(format, run.out), m.profile, 4);
                }
            }
        }
    }
}

namespace {

// The gas of each step of one scan of the ten steps, in the air `env` gives.
std::vector<double> fingerprint(const Env &env)
{
    const RunResult run = run_sampler(
        BME68X_SAMPLE_PATH,
        {"--mode", "sequential", "--profile", ten_steps.text, "--count", "1", "--format", "jsonl"},
        env);
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    std::vector<double> gas;
    for (const Field &f : fields_of("jsonl", run.out)) {
        gas.push_back(f.gas.value_or(0.0));
    }
    return gas;
}

}  // namespace

// The model: a reducing gas lowers the resistance most near 250 deg C, an
// oxidizing one raises it most on the coolest step.
TEST(ScanAir, TwoMixturesGiveTwoFingerprints)
{
    const std::vector<double> clean = fingerprint({});
    const std::vector<double> reducing = fingerprint({{"BME68X_SIM_REDUCING", "10"}});
    const std::vector<double> oxidizing = fingerprint({{"BME68X_SIM_OXIDIZING", "1"}});
    ASSERT_EQ(clean.size(), 10U);
    ASSERT_EQ(reducing.size(), 10U);
    ASSERT_EQ(oxidizing.size(), 10U);
    std::vector<double> reducing_ratio;
    std::vector<double> oxidizing_ratio;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        reducing_ratio.push_back(reducing[i] / clean[i]);
        oxidizing_ratio.push_back(oxidizing[i] / clean[i]);
    }
    SCOPED_TRACE(::testing::PrintToString(reducing_ratio) + " " +
                 ::testing::PrintToString(oxidizing_ratio));
    // Steps 4 and 5 (233 and 266 deg C) are the middle of the bell.
    const auto lowest = std::min_element(reducing_ratio.begin(), reducing_ratio.end());
    EXPECT_TRUE(lowest - reducing_ratio.begin() == 4 || lowest - reducing_ratio.begin() == 5);
    EXPECT_NEAR(*lowest, 0.5, 0.05);
    EXPECT_GT(reducing_ratio.front(), 0.95);
    EXPECT_GT(reducing_ratio.back(), 0.95);
    // 100 deg C: 1 + 2^1; every hotter step less.
    EXPECT_NEAR(oxidizing_ratio.front(), 3.0, 0.1);
    for (std::size_t i = 1; i < oxidizing_ratio.size(); ++i) {
        EXPECT_LT(oxidizing_ratio[i], oxidizing_ratio[i - 1]) << i;
    }
    EXPECT_LT(oxidizing_ratio.back(), 1.05);
}

// 300 deg C needs 69 ms to heat up from ambient.
TEST(ScanAir, AStepTooShortIsNotHeatStable)
{
    const RunResult run =
        run_sampler(BME68X_SAMPLE_PATH,
                    {"--mode", "sequential", "--profile", "300:30,300:100,150:20,150:40", "--count",
                     "1", "--format", "csv"},
                    {});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    const std::vector<Field> fields = fields_of("csv", run.out);
    ASSERT_EQ(fields.size(), 4U) << run.out;
    const bool stable[] = {false, true, false, true};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].heat_stable, stable[i]) << i;
        EXPECT_EQ(fields[i].gas.has_value(), stable[i]) << i;
    }
}

TEST(ScanRefusals, ParallelOnTheVariantWithoutItAndBadOptions)
{
    struct Case {
        Args args;
        Env env;
        std::string ending;
        std::string out_end;  // stdout ends with this and holds no record
        std::string err_end;  // and stderr with this
    };
    const std::string usage = "Usage: bme68x-sample [OPTION]... (--help lists the options)\n";
    const std::string no_parallel = "bme68x-sample: This sensor is a BME680 (variant 0), which has "
                                    "no parallel mode: use --mode sequential.\n";
    const Case cases[] = {
        {{"--mode", "parallel", "--profile", "300:2", "--shared-ms", "140"},
         {},
         "status 1",
         "set conf OK\r\n",
         no_parallel},
        {{"--mode", "parallel", "--profile", "300:2", "--shared-ms", "140", "--format", "csv"},
         {{"BME68X_SIM_VARIANT", "0"}},
         "status 1",
         "",
         "set conf OK\n" + no_parallel},
        {{"--mode", "sequential", "--profile", "100:50,200:50,420:50"},
         {},
         "status 2",
         "",
         "bme68x-sample: bad value for --profile: step 2: expected TEMP:TIME with TEMP 0 to 400 "
         "(deg C) and TIME 1 to 4031 ms (sequential) or 1 to 255 times --shared-ms (parallel)\n" +
             usage},
        {{"--mode", "parallel", "--profile", "100:300", "--shared-ms", "140"},
         {{"BME68X_SIM_VARIANT", "1"}},
         "status 2",
         "",
         "bme68x-sample: bad value for --profile: step 0: expected TEMP:N with N 1 to 255 times "
         "--shared-ms in parallel mode\n" +
             usage},
        {{"--mode", "parallel", "--profile", "100:3"},
         {},
         "status 2",
         "",
         "bme68x-sample: --mode parallel needs --shared-ms, the heater time the steps are "
         "multiples of\n" +
             usage},
        {{"--profile", "100:3"},
         {},
         "status 2",
         "",
         "bme68x-sample: --profile applies to --mode sequential and parallel: use --heater in "
         "forced mode\n" +
             usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult run = run_sampler(BME68X_SAMPLE_PATH, c.args, c.env);
        EXPECT_EQ(ending_of(run), c.ending);
        EXPECT_TRUE(run.out.ends_with(c.out_end)) << run.out;
        EXPECT_EQ(run.out.find("Sample"), std::string::npos) << "no header, no record";
        if (c.out_end.empty()) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_TRUE(run.err.ends_with(c.err_end)) << run.err;
    }
}

namespace {

// Measurements since the first one of the run: scans before it times the
// steps, plus the step.
std::uint64_t position_of(const Field &f, std::size_t steps)
{
    return (f.scan - 1) * steps + f.step;
}

// The counts the sampler reports on stderr, added up.
std::uint64_t lost_reported(const std::string &err)
{
    std::uint64_t lost = 0;
    for (const std::string &line : lines_of(err)) {
        unsigned n = 0;
        if (std::sscanf(line.c_str(), "bme68x-sample: Lost %u field(s) before measurement", &n) ==
            1) {
            lost += n;
        }
    }
    return lost;
}

}  // namespace

std::size_t lines_starting(const std::string &text, const std::string &start)
{
    const std::vector<std::string> lines = lines_of(text);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &l) { return l.starts_with(start); }));
}

// A chip four times as fast as the driver's durations overwrites fields
// before they are read; one that leaves a copy of a field in place of a
// result holds that field twice. Lost and repeated fields are counted and
// reported, and no field is written twice.
TEST(ScanLost, LostAndRepeatedFieldsAreReportedAndNoneWrittenTwice)
{
    struct Case {
        const char *fault;
        bool repeats;  // the chip holds fields twice
    };
    // Five steps, so that every fourth measurement falls on each step in turn.
    const Profile p = profile({{100, 100}, {175, 100}, {250, 100}, {325, 100}, {400, 100}});
    for (const Case c : {Case{"fast-clock", false}, Case{"repeat-field", true}}) {
        SCOPED_TRACE(c.fault);
        const RunResult run = run_sampler(
            BME68X_SAMPLE_PATH,
            {"--mode", "sequential", "--profile", p.text, "--count", "5", "--format", "csv"},
            {{"BME68X_SIM_FAULT", c.fault}});
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Field> fields = fields_of("csv", run.out);
        ASSERT_FALSE(fields.empty());
        for (std::size_t k = 1; k < fields.size(); ++k) {
            EXPECT_GT(position_of(fields[k], 5), position_of(fields[k - 1], 5)) << k;
            EXPECT_EQ(fields[k].heater_c, p.targets[fields[k].step]);
        }
        const std::uint64_t measured = position_of(fields.back(), 5) + 1;
        EXPECT_LT(fields.size(), measured) << "some were lost";
        EXPECT_EQ(lost_reported(run.err), measured - fields.size()) << run.err;
        // Five scans, whether or not the last one's last step was read.
        EXPECT_EQ(fields.back().scan, 5U);
        // Each copy took the place of one result: as many repeated as lost.
        const std::size_t repeated = lines_starting(run.err, "bme68x-sample: Field of measurement ");
        EXPECT_EQ(repeated,
                  c.repeats ? lines_starting(run.err, "bme68x-sample: Lost 1 field(s) ") : 0U)
            << run.err;
        EXPECT_EQ(repeated > 0, c.repeats);
    }
}

// With a pause between scans each run of the mode is one scan. When the
// chip runs four times too fast, a scan's last steps are overwritten by the
// next scan's first before they are read: the scan still counts, so --count
// ends the run after that many runs of the mode, on both boards.
TEST(ScanLost, AScanWhoseLastStepsWereLostStillCounts)
{
    const Profile p =
        profile({{100, 100}, {133, 100}, {166, 100}, {200, 100}, {233, 100}, {266, 100}});
    for (const bool kernel_board : {false, true}) {
        SCOPED_TRACE(kernel_board ? "kernel board" : "simulated board");
        ScratchDir dir;
        RunOptions opts;
        opts.args = {"--mode", "sequential", "--profile", p.text,     "--interval",
                     "300",    "--count",    "3",       "--format", "csv"};
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"},
                    {"BME68X_SIM_FAULT", "fast-clock"},
                    {"BME68X_SIM_TRACE", dir.file("trace")}};
        if (kernel_board) {
            opts.preload = BME68X_PRELOAD_PATH;
        }
        // A run that never counts its scans ends at the file's limit.
        opts.stdout_file = dir.file("scans.csv");
        opts.file_size_limit = 64 * 1024;
        const RunResult run =
            run_program(kernel_board ? LINUX_BME68X_SAMPLE_PATH : BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        EXPECT_GT(lines_starting(run.err, "bme68x-sample: Lost "), 0U) << run.err;
        const std::vector<Field> fields = fields_of("csv", read_file(dir.file("scans.csv")));
        ASSERT_FALSE(fields.empty());
        std::vector<std::uint64_t> scans;
        for (const Field &f : fields) {
            EXPECT_LT(f.step, 5U) << "the last step is never read";
            if (scans.empty() || scans.back() != f.scan) {
                scans.push_back(f.scan);
            }
        }
        EXPECT_EQ(scans, (std::vector<std::uint64_t>{1, 2, 3}));
        if (!kernel_board) {
            EXPECT_EQ(lines_starting(read_file(dir.file("trace")), "write 0x74 0x47"), 3U);
        }
    }
}

// Steps of 110 ms, which the chip's time code runs as 108: now and then a
// readout finds two new fields, and a copy may then be seen only after the
// field it copies was overwritten. Every copy is still reported once, and
// each one took the place of one result.
TEST(ScanLost, EveryRepeatedFieldIsReportedWhenTheChipRunsAhead)
{
    const RunResult run =
        run_sampler(BME68X_SAMPLE_PATH,
                    {"--mode", "sequential", "--profile", "100:110,175:110,250:110,325:110,400:110",
                     "--count", "100", "--format", "csv", "--no-header"},
                    {{"BME68X_SIM_FAULT", "repeat-field"}});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    const std::vector<std::string> err = lines_of(run.err);
    ASSERT_FALSE(err.empty());
    const std::size_t repeated = lines_starting(run.err, "bme68x-sample: Field of measurement ");
    // The last copy may come after the last field written.
    const std::size_t reported_after_last = err.back().starts_with("bme68x-sample: Field of measurement ") ? 1 : 0;
    EXPECT_GT(repeated, 100U);
    EXPECT_EQ(repeated - reported_after_last,
              lines_starting(run.err, "bme68x-sample: Lost 1 field(s) "))
        << run.err;
}

// Each transfer on the bus taking 5 ms, a readout takes 10 ms or more: the
// next field is still read when it is due, the step's time after the last
// one was due, not the step's time after the readout ended, which would
// fall behind by a readout each step. On virtual time the records' times
// show when each was read: one step's measurement and heating apart.
TEST(ScanPace, EachStepIsReadWhenDueHoweverLongTheReadoutTakes)
{
    const Profile p = profile({{100, 100}, {200, 120}, {300, 140}});
    const double step_ms[] = {142.59, 162.59, 182.59};
    struct Board {
        const char *name;
        const char *program;
        bool preload;
        Args bus;
    };
    const Board boards[] = {
        {"simulated board", BME68X_SAMPLE_PATH, false, {}},
        {"kernel board, SPI", LINUX_BME68X_SAMPLE_PATH, true, {}},
        {"kernel board, I2C", LINUX_BME68X_SAMPLE_PATH, true, {"--i2c", "/dev/i2c-1"}},
    };
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        Args args = {"--mode", "sequential", "--profile", p.text, "--count", "4", "--format", "csv"};
        args.insert(args.end(), board.bus.begin(), board.bus.end());
        const RunResult run = run_sampler(board.program, args,
                                          {{"BME68X_SIM_TRANSFER_US", "5000"}}, board.preload);
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        expect_every_field_in_order(fields_of("csv", run.out), p, 4);
        std::vector<std::int64_t> times;
        for (const std::string &line : lines_of(run.out)) {
            if (!line.starts_with("time,")) {
                times.push_back(record_time_ms(line.substr(0, line.find(','))).value_or(0));
            }
        }
        ASSERT_EQ(times.size(), 12U);
        for (std::size_t k = 1; k < times.size(); ++k) {
            EXPECT_NEAR(static_cast<double>(times[k] - times[k - 1]), step_ms[k % 3], 1.0)
                << "record " << k + 1;
        }
    }
}

// A settings or heater write that failed is applied again before the mode
// starts; the scan is whole.
TEST(ScanRun, FailedConfigurationIsAppliedAgain)
{
    const Profile p = profile({{150, 80}, {250, 90}});
    const RunResult run = run_sampler(
        BME68X_SAMPLE_PATH,
        {"--mode", "sequential", "--profile", p.text, "--count", "2", "--format", "jsonl"},
        {{"BME68X_SIM_FAULT", "config-write-fail-once"}});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    EXPECT_TRUE(run.err.ends_with(
        "set conf OK\nAPI name [bme68x_set_conf]  Error [-2] : Communication failure\n"
        "API name [bme68x_set_heatr_conf]  Error [-2] : Communication failure\n"))
        << run.err;
    expect_every_field_in_order(fields_of("jsonl", run.out), p, 2);
}

// The Prometheus file of a scan: one gas series per step, the last value
// of each; the unstable step has none.
TEST(ScanRun, PrometheusFileHasTheGasOfEachStep)
{
    ScratchDir dir;
    const std::string prom = dir.file("scan.prom");
    const RunResult run =
        run_sampler(BME68X_SAMPLE_PATH,
                    {"--mode", "sequential", "--profile", "100:100,300:30,350:150", "--count", "3",
                     "--prom-file", prom, "--tag", "sensor=hall"},
                    {});
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    const std::string page = read_file(prom);
    std::vector<std::string> gas_lines;
    for (const std::string &line : lines_of(page)) {
        if (line.starts_with("bme68x_gas_resistance_ohms")) {
            gas_lines.push_back(line.substr(0, line.find(' ')));
        }
    }
    EXPECT_EQ(gas_lines,
              (std::vector<std::string>{R"(bme68x_gas_resistance_ohms{sensor="hall",step="0"})",
                                        R"(bme68x_gas_resistance_ohms{sensor="hall",step="2"})"}))
        << page;
    EXPECT_NE(page.find("\nbme68x_temperature_celsius{sensor=\"hall\"} 22.5"), std::string::npos)
        << page;
}

// The kernel board's sampler over SPI and I2C, through the preload library.
TEST(ScanRun, KernelBoardScansThroughThePreloadLibrary)
{
    struct Case {
        Args args;
        Env env;
        Profile profile;
    };
    const Case cases[] = {
        {{"--mode", "sequential", "--profile", ten_steps.text}, {}, ten_steps},
        {{"--mode", "parallel", "--profile", three_parallel.text, "--shared-ms", "140", "--i2c",
          "/dev/i2c-1"},
         {{"BME68X_SIM_VARIANT", "1"}},
         three_parallel},
        {{"--mode", "sequential", "--profile", "320:100,100:60,200:70", "--i2c", "/dev/i2c-1",
          "--address", "0x77"},
         {{"BME68X_SIM_I2C_ADDRESS", "0x77"}},
         profile({{320, 100}, {100, 60}, {200, 70}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Args args = c.args;
        args.insert(args.end(), {"--count", "3", "--format", "influx"});
        ScratchDir dir;
        Env env = c.env;
        env.emplace_back("BME68X_SIM_LOG", dir.file("calls"));
        const RunResult run = run_sampler(LINUX_BME68X_SAMPLE_PATH, args, env, true);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        expect_every_field_in_order(fields_of("influx", run.out), c.profile, 3);
        // Read when due: one readout of the three fields per field, none early.
        std::size_t readouts = 0;
        for (const std::string &call : lines_of(read_file(dir.file("calls")))) {
            const bool spi = call.starts_with("spi message: address 0x9d, 51 data bytes");
            const bool i2c =
                call.find(" [1d], read 0x7") != std::string::npos && call.ends_with(" 51 bytes");
            readouts += spi || i2c ? 1 : 0;
        }
        EXPECT_EQ(readouts, 3 * c.profile.targets.size());
    }
}

// On the real clock: SIGTERM while the sampler waits for a field. The chip is
// asleep at the end and every field read was written, in order.
TEST(ScanStop, TermMidScanPutsTheChipToSleepAndLosesNoFieldRead)
{
    const Profile p = profile({{200, 20}, {300, 70}, {250, 40}});
    for (const char *format : {"jsonl"}) {
        ScratchDir dir;
        const std::string trace = dir.file("trace");
        RunOptions opts;
        opts.args = {"--mode", "sequential", "--profile", p.text, "--format", format};
        opts.env = {{"BME68X_SIM_TRACE", trace}};
        opts.signal_when_done = SIGTERM;
        opts.done = [&](const std::string &out, const std::string &) {
            // Waiting for a field of step 1: 82.59 ms from its measurement's
            // start, less the time the last read and write took.
            unsigned long wait_us = 0;
            const std::vector<std::string> steps = lines_of(read_file(trace));
            return lines_of(out).size() >= 5 && !steps.empty() &&
                   std::sscanf(steps.back().c_str(), "delay-us %lu", &wait_us) == 1 &&
                   wait_us > 70000 && wait_us <= 82590;
        };
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        ASSERT_TRUE(run.out.ends_with("\n"));
        const std::vector<Field> fields = fields_of(format, run.out);
        ASSERT_GE(fields.size(), 4U);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            EXPECT_EQ(position_of(fields[k], 3), k) << "record " << k + 1;
        }
        EXPECT_EQ(run.err.find("Lost"), std::string::npos) << run.err;
        const std::vector<std::string> steps = scan_steps(read_file(trace), "write 0x74 0x47");
        const auto reads = static_cast<std::size_t>(
            std::count(steps.begin(), steps.end(), std::string("transaction 52")));
        EXPECT_GE(fields.size(), reads) << "each read wrote its new field";
        std::string last_mode;
        for (const std::string &step : steps) {
            last_mode = step.starts_with("write 0x74 ") ? step : last_mode;
        }
        EXPECT_EQ(last_mode, "write 0x74 0x44") << "asleep";
        EXPECT_FALSE(steps.back().starts_with("transaction")) << "no read after the last record";
    }
}

// On the real clock: SIGTERM as soon as the first field is written, during
// its write or in the wait of half a minute for the next one. The stop ends
// the wait at once, wherever in the cycle it came.
TEST(ScanStop, StopEndsALongStepAtOnce)
{
    ScratchDir dir;
    const std::string trace = dir.file("trace");
    RunOptions opts;
    opts.args = {"--mode",      "parallel", "--profile", "320:1,100:30",
                 "--shared-ms", "1000",     "--format",  "jsonl"};
    opts.env = {{"BME68X_SIM_VARIANT", "1"}, {"BME68X_SIM_TRACE", trace}};
    opts.signal_when_done = SIGTERM;
    // Far below the step, far above any scheduling delay.
    opts.time_limit = std::chrono::seconds(10);
    opts.done = [](const std::string &out, const std::string &) { return !lines_of(out).empty(); };
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    EXPECT_EQ(fields_of("jsonl", run.out).size(), 1U);
    std::string last_mode;
    for (const std::string &step : scan_steps(read_file(trace), "write 0x74 0x46")) {
        last_mode = step.starts_with("write 0x74 ") ? step : last_mode;
    }
    EXPECT_EQ(last_mode, "write 0x74 0x44") << "asleep";
}

// A reader that holds the pipe open and takes nothing: the stop ends the
// write it blocks in, and the chip is put to sleep all the same.
TEST(ScanStop, StopInAWriteTheReaderNeverTakesPutsTheChipToSleep)
{
    ScratchDir dir;
    const std::string trace = dir.file("trace");
    const std::string fifo = dir.file("fifo");
    const int reader = open_stalled_reader(fifo);
    ASSERT_GE(reader, 0);
    RunOptions opts;
    opts.args = {"--mode", "sequential", "--profile", "200:1,300:1", "--format", "csv"};
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}, {"BME68X_SIM_TRACE", trace}};
    opts.stdout_file = fifo;
    opts.signal_when_done = SIGTERM;
    opts.time_limit = std::chrono::seconds(5);
    opts.done = pipe_full(reader);
    const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
    close(reader);
    EXPECT_EQ(ending_of(run), "status 0") << run.err;
    std::string last_mode;
    for (const std::string &step : scan_steps(read_file(trace), "write 0x74 0x47")) {
        last_mode = step.starts_with("write 0x74 ") ? step : last_mode;
    }
    EXPECT_EQ(last_mode, "write 0x74 0x44") << "asleep";
}

// A day of continuous scanning on virtual time: steps from 100 ms to 4 s,
// whose time codes the chip runs shorter than asked, so reads now and then
// find two fields. Not one field is lost or written twice.
TEST(ScanDay, ADayOfScanningLosesNoFieldAndRepeatsNone)
{
    const Profile p = profile({{100, 4031},
                               {133, 2000},
                               {166, 1500},
                               {200, 1000},
                               {233, 700},
                               {266, 500},
                               {300, 300},
                               {333, 150},
                               {366, 100},
                               {400, 120}});
    // The chip's scan: ten times 40.59 ms of measurement and 10199 ms of
    // heating as the codes give it.
    constexpr double scan_s = 10 * 0.04059 + 10.256;
    const auto scans = static_cast<std::size_t>(std::ceil(24 * 3600 / scan_s));
    const RunResult run = run_sampler(BME68X_SAMPLE_PATH,
                                      {"--mode", "sequential", "--profile", p.text, "--count",
                                       std::to_string(scans), "--format", "csv", "--no-header"},
                                      {});
    EXPECT_EQ(ending_of(run), "status 0");
    EXPECT_TRUE(run.err.ends_with("set conf OK\n")) << "nothing lost or out of turn reported";
    const std::vector<std::string> rows = lines_of(run.out);
    ASSERT_EQ(rows.size(), scans * 10);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // sample, ..., scan, step, heater_c at the end of the row.
        const std::string &row = rows[k];
        const std::size_t first = row.find(',');
        const std::string sample = row.substr(first + 1, row.find(',', first + 1) - first - 1);
        const std::string tail = std::to_string(k / 10 + 1) + "," + std::to_string(k % 10) + "," +
                                 std::to_string(p.targets[k % 10]);
        if (sample != std::to_string(k + 1) || !row.ends_with("," + tail) ||
            !row.ends_with(",1,1," + tail)) {
            ADD_FAILURE() << "record " << k + 1 << ": " << row;
            break;
        }
    }
}

namespace {

// The words of the README's scan commands (`bme68x-sample --mode ...`), each
// without its redirection.
std::vector<Args> readme_scan_commands()
{
    std::vector<Args> commands;
    for (const std::string &line : lines_of(read_file(README_PATH))) {
        if (!line.starts_with("bme68x-sample --mode ")) {
            continue;
        }
        std::istringstream in(line.substr(line.find(' ') + 1));
        Args args;
        for (std::string word; in >> word && word != ">>";) {
            args.push_back(word);
        }
        commands.push_back(args);
    }
    return commands;
}

}  // namespace

// The README's two examples as they stand, one scan each, take the time it
// gives; the CSV log plots with plot-air --scan.
TEST(ScanReadme, ExamplesRunAndTakeTheTimeTheReadmeGives)
{
    const std::vector<Args> commands = readme_scan_commands();
    ASSERT_EQ(commands.size(), 2U);
    const std::uint64_t scan_us[] = {1425900, 11195900};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(commands[i]));
        ScratchDir dir;
        Args args = commands[i];
        args.insert(args.end(), {"--count", "1"});
        const RunResult run =
            run_sampler(BME68X_SAMPLE_PATH, args,
                        {{"BME68X_SIM_VARIANT", "1"}, {"BME68X_SIM_TRACE", dir.file("trace")}});
        EXPECT_EQ(ending_of(run), "status 0") << run.err;
        const std::string format =
            args[std::find(args.begin(), args.end(), "--format") - args.begin() + 1];
        const std::vector<Field> fields = fields_of(format, run.out);
        ASSERT_EQ(fields.size(), 10U);
        std::uint64_t waited_us = 0;
        std::size_t reads = 0;
        for (const std::string &step : scan_steps(read_file(dir.file("trace")),
                                                  i == 0 ? "write 0x74 0x47" : "write 0x74 0x46")) {
            unsigned long us = 0;
            if (reads < 10 && std::sscanf(step.c_str(), "delay-us %lu", &us) == 1) {
                waited_us += us;
            }
            reads += step == "transaction 52" ? 1 : 0;
        }
        EXPECT_EQ(waited_us, scan_us[i]);
        if (format == "csv") {
            const std::string log = dir.write("scans.csv", run.out);
            const CommandResult plot = run_command(std::string(PLOT_AIR_PATH) + " --scan " + log +
                                                   " " + dir.file("scans.png"));
            EXPECT_EQ(plot.exit_status, 0);
            EXPECT_TRUE(plot.out.find(": 10 heater steps (100, 133, 166") != std::string::npos)
                << plot.out;
        }
    }
}

// A field not there when due is looked for again 10 ms later, then once per
// step: the due read and its retry are one cycle, each later read another,
// and a cycle that takes no field fails. Failed cycles in a row end the run
// as in forced mode.
TEST(ScanFailures, MissingFieldsArePolledGentlyAndFailuresEndTheRun)
{
    ScratchDir dir;
    const std::string no_new_data = "API name [bme68x_get_data]  Warning [2] : No new data found\n";
    const RunResult stalled = run_sampler(BME68X_SAMPLE_PATH,
                                          {"--mode", "sequential", "--profile", "200:100,300:120",
                                           "--format", "csv", "--max-failures", "3"},
                                          {{"BME68X_SIM_CLOCK", "virtual"},
                                           {"BME68X_SIM_FAULT", "no-data"},
                                           {"BME68X_SIM_TRACE", dir.file("trace")}});
    EXPECT_EQ(ending_of(stalled), "status 1") << stalled.err;
    EXPECT_TRUE(stalled.err.ends_with(
        "set conf OK\n" + no_new_data + no_new_data + no_new_data + no_new_data +
        "bme68x-sample: Too many failed measurement cycles in a row (3); stopping.\n"))
        << stalled.err;
    EXPECT_EQ(stalled.out,
              "time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable,"
              "scan,step,heater_c\n");
    const std::vector<std::string> steps =
        scan_steps(read_file(dir.file("trace")), "write 0x74 0x47");
    const std::vector<std::string> expected = {
        "write 0x74 0x47", "delay-us 142590", "transaction 52", "transaction 31",
        "delay-us 10000",  "transaction 52",  "transaction 31", "delay-us 142590",
        "transaction 52",  "transaction 31",  "delay-us 142590"};
    ASSERT_GE(steps.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected.size()), expected);

    const RunResult loose =
        run_sampler(BME68X_SAMPLE_PATH,
                    {"--mode", "parallel", "--profile", "200:1,300:2", "--shared-ms", "100",
                     "--format", "jsonl", "--max-failures", "2"},
                    {{"BME68X_SIM_FAULT", "loose-after-start"}, {"BME68X_SIM_VARIANT", "1"}});
    EXPECT_EQ(ending_of(loose), "status 1");
    EXPECT_EQ(loose.out, "");
    const std::string op_mode_failed =
        "API name [bme68x_set_op_mode]  Error [-2] : Communication failure\n";
    EXPECT_TRUE(loose.err.ends_with(
        "set conf OK\n" + op_mode_failed + op_mode_failed +
        "bme68x-sample: Too many failed measurement cycles in a row (2); stopping.\n"))
        << loose.err;
}
