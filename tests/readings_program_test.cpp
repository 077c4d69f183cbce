// The real bme68x-sample with its own values, on the simulated board and on
// the kernel board through the preload library: the corrected air and the
// derived quantities in every format and the Prometheus file, read back by
// pandas, Python's json and a split of the line protocol, and the options'
// errors.
#include "program_run.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// One build of the sampler to run the tests against; preload is true for the build that needs the
// library at BME68X_PRELOAD_PATH loaded into it.
struct Board {
    const char *name;
    const char *program;
    bool preload;
};

// Order matters: EachOptionAddsItsOwnValuesOnly takes boards[0] for its runs, while the other
// tests loop over the whole array.
const Board boards[] = {
    {"simulated board", BME68X_SAMPLE_PATH, false},
    {"kernel board", LINUX_BME68X_SAMPLE_PATH, true},
};

// Runs the board's sampler to its end on virtual time, the clock setting being added after the
// caller's own environment. Nothing is checked here, so callers test the ending themselves.
RunResult run_sampler(const Board &board, Args args, Env env = {})
{
    RunOptions opts;
    opts.args = std::move(args);
    opts.env = std::move(env);
    opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
    if (board.preload) {
        opts.preload = BME68X_PRELOAD_PATH;
    }
    opts.time_limit = std::chrono::seconds(120);
    return run_program(board.program, opts);
}

// Folds both ways of ending into one string, so a single comparison covers them: a run killed by
// signal 15 gives "signal 15", which can't pass for "status 0", and the failure message shows
// which it was.
std::string ending_of(const RunResult &run)
{
    return run.exited ? "status " + std::to_string(run.exit_status)
                      : "signal " + std::to_string(run.signal);
}

// Each record as its values by name; strings quoted, numbers as Python's
// repr, a missing value as "-".
using Values = std::map<std::string, std::string>;

// Prints one "name value" line for each value and "--" after each record, the form records_of
// parses. For csv only an empty cell counts as missing, since pandas' default markers are turned
// off. A line of the line protocol must split into exactly three parts at its spaces, or the
// unpacking raises and the script fails. Quoted strings are tested before the "i" suffix, so text
// ending in i isn't taken for an integer; a comma inside a string would break the field split.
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

// Has Python parse the sampler's output, so the formats are judged by an independent reader, then
// turns what the script prints back into maps.
std::vector<Values> records_of(const std::string &format, const std::string &text)
{
    const ScratchDir dir;
    // Takes the python3 found on the path if it can import pandas, otherwise the system's. The
    // probe runs for every format, though only csv needs pandas.
    const std::string python =
        run_command("python3 -c 'import pandas' 2>/dev/null").exit_status == 0 ? "python3"
                                                                               : "/usr/bin/python3";
    // Standard error is joined to the output so that a Python traceback appears in the failure
    // message below.
    const CommandResult read = run_command(python + " " + dir.write("read.py", reader) + " " +
                                           format + " " + dir.write("data", text) + " 2>&1");
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // can't be used in a function that returns one.
    EXPECT_EQ(read.exit_status, 0) << read.out;
    // Starts with one open record, and each "--" opens another, so one empty record is always left
    // over at the end. Two records give 1 + 2 - 1 = 3 - 1 = 2, and empty output gives none.
    std::vector<Values> records(1);
    std::istringstream in(read.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            records.emplace_back();
            continue;
        }
        // Splits at the first space, so a value that itself contains spaces stays whole.
        const std::size_t space = line.find(' ');
        records.back()[line.substr(0, space)] = line.substr(space + 1);
    }
    records.pop_back();
    return records;
}

// The Prometheus page's samples by name and labels.
std::map<std::string, double> samples_of(const std::string &page)
{
    std::map<std::string, double> samples;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with('#')) {
            // Splits at the last space, because a label value may contain spaces. The key keeps
            // its labels, as in bme68x_dew_point_celsius{sensor="hall"}. This relies on the lines
            // carrying no timestamp after the value.
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    return samples;
}

// An absent name and a missing value both fail the test here by name. The NAN returned lets the
// test go on, and any EXPECT_NEAR on it fails too.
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
// Higher than the 40 % measured: the same water vapour is a larger share of what air at 25 deg C
// can hold than of air at 27.5 deg C.
constexpr double air_pct = 46.3618;
constexpr double air_dew_point_c = 12.6923;
constexpr double air_gm3 = 10.6475;
// The 99900 Pa reading reduced to sea level from the 120 m given by --altitude, about 1382 Pa
// more.
constexpr double air_sea_level_pa = 101281.6;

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
            // An ASSERT leaves the whole test, so a failed run here also skips the remaining
            // formats and boards.
            ASSERT_EQ(ending_of(run), "status 0") << run.err;
            const std::vector<Values> records = records_of(format, run.out);
            ASSERT_EQ(records.size(), 2U) << run.out;
            for (const Values &r : records) {
                EXPECT_NEAR(number(r, "temperature_c"), 25.0, 0.01);
                EXPECT_NEAR(number(r, "temperature_raw_c"), 27.5, 0.01);
                EXPECT_NEAR(number(r, "humidity_raw_pct"), 40.0, 0.05);
                EXPECT_NEAR(number(r, "humidity_pct"), air_pct, 0.06);
                EXPECT_NEAR(number(r, "dew_point_c"), air_dew_point_c, 0.02);
                EXPECT_NEAR(number(r, "absolute_humidity_gm3"), air_gm3, 0.02);
                EXPECT_NEAR(number(r, "sea_level_pressure_pa"), air_sea_level_pa, 1.5);
                EXPECT_NEAR(number(r, "pressure_pa"), 99900, 1.0);
                EXPECT_EQ(r.count("gas_ratio"), 0U) << "no gas baseline asked";
            }
            // A missing sample makes at() throw, which GoogleTest reports as a failure of this
            // test.
            const auto samples = samples_of(read_file(dir.file("hall.prom")));
            const std::string hall = "{sensor=\"hall\"}";
            EXPECT_NEAR(samples.at("bme68x_temperature_celsius" + hall), 25.0, 0.01);
            EXPECT_NEAR(samples.at("bme68x_temperature_raw_celsius" + hall), 27.5, 0.01);
            // The page gives humidity as a ratio, so both the percentage and its tolerance are
            // divided by 100: 0.06 becomes 0.0006.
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

// Each group alone brings its own values and no others.
TEST(ReadingsRun, EachOptionAddsItsOwnValuesOnly)
{
    struct Case {
        Args args;
        std::vector<std::string> added;
    };
    // The empty case pins down the names present without options. The negative offset and altitude
    // also show that a value starting with a dash is taken as the option's value.
    const Case cases[] = {
        {{}, {}},
        {{"--temp-offset", "-1.5"}, {"temperature_raw_c", "humidity_raw_pct"}},
        {{"--derived"}, {"dew_point_c", "absolute_humidity_gm3"}},
        {{"--altitude", "-400"}, {"sea_level_pressure_pa"}},
    };
    const std::vector<std::string> driver_values = {"time",        "sample",       "temperature_c",
                                                    "pressure_pa", "humidity_pct", "gas_ohm",
                                                    "gas_valid",   "heat_stable"};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Args args = {"--format", "jsonl", "--count", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = run_sampler(boards[0], args, warm_air);
        ASSERT_EQ(ending_of(run), "status 0") << run.err;
        const std::vector<Values> records = records_of("jsonl", run.out);
        ASSERT_EQ(records.size(), 1U);
        std::vector<std::string> names;
        // In name order: the order itself is the format test's.
        for (const auto &[name, value] : records[0]) {
            names.push_back(name);
        }
        std::vector<std::string> expected = driver_values;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        // The record is a map and yields its names sorted, so the expected list must be sorted as
        // well. Comparing whole lists catches an extra name as well as a missing one.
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
    // Numbers refused for their size, such as 20.5 and -501, stand beside ones refused for their
    // form: a decimal comma, an exponent and an empty string. 1e1 is only 10, less than the
    // refused 20.5. The last case gives --derived with neither output it applies to.
    const Case cases[] = {
        {{"--format", "csv", "--temp-offset", "20.5"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "-21"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "2,5"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--temp-offset", "1e1"}, "bad value for --temp-offset"},
        {{"--format", "csv", "--altitude", "9000.5"}, "bad value for --altitude"},
        {{"--format", "csv", "--altitude", "-501"}, "bad value for --altitude"},
        {{"--format", "csv", "--altitude", ""}, "bad value for --altitude"},
        {{"--derived"},
         "--temp-offset, --derived, --altitude and --gas-baseline apply to --format and "
         "--prom-file"},
    };
    for (const Board &board : boards) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(board.name) + " " + ::testing::PrintToString(c.args));
            const RunResult run = run_sampler(board, c.args);
            EXPECT_EQ(ending_of(run), "status 2");
            // The refusal must come before any output, so not even the csv header may appear.
            EXPECT_EQ(run.out, "");
            // Only the first line is compared, and only its beginning, so the program may add
            // detail after the message and print further lines. Without a newline, find returns
            // npos and substr keeps the whole text.
            const std::string first_line = run.err.substr(0, run.err.find('\n'));
            EXPECT_EQ(first_line.rfind("bme68x-sample: " + c.error, 0), 0U) << run.err;
        }
    }
}

}  // namespace
