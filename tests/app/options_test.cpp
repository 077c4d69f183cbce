// The command-line parser: each option's values and bounds, the options a
// program does not offer, and the combinations that make no sense.
#include "options.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The braces fill the set in declaration order. By the cases below, the middle flag decides
// whether sampling options such as --format, --count and --mode exist, and the last one, read as
// set.bus further down, whether --spi does. An option a set doesn't offer is reported as unknown,
// exactly like a misspelt one.
constexpr option_set sampler_on_kernel = {"bme68x-sample", true, true};
constexpr option_set sampler_on_wiringpi = {"bme68x-sample", true, false};
constexpr option_set selftest_on_kernel = {"bme68x-selftest", false, true};

// Appends whole strings, not single characters, so a multi-byte UTF-8 character can be repeated
// intact: 64 copies of a two-byte character give 128 bytes but still 64 characters. Zero times
// gives an empty string.
std::string repeated(const std::string &text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Stands in for the call a program's main would make, so each test can write its arguments as
// plain strings without the program name.
parse_result parse(const std::vector<std::string> &args, const option_set &set)
{
    // Slot 0 holds a program name, as in a real argv, so the arguments under test begin at index
    // 1. The words are copies because argv needs writable char pointers and args is const.
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers aim into the strings of words, so words must not grow or be changed once this
    // loop has begun. Both vectors die on return, so a result may not keep a pointer into argv.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    // A real argv ends in a null pointer that argc does not count. That is why argc below comes
    // from words.size() and not argv.size(): for two arguments argc is 3 while argv holds 4
    // entries.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(words.size()), argv.data(), set);
}

TEST(Options, NoArgumentsGiveTheDefaults)
{
    const parse_result result = parse({}, sampler_on_kernel);
    // A fatal check, because the options mean something only when the outcome is run.
    ASSERT_EQ(result.outcome, parse_outcome::run);
    const program_options &o = result.options;
    EXPECT_EQ(o.bus, bus_kind::spi);
    // The path is asked of device_path, which takes the whole options and so can answer for the
    // chosen bus when no device was named.
    EXPECT_EQ(device_path(o), "/dev/spidev0.0");
    EXPECT_EQ(o.i2c_address, 0x76);
    EXPECT_EQ(o.format, output_format::console);
    EXPECT_TRUE(o.header);
    // Zero can only mean that no --count was given, since the parser refuses --count 0 as a value.
    // The same holds for max_failures below.
    EXPECT_EQ(o.count, 0U);
    // This default belongs to forced mode. Sequential mode starts from 0 instead, as a case
    // further down checks.
    EXPECT_EQ(o.interval_ms, 700U);
    EXPECT_TRUE(o.heater.enabled);
    EXPECT_EQ(o.heater.target_c, 300);
    EXPECT_EQ(o.heater.duration_ms, 100);
    EXPECT_EQ(o.max_failures, 0U);
    EXPECT_TRUE(o.prom_file.empty());
}

// One command line that must parse, with the checks for just the fields it is meant to change.
struct accepted_case {
    std::vector<std::string> args;
    // Runs only after the outcome was found to be run. It must return void, because the fatal
    // ASSERT macros used in some of these lambdas leave by a plain return.
    std::function<void(const program_options &)> check;
};

TEST(Options, AcceptedValues)
{
    // Numeric limits are taken at the last value that passes, with the first that fails in the
    // refused table: --interval 86400000 here, 86400001 there. The sizes expected of UTF-8 tags
    // are byte counts: 64 characters of three bytes give 192, 63 letters and one four-byte
    // character give 67, and characters of two, three and four bytes give 9.
    const std::vector<accepted_case> cases = {
        {{"--i2c", "/dev/i2c-3"},
         [](const program_options &o) {
             EXPECT_EQ(o.bus, bus_kind::i2c);
             EXPECT_EQ(device_path(o), "/dev/i2c-3");
             EXPECT_EQ(o.i2c_address, 0x76);
         }},
        {{"--i2c", "/dev/i2c-1", "--address", "0x77"},
         [](const program_options &o) { EXPECT_EQ(o.i2c_address, 0x77); }},
        {{"--address=118", "--i2c=/dev/i2c-0"},
         [](const program_options &o) {
             // Decimal 118 is 7 * 16 + 6, the same address as 0x76, so both notations must be
             // read. The address also comes before --i2c here, so whether it suits the bus can be
             // judged only after the last argument.
             EXPECT_EQ(o.i2c_address, 0x76);
             EXPECT_EQ(o.device, "/dev/i2c-0");
         }},
        {{"--spi", "/dev/spidev1.2"},
         [](const program_options &o) {
             EXPECT_EQ(o.bus, bus_kind::spi);
             EXPECT_EQ(device_path(o), "/dev/spidev1.2");
         }},
        {{"--format", "csv", "--no-header"},
         [](const program_options &o) {
             EXPECT_EQ(o.format, output_format::csv);
             EXPECT_FALSE(o.header);
         }},
        {{"--format", "jsonl"},
         [](const program_options &o) { EXPECT_EQ(o.format, output_format::jsonl); }},
        {{"--format", "influx", "--tag", "sensor=attic, north"},
         [](const program_options &o) {
             EXPECT_EQ(o.format, output_format::influx);
             // The comma and space come back as typed: the parser stores the name without the
             // escaping an output format may need.
             EXPECT_EQ(o.sensor_tag, "attic, north");
         }},
        {{"--prom-file", "/var/lib/node/bme68x.prom"},
         [](const program_options &o) { EXPECT_EQ(o.prom_file, "/var/lib/node/bme68x.prom"); }},
        {{"--tag", "sensor=hall", "--prom-file", "hall.prom"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag, "hall"); }},
        {{"--format", "csv", "--tag", "sensor=cellar"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag, "cellar"); }},
        {{"--tag", "sensor=loft", "--format", "jsonl"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag, "loft"); }},
        {{"--count", "18446744073709551615"},
         [](const program_options &o) { EXPECT_EQ(o.count, 18446744073709551615ULL); }},
        {{"--interval", "0"}, [](const program_options &o) { EXPECT_EQ(o.interval_ms, 0U); }},
        {{"--interval", "86400000"},
         [](const program_options &o) { EXPECT_EQ(o.interval_ms, 86400000U); }},
        {{"--heater", "400:4031"},
         [](const program_options &o) {
             EXPECT_TRUE(o.heater.enabled);
             // Both numbers sit on their upper limit. The refused table holds 401 degrees, 4032 ms
             // and 0 ms, so the duration runs from 1 to 4031.
             EXPECT_EQ(o.heater.target_c, 400);
             EXPECT_EQ(o.heater.duration_ms, 4031);
         }},
        {{"--heater", "off"}, [](const program_options &o) { EXPECT_FALSE(o.heater.enabled); }},
        {{"--max-failures", "3"}, [](const program_options &o) { EXPECT_EQ(o.max_failures, 3U); }},
        {{"--mode", "forced"},
         [](const program_options &o) {
             EXPECT_EQ(o.mode, sample_mode::forced);
             // Naming the default mode must change nothing: the interval stays at 700 and no
             // profile appears.
             EXPECT_EQ(o.interval_ms, 700U);
             EXPECT_EQ(o.profile.steps, 0);
         }},
        // Ten steps, the bounds of both numbers; scans follow each other.
        {{"--mode", "sequential", "--profile",
          "0:1,100:4031,150:2,200:3,250:4,300:5,350:6,375:7,390:8,400:9"},
         [](const program_options &o) {
             EXPECT_EQ(o.mode, sample_mode::sequential);
             // No --interval was given, so the default follows the mode. It can be settled only
             // once the mode is known, and an interval the user typed has to win over it, as the
             // 5000 of the parallel case below does.
             EXPECT_EQ(o.interval_ms, 0U);
             // A fatal failure here leaves only this lambda, so the loop over the cases goes on
             // with the next one.
             ASSERT_EQ(o.profile.steps, 10);
             EXPECT_EQ(o.profile.target_c, (std::array<std::uint16_t, 10>{
                                               0, 100, 150, 200, 250, 300, 350, 375, 390, 400}));
             // In sequential mode the second number of a step is a time with the heater's own
             // limits, which is why 4031 passes here while a parallel step stops at 255.
             EXPECT_EQ(o.profile.duration,
                       (std::array<std::uint16_t, 10>{1, 4031, 2, 3, 4, 5, 6, 7, 8, 9}));
             EXPECT_EQ(o.profile.shared_ms, 0);
         }},
        {{"--profile", "320:255,100:1", "--shared-ms", "1922", "--mode", "parallel", "--interval",
          "5000", "--count", "3"},
         [](const program_options &o) {
             // The profile comes before the mode on this command line, yet the limit of its second
             // number depends on the mode: 1 to 255 here, up to 4031 in sequential mode. The steps
             // can therefore be judged only after all arguments are read.
             EXPECT_EQ(o.mode, sample_mode::parallel);
             ASSERT_EQ(o.profile.steps, 2);
             EXPECT_EQ(o.profile.target_c[0], 320);
             EXPECT_EQ(o.profile.duration[0], 255);
             EXPECT_EQ(o.profile.target_c[1], 100);
             EXPECT_EQ(o.profile.duration[1], 1);
             // The highest shared time accepted; 1923 is refused in the next table.
             EXPECT_EQ(o.profile.shared_ms, 1922);
             EXPECT_EQ(o.interval_ms, 5000U);
             EXPECT_EQ(o.count, 3U);
         }},
        // UTF-8 names, their limit counted in characters, not bytes.
        {{"--format", "csv", "--tag", "sensor=" + repeated("\xc3\xbc", 64)},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag, repeated("\xc3\xbc", 64)); }},
        {{"--format", "csv", "--tag", "sensor=" + repeated("\xe6\xb8\xa9", 64)},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag.size(), 192U); }},
        {{"--format", "csv", "--tag", "sensor=" + std::string(63, 'a') + "\xf0\x9f\x8c\xa1"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag.size(), 67U); }},
        {{"--format", "csv", "--tag", "sensor=\xc2\xa0\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag.size(), 9U); }},
        // Either side of the surrogates, U+D7FF and U+E000.
        {{"--format", "csv", "--tag", "sensor=\xed\x9f\xbf\xee\x80\x80"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag.size(), 6U); }},
        // The printable ASCII at both ends of its range.
        {{"--format", "csv", "--tag", "sensor= ~"},
         [](const program_options &o) { EXPECT_EQ(o.sensor_tag, " ~"); }},
    };
    for (const accepted_case &c : cases) {
        // Adds the arguments to any failure message, without which a failure inside a lambda would
        // not tell which row it came from.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const parse_result result = parse(c.args, sampler_on_kernel);
        // Stands in the test body itself, so a refused command line ends the whole test and later
        // rows do not run. The parser's message is printed to show why.
        ASSERT_EQ(result.outcome, parse_outcome::run) << result.error;
        c.check(result.options);
    }
}

// One command line that must be refused, with the program that refuses it and the start of the
// message it gives.
struct refused_case {
    std::vector<std::string> args;
    // Kept per row because the answer depends on the program: --mode sequential with a profile of
    // 100:100 is a fair request to the sampler but an unknown option to the self-test.
    option_set set;
    // Compared as a prefix, so a row may stop after "bad value for --count" and leave the rest of
    // the wording free to change.
    std::string error;
};

TEST(Options, RefusedWithOneLineSayingWhy)
{
    // Several rows guard against a number being misread. 18446744073709551616 is 2^64 and
    // 4294967296 is 2^32, which would wrap to 0 if overflow went unnoticed. Address 76 without 0x
    // is decimal, or 0x4c, and so not the 0x76 it resembles. The tag with \xc2\x85 is split into
    // two literals because a C++ hex escape takes every hex digit that follows, and the letter b
    // would be read as part of it.
    const std::vector<refused_case> cases = {
        {{"--bogus"}, sampler_on_kernel, "unknown option --bogus"},
        {{"--bogus=1"}, sampler_on_kernel, "unknown option --bogus"},
        {{"-x"}, sampler_on_kernel, "unknown option -x"},
        {{"--count"}, sampler_on_kernel, "option --count needs a value"},
        {{"extra"}, sampler_on_kernel, "unexpected argument extra"},
        {{"--spi", "/dev/spidev0.0"}, sampler_on_wiringpi, "unknown option --spi"},
        {{"--format", "csv"}, selftest_on_kernel, "unknown option --format"},
        {{"--spi", "/dev/spidev0.0", "--i2c", "/dev/i2c-1"},
         sampler_on_kernel,
         "choose one bus: --spi or --i2c"},
        {{"--spi", ""}, sampler_on_kernel, "bad value for --spi"},
        {{"--address", "0x77"}, sampler_on_kernel, "--address applies to the I2C bus"},
        {{"--address", "0x77", "--count", "3"},
         sampler_on_kernel,
         "--address applies to the I2C bus"},
        {{"--address=0x77", "--spi", "/dev/spidev0.1", "--interval", "5"},
         sampler_on_kernel,
         "--address applies to the I2C bus"},
        {{"--address", "0x77", "--spi", "/dev/spidev0.0"},
         selftest_on_kernel,
         "--address applies to the I2C bus"},
        {{"--i2c", "/dev/i2c-1", "--address", "0x78"},
         sampler_on_kernel,
         "bad value for --address"},
        {{"--i2c", "/dev/i2c-1", "--address", "76"}, sampler_on_kernel, "bad value for --address"},
        {{"--format", "xml"}, sampler_on_kernel, "bad value for --format"},
        {{"--no-header"}, sampler_on_kernel, "--no-header applies to --format csv"},
        {{"--format", "jsonl", "--no-header"},
         sampler_on_kernel,
         "--no-header applies to --format csv"},
        {{"--no-header", "--format", "influx"},
         sampler_on_kernel,
         "--no-header applies to --format csv"},
        {{"--tag", "sensor=a"}, sampler_on_kernel, "--tag applies to --format, --prom-file and --mqtt"},
        {{"--format", "influx", "--tag", "room=a"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "influx", "--tag", "sensor="}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "influx", "--tag", "sensor=a\\"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "influx", "--tag", "sensor=a\nb"}, sampler_on_kernel, "bad value for --tag"},
        // Not UTF-8, or text a time-series store would not give back as
        // written: a stray byte, a cut, overlong or surrogate sequence, a
        // code point past U+10FFFF, a C1 control; too many characters.
        {{"--format", "influx", "--tag", "sensor=hall\xff"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xbfhall"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "jsonl", "--tag", "sensor=hall\xc3"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--prom-file", "p", "--tag", "sensor=\xe6\xb8"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xc0\xaf"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xe0\x80\xaf"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xed\xa0\x80"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=a\xed\xbf\xbf"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xf4\x90\x80\x80"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=\xf8\x88\x80\x80\x80"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag",
          "sensor=a\xc2\x85"
          "b"},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=a\x7f"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=a\x1f"}, sampler_on_kernel, "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=" + std::string(65, 'a')},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--format", "csv", "--tag", "sensor=" + repeated("\xc3\xbc", 65)},
         sampler_on_kernel,
         "bad value for --tag"},
        {{"--count", "0"}, sampler_on_kernel, "bad value for --count"},
        {{"--count", "-1"}, sampler_on_kernel, "bad value for --count"},
        {{"--count", "18446744073709551616"}, sampler_on_kernel, "bad value for --count"},
        {{"--count", "1e3"}, sampler_on_kernel, "bad value for --count"},
        {{"--interval", "86400001"}, sampler_on_kernel, "bad value for --interval"},
        {{"--interval", " 5"}, sampler_on_kernel, "bad value for --interval"},
        {{"--heater", "401:100"}, sampler_on_kernel, "bad value for --heater"},
        {{"--heater", "300:4032"}, sampler_on_kernel, "bad value for --heater"},
        {{"--heater", "300:0"}, sampler_on_kernel, "bad value for --heater"},
        {{"--heater", "300"}, sampler_on_kernel, "bad value for --heater"},
        {{"--heater", ":100"}, sampler_on_kernel, "bad value for --heater"},
        {{"--max-failures", "0"}, sampler_on_kernel, "bad value for --max-failures"},
        {{"--max-failures", "4294967296"}, sampler_on_kernel, "bad value for --max-failures"},
        {{"--prom-file", ""}, sampler_on_kernel, "bad value for --prom-file"},
        {{"--prom-file", "/var/lib/node/"}, sampler_on_kernel, "bad value for --prom-file"},
        {{"--prom-file", "node/."}, sampler_on_kernel, "bad value for --prom-file"},
        {{"--prom-file", ".."}, sampler_on_kernel, "bad value for --prom-file"},
        {{"--mode", "burst"}, sampler_on_kernel, "bad value for --mode"},
        {{"--profile", "300:100"},
         sampler_on_kernel,
         "--profile applies to --mode sequential and parallel: use --heater in forced mode"},
        {{"--mode", "forced", "--shared-ms", "140"},
         sampler_on_kernel,
         "--shared-ms applies to --mode parallel"},
        {{"--mode", "sequential"}, sampler_on_kernel, "--mode sequential needs --profile"},
        {{"--mode", "parallel", "--shared-ms", "140"},
         sampler_on_kernel,
         "--mode parallel needs --profile"},
        {{"--mode", "parallel", "--profile", "300:1"},
         sampler_on_kernel,
         "--mode parallel needs --shared-ms"},
        {{"--mode", "sequential", "--profile", "300:100", "--shared-ms", "140"},
         sampler_on_kernel,
         "--shared-ms applies to --mode parallel"},
        {{"--mode", "sequential", "--profile", "300:100", "--heater", "300:100"},
         sampler_on_kernel,
         "--heater applies to forced mode"},
        // Each bad step is named, counted from 0 as in the output.
        {{"--mode", "sequential", "--profile", "100:100,401:100"},
         sampler_on_kernel,
         "bad value for --profile: step 1: expected TEMP:TIME"},
        {{"--mode", "sequential", "--profile", "100:100,200:100,300:4032"},
         sampler_on_kernel,
         "bad value for --profile: step 2: expected TEMP:TIME"},
        {{"--mode", "sequential", "--profile", "100:0"},
         sampler_on_kernel,
         "bad value for --profile: step 0:"},
        {{"--mode", "sequential", "--profile", "100:100,"},
         sampler_on_kernel,
         "bad value for --profile: step 1:"},
        {{"--mode", "sequential", "--profile", "100:100,off"},
         sampler_on_kernel,
         "bad value for --profile: step 1:"},
        {{"--mode", "sequential", "--profile", "1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9,10:10,11:11"},
         sampler_on_kernel,
         "bad value for --profile: at most 10 steps"},
        {{"--mode", "parallel", "--shared-ms", "140", "--profile", "100:255,200:256"},
         sampler_on_kernel,
         "bad value for --profile: step 1: expected TEMP:N with N 1 to 255"},
        {{"--mode", "parallel", "--shared-ms", "1923", "--profile", "100:1"},
         sampler_on_kernel,
         "bad value for --shared-ms"},
        {{"--mode", "parallel", "--shared-ms", "0", "--profile", "100:1"},
         sampler_on_kernel,
         "bad value for --shared-ms"},
        {{"--mode", "sequential", "--profile", "100:100"},
         selftest_on_kernel,
         "unknown option --mode"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const parse_result result = parse(c.args, c.set);
        // These checks are not fatal, so each row is tried even after another has failed.
        EXPECT_EQ(result.outcome, parse_outcome::usage_error);
        // rfind with position 0 can match only at the very start, which makes it a prefix test: it
        // returns 0 when the message begins with the expected text and npos otherwise.
        EXPECT_EQ(result.error.rfind(c.error, 0), 0U) << result.error;
        // Holds even for the tag value with a newline in it, so a message stays on one line
        // whatever was typed.
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    }
}

// Bytes that could steer a terminal come back as a visible backslash, x and two hex digits: a
// carriage return and newline after extra read \x0d\x0a. A typed backslash is doubled, so the four
// typed characters \x1b cannot be mistaken for an escaped ESC byte. DEL and the byte 0x9b are
// escaped too.
TEST(Options, ControlCharactersAreNotEchoed)
{
    const struct {
        std::vector<std::string> args;
        // The whole message, unlike the prefix in refused_case, so text after the escaped part
        // would also fail.
        std::string error;
    } cases[] = {
        {{"--\x1b[2Jbad"}, "unknown option --\\x1b[2Jbad"},
        {{"-\x1b"}, "unknown option -\\x1b"},
        {{"-\x9b"}, "unknown option -\\x9b"},
        {{"--count\x07=3"}, "unknown option --count\\x07"},
        {{"--\\x1b"}, "unknown option --\\\\x1b"},
        {{"extra\r\n"}, "unexpected argument extra\\x0d\\x0a"},
        {{"--\x7f"}, "unknown option --\\x7f"},
        // As typed, its value cut off.
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--i2c=/dev/i2c-1", "--address"}, "option --address needs a value"},
        {{"-q"}, "unknown option -q"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const parse_result result = parse(c.args, sampler_on_kernel);
        EXPECT_EQ(result.outcome, parse_outcome::usage_error);
        // Exact equality also proves that a value after the equals sign is left out: --count with
        // a BEL byte and =3 is reported without the =3.
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(Options, HelpAndVersionWinOverTheRest)
{
    // The valid --count before it does not turn the outcome into run: a request for help found
    // later on the line still decides.
    EXPECT_EQ(parse({"--count", "3", "--help"}, sampler_on_kernel).outcome, parse_outcome::help);
    EXPECT_EQ(parse({"-h"}, selftest_on_kernel).outcome, parse_outcome::help);
    EXPECT_EQ(parse({"--version"}, sampler_on_wiringpi).outcome, parse_outcome::version);
}

TEST(Options, ParsingAgainStartsAfresh)
{
    // The refused parse comes first since it stops partway. Any position or error kept between
    // calls would then show up in the second parse. The tables above rely on this too, as they
    // parse many command lines in one process.
    ASSERT_EQ(parse({"--bogus"}, sampler_on_kernel).outcome, parse_outcome::usage_error);
    const parse_result again = parse({"--count", "2"}, sampler_on_kernel);
    ASSERT_EQ(again.outcome, parse_outcome::run);
    EXPECT_EQ(again.options.count, 2U);
}

TEST(Options, UsageListsOnlyTheOptionsOffered)
{
    const std::string sampler = usage_text(sampler_on_wiringpi);
    // Found at position 0, so the usage line must open the text and carry the program name from
    // the set.
    EXPECT_EQ(sampler.rfind("Usage: bme68x-sample [OPTION]...\n", 0), 0U);
    EXPECT_NE(sampler.find("--format"), std::string::npos);
    // The help has to agree with the parser, which refuses --spi for this same set.
    EXPECT_EQ(sampler.find("--spi"), std::string::npos);
    const std::string selftest = usage_text(selftest_on_kernel);
    EXPECT_NE(selftest.find("--i2c"), std::string::npos);
    EXPECT_EQ(selftest.find("--count"), std::string::npos);
}

// The text with the option as a word of its own, as a help row, the README
// or a rendered page writes it.
bool mentions(const std::string &text, const std::string &option)
{
    // The characters that can continue an option name. Anything else, such as a space, bracket,
    // comma or equals sign, ends the word.
    const auto part_of_name = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    // Goes on past a match that is only part of a longer name. Looking for -h in "--help, -h"
    // first hits index 1, where the hyphen before it rules it out, and then finds the real one.
    for (std::size_t at = text.find(option); at != std::string::npos;
         at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        // Each bounds test comes before the character it protects, so a match at the very start or
        // end of the text reads nothing outside it and counts as a whole word.
        if ((at == 0 || !part_of_name(text[at - 1])) &&
            (end == text.size() || !part_of_name(text[end]))) {
            return true;
        }
    }
    return false;
}

// A manual page's source with the roff escapes of hyphens and fonts taken
// out, so its options read as typed.
std::string page_words(std::string page)
{
    // The lone backslash must come last. Taken first, it would turn \fB into the letters fB, which
    // no later step could remove and which would stick to the option. In this order
    // \fB\-\-count\fR loses its font marks, then its backslashes, and reads --count.
    for (const std::string escape : {"\\fB", "\\fI", "\\fR", "\\fP", "\\"}) {
        // Searches from the start after each removal, so an escape formed by the joined ends is
        // caught as well. Each pass shortens the page, so the loop ends.
        for (std::size_t at = page.find(escape); at != std::string::npos; at = page.find(escape)) {
            page.erase(at, escape.size());
        }
    }
    return page;
}

// Every option of the table where a user looks for it: its own row of the
// --help of each program that offers it, the manual page the build made from
// that help, and the README.
TEST(Options, EveryOptionIsInTheHelpTheManualPageAndTheReadme)
{
    // The macro has to expand to a string literal, since it is joined to the file name at compile
    // time.
    const std::string readme = read_file(BME68X_SOURCE_DIR "/README.md");
    // Stops here if the README has no text, instead of failing once for each option of each
    // program.
    ASSERT_FALSE(readme.empty());
    for (const option_set &set : {sampler_on_kernel, selftest_on_kernel, sampler_on_wiringpi}) {
        const std::string help = usage_text(set);
        const std::filesystem::path page_path =
            std::filesystem::path(BME68X_MAN_DIR) / (std::string(set.program) + ".1");
        // The pages are made from the kernel board's programs.
        const bool page_made = set.bus && std::filesystem::exists(page_path);
        const std::string page = page_made ? page_words(read_file(page_path)) : "";
        const std::vector<std::string> options = offered_options(set);
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_FALSE(options.empty());
        for (const std::string &option : options) {
            SCOPED_TRACE(set.program + std::string(" ") + option);
            // A long option has its help on the lines below it.
            EXPECT_TRUE(help.find("\n  " + option + " ") != std::string::npos ||
                        help.find("\n  " + option + "\n") != std::string::npos)
                << help;
            // A whole-word search, so a longer option that merely contains this one does not
            // count.
            EXPECT_TRUE(mentions(readme, option));
            if (page_made) {
                EXPECT_TRUE(mentions(page, option)) << page_path;
            }
        }
        // Help must fit an 80-column terminal. getline drops the newline, so size() measures the
        // visible line, counted in bytes.
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80U) << line;
        }
    }
    // Without this the page checks would be skipped silently and the test would pass with no
    // manual built. ADD_FAILURE marks the test failed and names the directory searched.
    if (!std::filesystem::exists(std::filesystem::path(BME68X_MAN_DIR) / "bme68x-sample.1")) {
        ADD_FAILURE() << "no manual pages in " << BME68X_MAN_DIR << " (help2man missing)";
    }
}

}  // namespace
