// The command line of the programs, read with getopt_long.
#include "options.hpp"

#include "console.hpp"
#include "printable_text.hpp"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#ifndef BME68X_VERSION
// Stands in when the build defines no version, so --version still has text to print.
#define BME68X_VERSION "unknown"
#endif

namespace {

// A parallel step holds a one-byte multiple of the shared time, which the
// chip counts only up to 1922 ms.
constexpr std::uint32_t max_parallel_multiple = 255;
constexpr std::uint32_t max_shared_ms = 1922;
// One day, 86400000 ms, which fits the 32-bit interval field. The error text for --interval spells
// this number out, so the two change together.
constexpr std::uint32_t max_interval_ms = 24U * 60U * 60U * 1000U;
// Counted in code points, not bytes: 64 characters of four bytes each make a valid name of 256
// bytes.
constexpr std::size_t max_tag_length = 64;

// The ids of long options start at 0x100, above every character, so none can be mistaken for the
// '?' and ':' that getopt_long returns for errors. Help takes the value 'h' because -h and --help
// must give the same id.
enum option_id : int {
    opt_help = 'h',
    opt_version = 0x100,
    opt_spi,
    opt_i2c,
    opt_address,
    opt_format,
    opt_no_header,
    opt_tag,
    opt_prom_file,
    opt_count,
    opt_interval,
    opt_heater,
    opt_max_failures,
    opt_mode,
    opt_profile,
    opt_shared_ms,
    opt_temp_offset,
    opt_derived,
    opt_altitude,
    opt_gas_baseline,
    opt_gas_baseline_reset,
};

// One command-line option with the conditions under which a program has it. Both flags false means
// that every program offers it.
struct option_info {
    option getopt;
    bool logging;  // offered by the sampler only
    bool bus;      // offered by boards with kernel devices only
};

// A new option needs an entry here, an id above and a case in apply(), plus its line in
// usage_text(). The array size is written out and has to grow with the list.
constexpr std::array<option_info, 21> all_options = {{
    {{"help", no_argument, nullptr, opt_help}, false, false},
    {{"version", no_argument, nullptr, opt_version}, false, false},
    {{"spi", required_argument, nullptr, opt_spi}, false, true},
    {{"i2c", required_argument, nullptr, opt_i2c}, false, true},
    {{"address", required_argument, nullptr, opt_address}, false, true},
    {{"format", required_argument, nullptr, opt_format}, true, false},
    {{"no-header", no_argument, nullptr, opt_no_header}, true, false},
    {{"tag", required_argument, nullptr, opt_tag}, true, false},
    {{"prom-file", required_argument, nullptr, opt_prom_file}, true, false},
    {{"count", required_argument, nullptr, opt_count}, true, false},
    {{"interval", required_argument, nullptr, opt_interval}, true, false},
    {{"heater", required_argument, nullptr, opt_heater}, true, false},
    {{"max-failures", required_argument, nullptr, opt_max_failures}, true, false},
    {{"mode", required_argument, nullptr, opt_mode}, true, false},
    {{"profile", required_argument, nullptr, opt_profile}, true, false},
    {{"shared-ms", required_argument, nullptr, opt_shared_ms}, true, false},
    {{"temp-offset", required_argument, nullptr, opt_temp_offset}, true, false},
    {{"derived", no_argument, nullptr, opt_derived}, true, false},
    {{"altitude", required_argument, nullptr, opt_altitude}, true, false},
    {{"gas-baseline", required_argument, nullptr, opt_gas_baseline}, true, false},
    {{"gas-baseline-reset", no_argument, nullptr, opt_gas_baseline_reset}, true, false},
}};

// Each flag is a requirement that the program's set must meet; an entry without flags passes at
// once. An option that fails here never enters the getopt table, so it is reported as unknown.
bool offered(const option_info &info, const option_set &set)
{
    return (!info.logging || set.logging) && (!info.bus || set.bus);
}

// A whole decimal number, digits only (no sign, no blanks), up to `max`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t max)
{
    // Without this test an empty text would pass through the loop untouched and count as 0, so
    // "300:" would read as a time of zero.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value can neither wrap nor pass the limit. With max =
        // 1922 and "1923", value is 192 at the last digit and (1922 - 3) / 10 is 191, so it is
        // refused; "1922" compares 192 with 192 and passes. The subtraction needs max to be at
        // least 9.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// An I2C address as the options and their texts write it.
std::string hex_address(std::uint8_t address)
{
    // The longest text is four characters and the terminating null, since an 8-bit value never
    // needs more than two hex digits.
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02x", static_cast<unsigned>(address));
    return hex.data();
}

std::optional<std::uint8_t> i2c_address(std::string_view text)
{
    // Each address in hexadecimal as 0xNN or in decimal.
    for (const std::uint8_t address : {i2c_addr_low, i2c_addr_high}) {
        // The text must match one of the two spellings exactly, so a prefix of "0X" or a leading
        // zero in the decimal form is refused. Comparing texts also means that no number has to be
        // parsed.
        if (text == hex_address(address) || text == std::to_string(address)) {
            return address;
        }
    }
    return std::nullopt;
}

// The value `text` names in a table of names.
template <typename Value, std::size_t N>
std::optional<Value> named(std::string_view text,
                           const std::array<std::pair<std::string_view, Value>, N> &names)
{
    // The match is exact and case-sensitive, so "CSV" names nothing.
    for (const auto &[name, value] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The console format has no name here: it is what remains when --format is absent, and the checks
// further down use it in that sense.
constexpr std::array<std::pair<std::string_view, output_format>, 3> format_names = {{
    {"csv", output_format::csv},
    {"jsonl", output_format::jsonl},
    {"influx", output_format::influx},
}};

constexpr std::array<std::pair<std::string_view, sample_mode>, 3> mode_names = {{
    {"forced", sample_mode::forced},
    {"sequential", sample_mode::sequential},
    {"parallel", sample_mode::parallel},
}};

// Reads "off" or TEMP:TIME, for --heater directly and for each step of --profile through
// profile_named. "300:100" splits at the colon into target 300 and duration 100. In "300:100:5"
// the second part is "100:5", which decimal() refuses because of the colon.
std::optional<heater_step> heater_named(std::string_view text)
{
    if (text == "off") {
        return heater_step{false, 0, 0};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto target = decimal(text.substr(0, colon), max_heater_temp);
    const auto duration = decimal(text.substr(colon + 1), max_heater_dur);
    // A target of 0 is accepted but a time of 0 is not. The limit given to decimal() only bounds
    // the time from above, so zero needs its own test.
    if (!target || !duration || *duration == 0) {
        return std::nullopt;
    }
    return heater_step{true, static_cast<std::uint16_t>(*target),
                       static_cast<std::uint16_t>(*duration)};
}

// TEMP:TIME[,TEMP:TIME...]; a time's upper bound depends on the mode and is
// checked once the whole command line is read. Fills `error` and gives
// nothing when a step is bad.
std::optional<heater_profile> profile_named(std::string_view text, std::string &error)
{
    heater_profile profile;
    std::size_t step = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        // With no comma left, substr(0, npos) takes the whole rest, so the last step needs no
        // special case. An empty piece, as after the trailing comma of "300:100,", parses to
        // nothing and is reported as a bad step 1.
        const std::optional<heater_step> parsed = heater_named(text.substr(0, comma));
        // Comes before the writes to the fixed-size arrays, so an eleventh step is never stored.
        // It also comes before the check of the step itself, so a long list is reported as too
        // long even when that step is malformed.
        if (step == max_profile_steps) {
            error = "bad value for --profile: at most 10 steps";
            return std::nullopt;
        }
        // heater_named also accepts "off", which has no meaning as a step of a profile, hence the
        // test of enabled. Steps are numbered from 0 in the message.
        if (!parsed || !parsed->enabled) {
            error = "bad value for --profile: step " + std::to_string(step) +
                    ": expected TEMP:TIME with TEMP 0 to " + std::to_string(max_heater_temp) +
                    " (deg C) and TIME 1 to " + std::to_string(max_heater_dur) +
                    " ms (sequential) or 1 to " + std::to_string(max_parallel_multiple) +
                    " times --shared-ms (parallel)";
            return std::nullopt;
        }
        profile.target_c[step] = parsed->target_c;
        // The number is kept as typed. In parallel mode it is a multiple of the shared time and
        // not milliseconds, whatever the source field is called; check_profile applies the tighter
        // limit for that mode.
        profile.duration[step] = parsed->duration_ms;
        profile.steps = static_cast<std::uint8_t>(++step);
        if (comma == std::string_view::npos) {
            return profile;
        }
        text = text.substr(comma + 1);
    }
}

// The code point of the UTF-8 sequence at the start of `text`, and its
// length; nothing for a byte that starts no well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF included).
struct code_point {
    char32_t value;
    std::size_t length;
};

// Lead bytes of UTF-8: their fixed bits, the sequence length and the
// smallest code point of that length (anything less is an overlong form).
struct utf8_lead {
    unsigned char mask;
    unsigned char bits;
    std::size_t length;
    char32_t min;
};

// The masks cannot overlap: a lead byte matches at most one row. Continuation bytes (0x80 to 0xBF)
// and 0xF8 and above match none, so they are refused as a start.
constexpr std::array<utf8_lead, 4> utf8_leads = {{
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
}};

// The text must not be empty, as its first byte is read unchecked; sensor_tag's loop condition
// sees to that. As an example, the bytes C3 A9 match the two-byte row, leave 0x03 from the lead
// and end as (0x03 << 6) | 0x29 = 0xE9.
std::optional<code_point> next_code_point(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    for (const utf8_lead &form : utf8_leads) {
        if ((lead & form.mask) != form.bits) {
            continue;
        }
        // A sequence cut off by the end of the text is refused here, before the loop would read
        // past it.
        if (text.size() < form.length) {
            return std::nullopt;
        }
        // Inverting the mask leaves the payload bits of the lead byte, 0x1F for a two-byte form.
        // The cast is needed because ~ works on the promoted int and would set all the higher
        // bits.
        char32_t value = lead & static_cast<unsigned char>(~form.mask);
        for (std::size_t i = 1; i < form.length; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (byte & 0x3F);
        }
        // The bytes C0 80 decode to 0, below the 0x80 of their row, and so fail as an overlong
        // form. The upper bound is needed as well: a lead byte of F5 matches the four-byte row but
        // gives at least 0x140000.
        if (value < form.min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        return code_point{value, form.length};
    }
    return std::nullopt;
}

// The name of a `sensor=NAME` tag: well-formed UTF-8 that Prometheus and
// InfluxDB store as given, so no control character (C0, DEL or C1) and no
// backslash, the escape character of the line protocol; and short, counted
// in characters.
std::optional<std::string> sensor_tag(std::string_view text)
{
    constexpr std::string_view key = "sensor=";
    // substr clips to the length of the text, so an argument shorter than the key simply compares
    // unequal.
    if (text.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    const std::string_view name = text.substr(key.size());
    std::size_t characters = 0;
    // The count goes up once per code point while the view shrinks by that code point's bytes. A
    // valid sequence has a length of at least 1, so the loop ends.
    for (std::string_view rest = name; !rest.empty(); ++characters) {
        const auto c = next_code_point(rest);
        if (!c || c->value < 0x20 || (c->value >= 0x7F && c->value < 0xA0) || c->value == '\\') {
            return std::nullopt;
        }
        rest.remove_prefix(c->length);
    }
    // An empty name never enters the loop, so it is refused here and not there. The key is not
    // part of the count.
    if (characters == 0 || characters > max_tag_length) {
        return std::nullopt;
    }
    return std::string(name);
}

// A path whose last component can be a file: not empty, "." or "..".
bool names_a_file(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // "logs/air.prom" gives "air.prom", while "logs/" gives an empty last component and is
    // refused. Only the text is examined, not the file system.
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

// What a bad value of `--name` was, in one line; the value itself is not
// echoed, so no control character reaches the terminal.
std::string bad_value(const char *name, const std::string &expected)
{
    return std::string("bad value for --") + name + ": expected " + expected;
}

// Which options the command line gave, for those whose meaning depends on
// others.
struct options_named {
    // Set only by apply(), which uses it to refuse a second bus option. The other three are set in
    // parse_options() before apply() is called.
    bool bus = false;  // --spi or --i2c
    bool address = false;
    bool heater = false;
    bool interval = false;
};

// Applies one option with its argument; an empty string when it fits.
std::string apply(int id, const char *arg, program_options &opts, options_named &given)
{
    std::string error;
    switch (id) {
    case opt_spi:
    case opt_i2c:
        // Any second bus option is refused, even the same one given twice.
        if (given.bus) {
            return "choose one bus: --spi or --i2c";
        }
        given.bus = true;
        // device_path() takes an empty device to mean that none was given, so an empty argument
        // let through here would quietly select the default device.
        if (*arg == '\0') {
            return id == opt_spi ? bad_value("spi", "a device path such as /dev/spidev0.0")
                                 : bad_value("i2c", "a device path such as /dev/i2c-1");
        }
        opts.bus = id == opt_spi ? bus_kind::spi : bus_kind::i2c;
        opts.device = arg;
        return {};
    case opt_address:
        if (const auto address = i2c_address(arg)) {
            opts.i2c_address = *address;
            return {};
        }
        return bad_value("address",
                         hex_address(i2c_addr_low) + " or " + hex_address(i2c_addr_high));
    case opt_format:
        if (const auto format = named(arg, format_names)) {
            opts.format = *format;
            return {};
        }
        return bad_value("format", "csv, jsonl or influx");
    case opt_no_header:
        opts.header = false;
        return {};
    case opt_tag:
        if (auto tag = sensor_tag(arg)) {
            opts.sensor_tag = std::move(*tag);
            return {};
        }
        return bad_value("tag", "sensor=NAME, NAME 1 to " + std::to_string(max_tag_length) +
                                    " printable UTF-8 characters without '\\'");
    case opt_prom_file:
        if (!names_a_file(arg)) {
            return bad_value("prom-file", "a file path that does not end in '/', '.' or '..'");
        }
        opts.prom_file = arg;
        return {};
    case opt_count:
        // The limit is the full 64-bit range, so the only numbers refused are zero and those that
        // would overflow.
        if (const auto count = decimal(arg, std::numeric_limits<std::uint64_t>::max());
            count && *count > 0) {
            opts.count = *count;
            return {};
        }
        return bad_value("count", "a whole number of samples, 1 or more");
    case opt_interval:
        // Zero is allowed here, unlike for the counts: it means no pause.
        if (const auto interval = decimal(arg, max_interval_ms)) {
            opts.interval_ms = static_cast<std::uint32_t>(*interval);
            return {};
        }
        return bad_value("interval", "milliseconds from 0 to 86400000");
    case opt_heater:
        if (const auto heater = heater_named(arg)) {
            opts.heater = *heater;
            return {};
        }
        return bad_value("heater", "TEMP:MS with TEMP 0 to " + std::to_string(max_heater_temp) +
                                       " (deg C) and MS 1 to " + std::to_string(max_heater_dur) +
                                       ", or off");
    case opt_max_failures:
        if (const auto limit = decimal(arg, std::numeric_limits<std::uint32_t>::max());
            limit && *limit > 0) {
            opts.max_failures = static_cast<std::uint32_t>(*limit);
            return {};
        }
        return bad_value("max-failures", "a whole number of cycles, 1 or more");
    case opt_mode:
        if (const auto mode = named(arg, mode_names)) {
            opts.mode = *mode;
            return {};
        }
        return bad_value("mode", "forced, sequential or parallel");
    case opt_profile:
        if (auto profile = profile_named(arg, error)) {
            // The parsed profile knows nothing of the shared time, and --shared-ms may have come
            // first. Copying the value over makes the two options work in either order.
            profile->shared_ms = opts.profile.shared_ms;
            opts.profile = *profile;
        }
        // Empty after a good profile, which is the sign of success that the caller expects;
        // otherwise it holds the message from profile_named.
        return error;
    case opt_shared_ms:
        // Zero is refused because check_profile reads a shared time of 0 as the option not being
        // given.
        if (const auto shared = decimal(arg, max_shared_ms); shared && *shared > 0) {
            opts.profile.shared_ms = static_cast<std::uint16_t>(*shared);
            return {};
        }
        return bad_value("shared-ms", "milliseconds from 1 to " + std::to_string(max_shared_ms));
    case opt_temp_offset:
        // The reading options bring their own parsers, which store the value and return an error
        // text by the same convention as this function.
        return parse_temp_offset(arg, opts.readings);
    case opt_derived:
        opts.readings.derived = true;
        return {};
    case opt_altitude:
        return parse_altitude(arg, opts.readings);
    case opt_gas_baseline:
        return parse_gas_baseline(arg, opts.readings);
    case opt_gas_baseline_reset:
        opts.readings.gas_baseline_reset = true;
        return {};
    // Help and version end the parsing before this function is called, so they have no case here.
    default:
        return "unexpected option";
    }
}

// The profile against the scan mode; forced mode takes none.
std::string check_profile(const program_options &opts, const options_named &named)
{
    const bool parallel = opts.mode == sample_mode::parallel;
    if (opts.mode == sample_mode::forced) {
        if (opts.profile.steps != 0) {
            return "--profile applies to --mode sequential and parallel: use --heater in forced "
                   "mode";
        }
        if (opts.profile.shared_ms != 0) {
            return "--shared-ms applies to --mode parallel";
        }
        return {};
    }
    // Needs the record of what was typed: the heater field always holds some step, so its value
    // cannot tell a default from a choice.
    if (named.heater) {
        return "--heater applies to forced mode: give the steps with --profile";
    }
    if (opts.profile.steps == 0) {
        return parallel ? "--mode parallel needs --profile and --shared-ms"
                        : "--mode sequential needs --profile";
    }
    if (!parallel && opts.profile.shared_ms != 0) {
        return "--shared-ms applies to --mode parallel";
    }
    if (parallel && opts.profile.shared_ms == 0) {
        return "--mode parallel needs --shared-ms, the heater time the steps are multiples of";
    }
    // Sequential mode skips the loop, as heater_named has already applied the limit in
    // milliseconds. In parallel mode a step such as 320:300 passed that first limit but is refused
    // here, because 300 is above 255.
    for (std::size_t step = 0; parallel && step < opts.profile.steps; ++step) {
        if (opts.profile.duration[step] > max_parallel_multiple) {
            return "bad value for --profile: step " + std::to_string(step) +
                   ": expected TEMP:N with N 1 to " + std::to_string(max_parallel_multiple) +
                   " times --shared-ms in parallel mode";
        }
    }
    return {};
}

// Options that only mean something together with others.
std::string check_combination(const program_options &opts, const options_named &named)
{
    const bool address_named = named.address;
    // The bus field starts out as SPI, so this catches --address given alone as well as together
    // with --spi.
    if (address_named && opts.bus != bus_kind::i2c) {
        return "--address applies to the I2C bus: give --i2c DEVICE too";
    }
    if (!opts.header && opts.format != output_format::csv) {
        return "--no-header applies to --format csv";
    }
    // The tag is useful when either output can carry it, so the error needs both to be absent.
    if (!opts.sensor_tag.empty() && opts.format == output_format::console &&
        opts.prom_file.empty()) {
        return "--tag applies to --format and --prom-file";
    }
    // The two conditions passed along are whether records go anywhere, to a format or to the
    // textfile, and whether the heater runs at all. Every scan has heater steps, so only forced
    // mode looks at the heater setting.
    if (std::string error = check_reading_options(
            opts.readings, opts.format != output_format::console || !opts.prom_file.empty(),
            opts.mode != sample_mode::forced || opts.heater.enabled);
        !error.empty()) {
        return error;
    }
    return check_profile(opts, named);
}

// An option getopt could not take, named as the user typed it.
std::string rejected(const char *word, int optopt_value, bool missing_argument)
{
    std::string name = word != nullptr ? word : "";
    // A short option is named by its letter alone, because its word may hold more letters than the
    // one at fault. Ids of long options do not fit a char, so a word starting with "--" must not
    // take this path.
    if (name.rfind("--", 0) != 0 && optopt_value != 0) {
        name = std::string("-") + static_cast<char>(optopt_value);
    }
    // In "--colour=red" only "--colour" is kept: the value stays out of the message, as in
    // bad_value().
    const std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
        name.resize(equals);
    }
    // Cleaned after the cut, as the name still comes straight from the command line and is about
    // to be printed.
    name = printable_text(name);
    return missing_argument ? "option " + name + " needs a value" : "unknown option " + name;
}

}  // namespace

// The default is chosen when the path is asked for and not during parsing, so it follows the bus
// that was finally selected.
std::string device_path(const program_options &options)
{
    if (!options.device.empty()) {
        return options.device;
    }
    return options.bus == bus_kind::spi ? default_spi_device : default_i2c_device;
}

// Turns the arguments into options or into one of the other outcomes without printing or exiting;
// options_or_exit() does both. It runs in two stages: each option is applied as it comes, then the
// combination is checked. The first error ends it, and the options in the result are then only
// partly filled.
parse_result parse_options(int argc, char *const argv[], const option_set &set)
{
    // One more than the full list, so there is room for the all-zero entry that getopt_long needs
    // as its end mark even when every option is offered.
    std::array<option, all_options.size() + 1> table{};
    std::size_t n = 0;
    for (const option_info &info : all_options) {
        if (offered(info, set)) {
            table[n++] = info.getopt;
        }
    }
    table[n] = option{nullptr, 0, nullptr, 0};

    parse_result result;
    options_named named;
    // Restart getopt from scratch, so a program or test can parse again.
    optind = 0;
    // Silences getopt's own messages, since rejected() words them.
    opterr = 0;
    for (;;) {
        // The leading colon makes getopt_long return ':' for a missing value and '?' for an
        // unknown option; without it both would be '?' and could not be told apart. No index is
        // requested, as the id alone identifies the option.
        const int id = getopt_long(argc, argv, ":h", table.data(), nullptr);
        if (id == -1) {
            break;
        }
        if (id == '?' || id == ':') {
            result.outcome = parse_outcome::usage_error;
            result.error = rejected(argv[optind - 1], optopt, id == ':');
            return result;
        }
        // Answered as soon as it is met: a mistake further right is not reported, and neither is a
        // bad combination, but a mistake further left has already ended the loop.
        if (id == opt_help || id == opt_version) {
            result.outcome = id == opt_help ? parse_outcome::help : parse_outcome::version;
            return result;
        }
        // Recorded separately from the values, because a user may type exactly the default and the
        // later checks need to know that it was typed.
        named.address = named.address || id == opt_address;
        named.heater = named.heater || id == opt_heater;
        named.interval = named.interval || id == opt_interval;
        std::string error = apply(id, optarg, result.options, named);
        if (!error.empty()) {
            result.outcome = parse_outcome::usage_error;
            result.error = std::move(error);
            return result;
        }
    }
    // getopt_long leaves words that are neither options nor their values from optind on. The
    // programs take none, and the first is enough for the message.
    if (optind < argc) {
        result.outcome = parse_outcome::usage_error;
        result.error = "unexpected argument " + printable_text(argv[optind]);
        return result;
    }
    std::string error = check_combination(result.options, named);
    if (!error.empty()) {
        result.outcome = parse_outcome::usage_error;
        result.error = std::move(error);
    }
    // A scan follows the last one at once unless told otherwise.
    if (result.options.mode != sample_mode::forced && !named.interval) {
        result.options.interval_ms = 0;
    }
    return result;
}

// Assembled from the same conditions as offered(), so the help lists just what the program
// accepts. Limits held in constants are inserted from them; other numbers, such as the 10 steps
// and the altitude range, are plain text and have to be edited along with their checks.
std::string usage_text(const option_set &set)
{
    std::string text = std::string("Usage: ") + set.program + " [OPTION]...\n";
    text += set.logging ? "Reads the BME68x sensor and prints one line per fresh reading.\n"
                        : "Runs the self-test of the BME68x sensor and prints its verdict.\n";
    if (set.bus) {
        text += std::string("\nBus (default: SPI on ") + default_spi_device + "):\n" +
                "  --spi DEVICE         the SPI device, such as /dev/spidev0.1\n"
                "  --i2c DEVICE         the I2C bus, such as /dev/i2c-1\n"
                "  --address ADDR       the sensor's I2C address: " +
                hex_address(i2c_addr_low) +
                " (SDO to ground, the\n                       default) or " +
                hex_address(i2c_addr_high) + " (SDO to 3.3 V)\n";
    }
    if (set.logging) {
        text +=
            "\nOutput (default: the console stream):\n"
            "  --format FORMAT      csv, jsonl or influx: data only on stdout, messages on\n"
            "                       stderr\n"
            "  --no-header          with --format csv: no header line, for appending to a log\n"
            "  --tag sensor=NAME    the sensor's name in every record (a sensor column,\n"
            "                       member or tag) and the sensor label of the\n"
            "                       Prometheus textfile\n"
            "  --prom-file PATH     after each reading, write the Prometheus textfile PATH\n"
            "\nSampling:\n"
            "  --count N            stop after N samples (scans with --mode)\n"
            "  --interval MS        the pause after each measurement (default 700)\n"
            "  --heater TEMP:MS     the heater step: TEMP 0 to " +
            std::to_string(max_heater_temp) + " deg C, MS 1 to " + std::to_string(max_heater_dur) +
            "\n"
            "                       (default 300:100)\n"
            "  --heater off         no heater step and no gas reading\n"
            "  --max-failures N     end with status 1 after N failed cycles in a row; a\n"
            "                       cycle fails when it yields no reading, an error or no\n"
            "                       new data alike\n"
            "\nScans (the gas fingerprint of a heater profile):\n"
            "  --mode MODE          forced (the default: one heater step per sample),\n"
            "                       sequential or parallel (BME688 only): one record per\n"
            "                       heater step; --count counts scans, --interval is the\n"
            "                       pause between scans (default 0)\n"
            "  --profile T:D,...    1 to 10 steps: T 0 to " +
            std::to_string(max_heater_temp) + " deg C; D 1 to " + std::to_string(max_heater_dur) +
            " ms\n"
            "                       (sequential) or 1 to " +
            std::to_string(max_parallel_multiple) +
            " times --shared-ms (parallel)\n"
            "  --shared-ms MS       the shared heater time of parallel mode, 1 to " +
            std::to_string(max_shared_ms) + "\n" +
            "\nReadings (with --format or --prom-file):\n"
            "  --temp-offset C      the sensor reads C deg C warmer than the air (-20 to 20):\n"
            "                       temperature and humidity are the air's, the sensor's\n"
            "                       own values are kept beside them\n"
            "  --derived            add the dew point and the absolute humidity\n"
            "  --altitude M         add the pressure at sea level, M metres below (-500 to\n"
            "                       9000)\n"
            "  --gas-baseline FILE  add the gas ratio to this sensor's clean air and its\n"
            "                       state, learning the baseline in FILE\n"
            "  --gas-baseline-reset forget what FILE holds and learn afresh\n";
    }
    text += "\n  --help               show this help and exit\n"
            "  --version            show the version and exit\n";
    return text;
}

namespace {

// Help and version are written before the console starts; a stdout that
// cannot take them ends the program as the console would.
[[noreturn]] void exit_after_stdout()
{
    // Cleared first so that a value left by an earlier call is not reported as the cause. If the
    // failure sets none, EIO stands in.
    errno = 0;
    // Both tests are needed: the stream's error flag stays set after an earlier failed write, even
    // when the final flush has nothing left to do and succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        console_output_lost(errno != 0 ? errno : EIO);
    }
    std::exit(EXIT_SUCCESS);
}

}  // namespace

// Returns only when the program is to run. Help and version exit with status 0 once stdout has
// taken the text; errors go to stderr and exit with status 2.
program_options options_or_exit(int argc, char *const argv[], const option_set &set)
{
    parse_result result = parse_options(argc, argv, set);
    switch (result.outcome) {
    case parse_outcome::run:
        // A baseline that could never be written is found before the sensor
        // is started, as an option error.
        if (const std::string error = gas_baseline_directory_error(result.options.readings);
            !error.empty()) {
            std::fprintf(stderr, "%s: %s\n", set.program, error.c_str());
            std::exit(2);
        }
        // The move is explicit because a member of a local object is not moved on return by
        // itself.
        return std::move(result.options);
    case parse_outcome::help:
        std::fputs(usage_text(set).c_str(), stdout);
        // Does not return, so the case needs no break.
        exit_after_stdout();
    case parse_outcome::version:
        // The board is optional in the set and is left out of the line when null, which must not
        // reach %s.
        if (set.board != nullptr) {
            std::printf("%s %s (%s)\n", set.program, BME68X_VERSION, set.board);
        } else {
            std::printf("%s %s\n", set.program, BME68X_VERSION);
        }
        exit_after_stdout();
    case parse_outcome::usage_error:
        break;
    }
    // Reached only through the break of the usage error, as every other case returns or exits. The
    // full help is only pointed to, which keeps the error itself in view.
    std::fprintf(stderr, "%s: %s\nUsage: %s [OPTION]... (--help lists the options)\n", set.program,
                 result.error.c_str(), set.program);
    std::exit(2);
}
