// The Prometheus textfile: its page read back by a check of the text
// exposition format, and its replacement on disk, which a polling reader
// must never see half written and which leaves no temporary file behind.
#include "atomic_file.hpp"
#include "prom_file.hpp"
#include "scratch.hpp"
#include "text_grammar.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <limits>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// One family as read_page hands it on, with its single sample. The labels keep their braces, or
// are empty when there are none; the value stays text, so tests compare the digits as written.
struct Family {
    std::string type;
    std::string labels;
    std::string value;
};

// The label set of a sample line, {name="...",...}, with only \\, \" and \n
// escaped inside the values; returns its length, 0 when it is not one.
std::size_t label_set_length(std::string_view s)
{
    if (!s.starts_with('{')) {
        return 0;
    }
    // Each round reads one name="value" pair, starting at i. In {step="0"} the name ends at 5, the
    // value starts at 7, its closing quote is at 8 and the brace at 9, so the length is 10.
    std::size_t i = 1;
    for (;;) {
        // An empty set {} and a comma right before the closing brace are refused here: either no
        // further =" follows, or the text in front of it is not a name.
        const std::size_t name_end = s.find("=\"", i);
        if (name_end == std::string_view::npos || !is_metric_name(s.substr(i, name_end - i))) {
            return 0;
        }
        for (i = name_end + 2; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\n') {
                return 0;
            }
            // The ++i moves on to the escaped character, so an escaped quote does not end the
            // value. A backslash at the very end has nothing to escape and is refused.
            if (s[i] == '\\' && (++i >= s.size() ||
                                 std::string_view("\\\"n").find(s[i]) == std::string_view::npos)) {
                return 0;
            }
        }
        // Steps over the closing quote. If the value ran to the end of the text without one, i is
        // already s.size(), and this returns before s[i] is read.
        if (++i >= s.size()) {
            return 0;
        }
        if (s[i] == '}') {
            return i + 1;
        }
        if (s[i++] != ',') {
            return 0;
        }
    }
}

// Checks the page line by line against the text exposition format (HELP,
// then TYPE, then one sample of each family, no family twice) and returns
// the families by name.
std::map<std::string, Family> read_page(const std::string &page)
{
    std::map<std::string, Family> families;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(page);
    // getline drops the newline and gives the same lines whether or not the last one ends with it,
    // which is why the page's last character is checked separately below.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    // Three lines per family holds only for pages with one sample in each. The gas series of a
    // scan share one HELP and TYPE, so the test for them compares the text instead.
    EXPECT_EQ(lines.size() % 3, 0U) << page;
    EXPECT_TRUE(!page.empty() && page.back() == '\n') << page;
    // The bound skips an incomplete group at the end, which the count above has already reported.
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
        const std::string &help = lines[i];
        const std::string &type = lines[i + 1];
        const std::string &sample = lines[i + 2];
        const std::string name = sample.substr(0, sample.find_first_of("{ "));
        EXPECT_TRUE(is_metric_name(name)) << sample;
        // "# HELP " and the space after the name make 8 characters, so a longer line means that
        // some help text follows.
        EXPECT_TRUE(help.starts_with("# HELP " + name + " ") && help.size() > name.size() + 8)
            << help;
        // Skips the same 8 characters and the name. min keeps substr from throwing on a line that
        // is too short; the comparison below then fails, because it rebuilds the whole line from
        // the name and this end.
        const std::string kind = type.substr(std::min(type.size(), name.size() + 8));
        EXPECT_EQ(type, "# TYPE " + name + " " + kind);
        EXPECT_TRUE(kind == "gauge" || kind == "counter") << type;
        EXPECT_EQ(kind == "counter", name.ends_with("_total")) << type;
        std::string_view rest = std::string_view(sample).substr(name.size());
        const std::size_t labels_length = rest.starts_with('{') ? label_set_length(rest) : 0;
        // label_set_length gives 0 for a malformed set, so a line that opens a brace without a
        // proper set fails here.
        EXPECT_EQ(rest.starts_with('{'), labels_length > 0) << sample;
        const std::string labels(rest.substr(0, labels_length));
        rest.remove_prefix(labels_length);
        EXPECT_TRUE(rest.starts_with(' ') && is_plain_decimal(rest.substr(1))) << sample;
        const std::string value(rest.substr(std::min<std::size_t>(1, rest.size())));
        // emplace keeps the first entry and reports false for a name already there, which is how a
        // family given twice is noticed.
        EXPECT_TRUE(families.emplace(name, Family{kind, labels, value}).second) << name;
    }
    return families;
}

float float_of(const std::string &text)
{
    // strtof gives the float nearest to the text, so the result can be compared exactly with a
    // reading's own float.
    return std::strtof(text.c_str(), nullptr);
}

air_record reading(float temperature, float humidity, float gas, bool gas_valid,
                   bool heat_stable = true)
{
    // Time, sample number and pressure are the same in every reading made here. The page is
    // expected to cut the 123456789 ns to .123.
    return {.time = sys_days{2026y / 12 / 22} + 15h + 4min + 5s + 123456789ns,
            .sample = 318,
            .temperature_c = temperature,
            .pressure_pa = 100876.37F,
            .humidity_pct = humidity,
            .gas_ohm = gas,
            .gas_valid = gas_valid,
            .heat_stable = heat_stable,
            .gas_measured = true};
}

TEST(PromPage, GivesEachMetricInBaseUnitsOnlyWhenKnown)
{
    const air_record full = reading(21.37F, 47.25F, 61234.5F, true);
    // This record and the next carry an ordinary gas value that one flag each must keep off the
    // page: gas_valid here, heat_stable in the next.
    const air_record no_gas = reading(-3.5F, 88.5F, 13007336.0F, false);
    const air_record unstable = reading(30.25F, 20.5F, 4455.5F, true, false);
    const air_record no_temperature =
        reading(std::numeric_limits<float>::quiet_NaN(), 12.5F, 2345.75F, true);
    // Several megaohms, and a reading early in its second.
    air_record megaohm = reading(21.37F, 47.25F, 8388607.5F, true);
    // 7.9 ms has to appear as .007: cut, not rounded to .008, and with its leading zeros. The gas
    // value 8388607.5 fills all 24 bits of a float's significand, so a page with fewer digits
    // would show a different number.
    megaohm.time = sys_days{2026y / 12 / 22} + 15h + 4min + 5s + 7900us;
    const struct {
        const char *what;
        // Null while there is no reading yet; the page then holds the failure counter alone.
        const air_record *rec;
        // The last case is 2^32 + 7, which a 32-bit count would show as 7.
        std::uint64_t failures;
        // The whole page by family name. Comparing it as a map fails for an extra family as well
        // as for a missing one, so a value that should be left out cannot slip through.
        std::map<std::string, std::string> values;
    } cases[] = {
        {"full reading",
         &full,
         4,
         {{"bme68x_temperature_celsius", "21.37"},
          {"bme68x_pressure_pascals", "100876.37"},
          {"bme68x_humidity_ratio", "0.4725"},
          {"bme68x_gas_resistance_ohms", "61234.5"},
          {"bme68x_last_reading_timestamp_seconds", "1797951845.123"},
          {"bme68x_read_failures_total", "4"}}},
        {"gas not valid",
         &no_gas,
         0,
         {{"bme68x_temperature_celsius", "-3.5"},
          {"bme68x_pressure_pascals", "100876.37"},
          {"bme68x_humidity_ratio", "0.885"},
          {"bme68x_last_reading_timestamp_seconds", "1797951845.123"},
          {"bme68x_read_failures_total", "0"}}},
        {"heater not stable",
         &unstable,
         1,
         {{"bme68x_temperature_celsius", "30.25"},
          {"bme68x_pressure_pascals", "100876.37"},
          {"bme68x_humidity_ratio", "0.205"},
          {"bme68x_last_reading_timestamp_seconds", "1797951845.123"},
          {"bme68x_read_failures_total", "1"}}},
        {"temperature not finite",
         &no_temperature,
         17,
         {{"bme68x_pressure_pascals", "100876.37"},
          {"bme68x_humidity_ratio", "0.125"},
          {"bme68x_gas_resistance_ohms", "2345.75"},
          {"bme68x_last_reading_timestamp_seconds", "1797951845.123"},
          {"bme68x_read_failures_total", "17"}}},
        {"megaohm gas",
         &megaohm,
         0,
         {{"bme68x_temperature_celsius", "21.37"},
          {"bme68x_pressure_pascals", "100876.37"},
          {"bme68x_humidity_ratio", "0.4725"},
          {"bme68x_gas_resistance_ohms", "8388607.5"},
          {"bme68x_last_reading_timestamp_seconds", "1797951845.007"},
          {"bme68x_read_failures_total", "0"}}},
        {"no reading yet", nullptr, 9, {{"bme68x_read_failures_total", "9"}}},
        // A counter of years of failed cycles: no 32-bit count holds it.
        {"failures past 32 bits",
         nullptr,
         std::uint64_t{0x1'0000'0007},
         {{"bme68x_read_failures_total", "4294967303"}}},
    };
    for (const auto &c : cases) {
        std::string page;
        append_prom_page({c.rec, c.failures, ""}, page);
        const std::map<std::string, Family> families = read_page(page);
        std::map<std::string, std::string> values;
        for (const auto &[name, family] : families) {
            values[name] = family.value;
            EXPECT_EQ(family.labels, "") << c.what;
            EXPECT_EQ(family.type, name == "bme68x_read_failures_total" ? "counter" : "gauge");
        }
        EXPECT_EQ(values, c.values) << c.what << "\n" << page;
    }
    // The ratio is the reading's own float divided by 100.
    std::string page;
    append_prom_page({&full, 0, ""}, page);
    // Exact equality on purpose: with too few digits the text would read back as a neighbouring
    // float.
    EXPECT_EQ(float_of(read_page(page)["bme68x_humidity_ratio"].value), 47.25F / 100.0F);
}

TEST(PromPage, SensorNameLabelsEverySampleEscaped)
{
    const air_record rec = reading(21.37F, 47.25F, 61234.5F, true);
    // The second name holds two quotes, a backslash and a newline. In the raw string each of them
    // is two characters, so the newline must not split the sample line.
    const struct {
        const char *sensor;
        const char *labels;
    } cases[] = {
        {"attic", R"({sensor="attic"})"},
        {"say \"hi\"\\\n", R"({sensor="say \"hi\"\\\n"})"},
    };
    for (const auto &c : cases) {
        std::string page;
        append_prom_page({&rec, 2, c.sensor}, page);
        const std::map<std::string, Family> families = read_page(page);
        // Four measured values, the timestamp and the failure counter: the counter has to carry
        // the sensor label too.
        EXPECT_EQ(families.size(), 6U) << page;
        for (const auto &[name, family] : families) {
            EXPECT_EQ(family.labels, c.labels) << name;
        }
    }
}

// The info series leads the page, after the sensor label when there is
// one, with its values escaped as the sensor's is.
TEST(PromPage, InfoNamesVersionBoardAndVariant)
{
    const air_record rec = reading(21.37F, 47.25F, 61234.5F, true);
    const struct {
        prom_identity identity;
        const char *sensor;
        const char *labels;
    } cases[] = {
        {{"1.4.2", "linux", "BME688"}, "", R"({version="1.4.2",board="linux",variant="BME688"})"},
        {{"0.9", "sim", "BME680"},
         "hall",
         R"({sensor="hall",version="0.9",board="sim",variant="BME680"})"},
        {{"2\"x\\", "wiringpi", "BME680"},
         "",
         R"({version="2\"x\\",board="wiringpi",variant="BME680"})"},
    };
    for (const auto &c : cases) {
        std::string page;
        // The fields go by position. The three null pointers leave out the optional inputs in
        // between, per-step values among them, so that the identity lands in the last field.
        append_prom_page({&rec, 2, c.sensor, nullptr, nullptr, nullptr, &c.identity}, page);
        const std::map<std::string, Family> families = read_page(page);
        // An ASSERT, since at() below would throw if the family were missing.
        ASSERT_TRUE(families.contains("bme68x_info")) << page;
        EXPECT_EQ(families.at("bme68x_info").labels, c.labels);
        EXPECT_EQ(families.at("bme68x_info").value, "1");
        EXPECT_EQ(families.at("bme68x_info").type, "gauge");
        EXPECT_TRUE(page.starts_with("# HELP bme68x_info ")) << page;
        // The rest is the page without it.
        std::string plain;
        // The same page without an identity. As the full page starts with the info family, ends
        // with this text and has seven families against six here, the info family is the one thing
        // added.
        append_prom_page({&rec, 2, c.sensor}, plain);
        EXPECT_TRUE(page.ends_with(plain)) << page;
        EXPECT_EQ(families.size(), 7U);
    }
}

// In the scan modes each step has its own gas series, the last value of
// each, under one HELP and TYPE; steps without a value have none.
TEST(PromPage, ScanGivesOneGasSeriesPerStep)
{
    air_record rec = reading(21.37F, 47.25F, 61234.5F, true);
    // The current step is 3, whose entry in step_gas is 20.5, while the record's own gas_ohm is
    // 61234.5, the entry of step 2. A page that took step 3 from the record would fail.
    rec.scan = {true, 12, 3, 250};
    // NaN marks a step without a value. Of the ten entries below, steps 0, 2, 3 and 9 have one.
    const float none = std::numeric_limits<float>::quiet_NaN();
    const step_gas_ohms step_gas = {804873.25F, none, 61234.5F, 20.5F, none,
                                    none,       none, none,     none,  9999.75F};
    const struct {
        const char *sensor;
        const char *labels[4];  // of steps 0, 2, 3 and 9
    } cases[] = {
        {"", {R"({step="0"})", R"({step="2"})", R"({step="3"})", R"({step="9"})"}},
        {"a\"b",
         {R"({sensor="a\"b",step="0"})", R"({sensor="a\"b",step="2"})",
          R"({sensor="a\"b",step="3"})", R"({sensor="a\"b",step="9"})"}},
    };
    for (const auto &c : cases) {
        std::string page;
        append_prom_page({&rec, 5, c.sensor, &step_gas}, page);
        // Written out in full because read_page takes one sample per family. The order counts as
        // well: the steps must follow one another upwards, right under the single TYPE line.
        const std::string gas_lines =
            std::string("# HELP bme68x_gas_resistance_ohms Gas-plate resistance of the last "
                        "reading, when valid on a stable heater.\n"
                        "# TYPE bme68x_gas_resistance_ohms gauge\n") +
            "bme68x_gas_resistance_ohms" + c.labels[0] + " 804873.25\n" +
            "bme68x_gas_resistance_ohms" + c.labels[1] + " 61234.5\n" +
            "bme68x_gas_resistance_ohms" + c.labels[2] + " 20.5\n" + "bme68x_gas_resistance_ohms" +
            c.labels[3] + " 9999.75\n";
        const std::size_t at = page.find("# HELP bme68x_gas_resistance_ohms");
        ASSERT_NE(at, std::string::npos) << page;
        EXPECT_EQ(page.substr(at, gas_lines.size()), gas_lines) << page;
        // The rest is the forced mode's page without its gas gauge.
        std::string forced;
        // Without a valid gas reading and without the step table the page has no gas gauge.
        // Cutting the gas lines out of the scan page must leave exactly this, so no gas series can
        // hide elsewhere.
        air_record no_gas = rec;
        no_gas.gas_valid = false;
        append_prom_page({&no_gas, 5, c.sensor}, forced);
        EXPECT_EQ(page.substr(0, at) + page.substr(at + gas_lines.size()), forced);
    }
}

// The gas group's samples by state: while the plate warms up the page has
// the state alone, no ratio or baseline sample (and no NaN), in forced mode
// and per step of a scan.
TEST(PromPage, GasRatioAndBaselineOnlyOnceThePlateHasSettled)
{
    air_record rec = reading(21.37F, 47.25F, 61234.5F, true);
    // Ratio and baseline are set once for all states, warming_up included, so it is the state that
    // must keep them off the page and not a lack of values.
    rec.readings.groups.gas = true;
    rec.readings.gas_ratio = 0.875F;
    rec.readings.gas_baseline_ohm = 45310.25F;
    for (const gas_state state : all_gas_states) {
        SCOPED_TRACE(gas_state_name(state));
        rec.readings.state = state;
        std::string page;
        append_prom_page({&rec, 0, "hall"}, page);
        const bool settled = state != gas_state::warming_up;
        // Comparing the search result with settled makes one check work both ways: the sample must
        // be there once settled and must be absent while warming up.
        EXPECT_EQ(page.find("bme68x_gas_ratio{sensor=\"hall\"} 0.875\n") != std::string::npos,
                  settled)
            << page;
        EXPECT_EQ(page.find("bme68x_gas_baseline_ohms{sensor=\"hall\"} 45310.25\n") !=
                      std::string::npos,
                  settled)
            << page;
        // A search for the bare name also catches a HELP or TYPE line left without a sample.
        EXPECT_EQ(page.find("bme68x_gas_ratio") != std::string::npos, settled) << page;
        EXPECT_EQ(page.find("bme68x_gas_baseline") != std::string::npos, settled) << page;
        // The state sample is expected in each round, warming_up included, so a reader can tell
        // why the other two are absent.
        EXPECT_NE(page.find(std::string("bme68x_gas_state{sensor=\"hall\",state=\"") +
                            gas_state_name(state) + "\"} 1.0\n"),
                  std::string::npos)
            << page;
        EXPECT_EQ(page.find("NaN"), std::string::npos) << page;
    }

    // A scan: step 1 still warming up after a heater change, step 4 ready.
    rec.scan = {true, 7, 4, 320};
    step_air_readings steps{};
    // Both copies bring the ratio 0.875 and the last state of the loop above, so each gets its
    // state set anew. Step 1 thus has a ratio to hold back. Step 4 gets 0.625, which differs from
    // the record's, so the page has to read the step's own entry.
    steps[1] = rec.readings;
    steps[1].state = gas_state::warming_up;
    steps[4] = rec.readings;
    steps[4].state = gas_state::ready;
    steps[4].gas_ratio = 0.625F;
    std::string page;
    const step_gas_ohms step_gas{};
    append_prom_page({&rec, 0, "", &step_gas, nullptr, &steps}, page);
    EXPECT_NE(page.find("bme68x_gas_ratio{step=\"4\"} 0.625\n"), std::string::npos) << page;
    EXPECT_NE(page.find("bme68x_gas_baseline_ohms{step=\"4\"} 45310.25\n"), std::string::npos)
        << page;
    // 0.875 is what step 1 would show if its state were overlooked.
    EXPECT_EQ(page.find("{step=\"1\"} 0.875"), std::string::npos) << page;
    EXPECT_EQ(page.find("bme68x_gas_baseline_ohms{step=\"1\"}"), std::string::npos) << page;
    EXPECT_NE(page.find("bme68x_gas_state{step=\"1\",state=\"warming_up\"} 1.0\n"),
              std::string::npos)
        << page;
}

std::set<std::string> entries_of(const std::string &dir)
{
    // A set, because a directory is listed in no fixed order. Hidden names are included, which
    // matters here: the temporary files start with a dot.
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNothingElse)
{
    const ScratchDir dir;
    const std::string path = dir.file("bme68x.prom");
    const air_record rec = reading(21.37F, 47.25F, 61234.5F, true);
    ASSERT_EQ(write_prom_file(path, {&rec, 3, "attic"}), 0);
    std::string page;
    append_prom_page({&rec, 3, "attic"}, page);
    EXPECT_EQ(read_file(path), page);

    // Shorter than the page it replaces, so a rest of the old content would show behind it.
    ASSERT_EQ(replace_file_atomically(path, "short\n"), 0);
    EXPECT_EQ(read_file(path), "short\n");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"bme68x.prom"});

    // A reader of another user (the node exporter) may read it.
    const mode_t mask = umask(022);
    ASSERT_EQ(replace_file_atomically(path, "again\n"), 0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Under a umask of 022 a file asked for with 0666 gets 0644. A temporary made with 0600, as
    // mkstemp does, would shut other users out unless its mode is changed before the rename.
    EXPECT_EQ(st.st_mode & 0777, 0644U);

    // Names made in advance, of this process's own pattern (random ends,
    // and the ends that count its replacements, lowest digit first in base
    // 36) or of the name's, are stepped over and left alone.
    const auto counted_end = [](unsigned n) {
        std::string end;
        // Writes n in base 36 with the lowest digit first, filled up to six characters: 35 gives
        // z00000 and 37 gives 110000.
        for (int digit = 0; digit < 6; ++digit, n /= 36) {
            end += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
        }
        return end;
    };
    std::set<std::string> names = {"bme68x.prom"};
    for (unsigned i = 0; i < 100; ++i) {
        // Takes 300 names, three for each i. They carry the id of this running process, so they do
        // not count as stale: the replacement has to find a free name and must not clear them
        // away.
        for (const std::string &name :
             {".bme68x-tmp." + std::to_string(getpid()) + ".AAAA" + std::to_string(10 + i),
              ".bme68x-tmp." + std::to_string(getpid()) + "." + counted_end(i),
              ".bme68x.prom.tmp" + std::to_string(getpid()) + "." + std::to_string(i)}) {
            dir.write(name, "x");
            names.insert(name);
        }
    }
    const mode_t default_mask = umask(022);
    ASSERT_EQ(replace_file_atomically(path, "third\n"), 0);
    umask(default_mask);
    EXPECT_EQ(read_file(path), "third\n");
    EXPECT_EQ(entries_of(dir.path()), names);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644U);

    // A name as long as the file system takes: the temporary name is short.
    const std::string long_path = dir.file(std::string(245, 'n') + ".prom");
    // The name has 250 bytes, where common Linux file systems allow 255. A temporary name made by
    // adding .tmp, a process id and a count to it would not fit.
    ASSERT_EQ(replace_file_atomically(long_path, "long\n"), 0);
    EXPECT_EQ(read_file(long_path), "long\n");
}

// Only what a killed writer of this user left is removed: a regular file of
// the pattern whose process is gone.
TEST(AtomicFile, StaleTemporariesOfGoneProcessesAreRemovedAndNothingElse)
{
    const ScratchDir dir;
    const pid_t gone = fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copy of the output buffers.
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    // An ended child stays as a zombie, its id still in use, until it is waited for. Only after
    // this call does gone name a process that no longer exists.
    waitpid(gone, nullptr, 0);
    const std::string gone_id = std::to_string(gone);
    // The parent serves as a process that is alive and is not this one.
    const std::string alive_id = std::to_string(getppid());
    enum class Entry { file, directory, link };
    // A name goes when it has the prefix, a decimal id without a leading zero and an end of
    // exactly six letters or digits; the near misses each break one of these. In the older form
    // the count may run from 0 to 99, so .99 goes and .100 stays.
    const struct {
        std::string name;
        Entry kind;
        bool removed;
    } cases[] = {
        {".bme68x-tmp." + gone_id + ".a1B2c3", Entry::file, true},
        {".bme68x-tmp." + gone_id + ".zzzzzz", Entry::file, true},
        {".bme68x-tmp." + alive_id + ".a1B2c3", Entry::file, false},
        {".bme68x-tmp." + std::to_string(getpid()) + ".a1B2c3", Entry::file, false},
        {".bme68x-tmp." + gone_id + ".a1B2c", Entry::file, false},
        {".bme68x-tmp." + gone_id + ".a1B2c3d", Entry::file, false},
        {".bme68x-tmp." + gone_id + ".a1B2c3.prom", Entry::file, false},
        {".bme68x-tmp." + gone_id + ".a-B2c3", Entry::file, false},
        {".bme68x-tmp.0" + gone_id + ".a1B2c3", Entry::file, false},
        {".bme68x-tmp.x" + gone_id + ".a1B2c3", Entry::file, false},
        {"bme68x-tmp." + gone_id + ".a1B2c3", Entry::file, false},
        {".bme68x-tmp." + gone_id + ".d1r2c3", Entry::directory, false},
        {".bme68x-tmp." + gone_id + ".l1n2k3", Entry::link, false},
        {"bme68x.prom", Entry::file, false},
        // The names earlier versions gave, NAME's own only.
        {".bme68x.prom.tmp" + gone_id + ".0", Entry::file, true},
        {".bme68x.prom.tmp" + gone_id + ".99", Entry::file, true},
        {".bme68x.prom.tmp" + gone_id + ".100", Entry::file, false},
        {".bme68x.prom.tmp" + alive_id + ".3", Entry::file, false},
        {".other.prom.tmp" + gone_id + ".0", Entry::file, false},
    };
    // All entries are made before the single call below, so one sweep has to tell them apart.
    for (const auto &c : cases) {
        const std::string path = dir.file(c.name);
        switch (c.kind) {
        case Entry::file:
            dir.write(c.name, "x");
            break;
        case Entry::directory:
            std::filesystem::create_directory(path);
            break;
        case Entry::link:
            // By the time of the sweep the link leads to a regular file, so a check that followed
            // it would wrongly take it for one.
            std::filesystem::create_symlink("bme68x.prom", path);
            break;
        }
    }
    remove_stale_temporaries(dir.file("bme68x.prom"));
    for (const auto &c : cases) {
        // symlink_status looks at the link itself, so the check does not depend on what the link
        // points to.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name))),
                  !c.removed)
            << c.name;
    }
}

TEST(AtomicFile, PollingReaderNeverSeesAHalfWrittenFile)
{
    const ScratchDir dir;
    const std::string path = dir.file("bme68x.prom");
    // Two contents of different lengths, the longer well past one page.
    const std::string small(1500, 'a');
    // The two contents differ in their letters as well as in length, so a mixture shows up even if
    // its size happens to be right.
    const std::string large = std::string(300000, 'b') + "\n";
    // Puts a complete file in place before the reader starts, so that its first read finds one of
    // the two contents.
    ASSERT_EQ(replace_file_atomically(path, small), 0);

    std::atomic<bool> writing{true};
    // A plain int is enough: the writer alone changes it, and it is read after join.
    int failures = 0;
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            failures += replace_file_atomically(path, i % 2 == 0 ? large : small) != 0;
        }
        // Set after the last replacement; this is what ends the reader's loop.
        writing = false;
    });
    int reads = 0;
    int torn = 0;
    std::size_t torn_size = 0;
    while (writing) {
        const std::string seen = read_file(path);
        ++reads;
        // Anything but one of the two whole contents counts as torn, whether it is cut short or
        // mixed. The size of the last one is kept for the message.
        if (seen != small && seen != large) {
            ++torn;
            torn_size = seen.size();
        }
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    // With hardly a read during the writing, a count of zero torn reads would prove nothing.
    EXPECT_GT(reads, 10);
    EXPECT_EQ(torn, 0) << "e.g. " << torn_size << " bytes";
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"bme68x.prom"});
}

TEST(AtomicFile, FailureIsReturnedAndLeavesThePathAsItWas)
{
    const ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string existing = dir.write("kept.prom", "old\n");
    // Which errno each failure gives is the kernel's choice: only that it
    // fails, and leaves everything as it was, is promised.
    const struct {
        const char *what;
        std::string path;
    } cases[] = {
        {"directory missing", dir.file("missing/bme68x.prom")},
        {"path is a directory", dir.file("sub")},
        {"path ends in a slash", dir.file("sub/")},
    };
    for (const auto &c : cases) {
        EXPECT_NE(replace_file_atomically(c.path, "new\n"), 0) << c.what;
    }
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"kept.prom", "sub"}));
    // For the path sub/ a temporary file could have been made inside the directory itself, so that
    // is looked at too.
    EXPECT_TRUE(entries_of(dir.file("sub")).empty());

    // A write that fails (here: over the file size limit) removes its temporary file.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small_limit = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without privileges.
    small_limit.rlim_cur = 1024;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the error can be returned.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    const int error = replace_file_atomically(existing, std::string(4096, 'n'));
    // The limit goes back up before the checks, whose messages may themselves be written to a
    // file.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read_file(existing), "old\n");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"kept.prom", "sub"}));
}

// Root writes into any directory: as root, the replacement is made by a
// child that has given up root for the user nobody, so the suite checks
// the same refusal whoever runs it.
TEST(AtomicFile, DirectoryWithoutWritePermissionIsRefused)
{
    const ScratchDir dir;
    const std::string locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    // Reading and searching stay allowed and writing is not, so the new file's temporary cannot be
    // created here by an ordinary user.
    chmod(locked.c_str(), 0555);
    int error = 0;
    if (geteuid() == 0) {
        // Search permission for others lets the child reach locked through the scratch directory
        // once it is nobody.
        chmod(dir.path().c_str(), 0711);
        // The ids are changed in a child because a process that has given up root this way cannot
        // take it back; the test process stays root.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t nobody = 65534;
            // The order matters: groups and group id go first, since after setresuid the process
            // no longer has the right to change them. setresuid sets the saved id too, which
            // leaves no way back.
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0) {
                _exit(255);
            }
            // The error number travels as the exit status, which keeps eight bits. EACCES is 13 on
            // Linux, so it fits and cannot be mistaken for the 255 above.
            _exit(replace_file_atomically(locked + "/bme68x.prom", "new\n"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 255) << "the child could not become nobody";
        error = WEXITSTATUS(status);
    } else {
        error = replace_file_atomically(locked + "/bme68x.prom", "new\n");
    }
    EXPECT_EQ(error, EACCES);
    // The refusal must leave no temporary file either.
    EXPECT_TRUE(entries_of(locked).empty());
    chmod(locked.c_str(), 0755);
}

}  // namespace
