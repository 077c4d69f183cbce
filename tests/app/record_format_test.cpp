// The data formats of the sampler, each read back by a parser of that
// format: CSV and JSON by Python's csv and json modules, the line protocol
// by a grammar check here. Values must come back as the very same floats.
#include "record_format.hpp"
#include "scratch.hpp"
#include "text_grammar.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// The sum keeps nanosecond resolution, so cutting to milliseconds is left to the writers under
// test. The parts are plain durations with no range check: an hour of 24 would simply carry into
// the next day.
reading_time at(year_month_day date, hours h, minutes m, seconds s, nanoseconds ns)
{
    return sys_days{date} + h + m + s + ns;
}

// Stands for a quantity the sensor could not give. NaN compares unequal even to itself, so a case
// that uses it must mark the quantity as not present rather than have it compared.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
// Infinity has no place in JSON numbers, so the writers are expected to treat it like NaN and
// leave the quantity out.
constexpr float inf_value = std::numeric_limits<float>::infinity();

// The order is shared by quantities(), RecordCase::present and the written columns 2 to 5. The
// tests walk all of them with one index q, so a change of order here must be made in each of them.
constexpr std::array quantity_names{"temperature_c", "pressure_pa", "humidity_pct", "gas_ohm"};

// One input record with what the writers must make of it. The expected text and presence are
// written by hand instead of being computed from the record, so the tests do not repeat the rule
// they check.
struct RecordCase {
    air_record rec;
    // UTC with three decimals, cut and not rounded: 999999999 ns gives .999Z and stays in the same
    // second, and 9900000 ns gives .009Z.
    const char *time_text;
    // False means an empty column in CSV, null in JSON and no field at all in the line protocol.
    std::array<bool, 4> present;  // temperature, pressure, humidity, gas
};

// Every call returns the same static vector, so an index means the same record throughout a test.
// Later tests use entry 0 for exact texts and pair the first three or five entries with tables of
// their own; add new cases at the end.
const std::vector<RecordCase> &record_cases()
{
    // The second to fourth cases each clear one of the three flags, and each alone is enough to
    // drop the gas value. Sample numbers 65536 and 8589934597 do not fit in 16 and 32 bits, and
    // the 1999 case mixes NaN and infinity with values that must still be written.
    static const std::vector<RecordCase> cases{
        {{at(2026y / 12 / 22, 15h, 4min, 5s, 123456789ns), 1, 22.51F, 101325.05F, 45.17F, 50124.82F,
          true, true, true},
         "2026-12-22T15:04:05.123Z",
         {true, true, true, true}},
        {{at(2027y / 1 / 1, 0h, 0min, 0s, 0ns), 2, -12.75F, 30000.5F, 0.0F, 13007336.0F, false,
          true, true},
         "2027-01-01T00:00:00.000Z",
         {true, true, true, false}},
        {{at(2024y / 2 / 29, 23h, 59min, 59s, 999999999ns), 65536, 85.0F, 109999.99F, 100.0F,
          2187.3F, true, false, true},
         "2024-02-29T23:59:59.999Z",
         {true, true, true, false}},
        {{at(2031y / 7 / 4, 8h, 9min, 10s, 50000000ns), (std::uint64_t{1} << 33) + 5, 0.125F,
          95000.0F, 63.4F, 3.3e6F, true, true, false},
         "2031-07-04T08:09:10.050Z",
         {true, true, true, false}},
        {{at(1999y / 12 / 31, 23h, 59min, 58s, 7000000ns), 42, nan_value, 100000.0F, inf_value,
          0.001F, true, true, true},
         "1999-12-31T23:59:58.007Z",
         {false, true, false, true}},
        // Megaohm gas readings, in plain decimal like every other value.
        {{at(2028y / 3 / 9, 6h, 7min, 8s, 9900000ns), 7, 19.5F, 98765.5F, 55.5F, 8388607.5F, true,
          true, true},
         "2028-03-09T06:07:08.009Z",
         {true, true, true, true}},
        {{at(2028y / 3 / 9, 6h, 7min, 9s, 0ns), 8, 19.5F, 98765.5F, 55.5F, 12000000.0F, true, true,
          true},
         "2028-03-09T06:07:09.000Z",
         {true, true, true, true}},
    };
    return cases;
}

// Gives the raw values, whether or not a writer would report them; callers consult
// RecordCase::present before they compare.
std::array<float, 4> quantities(const air_record &rec)
{
    return {rec.temperature_c, rec.pressure_pa, rec.humidity_pct, rec.gas_ohm};
}

// Keeps empty parts, because an absent quantity is an empty column that must still be counted.
// Empty text gives no parts at all, not one empty part.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    // getline reports nothing after a final separator, so the last empty part is added by hand:
    // "a,b," yields a and b from the loop and the empty third part here.
    if (!text.empty() && text.back() == sep) {
        parts.emplace_back();
    }
    return parts;
}

// The text must be a plain decimal number (no exponent) that reads back as
// exactly `expected`.
void expect_same_float(const std::string &text, float expected, const std::string &what)
{
    EXPECT_TRUE(is_plain_decimal(text)) << what << ": " << text;
    char *end = nullptr;
    // Parsing straight to float avoids rounding twice, first to double and then to float, which
    // could miss the expected value by one step.
    const float value = std::strtof(text.c_str(), &end);
    // The first half refuses text in which no number was found, such as an empty column; the
    // second refuses anything left over after the number.
    EXPECT_TRUE(end != text.c_str() && *end == '\0') << what << ": not a number: " << text;
    // The comparison is exact, with no tolerance, so a writer that prints too few digits fails. A
    // NaN as expected value could not pass here.
    EXPECT_EQ(value, expected) << what << ": " << text;
}

// Removes only the empty part that a final line feed leaves, so "a\nb\n" gives two lines while an
// empty line in the middle stays. A missing final line feed goes unnoticed, so tests that care
// check for it themselves.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Runs a Python script on a file and returns one entry per line it printed.
std::vector<std::string> python_lines(const std::string &script, const std::string &data)
{
    // Script and data are handed over as files, so quotes, line feeds and backslashes in them need
    // no escaping for the command line.
    const ScratchDir dir;
    const std::string script_path = dir.write("check.py", script);
    const std::string data_path = dir.write("data", data);
    const CommandResult run = run_command("python3 " + script_path + " " + data_path);
    // An ASSERT cannot be used in a function that returns a value. After a failed script the lines
    // printed so far are still returned, and the callers stop on their own check of the line
    // count.
    EXPECT_EQ(run.exit_status, 0) << data;
    return lines_of(run.out);
}

// pandas is Debian's python3-pandas, for the system's interpreter.
std::string pandas_python()
{
    // Probes the python3 found on the path by importing pandas, with the error text thrown away.
    // The fallback is not probed; if it lacks pandas too, the calling test fails on the exit
    // status of its own script.
    return run_command("python3 -c 'import pandas' 2>/dev/null").exit_status == 0
               ? "python3"
               : "/usr/bin/python3";
}

TEST(AirRecord, TakesStatusBitsAndHeaterFromTheReading)
{
    // The table pins bit 0x20 to gas_valid and bit 0x10 to heat_stable: 0xa0 sets only the first,
    // 0x90 only the second. The gas counts as reported when both are set and the heater was on, so
    // 0xb0 with the heater off is not. The last row shows that bit 0x80 plays no part.
    const struct {
        std::uint8_t status;
        bool heater_on;
        bool gas_valid;
        bool heat_stable;
        bool reported;
    } cases[] = {
        {0xb0, true, true, true, true},   {0xa0, true, true, false, false},
        {0x90, true, false, true, false}, {0x80, true, false, false, false},
        {0xb0, false, true, true, false}, {0x30, true, true, true, true},
    };
    for (const auto &c : cases) {
        // The four quantities are the same in every case and are exact in binary, so the last
        // check of the loop can compare them directly.
        const bme68x_field_data data{.status = c.status,
                                     .gas_index = 0,
                                     .meas_index = 0,
                                     .res_heat = 0,
                                     .heater_current = 0,
                                     .gas_wait = 0,
                                     .temperature = 21.25F,
                                     .pressure = 99123.5F,
                                     .humidity = 38.75F,
                                     .gas_resistance = 81234.5F};
        const reading_time time = at(2026y / 12 / 22, 1h, 2min, 3s, 4ns);
        const air_record rec = make_air_record(data, 77, time, c.heater_on);
        // to_string turns the status into an int, so 0xb0 appears as 176 in a failure message;
        // streaming the uint8_t itself would print a character.
        const std::string what = "status " + std::to_string(c.status);
        EXPECT_EQ(rec.gas_valid, c.gas_valid) << what;
        EXPECT_EQ(rec.heat_stable, c.heat_stable) << what;
        EXPECT_EQ(rec.gas_measured, c.heater_on) << what;
        EXPECT_EQ(gas_reported(rec), c.reported) << what;
        EXPECT_EQ(rec.time, time);
        EXPECT_EQ(rec.sample, 77U);
        // The values must be carried over even when the gas is not reported: leaving it out is the
        // writers' work, not that of make_air_record. The extra parentheses keep the commas in the
        // braces from splitting the macro's arguments.
        EXPECT_EQ(quantities(rec), (std::array{21.25F, 99123.5F, 38.75F, 81234.5F}));
    }
}

TEST(CsvFormat, ReadsBackThroughPythonsCsvReader)
{
    std::string text;
    append_csv_header(false, text);
    for (const auto &c : record_cases()) {
        append_csv_row(c.rec, "", text);
    }
    // The script joins the parsed columns with the control character 0x1f, which does not occur in
    // the values, so quoting is already resolved when the line is split again. strict=True makes
    // the reader raise on malformed input instead of guessing.
    const std::vector<std::string> rows = python_lines(R"(
import csv, sys
with open(sys.argv[1], newline='') as f:
    for row in csv.reader(f, strict=True):
        print('\x1f'.join(row))
)",
                                                       text);
    // One row more than there are records, for the header. This must be an ASSERT, as the loop
    // below indexes rows by the number of cases.
    ASSERT_EQ(rows.size(), record_cases().size() + 1) << text;
    EXPECT_EQ(rows[0], "time\x1fsample\x1ftemperature_c\x1fpressure_pa\x1fhumidity_pct\x1fgas_ohm"
                       "\x1fgas_valid\x1fheat_stable");
    for (std::size_t i = 0; i < record_cases().size(); ++i) {
        const RecordCase &c = record_cases()[i];
        const std::vector<std::string> fields = split(rows[i + 1], '\x1f');
        // Eight columns are required even where quantities are absent, so an empty value must keep
        // its place and not shift the later ones.
        ASSERT_EQ(fields.size(), 8U) << rows[i + 1];
        EXPECT_EQ(fields[0], c.time_text);
        EXPECT_EQ(fields[1], std::to_string(c.rec.sample));
        for (std::size_t q = 0; q < 4; ++q) {
            const std::string what = std::string(c.time_text) + " " + quantity_names[q];
            if (c.present[q]) {
                expect_same_float(fields[2 + q], quantities(c.rec)[q], what);
            } else {
                EXPECT_EQ(fields[2 + q], "") << what;
            }
        }
        // Both flags are written in every row, also when the gas value itself is empty, so a
        // reader can tell why it is missing.
        EXPECT_EQ(fields[6], c.rec.gas_valid ? "1" : "0");
        EXPECT_EQ(fields[7], c.rec.heat_stable ? "1" : "0");
    }
}

TEST(CsvFormat, EachRowIsOneLineEndingInLineFeed)
{
    std::string header;
    append_csv_header(false, header);
    EXPECT_EQ(header,
              "time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable\n");
    std::string row;
    append_csv_row(record_cases()[0].rec, "", row);
    // Compares the exact bytes, because Python's reader would also accept a carriage return before
    // the line feed and the test above would not notice it.
    EXPECT_EQ(row, "2026-12-22T15:04:05.123Z,1,22.51,101325.05,45.17,50124.82,1,1\n");
}

// The run, when given, follows the sample; the sensor stays the last member.
TEST(JsonlFormat, NamesTheRunAfterTheSample)
{
    std::string line;
    // The run is an optional last argument; the other tests leave it out and expect no such
    // member. The empty-looking order of arguments matters: sensor, then output, then run.
    append_jsonl(record_cases()[0].rec, "hall", line, "00c0ffee1234abcd");
    EXPECT_EQ(line, "{\"time\":\"2026-12-22T15:04:05.123Z\",\"sample\":1,\"run\":\"00c0ffee1234abcd\","
                    "\"temperature_c\":22.51,\"pressure_pa\":101325.05,\"humidity_pct\":45.17,"
                    "\"gas_ohm\":50124.82,\"gas_valid\":true,\"heat_stable\":true,"
                    "\"sensor\":\"hall\"}\n");
}

TEST(JsonlFormat, ReadsBackThroughPythonsStrictJsonParser)
{
    std::string text;
    for (const auto &c : record_cases()) {
        append_jsonl(c.rec, "", text);
    }
    // Each line one object; no NaN or Infinity, no repeated key; every value
    // printed back with its type.
    const std::vector<std::string> objects = python_lines(R"(
import json, sys
def no_constants(name):
    raise ValueError(name)
def unique_pairs(pairs):
    if len({k for k, _ in pairs}) != len(pairs):
        raise ValueError('repeated key')
    return pairs
with open(sys.argv[1], newline='') as f:
    for line in f:
        assert line.endswith('\n') and '\n' not in line[:-1]
        pairs = json.loads(line, object_pairs_hook=unique_pairs, parse_constant=no_constants)
        print('\x1f'.join(k + '=' + type(v).__name__ + ':' + json.dumps(v) for k, v in pairs))
)",
                                                          text);
    ASSERT_EQ(objects.size(), record_cases().size()) << text;
    for (std::size_t i = 0; i < record_cases().size(); ++i) {
        const RecordCase &c = record_cases()[i];
        const std::vector<std::string> members = split(objects[i], '\x1f');
        ASSERT_EQ(members.size(), 8U) << objects[i];
        // The quotes are part of the expected text because the script prints each value through
        // json.dumps.
        EXPECT_EQ(members[0], "time=str:\"" + std::string(c.time_text) + "\"");
        EXPECT_EQ(members[1], "sample=int:" + std::to_string(c.rec.sample));
        for (std::size_t q = 0; q < 4; ++q) {
            const std::string &m = members[2 + q];
            const std::string name = quantity_names[q];
            const std::string what = std::string(c.time_text) + " " + name;
            // Unlike the line protocol, JSON keeps the member and gives it null, so each object
            // has the same eight members.
            if (!c.present[q]) {
                EXPECT_EQ(m, name + "=NoneType:null") << what;
                continue;
            }
            const std::string number = m.substr(m.find(':') + 1);
            // The number is taken from the member itself, so this checks only the name and the
            // type float; the value is compared on the next line.
            EXPECT_EQ(m, name + "=float:" + number) << what;
            expect_same_float(number, quantities(c.rec)[q], what);
            // The parser prints its own text of the number: the line's must
            // be plain decimal too.
            const std::string line = lines_of(text)[i];
            // Skips the key, its two quotes and the colon: for temperature_c that is 13 + 3
            // characters. The value then runs to the next comma, which exists because gas_valid
            // follows the last quantity.
            const std::size_t at = line.find("\"" + name + "\":") + name.size() + 3;
            expect_same_float(line.substr(at, line.find(',', at) - at), quantities(c.rec)[q],
                              what + " as written");
        }
        EXPECT_EQ(members[6],
                  std::string("gas_valid=bool:") + (c.rec.gas_valid ? "true" : "false"));
        EXPECT_EQ(members[7],
                  std::string("heat_stable=bool:") + (c.rec.heat_stable ? "true" : "false"));
    }
}

// The sensor's name as the CSV and JSON readers give it back, in the last
// column and the last member; the header names the column.
TEST(SensorName, CsvColumnAndJsonMemberReadBackAsGiven)
{
    // The names force CSV quoting for the comma, doubled or escaped quotes, and UTF-8 carried
    // through unchanged. One literal is split because the c after \xbc would otherwise be read as
    // a further hex digit.
    const char *const names[] = {"hall", "hall 2, north", "say \"hi\"",
                                 "k\xc3\xbc"
                                 "che",
                                 "\xe6\xb8\xa9\xe5\xba\xa6"};
    std::string csv;
    append_csv_header(true, csv);
    std::string jsonl;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // Name i goes with record case i, so this list must not grow longer than record_cases().
        append_csv_row(record_cases()[i].rec, names[i], csv);
        append_jsonl(record_cases()[i].rec, names[i], jsonl);
    }
    const std::vector<std::string> rows = python_lines(R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f, strict=True):
        print(len(row), row[-1])
)",
                                                       csv);
    const std::vector<std::string> objects = python_lines(R"(
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    for line in f:
        o = json.loads(line)
        print(len(o), list(o)[-1], o['sensor'])
)",
                                                          jsonl);
    ASSERT_EQ(rows.size(), std::size(names) + 1) << csv;
    ASSERT_EQ(objects.size(), std::size(names)) << jsonl;
    // The script prints the column count before the last column, so this also shows that the name
    // adds exactly one column to the eight.
    EXPECT_EQ(rows[0], "9 sensor");
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(rows[i + 1], std::string("9 ") + names[i]) << csv;
        EXPECT_EQ(objects[i], std::string("9 sensor ") + names[i]) << jsonl;
    }
    // Without a name the records are as they always were.
    std::string plain;
    // All three formats go into one string, so a single search covers the CSV header and row, the
    // JSON object and the line protocol point.
    append_csv_header(false, plain);
    append_csv_row(record_cases()[0].rec, "", plain);
    append_jsonl(record_cases()[0].rec, "", plain);
    EXPECT_EQ(plain.find("sensor"), std::string::npos) << plain;
}

// One point of the line protocol, its names and tag values unescaped.
struct Point {
    std::string measurement;
    // A vector instead of a map, so that tests can compare the order of the tags and a repeated
    // tag would show.
    std::vector<std::pair<std::string, std::string>> tags;
    // Values stay as written, with the i suffix of an integer or the quotes of a string, so a test
    // can check the type as well as the number.
    std::map<std::string, std::string> fields;
    std::string timestamp;
};

// Reads an identifier, measurement name, tag key or tag value up to an
// unescaped character of `stops`; a backslash escapes comma, equals sign,
// space and backslash, and before any other character is itself.
std::optional<std::string> read_name(const std::string &line, std::size_t &pos, const char *stops)
{
    std::string name;
    // Stops on the delimiter without consuming it; the caller looks at line[pos] to decide what
    // comes next.
    while (pos < line.size() && std::strchr(stops, line[pos]) == nullptr) {
        // Drops the backslash and lets the next line take the escaped character without testing it
        // against stops: a\,b\=c reads as a,b=c. Before any other character, or at the end of the
        // line, the backslash is kept as ordinary text.
        if (line[pos] == '\\' && pos + 1 < line.size() &&
            std::strchr(",= \\", line[pos + 1]) != nullptr) {
            ++pos;
        }
        name += line[pos++];
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

// Checks one line against the line protocol grammar for points with float,
// integer and boolean fields; the reason for a refusal goes to `why`.
std::optional<Point> parse_point(const std::string &line, std::string &why)
{
    Point p;
    // The one cursor of the parse: read_name moves it through a reference, and fail reports where
    // it stands at the moment of the refusal.
    std::size_t pos = 0;
    const auto fail = [&](const std::string &reason) {
        why = reason + " at " + std::to_string(pos) + " in: " + line;
        return std::nullopt;
    };
    // The caller must pass the line without its line feed, as lines_of does or by removing it.
    if (line.find_first_of("\n\r") != std::string::npos) {
        return fail("line break");
    }
    // An equals sign is allowed unescaped here, since it has no meaning in a measurement name; in
    // tag and field keys it ends the name.
    auto measurement = read_name(line, pos, ", ");
    if (!measurement) {
        return fail("no measurement");
    }
    p.measurement = *measurement;
    while (pos < line.size() && line[pos] == ',') {
        ++pos;
        auto key = read_name(line, pos, ",= ");
        if (!key || pos >= line.size() || line[pos] != '=') {
            return fail("bad tag key");
        }
        ++pos;
        auto value = read_name(line, pos, ",= ");
        if (!value) {
            return fail("empty tag value");
        }
        p.tags.emplace_back(*key, *value);
    }
    // The tags must end at a space. A bare equals sign inside a tag value also ends up here,
    // because it stops read_name without being a comma or a space.
    if (pos >= line.size() || line[pos] != ' ') {
        return fail("no field set");
    }
    // Floats in plain decimal notation (the protocol also takes exponents,
    // which the sampler never writes), integers, booleans.
    const auto field_value = [](const std::string &v) {
        return is_plain_decimal(v) || (v.ends_with('i') && is_integer(v.substr(0, v.size() - 1))) ||
               v == "true" || v == "false" || v == "t" || v == "f" || v == "T" || v == "F" ||
               v == "True" || v == "False" || v == "TRUE" || v == "FALSE" ||
               (v.size() >= 2 && v.front() == '"' && v.find_first_of("\"\\", 1) == v.size() - 1);
    };
    // The first step passes the space after the tags, each later one the comma between fields. The
    // loop tests at its end, so a point without any field is refused as a bad key.
    do {
        ++pos;
        auto key = read_name(line, pos, ",= ");
        if (!key || pos >= line.size() || line[pos] != '=') {
            return fail("bad field key");
        }
        const std::size_t value_at = ++pos;
        // The value ends at the first comma or space even inside quotes, so string fields holding
        // either are outside what this parser takes. Words such as "learning" fit.
        pos = line.find_first_of(", ", value_at);
        if (pos == std::string::npos) {
            pos = line.size();
        }
        const std::string value = line.substr(value_at, pos - value_at);
        if (!field_value(value)) {
            return fail("bad field value '" + value + "'");
        }
        // emplace leaves an existing entry alone and says so, which turns a repeated field into a
        // refusal instead of a silent overwrite.
        if (!p.fields.emplace(*key, value).second) {
            return fail("repeated field");
        }
    } while (pos < line.size() && line[pos] == ',');
    if (pos >= line.size() || line[pos] != ' ') {
        return fail("no timestamp");
    }
    // Takes the whole rest of the line, so anything after the timestamp makes the integer check
    // fail.
    p.timestamp = line.substr(pos + 1);
    if (!is_integer(p.timestamp)) {
        return fail("bad timestamp");
    }
    return p;
}

// A value that happens to be whole is still written as floating point, so
// a column of them is typed float by pandas and a JSON parser gives floats.
TEST(WholeNumbers, ReadBackAsFloatingPointInEveryFormat)
{
    const reading_time time = at(2026y / 12 / 22, 15h, 4min, 5s, 0ns);
    // All values in a column are whole on purpose: a single fraction would make pandas type the
    // entire column as float and hide the others written without one.
    const std::array<air_record, 3> records{{
        {time, 1, 22.0F, 101325.0F, 45.0F, 50000.0F, true, true, true},
        {time, 2, -3.0F, 99000.0F, 100.0F, 131072.0F, true, true, true},
        {time, 3, 0.0F, 30000.0F, 0.0F, 2000.0F, true, true, true},
    }};
    std::string csv;
    append_csv_header(false, csv);
    std::string jsonl;
    std::string influx;
    for (const air_record &rec : records) {
        append_csv_row(rec, "", csv);
        append_jsonl(rec, "", jsonl);
        append_influx(rec, "", influx);
    }
    EXPECT_EQ(lines_of(csv)[1], "2026-12-22T15:04:05.000Z,1,22.0,101325.0,45.0,50000.0,1,1");

    const std::string python = pandas_python();
    const ScratchDir dir;
    // Columns 2 to 5 are the four quantities. For CSV the type belongs to the column, for JSON to
    // each value, so the script prints one line for the table and one for each of the three
    // objects.
    const std::string script = dir.write("read_types.py", R"(
import json, sys
import pandas
frame = pandas.read_csv(sys.argv[1])
print(' '.join(str(frame[c].dtype) for c in frame.columns[2:6]))
for line in open(sys.argv[2]):
    o = json.loads(line)
    print(' '.join(type(o[k]).__name__ for k in list(o)[2:6]))
)");
    const CommandResult types = run_command(python + " " + script + " " + dir.write("a.csv", csv) +
                                            " " + dir.write("a.jsonl", jsonl));
    ASSERT_EQ(types.exit_status, 0) << "pandas is needed (python3-pandas)";
    EXPECT_EQ(types.out, "float64 float64 float64 float64\n"
                         "float float float float\n"
                         "float float float float\n"
                         "float float float float\n");

    // In the line protocol a field without a fraction is a float too, but
    // the text stays the same as in the other formats.
    for (const std::string &line : lines_of(influx)) {
        std::string why;
        const std::optional<Point> p = parse_point(line, why);
        ASSERT_TRUE(p) << why;
        for (const char *name : quantity_names) {
            // The grammar alone does not settle this, so the decimal point is looked for
            // explicitly. at() throws if a quantity is missing, which also fails the test.
            EXPECT_NE(p->fields.at(name).find('.'), std::string::npos) << line;
        }
    }
}

TEST(InfluxFormat, EachPointPassesTheGrammarWithItsValues)
{
    std::string text;
    for (const auto &c : record_cases()) {
        append_influx(c.rec, "attic", text);
    }
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), record_cases().size()) << text;
    EXPECT_EQ(text.back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RecordCase &c = record_cases()[i];
        std::string why;
        const std::optional<Point> p = parse_point(lines[i], why);
        ASSERT_TRUE(p) << why;
        EXPECT_EQ(p->measurement, "bme68x");
        EXPECT_EQ(p->tags, (std::vector<std::pair<std::string, std::string>>{{"sensor", "attic"}}));
        // The timestamp is the full tick count of the record's time, not cut to milliseconds like
        // the text of the other two formats.
        EXPECT_EQ(p->timestamp, std::to_string(c.rec.time.time_since_epoch().count()));
        // A copy, because operator[] needs a map that can change. A missing field then reads as
        // empty text and fails its comparison without ending the test.
        std::map<std::string, std::string> fields = p->fields;
        EXPECT_EQ(fields["sample"], std::to_string(c.rec.sample) + "i");
        EXPECT_EQ(fields["gas_valid"], c.rec.gas_valid ? "true" : "false");
        EXPECT_EQ(fields["heat_stable"], c.rec.heat_stable ? "true" : "false");
        // Starts with sample, gas_valid and heat_stable, which every point has. The 1999 case adds
        // pressure and gas and so must come to five.
        std::size_t expected_fields = 3;
        for (std::size_t q = 0; q < 4; ++q) {
            const std::string what = std::string(c.time_text) + " " + quantity_names[q];
            const auto field = p->fields.find(quantity_names[q]);
            ASSERT_EQ(field != p->fields.end(), c.present[q]) << what << ": " << lines[i];
            if (c.present[q]) {
                ++expected_fields;
                // A float field: a plain number, never one with the integer suffix.
                EXPECT_EQ(field->second.find('i'), std::string::npos) << what;
                expect_same_float(field->second, quantities(c.rec)[q], what);
            }
        }
        // Counts in the parsed point, not in the copy, which operator[] may have enlarged. An
        // unexpected extra field shows up here.
        EXPECT_EQ(p->fields.size(), expected_fields) << lines[i];
    }
}

TEST(InfluxFormat, SensorTagIsEscapedAndStaysOnOneLine)
{
    // In the last case line breaks and the tab are written as a backslash and a letter. The
    // protocol has no such escape, so a parser gives back those two characters, not the control
    // character.
    const struct {
        const char *sensor;
        const char *written;  // the tag as it appears in the line
        const char *read;     // the tag value a parser reads back
    } cases[] = {
        {"attic", ",sensor=attic ", "attic"},
        {"living room", ",sensor=living\\ room ", "living room"},
        {"a,b=c", ",sensor=a\\,b\\=c ", "a,b=c"},
        {"back\\", ",sensor=back\\\\ ", "back\\"},
        {"two\nlines\r\tx", ",sensor=two\\nlines\\r\\tx ", "two\\nlines\\r\\tx"},
    };
    for (const auto &c : cases) {
        std::string line;
        append_influx(record_cases()[0].rec, c.sensor, line);
        // The first line feed must be the last character, which proves that a line break in the
        // name did not split the point in two.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << c.sensor;
        line.pop_back();
        // The written text starts with the comma and ends with the space before the fields, so its
        // position right after the measurement shows that the sensor is the only tag.
        EXPECT_EQ(line.find(c.written), std::string("bme68x").size()) << line;
        std::string why;
        const std::optional<Point> p = parse_point(line, why);
        ASSERT_TRUE(p) << why;
        ASSERT_EQ(p->tags.size(), 1U) << line;
        EXPECT_EQ(p->tags[0].second, c.read) << line;
        EXPECT_EQ(p->fields.at("temperature_c"), "22.51") << line;
    }
    std::string untagged;
    append_influx(record_cases()[0].rec, "", untagged);
    // rfind with position 0 tests for a prefix. Without a name there must be no comma and no empty
    // tag, which the protocol does not allow.
    EXPECT_EQ(untagged.rfind("bme68x sample=1i,", 0), 0U) << untagged;
}

// A scan's records: its number, the step and the step's target after the
// forced mode's fields and before the sensor's name, in each format as its
// parser reads them, untagged and tagged.
TEST(ScanRecords, EachFormatCarriesScanStepAndHeaterTarget)
{
    // The numbers are scan, step and heater target. The third scan, 1099511627779, does not fit in
    // 32 bits, and its target of 0 must still be written rather than taken as absent.
    const scan_position positions[] = {
        {true, 1, 0, 100}, {true, 7, 9, 400}, {true, (std::uint64_t{1} << 40) + 3, 4, 0}};
    std::vector<air_record> records;
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        air_record rec = record_cases()[i].rec;
        rec.scan = positions[i];
        records.push_back(rec);
    }
    // The tagged name holds a comma and a space, so CSV must quote it and the line protocol must
    // escape it.
    for (const std::string sensor : {"", "attic, north"}) {
        SCOPED_TRACE(sensor);
        std::string csv;
        // The header has no record to look at and must be told that scan columns follow, while the
        // rows take this from rec.scan. The two have to agree or the columns shift.
        append_csv_header(!sensor.empty(), csv, true);
        std::string jsonl;
        std::string influx;
        for (const air_record &rec : records) {
            append_csv_row(rec, sensor, csv);
            append_jsonl(rec, sensor, jsonl);
            append_influx(rec, sensor, influx);
        }
        // DictReader files surplus values under the key None, so the assertion catches a row
        // longer than its header.
        const std::vector<std::string> rows = python_lines(R"(
import csv, sys
with open(sys.argv[1], newline='') as f:
    reader = csv.DictReader(f, strict=True)
    rows = list(reader)
tail = reader.fieldnames[8:]
assert tail in (['scan', 'step', 'heater_c'], ['scan', 'step', 'heater_c', 'sensor']), tail
for r in rows:
    assert None not in r and len(r) == len(reader.fieldnames), r
    print(r['scan'], r['step'], r['heater_c'], r['sample'], r.get('sensor', '-'))
)",
                                                           csv);
        // The check compares the exact type, so neither a float nor a bool passes for scan, step
        // or target.
        const std::vector<std::string> objects = python_lines(R"(
import json, sys
with open(sys.argv[1]) as f:
    for line in f:
        o = json.loads(line)
        keys = list(o)
        assert keys[:8] == ['time', 'sample', 'temperature_c', 'pressure_pa', 'humidity_pct',
                            'gas_ohm', 'gas_valid', 'heat_stable'], keys
        assert keys[8:11] == ['scan', 'step', 'heater_c'], keys
        assert keys[11:] in ([], ['sensor']), keys
        assert all(type(o[k]) is int for k in keys[8:11]), o
        print(o['scan'], o['step'], o['heater_c'], o['sample'], o.get('sensor', '-'))
)",
                                                              jsonl);
        const std::vector<std::string> points = lines_of(influx);
        ASSERT_EQ(rows.size(), records.size()) << csv;
        ASSERT_EQ(objects.size(), records.size()) << jsonl;
        ASSERT_EQ(points.size(), records.size()) << influx;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const scan_position &at = positions[i];
            // Both scripts print the same five words, with a dash for a missing sensor, so one
            // expected line serves CSV and JSON.
            const std::string expected = std::to_string(at.scan) + " " + std::to_string(at.step) +
                                         " " + std::to_string(at.heater_c) + " " +
                                         std::to_string(records[i].sample) + " " +
                                         (sensor.empty() ? "-" : sensor);
            EXPECT_EQ(rows[i], expected);
            EXPECT_EQ(objects[i], expected);
            std::string why;
            const std::optional<Point> p = parse_point(points[i], why);
            ASSERT_TRUE(p) << why;
            std::vector<std::pair<std::string, std::string>> tags;
            if (!sensor.empty()) {
                tags.emplace_back("sensor", sensor);
            }
            // The step is a tag, after the sensor, while scan number and heater target are integer
            // fields.
            tags.emplace_back("step", std::to_string(at.step));
            EXPECT_EQ(p->tags, tags);
            EXPECT_EQ(p->fields.at("scan"), std::to_string(at.scan) + "i");
            EXPECT_EQ(p->fields.at("heater_c"), std::to_string(at.heater_c) + "i");
        }
    }
    std::string tagged;
    append_influx(records[1], "hall", tagged);
    EXPECT_EQ(tagged.rfind("bme68x,sensor=hall,step=9 sample=2i,scan=7i,heater_c=400i,", 0), 0U)
        << tagged;
}

// The sampler's own values: each group's columns, members and fields only
// when the record has the group, in one order after the driver's values
// (and a scan's), the gas state as a word; read back by pandas, Python's
// json and the line protocol grammar as the very same floats.
TEST(ReadingGroups, EachFormatCarriesTheGroupsAskedInOneOrder)
{
    air_record rec = record_cases()[0].rec;
    // Every reading is filled in, whichever groups a case turns on, so a value that appears
    // without its group cannot be hidden by being empty. The four group flags are raw, derived,
    // sea level and gas.
    rec.readings = {.groups = {true, true, true, true},
                    .temperature_raw_c = 24.25F,
                    .humidity_raw_pct = 41.5F,
                    .humidity_limited = true,
                    .dew_point_c = 9.75F,
                    .frost_point_c = -2.375F,
                    .absolute_humidity_gm3 = 8.125F,
                    .sea_level_pressure_pa = 102750.4F,
                    .gas_ratio = 0.8125F,
                    .gas_baseline_ohm = 61234.5F,
                    .gas_slope = 0.0625F,
                    .state = gas_state::learning};
    struct Case {
        const char *name;
        reading_groups groups;
        bool in_scan;
        float gas_ratio;
        std::vector<std::string> columns;  // after the driver's values
    };
    // The columns do not simply follow the groups: humidity_limited belongs to the raw group but
    // comes after all the numbers, just before gas_state. The case with everything on shows the
    // full order.
    const Case cases[] = {
        {"none", {}, false, 0.8125F, {}},
        {"raw",
         {true, false, false, false},
         false,
         0.8125F,
         {"temperature_raw_c", "humidity_raw_pct", "humidity_limited"}},
        {"derived and sea level",
         {false, true, true, false},
         false,
         0.8125F,
         {"dew_point_c", "frost_point_c", "absolute_humidity_gm3", "sea_level_pressure_pa"}},
        {"all in a scan",
         {true, true, true, true},
         true,
         0.8125F,
         {"scan", "step", "heater_c", "temperature_raw_c", "humidity_raw_pct", "dew_point_c",
          "frost_point_c", "absolute_humidity_gm3", "sea_level_pressure_pa", "gas_ratio",
          "gas_baseline_ohm", "gas_slope", "humidity_limited", "gas_state"}},
        {"gas without a ratio yet",
         {false, false, false, true},
         false,
         nan_value,
         {"gas_ratio", "gas_baseline_ohm", "gas_slope", "gas_state"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        air_record r = rec;
        r.readings.groups = c.groups;
        r.readings.gas_ratio = c.gas_ratio;
        r.scan = c.in_scan ? scan_position{true, 3, 1, 320} : scan_position{};
        std::string csv;
        // The groups are passed to the header by hand, while the row reads them from
        // r.readings.groups; both must be the same set.
        append_csv_header(true, csv, c.in_scan, c.groups);
        append_csv_row(r, "hall", csv);
        std::string jsonl;
        append_jsonl(r, "hall", jsonl);
        std::string influx;
        append_influx(r, "hall", influx);
        // With no group and no scan, the output must equal, byte for byte, that of a record whose
        // readings were never filled in.
        if (!c.in_scan && c.columns.empty()) {
            air_record plain = record_cases()[0].rec;
            std::string old_csv;
            append_csv_header(true, old_csv);
            append_csv_row(plain, "hall", old_csv);
            EXPECT_EQ(csv, old_csv);
            std::string old_jsonl;
            append_jsonl(plain, "hall", old_jsonl);
            EXPECT_EQ(jsonl, old_jsonl);
            std::string old_influx;
            append_influx(plain, "hall", old_influx);
            EXPECT_EQ(influx, old_influx);
        }

        // Name, type and text of each value after the driver's, per reader.
        const std::string reader = R"(
import json, sys
import pandas
frame = pandas.read_csv(sys.argv[1], keep_default_na=False, na_values=[''])
columns = list(frame.columns)
assert columns[:8] == ['time', 'sample', 'temperature_c', 'pressure_pa', 'humidity_pct',
                       'gas_ohm', 'gas_valid', 'heat_stable'], columns
assert columns[-1] == 'sensor' and frame['sensor'][0] == 'hall', columns
for name in columns[8:-1]:
    value = frame[name][0]
    print('csv', name, frame[name].dtype, '-' if pandas.isna(value) else repr(value))
o = json.loads(open(sys.argv[2]).read())
keys = list(o)
for name in keys[8:-1]:
    value = o[name]
    print('json', name, type(value).__name__, '-' if value is None else repr(value))
)";
        const ScratchDir dir;
        const std::string script = dir.write("groups.py", reader);
        // Error output is joined to the normal output, so a failed assertion in the script appears
        // in the test's message.
        const CommandResult read =
            run_command(pandas_python() + " " + script + " " + dir.write("a.csv", csv) + " " +
                        dir.write("a.jsonl", jsonl) + " 2>&1");
        ASSERT_EQ(read.exit_status, 0) << read.out << csv << jsonl;
        const std::map<std::string, float> expected_values = {
            {"temperature_raw_c", 24.25F},
            {"humidity_raw_pct", 41.5F},
            {"dew_point_c", 9.75F},
            {"frost_point_c", -2.375F},
            {"absolute_humidity_gm3", 8.125F},
            {"sea_level_pressure_pa", 102750.4F},
            {"gas_ratio", c.gas_ratio},
            {"gas_baseline_ohm", 61234.5F},
            {"gas_slope", 0.0625F},
        };
        std::vector<std::string> csv_names;
        std::vector<std::string> json_names;
        for (const std::string &line : lines_of(read.out)) {
            std::istringstream in(line);
            std::string format, name, type, value;
            in >> format >> name >> type >> value;
            (format == "csv" ? csv_names : json_names).push_back(name);
            SCOPED_TRACE(line);
            if (name == "scan" || name == "step" || name == "heater_c") {
                EXPECT_TRUE(type == "int64" || type == "int");
            } else if (name == "gas_state") {
                EXPECT_TRUE(type == "object" || type == "str");
                EXPECT_EQ(value, "'learning'");
            } else if (name == "humidity_limited") {
                // CSV writes the flag as 1 and JSON as true, so each reader has its own accepted
                // pair of type and value.
                EXPECT_TRUE((type == "int64" && value == "1") || (type == "bool" && value == "True"));
            } else {
                EXPECT_TRUE(type == "float64" || type == "float" || type == "NoneType");
                // at() throws for a name not in the table, so a new numeric column needs an entry
                // there as well as in the cases.
                const float want = expected_values.at(name);
                if (std::isnan(want)) {
                    EXPECT_EQ(value, "-");
                } else {
                    EXPECT_EQ(std::strtof(value.c_str(), nullptr), want);
                }
            }
        }
        // Comparing whole vectors checks the order as well as the presence of the names, and that
        // nothing else stands between the driver's values and the sensor.
        EXPECT_EQ(csv_names, c.columns);
        EXPECT_EQ(json_names, c.columns);

        std::string why;
        const std::optional<Point> p = parse_point(lines_of(influx)[0], why);
        ASSERT_TRUE(p) << why;
        for (const std::string &name : c.columns) {
            if (name == "scan" || name == "heater_c" || name == "step") {
                continue;
            }
            if (name == "gas_state") {
                EXPECT_EQ(p->fields.at(name), "\"learning\"");
            } else if (name == "humidity_limited") {
                EXPECT_EQ(p->fields.at(name), "true");
            } else if (std::isnan(expected_values.at(name))) {
                // A ratio that is NaN is left out of the point, since the line protocol has no
                // null; the other gas fields stay.
                EXPECT_EQ(p->fields.count(name), 0U) << name;
            } else {
                expect_same_float(p->fields.at(name), expected_values.at(name), name);
            }
        }
        // Seven fields come from the driver. Of the three scan names only two are fields, as the
        // step is a tag, and a NaN ratio takes one away. Everything in a scan gives 7 + 2 + 14 - 3
        // = 20; gas without a ratio gives 7 + 4 - 1 = 10.
        EXPECT_EQ(p->fields.size(), 7U + (c.in_scan ? 2U : 0U) + c.columns.size() -
                                        (c.in_scan ? 3U : 0U) -
                                        (std::isnan(c.gas_ratio) ? 1U : 0U));
    }
}

}  // namespace
