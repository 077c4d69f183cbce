// The real bme68x-sample with its own values, on the simulated board and on
// the kernel board through the preload library: the corrected air and the
// derived quantities in every format and the Prometheus file, read back by
// pandas, Python's json and a split of the line protocol, and the options'
// errors.
#include "program_run.hpp"
#include "record_time.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Gives each run 120 seconds at most, the same for a ten-record run as for one of several
// thousand. TheEndOfARunSavesItsNewestState calls run_program itself instead, since it needs a
// stop condition and a signal.
RunResult run_sampler(const Board &board, Args args, Env env = {})
{
    return run_sampler_on(board, args, std::move(env), within(std::chrono::seconds(120)));
}

// Each record as its values by name; strings quoted, numbers as Python's
// repr, a missing value as "-".
using Values = std::map<std::string, std::string>;

// Turns the three formats into one text: a line "name value" per value and "--" after each record,
// so that one C++ parser serves them all. In CSV an empty field alone counts as missing, and words
// such as "NA" stay strings. The line protocol has to split into exactly three parts at its
// spaces, or Python ends with an error; its series and time stamp are not passed on, so tags never
// show up among the values.
const char *const reader = R"(import json, sys
fmt, path = sys.argv[1], sys.argv[2]
records = []
if fmt == "csv":
    import pandas
    frame = pandas.read_csv(path, keep_default_na=False, na_values=[""])
    for _, row in frame.iterrows():
        records.append({k: (None if pandas.isna(v) else v) for k, v in row.items()})
elif fmt == "jsonl":
    records = [json.loads(line) for line in open(path)]
else:
    for line in open(path):
        series, fields, stamp = line.rstrip("\n").split(" ")
        record = {}
        for field in fields.split(","):
            key, value = field.split("=", 1)
            if value.startswith('"'):
                record[key] = value.strip('"')
            elif value.endswith("i"):
                record[key] = int(value[:-1])
            elif value in ("true", "false"):
                record[key] = value == "true"
            else:
                record[key] = float(value)
        records.append(record)
for record in records:
    for key, value in record.items():
        print(key, "-" if value is None else repr(value))
    print("--")
)";

// Writes the script and the program's output into a scratch directory of its own, runs Python on
// them and parses what it prints. A failed reader is reported as a failure here and not thrown, so
// callers assert the number of records before they use any.
std::vector<Values> records_of(const std::string &format, const std::string &text)
{
    const ScratchDir dir;
    // Takes the python3 on the PATH if it can import pandas, and otherwise the system's, which may
    // have pandas where a virtual environment does not.
    const std::string python =
        run_command("python3 -c 'import pandas' 2>/dev/null").exit_status == 0 ? "python3"
                                                                               : "/usr/bin/python3";
    // Standard error goes into the same output, so that the expectation below shows Python's
    // traceback when the reader fails.
    const CommandResult read = run_command(python + " " + dir.write("read.py", reader) + " " +
                                           format + " " + dir.write("data", text) + " 2>&1");
    EXPECT_EQ(read.exit_status, 0) << read.out;
    // One record is always open at the back, and each "--" opens the next. Two records thus leave
    // three entries, the last one empty, which pop_back() takes off; empty output leaves none.
    std::vector<Values> records(1);
    std::istringstream in(read.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            records.emplace_back();
            continue;
        }
        // Split at the first space, since a name has none but a quoted value may.
        const std::size_t space = line.find(' ');
        records.back()[line.substr(0, space)] = line.substr(space + 1);
    }
    records.pop_back();
    return records;
}

// The Prometheus page's samples by name and labels.
std::map<std::string, double> samples_of(const std::string &page)
{
    // The key is the text before the value exactly as the page has it, for instance
    // bme68x_gas_state{state="ready"}. A lookup must therefore give the labels in the page's own
    // order, and at() throws, which fails the test, when the sample is absent.
    std::map<std::string, double> samples;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        // HELP and TYPE lines are passed over. The split is at the last space because a label's
        // value may hold spaces; a line that ends in no number makes std::stod throw.
        if (!line.starts_with('#')) {
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    return samples;
}

// A missing name and a missing value ("-") both add a failure and give NaN. The test goes on with
// the rest of the record, and no EXPECT_NEAR on the NaN can pass.
double number(const Values &record, const std::string &name)
{
    const auto found = record.find(name);
    if (found == record.end() || found->second == "-") {
        ADD_FAILURE() << "no " << name;
        return NAN;
    }
    return std::stod(found->second);
}

// Air the chip is given: 27.5 deg C, 40 %, 99900 Pa. A sensor 2.5 deg C warm
// in 25 deg C air; the figures of that air from Python's math module.
const Env warm_air = {{"BME68X_SIM_TEMPERATURE", "27.5"},
                      {"BME68X_SIM_HUMIDITY", "40"},
                      {"BME68X_SIM_PRESSURE", "99900"}};
// The same vapour is relatively damper in cooler air: saturation pressure falls by a factor of
// about 1.159 from 27.5 to 25 deg C, which takes 40 % to 46.36 %. The dew point and the grams per
// cubic metre below belong to this vapour in air of 25 deg C.
constexpr double air_pct = 46.3618;
constexpr double air_dew_point_c = 12.6923;
constexpr double air_gm3 = 10.6475;
// The 99900 Pa reduced from an altitude of 120 m, the --altitude that the test using it gives.
constexpr double air_sea_level_pa = 101281.6;

// On virtual time a day at one reading a minute passes in moments, and its
// records carry the time it spans: they start when the run starts and each
// follows the one before by its cycle, the measurement's 142.59 ms and the
// minute's pause, as the Prometheus page's last reading does.
TEST(RecordTime, ASimulatedDayOfRecordsSpansADayOnBothBoards)
{
    // One more than the 1440 minutes of a day, so that 1440 cycles lie between the first and the
    // last record. At 60142.59 ms each they span 24 hours and some 205 seconds.
    constexpr int records = 1441;
    constexpr double cycle_ms = 60142.59;
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        // The wall clock is read on both sides of the run to bracket the first record's time.
        const std::int64_t before_ms = wall_clock_ms();
        const RunResult run =
            run_sampler(board, {"--format", "csv", "--interval", "60000", "--count",
                                std::to_string(records), "--prom-file", dir.file("air.prom")});
        const std::int64_t after_ms = wall_clock_ms();
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        std::vector<std::int64_t> times;
        for (const std::string &line : lines_of(run.out)) {
            if (!line.starts_with("time,")) {
                // A time that cannot be parsed becomes 0, which then fails either the lower bound
                // on the first record or the check of the steps.
                times.push_back(record_time_ms(line.substr(0, line.find(','))).value_or(0));
            }
        }
        ASSERT_EQ(times.size(), std::size_t{records});
        // The board's clock starts at the program's start on the wall clock;
        // the first reading comes one measurement later on it, which a fast
        // machine may not even take on the wall clock for the whole run.
        EXPECT_GE(times.front(), before_ms);
        // The cast cuts the measurement's 142.59 ms to 142, and the 1 added makes up for the lost
        // fraction: the first record may lie up to 143 ms past the wall clock's reading after the
        // run.
        EXPECT_LE(times.front(), after_ms + static_cast<std::int64_t>(cycle_ms - 60000.0) + 1);
        for (std::size_t i = 1; i < times.size(); ++i) {
            const std::int64_t step_ms = times[i] - times[i - 1];
            // Records carry whole milliseconds, so a cycle of 60142.59 ms shows as 60142 or 60143,
            // depending on where the fraction falls.
            if (step_ms < 60142 || step_ms > 60143) {
                ADD_FAILURE() << "record " << i + 1 << " comes " << step_ms
                              << " ms after the one before";
                // One wrong step is enough to report; a wrong pace would otherwise add over a
                // thousand failures.
                break;
            }
        }
        // Catches a drift that the single steps let through: if each step were 60142 ms, the loop
        // above would pass, but the last record would come 0.59 * 1440, about 850 ms, too early.
        EXPECT_NEAR(static_cast<double>(times.back() - times.front()), (records - 1) * cycle_ms,
                    1.0);
        const auto page = samples_of(read_file(dir.file("air.prom")));
        EXPECT_NEAR(page.at("bme68x_last_reading_timestamp_seconds"),
                    static_cast<double>(times.back()) / 1000, 0.001);
    }
}

// Gives an offset of 2.5 deg C, the derived values, an altitude and a tag at once, and holds the
// same figures against the records of each format and the Prometheus page. A value that is right
// in one output and wrong in another is thus told apart by the trace.
TEST(ReadingsRun, CorrectedAndDerivedValuesInEveryFormatOnBothBoards)
{
    for (const Board &board : boards) {
        for (const char *format : {"csv", "jsonl", "influx"}) {
            SCOPED_TRACE(std::string(board.name) + ", " + format);
            const ScratchDir dir;
            const RunResult run = run_sampler(board,
                                              {"--format", format, "--count", "2", "--temp-offset",
                                               "2.5", "--derived", "--altitude", "120", "--tag",
                                               "sensor=hall", "--prom-file", dir.file("hall.prom")},
                                              warm_air);
            ASSERT_EQ(ending_of(run), "status 0") << run.err;
            const std::vector<Values> records = records_of(format, run.out);
            ASSERT_EQ(records.size(), 2U) << run.out;
            for (const Values &r : records) {
                EXPECT_NEAR(number(r, "temperature_c"), 25.0, 0.01);
                EXPECT_NEAR(number(r, "temperature_raw_c"), 27.5, 0.01);
                EXPECT_NEAR(number(r, "humidity_raw_pct"), 40.0, 0.05);
                // A little wider than the raw humidity's tolerance, because the correction scales
                // an error too: 0.05 * 1.159 is about 0.058.
                EXPECT_NEAR(number(r, "humidity_pct"), air_pct, 0.06);
                EXPECT_NEAR(number(r, "dew_point_c"), air_dew_point_c, 0.02);
                EXPECT_NEAR(number(r, "absolute_humidity_gm3"), air_gm3, 0.02);
                EXPECT_NEAR(number(r, "sea_level_pressure_pa"), air_sea_level_pa, 1.5);
                // The temperature offset must leave the pressure alone, and the reduction to sea
                // level must come as a value beside it and not in its place.
                EXPECT_NEAR(number(r, "pressure_pa"), 99900, 1.0);
                EXPECT_EQ(r.count("gas_ratio"), 0U) << "no gas baseline asked";
            }
            const auto samples = samples_of(read_file(dir.file("hall.prom")));
            // The tag becomes a label on the page, so it is part of the key of each sample looked
            // up below.
            const std::string hall = "{sensor=\"hall\"}";
            EXPECT_NEAR(samples.at("bme68x_temperature_celsius" + hall), 25.0, 0.01);
            EXPECT_NEAR(samples.at("bme68x_temperature_raw_celsius" + hall), 27.5, 0.01);
            // The page gives humidity as a ratio from 0 to 1, hence the percentage and its
            // tolerance are both divided by 100.
            EXPECT_NEAR(samples.at("bme68x_humidity_ratio" + hall), air_pct / 100, 0.0006);
            EXPECT_NEAR(samples.at("bme68x_humidity_raw_ratio" + hall), 0.40, 0.0005);
            EXPECT_NEAR(samples.at("bme68x_dew_point_celsius" + hall), air_dew_point_c, 0.02);
            EXPECT_NEAR(samples.at("bme68x_absolute_humidity_grams_per_cubic_metre" + hall),
                        air_gm3, 0.02);
            EXPECT_NEAR(samples.at("bme68x_sea_level_pressure_pascals" + hall), air_sea_level_pa,
                        1.5);
        }
    }
}

// Air at the edges, on both boards: an offset that would push the humidity
// past 100 % gives 100, the flag and the dew point and absolute humidity of
// the vapour measured, with one line once; cold air has a frost point, warm
// air none. Figures of Python's math module.
TEST(ReadingsRun, HumidityPastSaturationAndFrostPointOnBothBoards)
{
    struct Case {
        const char *name;
        Env air;
        Args args;
        double humidity_pct, dew_point_c, frost_point_c, gm3;  // frost NaN: none
        bool limited;
    };
    // In the first case the sensor reads 90 % at 27.5 deg C, and the same vapour at 22.5 deg C
    // would be about 121 %: the humidity is held at 100, while the dew point of 25.71 deg C stays
    // above the air's temperature. In the third, 70 % at -4 deg C becomes 84.59 % at -6.5, still
    // below saturation, so nothing is limited.
    const Case cases[] = {
        {"warm sensor in cooler air",
         {{"BME68X_SIM_TEMPERATURE", "27.5"}, {"BME68X_SIM_HUMIDITY", "90"}},
         {"--temp-offset", "5"},
         100.0, 25.7107, NAN, 24.1595, true},
        {"frost",
         {{"BME68X_SIM_TEMPERATURE", "-10"}, {"BME68X_SIM_HUMIDITY", "50"}},
         {},
         50.0, -18.4738, -16.5219, 1.18175, false},
        {"frost with an offset",
         {{"BME68X_SIM_TEMPERATURE", "-4"}, {"BME68X_SIM_HUMIDITY", "70"}},
         {"--temp-offset", "2.5"},
         84.5863, -8.6678, -7.6841, 2.58917, false},
    };
    for (const Board &board : boards) {
        for (const Case &c : cases) {
            for (const char *format : {"csv", "jsonl"}) {
                SCOPED_TRACE(std::string(board.name) + ", " + c.name + ", " + format);
                const ScratchDir dir;
                Args args = {"--format", format,     "--count",
                             "3",        "--derived", "--prom-file",
                             dir.file("air.prom")};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const RunResult run = run_sampler(board, args, c.air);
                ASSERT_EQ(ending_of(run), "status 0") << run.err;
                const std::vector<Values> records = records_of(format, run.out);
                ASSERT_EQ(records.size(), 3U);
                for (const Values &r : records) {
                    EXPECT_NEAR(number(r, "humidity_pct"), c.humidity_pct, 0.05);
                    EXPECT_NEAR(number(r, "dew_point_c"), c.dew_point_c, 0.05);
                    // Relative, half a percent, because the cases reach from 1.18 to 24.16 g/m³
                    // and no single absolute margin would suit both ends.
                    EXPECT_NEAR(number(r, "absolute_humidity_gm3"), c.gm3, c.gm3 * 0.005);
                    // NaN in the case means that the air has no frost point. The value must then
                    // be there but empty, as at() throws when the name itself is missing.
                    if (std::isnan(c.frost_point_c)) {
                        EXPECT_EQ(r.at("frost_point_c"), "-");
                    } else {
                        EXPECT_NEAR(number(r, "frost_point_c"), c.frost_point_c, 0.05);
                    }
                    // The cases with arguments are those with --temp-offset, and the flag belongs
                    // to that option. CSV writes it as 1 or 0, JSON as a boolean, which Python's
                    // repr shows as True or False.
                    if (!c.args.empty()) {
                        EXPECT_EQ(r.at("humidity_limited"),
                                  c.limited ? (std::string(format) == "csv" ? "1" : "True")
                                            : (std::string(format) == "csv" ? "0" : "False"));
                    }
                }
                // Counts each place where the message appears on standard error. All three records
                // of the first case are limited, yet it may be said once and no more; the other
                // cases must not say it at all.
                const std::string said = "the offset looks too large for this air";
                std::size_t lines = 0;
                for (std::size_t at = run.err.find(said); at != std::string::npos;
                     at = run.err.find(said, at + 1)) {
                    ++lines;
                }
                EXPECT_EQ(lines, c.limited ? 1U : 0U) << run.err;
                const auto samples = samples_of(read_file(dir.file("air.prom")));
                // The page has no empty value as CSV and JSON do, so without a frost point the
                // sample must be left out altogether.
                EXPECT_EQ(samples.count("bme68x_frost_point_celsius"),
                          std::isnan(c.frost_point_c) ? 0U : 1U);
                if (!c.args.empty()) {
                    EXPECT_EQ(samples.at("bme68x_humidity_limited"), c.limited ? 1.0 : 0.0);
                }
            }
        }
    }
}

// The gas compensation takes the vapour the sensor measured, not the
// humidity an offset limited to 100 %: 24.16 g/m³ here, where the limited
// humidity would give 19.9 and a baseline a fifth lower.
TEST(ReadingsRun, TheGasCompensationTakesTheVapourMeasured)
{
    // The plate is simulated with no dependence on humidity, so its resistance stays as it is and
    // the baseline differs from it by the compensation alone.
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        const RunResult run = run_sampler(
            board,
            {"--format", "jsonl", "--count", "12", "--interval", "60000", "--temp-offset", "5",
             "--derived", "--gas-baseline", dir.file("air.baseline")},
            {{"BME68X_SIM_TEMPERATURE", "27.5"},
             {"BME68X_SIM_HUMIDITY", "90"},
             {"BME68X_SIM_GAS_HUMIDITY", "0"}});
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Values> records = records_of("jsonl", run.out);
        ASSERT_EQ(records.size(), 12U);
        const Values &last = records.back();
        // The figures below hold for the learning state, so the test stops here if twelve readings
        // a minute apart have not got past the warm-up.
        ASSERT_EQ(last.at("gas_state"), "'learning'");
        EXPECT_NEAR(number(last, "absolute_humidity_gm3"), 24.1595, 0.12);
        // The compensation goes from the measured vapour to 10 g/m³ with the slope 0.05 that
        // applies while learning: exp(0.05 * 14.16) is about 2.03. The limited humidity's 19.9
        // g/m³ would give about 1.64, far outside the margin.
        EXPECT_NEAR(number(last, "gas_baseline_ohm") / number(last, "gas_ohm"),
                    std::exp(0.05 * (24.1595 - 10.0)), 0.01);
    }
}

// Each group alone brings its own values and no others.
TEST(ReadingsRun, EachOptionAddsItsOwnValuesOnly)
{
    struct Case {
        Args args;
        std::vector<std::string> added;
    };
    // A run without options comes first and must add nothing. The negative offset and the negative
    // altitude also show that values below zero are taken.
    const Case cases[] = {
        {{}, {}},
        {{"--temp-offset", "-1.5"}, {"temperature_raw_c", "humidity_raw_pct", "humidity_limited"}},
        {{"--derived"}, {"dew_point_c", "frost_point_c", "absolute_humidity_gm3"}},
        {{"--altitude", "-400"}, {"sea_level_pressure_pa"}},
    };
    // The names a forced-mode JSON record has with none of these options. A new field in every
    // record has to be added here, or all four cases fail.
    const std::vector<std::string> driver_values = {
        "time",         "sample",  "run",       "temperature_c", "pressure_pa",
        "humidity_pct", "gas_ohm", "gas_valid", "heat_stable"};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Args args = {"--format", "jsonl", "--count", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = run_sampler(boards[0], args, warm_air);
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Values> records = records_of("jsonl", run.out);
        ASSERT_EQ(records.size(), 1U);
        // Names count even where the value is null: this warm air has no frost point, yet
        // frost_point_c is expected with --derived.
        std::vector<std::string> names;
        // In name order: the order itself is the format test's.
        for (const auto &[name, value] : records[0]) {
            names.push_back(name);
        }
        std::vector<std::string> expected = driver_values;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        // The map hands its names out sorted, so the expected ones are sorted to match. Comparing
        // the whole lists finds a missing name as well as one too many.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

TEST(ReadingsRun, OptionErrorsEndWithStatusTwo)
{
    struct Case {
        Args args;
        std::string error;
    };
    // Three kinds of mistake: numbers past either end of the range, text in a form that is not
    // taken ("2,5" with a comma, "1e1" with an exponent, an empty string), and options that do not
    // go together or lack the one they depend on.
    const Case cases[] = {
        {{"--format", "csv", "--temp-offset", "20.5"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "-21"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "2,5"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "1e1"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--altitude", "9000.5"}, "bad value for --altitude"},
        {{"--format", "csv", "--altitude", "-501"}, "bad value for --altitude"},
        {{"--format", "csv", "--altitude", ""}, "bad value for --altitude"},
        {{"--derived"},
         "--temp-offset, --derived, --altitude and --gas-baseline apply to --format, "
         "--prom-file and --mqtt"},
        {{"--format", "csv", "--gas-baseline-reset"},
         "--gas-baseline-reset applies to --gas-baseline FILE"},
        {{"--format", "csv", "--gas-baseline", "air.baseline", "--heater", "off"},
         "--gas-baseline needs a gas reading: not with --heater off"},
        {{"--format", "csv", "--gas-baseline", "/tmp/"}, "bad value for --gas-baseline"},
    };
    for (const Board &board : boards) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(board.name) + " " + ::testing::PrintToString(c.args));
            const RunResult run = run_sampler(board, c.args);
            EXPECT_EQ(ending_of(run), "status 2");
            // Nothing may have been written before the options are refused, not even the CSV
            // header.
            EXPECT_EQ(run.out, "");
            const std::string first_line = run.err.substr(0, run.err.find('\n'));
            // With a start position of 0, rfind() can match at the beginning alone, so this asks
            // whether the first line starts with the error. What follows on that line or after it
            // is left open.
            EXPECT_EQ(first_line.rfind("bme68x-sample: " + c.error, 0), 0U) << run.err;
        }
    }
}

// A day of air on the chip's clock, one reading a minute: a plate that
// depends on humidity and settles after power-up, a die 2.5 deg C warm, the
// humidity swinging between 30 and 70 % (the sim's own numbers).
const Env day_of_air = {{"BME68X_SIM_GAS_HUMIDITY", "0.05"},
                        {"BME68X_SIM_SETTLE", "3"},
                        {"BME68X_SIM_WARM", "2.5"},
                        {"BME68X_SIM_HUMIDITY_SWING", "30:70"}};
// A count of readings, not exactly a day: with the measurement's time in each cycle, 1440 of them
// last some 205 seconds longer than 24 hours.
constexpr std::size_t readings_a_day = 24 * 60;

// Appends and does not look for names already there, so a knob set in both would be in the list
// twice. LearnsTheHumiditySlopeOfAnyPlate changes its knob in place instead.
Env with(Env env, const Env &more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// The options shared by the baseline runs that use the forced mode. The pause of 60000 ms is the
// one hour_of() and the learned time in TheEndOfARunSavesItsNewestState reckon with, so it cannot
// change alone. What a test adds goes to the end.
Args baseline_args(const char *format, std::size_t count, const std::string &file, Args more = {})
{
    Args args = {"--format",   format,    "--temp-offset",      "2.5", "--derived",
                 "--altitude", "120",     "--gas-baseline",     file,  "--interval",
                 "60000",      "--count", std::to_string(count)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The reader prints strings in quotes, 'ready' for example, and this takes them off. It throws if
// the record has no gas_state at all.
std::string state_of(const Values &r)
{
    const std::string quoted = r.at("gas_state");
    return quoted.substr(1, quoted.size() - 2);
}

// The states of a run in order, each once: "warming_up learning ready".
std::string states_of(const std::vector<Values> &records)
{
    std::string states;
    std::string last;
    for (const Values &r : records) {
        // Only a change of state is written down, so a state that came back would appear a second
        // time. Comparing the whole string therefore also proves that the run never fell back, say
        // from ready to learning.
        if (state_of(r) != last) {
            last = state_of(r);
            states += (states.empty() ? "" : " ") + last;
        }
    }
    return states;
}

double hour_of(std::size_t index)
{
    return static_cast<double>(index + 1) * 60.14259 / 3600.0;
}

// One baseline file goes through the whole test: two days write it, a restart carries it on, three
// refusals must leave it as it is, and a reset replaces it. Each part builds on the file the one
// before left, so their order matters.
TEST(GasBaselineRun, LearnsADayRestartsOnItAndShowsAGasEventOnBothBoards)
{
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        const std::string file = dir.file("air.baseline");

        // A new sensor: two days, the first learning. The acceptance
        // command's options, in CSV.
        const RunResult learn =
            run_sampler(board, baseline_args("csv", 2 * readings_a_day, file), day_of_air);
        ASSERT_EQ(ending_of(learn), "status 0") << learn.err;
        EXPECT_NE(learn.err.find("gas baseline " + file + ": none yet"), std::string::npos)
            << learn.err;
        const std::vector<Values> first = records_of("csv", learn.out);
        ASSERT_EQ(first.size(), 2 * readings_a_day);
        EXPECT_EQ(states_of(first), "warming_up learning ready");
        std::size_t ready = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            const Values &r = first[i];
            EXPECT_NEAR(number(r, "temperature_c"), 22.5, 0.01);
            if (state_of(r) == "ready") {
                ++ready;
                EXPECT_NEAR(number(r, "gas_ratio"), 1.0, 0.05) << "at hour " << hour_of(i);
            }
        }
        // Of the 2880 readings more than 1296 must be ready, which leaves the first day and a
        // tenth of the second for warming up and learning. Without this the loop above would also
        // pass with hardly any ratio checked.
        EXPECT_GT(ready, readings_a_day * 9 / 10);
        const double baseline = number(first.back(), "gas_baseline_ohm");
        // Kept to show further down that the second run wrote its own learning into the file.
        const std::string learned = read_file(file);

        // Started again, with a gas event at midday: the baseline goes on
        // (warming up, then ready, never learning again), the event lowers
        // the ratio, which comes back after it.
        const RunResult again = run_sampler(
            board,
            baseline_args("jsonl", readings_a_day, file, {"--prom-file", dir.file("air.prom")}),
            with(day_of_air, {{"BME68X_SIM_GAS_EVENT", "12:00-14:00:10"}}));
        ASSERT_EQ(ending_of(again), "status 0") << again.err;
        EXPECT_NE(again.err.find("gas baseline " + file + ": restored"), std::string::npos)
            << again.err;
        const std::vector<Values> second = records_of("jsonl", again.out);
        ASSERT_EQ(second.size(), readings_a_day);
        EXPECT_EQ(states_of(second), "warming_up ready");
        // The first record after the restart must already have the old baseline, to a millionth. A
        // newly learned one would hardly agree so closely.
        EXPECT_NEAR(number(second.front(), "gas_baseline_ohm"), baseline, baseline * 1e-6);
        for (std::size_t i = 0; i < second.size(); ++i) {
            const double hour = hour_of(i);
            SCOPED_TRACE("hour " + std::to_string(hour));
            if (state_of(second[i]) == "warming_up") {
                EXPECT_EQ(second[i].at("gas_ratio"), "-") << "a settling plate has no ratio";
                continue;
            }
            const double ratio = number(second[i], "gas_ratio");
            // Three minutes on either side of the event's start and end are left unchecked, as is
            // the first hour, so that a reading right at an edge decides nothing. Within the event
            // the ratio has to be below 0.7, outside it within a tenth of 1.
            if (hour > 12.05 && hour < 13.95) {
                EXPECT_LT(ratio, 0.7);
            } else if (hour > 14.05 || (hour > 1 && hour < 11.95)) {
                EXPECT_NEAR(ratio, 1.0, 0.1);
            }
        }
        // Two hours of gas must not be learned as clean air: at the end of the day the baseline is
        // still within 1 % of where it was.
        EXPECT_NEAR(number(second.back(), "gas_baseline_ohm"), baseline, baseline * 0.01);
        const auto samples = samples_of(read_file(dir.file("air.prom")));
        EXPECT_NEAR(samples.at("bme68x_gas_ratio"), 1.0, 0.1);
        EXPECT_NEAR(samples.at("bme68x_gas_baseline_ohms"), baseline, baseline * 0.01);
        // Each state has a series of its own, 1 for the current one and 0 for the others.
        EXPECT_EQ(samples.at("bme68x_gas_state{state=\"warming_up\"}"), 0.0);
        EXPECT_EQ(samples.at("bme68x_gas_state{state=\"learning\"}"), 0.0);
        EXPECT_EQ(samples.at("bme68x_gas_state{state=\"ready\"}"), 1.0);
        EXPECT_NE(read_file(file), learned) << "the run's learning is written";

        // Another heater, sensor or chip variant is refused, the file kept.
        const std::string kept = read_file(file);
        struct Refusal {
            Args args;
            Env env;
            std::string why;
        };
        // Each case changes one thing against the run that learned: the heater, the sensor tag or
        // the chip's variant. The reason must name both the learned value and the one now given.
        const Refusal refusals[] = {
            {{"--heater", "320:150"},
             {},
             "learned for heater \"forced 300:100\", not \"forced 320:150\""},
            {{"--tag", "sensor=attic"}, {}, "learned for sensor \"\", not \"attic\""},
            {{}, {{"BME68X_SIM_VARIANT", "1"}}, "learned for variant 0, not 1"},
        };
        for (const Refusal &c : refusals) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            const RunResult refused = run_sampler(board, baseline_args("influx", 10, file, c.args),
                                                  with(day_of_air, c.env));
            EXPECT_EQ(ending_of(refused), "status 1");
            EXPECT_EQ(refused.out, "");
            EXPECT_NE(refused.err.find("bme68x-sample: gas baseline " + file + " was " + c.why +
                                       ": give --gas-baseline-reset to learn afresh, or another "
                                       "file\n"),
                      std::string::npos)
                << refused.err;
            // Checked after each refusal, so that the next one, and the reset at the end, still
            // start from the learned file.
            EXPECT_EQ(read_file(file), kept);
        }

        // The heater changed with a fresh start: the plate warms up again,
        // the baseline learns afresh, in the line protocol.
        const RunResult reset = run_sampler(
            board,
            baseline_args("influx", 60, file, {"--heater", "320:150", "--gas-baseline-reset"}),
            day_of_air);
        ASSERT_EQ(ending_of(reset), "status 0") << reset.err;
        EXPECT_EQ(states_of(records_of("influx", reset.out)), "warming_up learning");
        // The file must now be bound to the new heater; with the old line left in it, the next
        // start at 320:150 would be refused again.
        EXPECT_NE(read_file(file).find("heater=forced 320:150\n"), std::string::npos);
    }
}

// A day and a half whose temperature swings from 10 deg C at 04:00 to
// 20 deg C at 16:00, at 1000 m: the knob acts on both boards, and the
// sea-level pressure takes the current temperature for the first 12 hours,
// then the mean of now and 12 hours before, which cancels the daily swing.
TEST(ReadingsRun, SeaLevelPressureThroughADayOfSwingingTemperatureOnBothBoards)
{
    // The barometric reduction with the standard 0.0065 K per metre, over 1000 m a drop of 6.5 K.
    // At 15 deg C, 89875 Pa comes to about 101055 Pa.
    const auto sea_level = [](double pa, double celsius) {
        const double drop = 0.0065 * 1000.0;
        return pa * std::pow(1.0 - drop / (celsius + drop + 273.15), -5.25588);
    };
    // A day and a half: the first 719 readings have none from 12 hours before, and the 1441 after
    // them cover one whole daily swing, which the comparison of lowest and highest needs.
    const std::size_t count = 36 * 60;
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const RunResult run = run_sampler(
            board,
            {"--format", "csv", "--altitude", "1000", "--interval", "60000", "--count",
             std::to_string(count)},
            {{"BME68X_SIM_TEMPERATURE_SWING", "10:20"}, {"BME68X_SIM_PRESSURE", "89875"}});
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Values> records = records_of("csv", run.out);
        ASSERT_EQ(records.size(), count);
        // The newest reading at least 12 hours before: 719 cycles of 60.14 s.
        const std::size_t back = 719;
        // Both start beyond what the pressure can be, so the first reading that is compared
        // replaces them.
        double low_pa = 1e9;
        double high_pa = 0.0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const double hour = std::fmod(hour_of(i), 24.0);
            const double celsius = number(records[i], "temperature_c");
            const double pa = number(records[i], "pressure_pa");
            const double reduced = number(records[i], "sea_level_pressure_pa");
            SCOPED_TRACE("hour " + std::to_string(hour_of(i)));
            // The cosine is at its peak at 04:00, giving 15 - 5 = 10 deg C, and at its lowest at
            // 16:00, giving 20.
            EXPECT_NEAR(celsius, 15.0 - 5.0 * std::cos(2.0 * M_PI * (hour - 4.0) / 24.0), 0.05);
            // 719 cycles are 43242 s, just over 12 hours, while 718 are 43182 s and fall short.
            // The reading at index 719 is thus the first with one old enough, and those before it
            // are reduced with the current temperature alone.
            if (i < back) {
                EXPECT_NEAR(reduced, sea_level(pa, celsius), 1.0);
                continue;
            }
            const double then_c = number(records[i - back], "temperature_c");
            EXPECT_NEAR(reduced, sea_level(pa, (celsius + then_c) / 2.0), 3.0);
            low_pa = std::min(low_pa, reduced);
            high_pa = std::max(high_pa, reduced);
        }
        // The pressure given is constant, so whatever swing is left comes from the temperature.
        // Reduced with the current temperature alone, 10 and 20 deg C would lie some 400 Pa apart.
        EXPECT_LT(high_pa - low_pa, 20.0) << "a false daily swing of the pressure";
        EXPECT_NEAR(low_pa, sea_level(89875, 15.0), 20.0);
    }
}

// Plates of other humidity slopes than the first one, in air swinging from
// 30 to 70 % each day: three days learn the slope from the plate's clean
// air, after which the ratio is within 5 % of 1 all day; a restart keeps the
// slope and the baseline (warming up, then ready, no learning again), and a
// 2-hour gas event lowers the ratio by more than 30 %, which comes back
// within 10 % after it.
TEST(GasBaselineRun, LearnsTheHumiditySlopeOfAnyPlate)
{
    // The board is held by reference, so a case has to refer to one that outlives the loop, as
    // those in boards do.
    struct Case {
        const Board &board;
        const char *plate_slope;
    };
    // The slopes lie below and above the 0.05 of day_of_air, and 0.0 is a plate that does not
    // react to humidity at all. The first board runs all three, the second the steepest.
    const Case cases[] = {
        {boards[0], "0.0"}, {boards[0], "0.03"}, {boards[0], "0.10"}, {boards[1], "0.10"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.board.name) + ", a plate of slope " + c.plate_slope);
        const ScratchDir dir;
        const std::string file = dir.file("air.baseline");
        Env air = day_of_air;
        // Replaces the slope in the copy of day_of_air. The iterator is used as found, so
        // day_of_air has to keep this knob.
        std::find_if(air.begin(), air.end(), [](const auto &knob) {
            return knob.first == "BME68X_SIM_GAS_HUMIDITY";
        })->second = c.plate_slope;
        const RunResult learn =
            run_sampler(c.board, baseline_args("csv", 3 * readings_a_day, file), air);
        ASSERT_EQ(ending_of(learn), "status 0") << learn.err;
        const std::vector<Values> first = records_of("csv", learn.out);
        ASSERT_EQ(first.size(), 3 * readings_a_day);
        EXPECT_EQ(states_of(first), "warming_up learning ready");
        double lowest = 2.0;
        double highest = 0.0;
        // The first two days are for learning and are not judged. A record without a ratio on the
        // third still fails the test through number(), although its NaN leaves both the lowest and
        // the highest as they were.
        for (std::size_t i = 2 * readings_a_day; i < first.size(); ++i) {
            const double ratio = number(first[i], "gas_ratio");
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
        }
        EXPECT_GT(lowest, 0.95) << "on the third day";
        EXPECT_LT(highest, 1.05) << "on the third day";
        const double slope = number(first.back(), "gas_slope");
        // The program is not told the plate's slope. It has to find it from the swing of the
        // humidity, to within 0.01.
        EXPECT_NEAR(slope, std::stod(c.plate_slope), 0.01);
        const double baseline = number(first.back(), "gas_baseline_ohm");

        const RunResult again = run_sampler(
            c.board, baseline_args("jsonl", readings_a_day, file),
            with(air, {{"BME68X_SIM_GAS_EVENT", "12:00-14:00:10"}}));
        ASSERT_EQ(ending_of(again), "status 0") << again.err;
        const std::vector<Values> second = records_of("jsonl", again.out);
        ASSERT_EQ(second.size(), readings_a_day);
        EXPECT_EQ(states_of(second), "warming_up ready");
        // Exactly equal, not just near: the slope must come through the file, and from a CSV
        // record to a JSON one, without changing.
        EXPECT_EQ(number(second.front(), "gas_slope"), slope) << "the slope is kept";
        EXPECT_NEAR(number(second.front(), "gas_baseline_ohm"), baseline, baseline * 1e-6);
        double event_highest = 0.0;
        for (std::size_t i = 0; i < second.size(); ++i) {
            const double hour = hour_of(i);
            if (state_of(second[i]) == "warming_up") {
                continue;
            }
            const double ratio = number(second[i], "gas_ratio");
            SCOPED_TRACE("hour " + std::to_string(hour));
            // Six minutes are left out after the event's start here. The highest ratio is kept so
            // that the single check after the loop holds for each reading in the window.
            if (hour > 12.1 && hour < 13.95) {
                event_highest = std::max(event_highest, ratio);
            } else if (hour > 14.05) {
                EXPECT_NEAR(ratio, 1.0, 0.1) << "after the event";
            } else if (hour < 11.95) {
                EXPECT_NEAR(ratio, 1.0, 0.05);
            }
        }
        EXPECT_LT(event_highest, 0.7) << "the event lowers the ratio by more than 30 %";
        // The event must not bend the slope either: gas lowers the resistance with no change in
        // the vapour, and fitting that would spoil the compensation.
        EXPECT_NEAR(number(second.back(), "gas_slope"), slope, 0.005);
    }
}

TEST(GasBaselineRun, ACorruptFileIsSetAsideAndNeverTrusted)
{
    // A file that breaks off within a line: no final newline, and no "end" line as the complete
    // files in AFileLearnedForAnotherSensorOrHeaterIsRefused have. Its heater, sensor and variant
    // match the run, so it is the cut alone that has to be noticed.
    const std::string cut_short = "bme68x-sample gas baseline 1\nheater=forced 300:100\nsensor=\n"
                                  "variant=0\nstep=0 learned=90000 hour=0 now=- hours=900";
    for (const Board &board : boards) {
        for (const std::string &text : {std::string("\x01\x02 not a baseline\n"), cut_short}) {
            SCOPED_TRACE(std::string(board.name) + ": " + text);
            const ScratchDir dir;
            const std::string file = dir.write("air.baseline", text);
            const RunResult run = run_sampler(board, baseline_args("csv", 30, file), day_of_air);
            ASSERT_EQ(ending_of(run), "status 0") << run.err;
            EXPECT_NE(run.err.find("bme68x-sample: gas baseline " + file + " is corrupt (line "),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("): set aside as " + file + ".corrupt; learning afresh\n"),
                      std::string::npos)
                << run.err;
            // What was found must survive under the other name byte for byte, so that a user can
            // still look into it.
            EXPECT_EQ(read_file(file + ".corrupt"), text);
            const std::vector<Values> records = records_of("csv", run.out);
            EXPECT_EQ(states_of(records), "warming_up learning");
            // Its 900 ohm would give a ratio near 50: nothing of it is used.
            EXPECT_NEAR(number(records.back(), "gas_ratio"), 1.0, 0.05);
            // The new file takes the old name and has version 2 in its first line, though the one
            // cut short had version 1.
            EXPECT_EQ(read_file(file).rfind("bme68x-sample gas baseline 2\n", 0), 0U);
        }
    }
}

// While the plate warms up after a start with a learned baseline no record
// carries a ratio (an empty CSV field, null in JSON, no line protocol field)
// and the Prometheus page has the state alone: no ratio or baseline sample,
// no NaN.
TEST(GasBaselineRun, NoRatioAnywhereWhileThePlateWarmsUp)
{
    for (const Board &board : boards) {
        const ScratchDir learned;
        const std::string file = learned.file("air.baseline");
        // Learned once for each board, for 90 readings. Its text is then written to a new file for
        // each format, because a run may change its file, and all three have to start from the
        // same state.
        const RunResult learn = run_sampler(board, baseline_args("csv", 90, file), day_of_air);
        ASSERT_EQ(ending_of(learn), "status 0") << learn.err;
        const std::string text = read_file(file);
        for (const char *format : {"csv", "jsonl", "influx"}) {
            SCOPED_TRACE(std::string(board.name) + ", " + format);
            const ScratchDir dir;
            const RunResult run = run_sampler(
                board,
                baseline_args(format, 8, dir.write("air.baseline", text),
                              {"--prom-file", dir.file("air.prom")}),
                day_of_air);
            EXPECT_NE(run.err.find(": restored, "), std::string::npos) << run.err;
            ASSERT_EQ(ending_of(run), "status 0") << run.err;
            EXPECT_EQ(run.out.find("NaN"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
            const std::vector<Values> records = records_of(format, run.out);
            ASSERT_EQ(records.size(), 8U);
            for (const Values &r : records) {
                EXPECT_EQ(state_of(r), "warming_up");
                const auto ratio = r.find("gas_ratio");
                // The line protocol cannot express a missing value, so the field must be absent
                // there; CSV and JSON keep the name with nothing in it.
                EXPECT_TRUE(std::string(format) == "influx" ? ratio == r.end()
                                                            : ratio->second == "-")
                    << (ratio == r.end() ? "absent" : ratio->second);
                EXPECT_GT(number(r, "gas_ohm"), 0.0);
                EXPECT_GT(number(r, "gas_baseline_ohm"), 0.0) << "the record keeps the baseline";
            }
            const std::string page = read_file(dir.file("air.prom"));
            // Searched in the whole text and not among the samples, so that HELP and TYPE lines
            // without a sample would be found too.
            EXPECT_EQ(page.find("bme68x_gas_ratio"), std::string::npos) << page;
            EXPECT_EQ(page.find("bme68x_gas_baseline"), std::string::npos) << page;
            EXPECT_EQ(page.find("NaN"), std::string::npos) << page;
            const auto samples = samples_of(page);
            EXPECT_EQ(samples.at("bme68x_gas_state{state=\"warming_up\"}"), 1.0);
            EXPECT_EQ(samples.at("bme68x_gas_state{state=\"learning\"}"), 0.0);
        }
    }
}

// A file is bound to what it was learned for, in both directions, and its
// heater= and sensor= lines are shown with their control bytes escaped.
TEST(GasBaselineRun, AFileLearnedForAnotherSensorOrHeaterIsRefused)
{
    // The two calls differ in the shared time alone, so a file learned with one and used with the
    // other is refused for that and not for the profile.
    const auto parallel = [](const char *shared_ms) {
        return Args{"--mode", "parallel", "--profile", "300:2,250:3", "--shared-ms", shared_ms};
    };
    struct Case {
        const char *name;
        Args learned;   // a run that writes the file; none: `text` is the file
        std::string text;
        Args now;
        std::string why;
    };
    // The start of a file written by hand. The heater is the one a run without heater options has,
    // so that the refusal comes from the sensor line that follows.
    const std::string written = "bme68x-sample gas baseline 1\nheater=forced 300:100\n";
    // The variant that has the parallel mode, for every case alike.
    const Env variant_688 = {{"BME68X_SIM_VARIANT", "1"}};
    // The first four cases learn their file in a run; the last two give its text, since control
    // bytes are to be in it. In the message the escape byte must appear as the four characters
    // \x1b and a quote with a backslash before it, so that a file cannot send control sequences to
    // the terminal.
    const Case cases[] = {
        {"tagged, then none", {"--tag", "sensor=attic"}, "", {}, "sensor \"attic\", not \"\""},
        {"none, then tagged", {}, "", {"--tag", "sensor=attic"}, "sensor \"\", not \"attic\""},
        {"another tag", {"--tag", "sensor=attic"}, "", {"--tag", "sensor=cellar"},
         "sensor \"attic\", not \"cellar\""},
        {"--shared-ms changed", parallel("140"), "", parallel("150"),
         "heater \"parallel shared=140 300:2,250:3\", not \"parallel shared=150 300:2,250:3\""},
        {"control bytes in sensor=",
         {},
         written + "sensor=a\x1b[2J\"b\nvariant=1\nstep=0 learned=60 hour=60 now=- hours=-\nend\n",
         {},
         "sensor \"a\\x1b[2J\\\"b\", not \"\""},
        {"control bytes in heater=",
         {},
         "bme68x-sample gas baseline 1\nheater=forced\r\x07 300:100\nsensor=\nvariant=1\n"
         "step=0 learned=60 hour=60 now=- hours=-\nend\n",
         {},
         "heater \"forced\\x0d\\x07 300:100\", not \"forced 300:100\""},
    };
    for (const Board &board : boards) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(board.name) + ", " + c.name);
            const ScratchDir dir;
            const std::string file = dir.file("air.baseline");
            if (c.text.empty()) {
                const RunResult learn = run_sampler(board, baseline_args("csv", 20, file, c.learned),
                                                    with(day_of_air, variant_688));
                ASSERT_EQ(ending_of(learn), "status 0") << learn.err;
            } else {
                dir.write("air.baseline", c.text);
            }
            // Read back from the file in both cases, learned or written by hand, to compare with
            // what is there after the refusal.
            const std::string kept = read_file(file);
            const RunResult refused = run_sampler(board, baseline_args("csv", 5, file, c.now),
                                                  with(day_of_air, variant_688));
            EXPECT_EQ(ending_of(refused), "status 1");
            EXPECT_EQ(refused.out, "");
            // The refusal must be the last thing on standard error, on a line of its own. Lines
            // before it are allowed.
            EXPECT_TRUE(refused.err.ends_with("\nbme68x-sample: gas baseline " + file +
                                              " was learned for " + c.why +
                                              ": give --gas-baseline-reset to learn afresh, or "
                                              "another file\n"))
                << refused.err;
            EXPECT_EQ(read_file(file), kept);
        }
    }
}

// A FIFO (or anything else not a regular file) given as the file ends the
// start with one line instead of waiting in open() for a writer.
TEST(GasBaselineRun, AFifoIsRefusedAtOnce)
{
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        const std::string fifo = dir.file("air.baseline");
        // Nobody opens the other end, so a plain blocking open() for reading would wait until the
        // run's time limit, and the status would not be 1.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const RunResult run = run_sampler(board, baseline_args("csv", 5, fifo), day_of_air);
        EXPECT_EQ(ending_of(run), "status 1");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.ends_with("\nbme68x-sample: cannot read the gas baseline " + fifo +
                                      " (not a regular file)\n"))
            << run.err;
    }
}

// The learned time in the file.
double learned_in(const std::string &text)
{
    // The space in front makes sure that the whole name matches, and 9 is the length of "
    // learned=". std::stod stops at the space after the number. Of several steps the first one's
    // time is taken; without any the result is NaN, which no EXPECT_NEAR accepts.
    const std::size_t at = text.find(" learned=");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + 9));
}

// At the end of a run the file holds all of it, wherever in the 5 minutes
// between writes the run ends: by --count or by a stop signal.
TEST(GasBaselineRun, TheEndOfARunSavesItsNewestState)
{
    // 0: stopped by SIGTERM after 60 records.
    for (const std::size_t count : {21, 23, 26, 28, 0}) {
        SCOPED_TRACE(count);
        const ScratchDir dir;
        const std::string file = dir.file("air.baseline");
        RunOptions opts;
        opts.args = baseline_args("jsonl", count, file);
        opts.env = with(day_of_air, {{"BME68X_SIM_CLOCK", "virtual"}});
        opts.time_limit = std::chrono::seconds(60);
        if (count == 0) {
            // Far more records than are waited for, so that the signal ends the run and not the
            // count.
            opts.args = baseline_args("jsonl", 100000, file);
            // JSON Lines has one newline per record, so this becomes true with the sixtieth. The
            // program may write more before the signal reaches it, which is why the records are
            // counted from its output below.
            opts.done = [](const std::string &out, const std::string &) {
                return std::count(out.begin(), out.end(), '\n') >= 60;
            };
            opts.signal_when_done = SIGTERM;
        }
        const RunResult run = run_program(BME68X_SAMPLE_PATH, opts);
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        std::size_t settled = 0;
        for (const Values &r : records_of("jsonl", run.out)) {
            // Each record past the warm-up stands for one cycle of learning: 20 of them make 20 *
            // 60.14259, about 1202.9 s. The margin of 0.05 s is far below one cycle, so a single
            // record missing from the file shows.
            settled += state_of(r) != "warming_up" ? 1 : 0;
        }
        ASSERT_GT(settled, 0U);
        EXPECT_NEAR(learned_in(read_file(file)), static_cast<double>(settled) * 60.14259, 0.05)
            << settled << " settled records\n"
            << read_file(file);
    }
}

// Each heater step of a scan has its own baseline and ratio.
TEST(GasBaselineRun, ScansKeepABaselinePerHeaterStep)
{
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        const std::string file = dir.file("scan.baseline");
        const RunResult run = run_sampler(
            board,
            // Long steps, one scan in 12 seconds: the warm-up is over after
            // some 70 scans.
            {"--mode", "sequential", "--profile", "200:4000,300:4000,350:4000", "--format", "csv",
             "--gas-baseline", file, "--count", "150", "--prom-file", dir.file("scan.prom")},
            day_of_air);
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Values> records = records_of("csv", run.out);
        // 150 scans with a record for each of the three steps.
        ASSERT_EQ(records.size(), 450U);
        std::map<std::string, double> baselines;
        for (const Values &r : records) {
            if (state_of(r) != "warming_up") {
                EXPECT_NEAR(number(r, "gas_ratio"), 1.0, 0.05);
                // Overwritten by each later scan, so that the newest baseline of each step is left
                // at the end, the one the Prometheus page must show.
                baselines[r.at("step")] = number(r, "gas_baseline_ohm");
            }
        }
        // The plate's resistance halves every 50 deg C hotter.
        ASSERT_EQ(baselines.size(), 3U);
        // From 200 to 300 deg C are two halvings, a factor of 4, and from 300 to 350 one, a factor
        // of 2. A baseline shared by the steps would give 1 for both.
        EXPECT_NEAR(baselines["0"] / baselines["1"], 4.0, 0.4);
        EXPECT_NEAR(baselines["1"] / baselines["2"], 2.0, 0.2);
        const auto samples = samples_of(read_file(dir.file("scan.prom")));
        for (const auto &[step, ohm] : baselines) {
            const std::string labels = "{step=\"" + step + "\"}";
            EXPECT_NEAR(samples.at("bme68x_gas_baseline_ohms" + labels), ohm, ohm * 1e-5);
            EXPECT_NEAR(samples.at("bme68x_gas_ratio" + labels), 1.0, 0.05);
            // 150 scans of 12 s are half an hour: past the warm-up, but far from the day or so
            // that ready takes.
            EXPECT_EQ(samples.at("bme68x_gas_state{step=\"" + step + "\",state=\"learning\"}"),
                      1.0);
        }
        const std::string text = read_file(file);
        // The heater line holds the mode and the whole profile, so that a change in any step can
        // be told when the file is next used.
        EXPECT_NE(text.find("heater=sequential 200:4000,300:4000,350:4000\n"), std::string::npos);
        EXPECT_NE(text.find("\nstep=2 "), std::string::npos) << text;
    }
}

// The directory is tested at the start, before a reading is taken, so that a long run does not
// find out later that its learning cannot be saved. The status is 2, as for a bad option, and not
// the 1 of a file that is refused.
TEST(GasBaselineRun, AFileThatCannotBeWrittenEndsTheStartWithStatusTwo)
{
    for (const Board &board : boards) {
        SCOPED_TRACE(board.name);
        const ScratchDir dir;
        const std::string missing = dir.file("no-such-directory");
        const RunResult run =
            run_sampler(board, baseline_args("csv", 1, missing + "/air.baseline"));
        EXPECT_EQ(ending_of(run), "status 2");
        EXPECT_EQ(run.out, "");
        // The whole of standard error is compared: this one line, naming the directory and the
        // system's reason, and nothing before or after it.
        EXPECT_EQ(run.err, "bme68x-sample: cannot write the gas baseline in " + missing +
                               " (No such file or directory)\n");
        EXPECT_EQ(run.notice, "");
    }
}

}  // namespace
