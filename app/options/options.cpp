// The command line of the programs: one table of options, read with
// getopt_long, with the checks of options that only mean something together.
#include "options.hpp"

#include "console.hpp"
#include "error_line.hpp"
#include "printable_text.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#ifndef BME68X_VERSION
// Fallback for a build that defines no version. A definition from the build must be a string
// literal too, since version_text appends it to a std::string.
#define BME68X_VERSION "unknown"
#endif

namespace {

// One day in milliseconds, 86,400,000. It fits 32 bits, so --interval can narrow a value checked
// against it without losing digits.
constexpr std::uint32_t max_interval_ms = 24U * 60U * 60U * 1000U;
// One day in seconds, 86,400; it bounds --prom-interval and appears in both its help and its error
// text.
constexpr std::uint32_t max_prom_interval_s = 24U * 60U * 60U;

// The command line as read so far.
struct reading {
    program_options options;
    // Stays at run unless the parser of --help or --version changes it; parse_options looks at it
    // after each option and stops reading as soon as it differs.
    parse_outcome outcome = parse_outcome::run;
    // The views point at the literal names in option_table, which live as long as the program. A
    // name goes in once its parser has accepted the value, so a parser sees the options before it
    // and not itself. An option given twice is listed twice.
    std::vector<std::string_view> named;  // the options given before this one

    // Takes the full name without dashes. Abbreviations that getopt_long accepts are found too,
    // because the table's name is recorded, not the typed word. The checks use this where a
    // default value would hide whether the user set the option.
    [[nodiscard]] bool given(std::string_view name) const
    {
        return std::find(named.begin(), named.end(), name) != named.end();
    }
};

// Takes the option's value (nullptr for an option without one) into the
// reading; gives "" when it fits, or one line saying what is wrong.
using option_parser = std::string (*)(const char *value, reading &r);

// The programs an option is offered by: the self-test takes no logging
// options, and only a board that opens kernel devices takes the bus options.
enum class offered_by { every_program, sampler, kernel_board };

// The sections of --help, in the order it lists them.
enum class help_group { bus, output, sampling, scans, readings, mqtt, general };

// One line of --help: the option with this argument (none: nullptr), and
// its help, broken into lines with '\n' (80 columns at most with the
// indent).
struct option_form {
    // In an entry's first form this also decides how getopt_long reads the option: nullptr means
    // it takes no value, anything else means a value is required.
    const char *argument;
    std::string help;
};

struct option_entry {
    // Without the leading dashes. It must outlive the parsing, since getopt's table and
    // reading::named both refer to it without copying.
    const char *name;
    offered_by offered;
    help_group group;
    // Must not be empty, because parse_options reads the front one. Further forms only add lines
    // to --help: --heater lists TEMP:MS and off this way, yet has a single parser for both.
    std::vector<option_form> forms;  // the first names the argument it takes, if any
    option_parser parse;
};

// Sets the bus and its device together, so device_path never pairs a path with the other bus. The
// name and example only serve the error text.
std::string choose_bus(reading &r, bus_kind bus, const char *device, const char *name,
                       const char *example)
{
    // Looks at the options before this one, so a second bus option is refused whichever comes
    // first, and so is the same one given twice.
    if (r.given("spi") || r.given("i2c")) {
        return "choose one bus: --spi or --i2c";
    }
    // An empty device in program_options means the default for the bus, so an empty value has to
    // be refused here or it would quietly select that default.
    if (*device == '\0') {
        return bad_value(name, std::string("a device path such as ") + example);
    }
    r.options.bus = bus;
    r.options.device = device;
    return {};
}

// The console format is left out on purpose of the lookup: it is what a command line without
// --format gets and cannot be asked for by name.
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

// Built from the limit constants at run time, so the help text follows them if they change.
std::string heater_limits()
{
    return "TEMP 0 to " + std::to_string(max_heater_temp) + " deg C, MS 1 to " +
           std::to_string(max_heater_dur);
}

// Every option of the programs. To add one: an entry in the group where
// --help is to list it, with its argument and help text (lines broken by
// hand with '\n'), the programs that offer it and its parser, which reads
// the value with a parser of option_values.hpp into program_options; a
// check of how it goes with other options belongs in check_combination. The
// man pages are made from --help; the README lists every option too.
const std::vector<option_entry> &option_table()
{
    // Built once, on the first call, because some help texts are put together from constants at
    // run time. An entry's position is also its getopt id (see entry_of), so the table must not
    // change after it is built. Order matters within a group, where --help follows it; between
    // groups all_groups decides.
    static const std::vector<option_entry> table = {
        {"spi",
         offered_by::kernel_board,
         help_group::bus,
         {{"DEVICE", "the SPI device, such as /dev/spidev0.1"}},
         [](const char *value, reading &r) {
             return choose_bus(r, bus_kind::spi, value, "spi", "/dev/spidev0.0");
         }},
        {"i2c",
         offered_by::kernel_board,
         help_group::bus,
         {{"DEVICE", "the I2C bus, such as /dev/i2c-1"}},
         [](const char *value, reading &r) {
             return choose_bus(r, bus_kind::i2c, value, "i2c", "/dev/i2c-1");
         }},
        {"address",
         offered_by::kernel_board,
         help_group::bus,
         {{"ADDR", "the sensor's I2C address: " + hex_address(i2c_addr_low) +
                       " (SDO to ground, the\ndefault) or " + hex_address(i2c_addr_high) +
                       " (SDO to 3.3 V)"}},
         [](const char *value, reading &r) -> std::string {
             // Whether the bus is I2C is not checked here, since --i2c may still follow on the
             // command line; check_combination does it once everything is read.
             if (const auto address = i2c_address_value(value)) {
                 r.options.i2c_address = *address;
                 return {};
             }
             return bad_value("address",
                              hex_address(i2c_addr_low) + " or " + hex_address(i2c_addr_high));
         }},
        {"format",
         offered_by::sampler,
         help_group::output,
         {{"FORMAT", "csv, jsonl or influx: data only on stdout, messages on\nstderr"}},
         [](const char *value, reading &r) -> std::string {
             if (const auto format = named_value(value, format_names)) {
                 r.options.format = *format;
                 return {};
             }
             return bad_value("format", "csv, jsonl or influx");
         }},
        {"no-header",
         offered_by::sampler,
         help_group::output,
         {{nullptr, "with --format csv: no header line, for appending to a log"}},
         [](const char *, reading &r) -> std::string {
             // Only recorded here. The format may be named later, so check_combination compares
             // the two at the end.
             r.options.header = false;
             return {};
         }},
        {"tag",
         offered_by::sampler,
         help_group::output,
         {{"sensor=NAME", "the sensor's name in every record (a sensor column,\nmember or tag) "
                          "and the sensor label of the\nPrometheus textfile"}},
         [](const char *value, reading &r) -> std::string {
             if (auto tag = sensor_tag_value(value)) {
                 r.options.sensor_tag = std::move(*tag);
                 return {};
             }
             return bad_value("tag", "sensor=NAME, NAME 1 to " + std::to_string(max_tag_length) +
                                         " printable UTF-8 characters without '\\'");
         }},
        {"prom-file",
         offered_by::sampler,
         help_group::output,
         {{"PATH", "write the Prometheus textfile PATH: at once, then with\nthe newest "
                   "reading at most every --prom-interval, and\nlast at the end of the run"}},
         [](const char *value, reading &r) -> std::string {
             if (!names_a_file(value)) {
                 return bad_value("prom-file", "a file path that does not end in '/', '.' or '..'");
             }
             r.options.prom_file = value;
             return {};
         }},
        {"prom-interval",
         offered_by::sampler,
         help_group::output,
         {{"S", "seconds between replacements of the Prometheus file,\n0 to " +
                    std::to_string(max_prom_interval_s) + " (default 15; 0: after every reading)"}},
         [](const char *value, reading &r) -> std::string {
             // The bound passed in is far below the 32-bit limit, so the cast keeps the value
             // whole. Zero is accepted and means a replacement after every reading.
             if (const auto interval = decimal_value(value, max_prom_interval_s)) {
                 r.options.prom_interval_s = static_cast<std::uint32_t>(*interval);
                 return {};
             }
             return bad_value("prom-interval",
                              "seconds from 0 to " + std::to_string(max_prom_interval_s));
         }},
        {"count",
         offered_by::sampler,
         help_group::sampling,
         {{"N", "stop after N samples (scans with --mode)"}},
         [](const char *value, reading &r) -> std::string {
             // Zero is refused because a count of 0 in program_options stands for running for
             // ever; --count 0 would otherwise mean the opposite of a limit.
             if (const auto count = decimal_value(value, std::numeric_limits<std::uint64_t>::max());
                 count && *count > 0) {
                 r.options.count = *count;
                 return {};
             }
             return bad_value("count", "a whole number of samples, 1 or more");
         }},
        {"interval",
         offered_by::sampler,
         help_group::sampling,
         {{"MS", "the pause after each measurement (default 700)"}},
         [](const char *value, reading &r) -> std::string {
             // Zero is a valid pause. Whether the option was given at all matters later:
             // parse_options changes the default for the scan modes but leaves a given value
             // alone.
             if (const auto interval = decimal_value(value, max_interval_ms)) {
                 r.options.interval_ms = static_cast<std::uint32_t>(*interval);
                 return {};
             }
             return bad_value("interval",
                              "milliseconds from 0 to " + std::to_string(max_interval_ms));
         }},
        {"heater",
         offered_by::sampler,
         help_group::sampling,
         {{"TEMP:MS", "the heater step: " + heater_limits() + "\n(default 300:100)"},
          {"off", "no heater step and no gas reading"}},
         [](const char *value, reading &r) -> std::string {
             if (const auto heater = heater_step_value(value)) {
                 r.options.heater = *heater;
                 return {};
             }
             return bad_value("heater", "TEMP:MS with TEMP 0 to " +
                                            std::to_string(max_heater_temp) +
                                            " (deg C) and MS 1 to " +
                                            std::to_string(max_heater_dur) + ", or off");
         }},
        {"max-failures",
         offered_by::sampler,
         help_group::sampling,
         {{"N", "end with status 1 after N failed cycles in a row; a\ncycle fails when it yields "
                "no reading, an error or no\nnew data alike"}},
         [](const char *value, reading &r) -> std::string {
             // Zero is refused because max_failures 0 means never stopping on failures. The bound
             // is the largest 32-bit value, so the cast below cannot cut anything off.
             if (const auto limit = decimal_value(value, std::numeric_limits<std::uint32_t>::max());
                 limit && *limit > 0) {
                 r.options.max_failures = static_cast<std::uint32_t>(*limit);
                 return {};
             }
             return bad_value("max-failures", "a whole number of cycles, 1 or more");
         }},
        {"mode",
         offered_by::sampler,
         help_group::scans,
         {{"MODE", "forced (the default: one heater step per sample),\nsequential or parallel "
                   "(BME688 only): one record per\nheater step; --count counts scans, "
                   "--interval is the\npause between scans (default 0)"}},
         [](const char *value, reading &r) -> std::string {
             if (const auto mode = named_value(value, mode_names)) {
                 r.options.mode = *mode;
                 return {};
             }
             return bad_value("mode", "forced, sequential or parallel");
         }},
        {"profile",
         offered_by::sampler,
         help_group::scans,
         {{"T:D,...", "1 to " + std::to_string(max_profile_len) + " steps: T 0 to " +
                          std::to_string(max_heater_temp) + " deg C; D 1 to " +
                          std::to_string(max_heater_dur) + " ms\n(sequential) or 1 to " +
                          std::to_string(max_dur_multiple) + " times --shared-ms (parallel)"}},
         [](const char *value, reading &r) {
             // The profile parser reports through this string rather than its return value alone;
             // it is handed on as the result, where an empty string means the value was taken.
             std::string error;
             if (auto profile = heater_profile_value(value, error)) {
                 // The assignment below replaces the whole profile, so the shared time of an
                 // earlier --shared-ms is carried over first. Without this, --shared-ms before
                 // --profile would be lost while the reverse order worked.
                 profile->shared_ms = r.options.profile.shared_ms;
                 r.options.profile = *profile;
             }
             return error;
         }},
        {"shared-ms",
         offered_by::sampler,
         help_group::scans,
         {{"MS",
           "the shared heater time of parallel mode, 1 to " + std::to_string(max_shared_dur)}},
         [](const char *value, reading &r) -> std::string {
             // Zero is refused because check_profile reads shared_ms 0 as the option not being
             // given.
             if (const auto shared = decimal_value(value, max_shared_dur); shared && *shared > 0) {
                 // Writes one member of the profile and leaves the steps alone, so a --profile
                 // read earlier survives.
                 r.options.profile.shared_ms = static_cast<std::uint16_t>(*shared);
                 return {};
             }
             return bad_value("shared-ms",
                              "milliseconds from 1 to " + std::to_string(max_shared_dur));
         }},
        {"temp-offset",
         offered_by::sampler,
         help_group::readings,
         {{"C", "the sensor reads C deg C warmer than the air (-20 to 20):\ntemperature and "
                "humidity are the air's, the sensor's\nown values are kept beside them"}},
         [](const char *value, reading &r) {
             return parse_temp_offset(value, r.options.readings);
         }},
        {"derived",
         offered_by::sampler,
         help_group::readings,
         {{nullptr, "add the dew point and the absolute humidity"}},
         [](const char *, reading &r) -> std::string {
             r.options.readings.derived = true;
             return {};
         }},
        {"altitude",
         offered_by::sampler,
         help_group::readings,
         {{"M", "add the pressure at sea level, M metres below (-500 to\n9000)"}},
         [](const char *value, reading &r) { return parse_altitude(value, r.options.readings); }},
        {"gas-baseline",
         offered_by::sampler,
         help_group::readings,
         {{"FILE", "add the gas ratio to this sensor's clean air and its\nstate, learning the "
                   "baseline in FILE"}},
         [](const char *value, reading &r) {
             return parse_gas_baseline(value, r.options.readings);
         }},
        {"gas-baseline-reset",
         offered_by::sampler,
         help_group::readings,
         {{nullptr, "forget what FILE holds and learn afresh"}},
         [](const char *, reading &r) -> std::string {
             r.options.readings.gas_baseline_reset = true;
             return {};
         }},
        {"mqtt",
         offered_by::sampler,
         help_group::mqtt,
         {{"URL", "also publish every record to the broker at\nmqtt://HOST[:PORT] or "
                  "mqtts://HOST[:PORT] (TLS)"}},
         [](const char *value, reading &r) { return set_mqtt_url(value, r.options.mqtt); }},
        {"mqtt-user",
         offered_by::sampler,
         help_group::mqtt,
         {{"NAME", "the user name on the broker"}},
         [](const char *value, reading &r) { return set_mqtt_user(value, r.options.mqtt); }},
        {"mqtt-password-file",
         offered_by::sampler,
         help_group::mqtt,
         {{"FILE", "the password, read from the first line of FILE"}},
         [](const char *value, reading &r) {
             return set_mqtt_password_file(value, r.options.mqtt);
         }},
        {"mqtt-ca",
         offered_by::sampler,
         help_group::mqtt,
         {{"FILE", "the CA certificates of mqtts (default: the system's)"}},
         [](const char *value, reading &r) { return set_mqtt_ca(value, r.options.mqtt); }},
        {"mqtt-topic",
         offered_by::sampler,
         help_group::mqtt,
         {{"BASE", "the topics' prefix (default bme68x/ and the --tag name,\nelse the host "
                   "name)"}},
         [](const char *value, reading &r) { return set_mqtt_topic(value, r.options.mqtt); }},
        {"ha-prefix",
         offered_by::sampler,
         help_group::mqtt,
         {{"PREFIX", "Home Assistant's discovery prefix (default homeassistant)"}},
         [](const char *value, reading &r) { return set_ha_prefix(value, r.options.mqtt); }},
        {"no-ha-discovery",
         offered_by::sampler,
         help_group::mqtt,
         {{nullptr, "publish no Home Assistant discovery configs"}},
         [](const char *, reading &r) { return set_no_ha_discovery(r.options.mqtt); }},
        {"spool",
         offered_by::sampler,
         help_group::mqtt,
         {{"DIR", "keep the records not yet taken by the broker in DIR,\nacross restarts "
                  "(default: in memory, 10000 records)"}},
         [](const char *value, reading &r) { return set_spool(value, r.options.mqtt); }},
        {"spool-max-mb",
         offered_by::sampler,
         help_group::mqtt,
         {{"N", "the most the spool holds, in MiB (default 64);\nwhen full the oldest "
                "records go first"}},
         [](const char *value, reading &r) { return set_spool_max_mb(value, r.options.mqtt); }},
        {"mqtt-keepalive",
         offered_by::sampler,
         help_group::mqtt,
         {{"S", "ask the broker for an answer after S seconds of silence;\nthe link is dead "
                "after 1.5 S (default 30, at least 5)"}},
         [](const char *value, reading &r) { return set_mqtt_keepalive(value, r.options.mqtt); }},
        {"help",
         offered_by::every_program,
         help_group::general,
         {{nullptr, "show this help and exit"}},
         [](const char *, reading &r) -> std::string {
             // Ends the parsing through the outcome rather than an error; parse_options returns
             // before it looks at any later word.
             r.outcome = parse_outcome::help;
             return {};
         }},
        {"version",
         offered_by::every_program,
         help_group::general,
         {{nullptr, "show the version and exit"}},
         [](const char *, reading &r) -> std::string {
             r.outcome = parse_outcome::version;
             return {};
         }},
    };
    return table;
}

// The headings of the sections of --help, by help_group.
std::string group_heading(help_group group)
{
    switch (group) {
    case help_group::bus:
        return std::string("Bus (default: SPI on ") + default_spi_device + "):";
    case help_group::output:
        return "Output (default: the console stream):";
    case help_group::sampling:
        return "Sampling:";
    case help_group::scans:
        return "Scans (the gas fingerprint of a heater profile):";
    case help_group::readings:
        return "Readings (with --format or --prom-file):";
    case help_group::mqtt:
        return "MQTT and Home Assistant:";
    case help_group::general:
        // The general options have no heading: the empty string returned below makes usage_text
        // set them off with a blank line alone.
        break;
    }
    return {};
}

// The order of the sections in --help and offered_options. A new help_group must be added here as
// well, or its options would still be parsed but appear in neither list.
constexpr std::array all_groups = {help_group::bus,    help_group::output,   help_group::sampling,
                                   help_group::scans,  help_group::readings, help_group::mqtt,
                                   help_group::general};

// The one test of what a program has: parse_options, usage_text and offered_options all go through
// it, so an option missing from --help is also refused on the command line.
bool offered(const option_entry &entry, const option_set &set)
{
    switch (entry.offered) {
    case offered_by::every_program:
        return true;
    case offered_by::sampler:
        return set.logging;
    case offered_by::kernel_board:
        return set.bus;
    }
    return false;
}

// getopt_long's value for the option at `index` of the table.
constexpr int first_option_id = 0x100;

// The profile against the scan mode; forced mode takes none.
std::string check_profile(const reading &r)
{
    const program_options &opts = r.options;
    const bool parallel = opts.mode == sample_mode::parallel;
    // Zero steps and a shared time of 0 both mean not given, so the values alone tell whether a
    // scan option was used in forced mode.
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
    // Asks whether the option was given instead of looking at the step, because program_options
    // holds a heater step in any case. Even --heater off is refused with a scan mode.
    if (r.given("heater")) {
        return "--heater applies to forced mode: give the steps with --profile";
    }
    // From here on a scan mode is certain. Testing for steps first lets a bare --mode parallel
    // name both options it needs in one message.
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
    // Runs in parallel mode alone, where a step's duration is a multiple of the shared time: with
    // --shared-ms 140, the step 200:5 lasts 5 times 140, or 700 ms. The profile parser cannot
    // apply this limit, as the mode may come after the profile. Steps are numbered from 0 in the
    // message.
    for (std::size_t step = 0; parallel && step < opts.profile.steps; ++step) {
        if (opts.profile.duration[step] > max_dur_multiple) {
            return bad_value_because("profile", "step " + std::to_string(step) +
                                                    ": expected TEMP:N with N 1 to " +
                                                    std::to_string(max_dur_multiple) +
                                                    " times --shared-ms in parallel mode");
        }
    }
    return {};
}

// Options that only mean something together with others.
std::string check_combination(const reading &r)
{
    // Runs after the whole command line is read, so the order of the options makes no difference.
    // The first check that fails gives the message, and the later ones are not reached.
    const program_options &opts = r.options;
    // The address has a default, so only given() can tell that the user set one.
    if (r.given("address") && opts.bus != bus_kind::i2c) {
        return "--address applies to the I2C bus: give --i2c DEVICE too";
    }
    if (!opts.header && opts.format != output_format::csv) {
        return "--no-header applies to --format csv";
    }
    if (r.given("prom-interval") && opts.prom_file.empty()) {
        return "--prom-interval applies to --prom-file";
    }
    // A tag needs somewhere to appear: the console stream does not count, but a data format, a
    // Prometheus file or MQTT does, and one of them is enough.
    if (!opts.sensor_tag.empty() && opts.format == output_format::console &&
        opts.prom_file.empty() && !opts.mqtt.enabled) {
        return "--tag applies to --format, --prom-file and --mqtt";
    }
    // Every option --help lists under MQTT, --mqtt aside, needs --mqtt.
    const auto mqtt_option =
        std::find_if(r.named.begin(), r.named.end(), [](std::string_view name) {
            // Goes by the help group in the table, so a new option in the MQTT group is covered
            // without a change here. The search runs over the options as given, so the one
            // reported is the first the user typed.
            return name != "mqtt" && std::any_of(option_table().begin(), option_table().end(),
                                                 [name](const option_entry &entry) {
                                                     return entry.group == help_group::mqtt &&
                                                            name == entry.name;
                                                 });
        });
    // An empty name tells the check that no option of the group other than --mqtt was given.
    if (std::string error = check_mqtt_combination(
            opts.mqtt, mqtt_option != r.named.end() ? *mqtt_option : std::string_view{});
        !error.empty()) {
        return error;
    }
    // The two conditions passed are whether readings go to a data format or a Prometheus file, and
    // whether the heater is used at all, which holds in every scan mode and in forced mode unless
    // the step is off.
    if (std::string error = check_reading_options(
            opts.readings, opts.format != output_format::console || !opts.prom_file.empty(),
            opts.mode != sample_mode::forced || opts.heater.enabled);
        !error.empty()) {
        return error;
    }
    return check_profile(r);
}

// An option getopt could not take, named as the user typed it.
std::string rejected(const char *word, int optopt_value, bool missing_argument)
{
    std::string name = word != nullptr ? word : "";
    // A long option is named by the word itself. For a short one getopt leaves the letter in
    // optopt, so -x is reported as "-x".
    if (name.rfind("--", 0) != 0 && optopt_value != 0) {
        name = std::string("-") + static_cast<char>(optopt_value);
    }
    const std::size_t equals = name.find('=');
    // Cuts an attached value off, so --colour=red is reported as --colour and the value is not
    // repeated in the message.
    if (equals != std::string::npos) {
        name.resize(equals);
    }
    // The word comes straight from the command line and may hold control characters or broken
    // text, while the message has to stay one printable line.
    name = printable_text(name);
    return missing_argument ? "option " + name + " needs a value" : "unknown option " + name;
}

// The table's entry of an option getopt_long took: -h is --help.
const option_entry &entry_of(int id)
{
    const std::vector<option_entry> &table = option_table();
    // The letter is 104, below first_option_id (256), so it cannot be mistaken for a table
    // position. The search needs no check for a miss, since the table has a help entry; removing
    // or renaming that entry would break it.
    if (id == 'h') {
        return *std::find_if(table.begin(), table.end(), [](const option_entry &entry) {
            return std::string_view(entry.name) == "help";
        });
    }
    // Undoes the numbering of parse_options: id 258 less 256 is 2, the address entry.
    return table[static_cast<std::size_t>(id - first_option_id)];
}

}  // namespace

std::string device_path(const program_options &options)
{
    // Choose_bus refuses an empty path, so an empty device can only mean that no bus option was
    // given a path and the default applies.
    if (!options.device.empty()) {
        return options.device;
    }
    return options.bus == bus_kind::spi ? default_spi_device : default_i2c_device;
}

// Works in a fixed order: build getopt's table for this program, read each option through its
// entry's parser, refuse leftover words, check combinations, then settle the default that depends
// on the mode. The options reach the result only at the end, so a refused command line, --help and
// --version all leave them at their defaults. It uses getopt's global state and so must not run in
// two threads at once.
parse_result parse_options(int argc, char *const argv[], const option_set &set)
{
    const std::vector<option_entry> &table = option_table();
    std::vector<option> getopt_table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // An option the program does not offer is left out, so getopt_long reports it as unknown.
        // The id is the position in the full table, not in this shorter one, so entry_of finds the
        // right entry despite the gaps.
        if (offered(table[i], set)) {
            const int argument =
                table[i].forms.front().argument != nullptr ? required_argument : no_argument;
            getopt_table.push_back(
                option{table[i].name, argument, nullptr, first_option_id + static_cast<int>(i)});
        }
    }
    // Getopt_long finds the end of the table by this all-zero entry.
    getopt_table.push_back(option{nullptr, 0, nullptr, 0});

    parse_result result;
    reading r;
    // Gives back a copy of the result with the error filled in, so each refusal below is a single
    // return statement.
    const auto refused = [&result](std::string error) {
        result.outcome = parse_outcome::usage_error;
        result.error = std::move(error);
        return result;
    };
    // Restart getopt from scratch, so a program or test can parse again.
    optind = 0;
    // Keeps getopt from writing its own messages to stderr; the caller gets the text of rejected
    // instead.
    opterr = 0;
    for (;;) {
        // The leading colon makes getopt return ':' for a missing value and '?' for an option it
        // cannot take, which rejected words differently. The h is the one short option. No flag
        // pointer is used, so the table's ids come back as the return value.
        const int id = getopt_long(argc, argv, ":h", getopt_table.data(), nullptr);
        if (id == -1) {
            break;
        }
        if (id == '?' || id == ':') {
            return refused(rejected(argv[optind - 1], optopt, id == ':'));
        }
        const option_entry &entry = entry_of(id);
        // For an option without an argument optarg is null, and the parsers of those options do
        // not read it.
        std::string error = entry.parse(optarg, r);
        if (!error.empty()) {
            return refused(std::move(error));
        }
        // --help and --version win over the rest of the command line.
        if (r.outcome != parse_outcome::run) {
            // Words are read from left to right, so this holds for what follows: --help --count 0
            // shows the help, but --count 0 --help is refused. The combination checks are skipped
            // as well.
            result.outcome = r.outcome;
            return result;
        }
        // Must stay after the parser has run: recorded earlier, --spi would find itself among the
        // given options and choose_bus would refuse it.
        r.named.emplace_back(entry.name);
    }
    // Words that are not options end up from optind onwards once getopt_long is done. The programs
    // take none, and the first one is named.
    if (optind < argc) {
        return refused("unexpected argument " + printable_text(argv[optind]));
    }
    if (std::string error = check_combination(r); !error.empty()) {
        return refused(std::move(error));
    }
    // A scan follows the last one at once unless told otherwise.
    if (r.options.mode != sample_mode::forced && !r.given("interval")) {
        // The struct's default of 700 ms is meant for forced mode. Testing given() rather than the
        // value keeps an explicit --interval 700 in a scan mode.
        r.options.interval_ms = 0;
    }
    result.options = std::move(r.options);
    return result;
}

std::string usage_text(const option_set &set)
{
    // The column where help texts start, counted from 0; continuation lines are indented to it
    // too.
    constexpr std::size_t help_column = 23;
    std::string text = std::string("Usage: ") + set.program + " [OPTION]...\n";
    text += set.logging ? "Reads the BME68x sensor and prints one line per fresh reading.\n"
                        : "Runs the self-test of the BME68x sensor and prints its verdict.\n";
    for (const help_group group : all_groups) {
        // The heading waits for the first option the program offers, so a group with none, such as
        // MQTT in the self-test, leaves no trace.
        bool first_in_group = true;
        for (const option_entry &entry : option_table()) {
            if (entry.group != group || !offered(entry, set)) {
                continue;
            }
            if (first_in_group) {
                const std::string heading = group_heading(group);
                text += heading.empty() ? "\n" : "\n" + heading + "\n";
                first_in_group = false;
            }
            for (const option_form &form : entry.forms) {
                std::string line = std::string("  --") + entry.name;
                if (form.argument != nullptr) {
                    line += std::string(" ") + form.argument;
                }
                // Pads to the help column if at least two spaces remain, else the help starts on a
                // line of its own. "  --count N" is 11 characters and gets 12 spaces; "
                // --gas-baseline-reset" is 22, too long for the gap, so its help moves to the next
                // line.
                line += line.size() < help_column - 1 ? std::string(help_column - line.size(), ' ')
                                                      : "\n" + std::string(help_column, ' ');
                // Copies the help text and indents after each '\n' in it, so the texts in the
                // table carry line breaks but no spaces for the column.
                for (const char c : form.help) {
                    line += c;
                    if (c == '\n') {
                        line += std::string(help_column, ' ');
                    }
                }
                text += line + "\n";
            }
        }
    }
    return text;
}

// Walks groups and entries just as usage_text does, which keeps the two orders the same. An option
// with several forms is listed once.
std::vector<std::string> offered_options(const option_set &set)
{
    std::vector<std::string> names;
    for (const help_group group : all_groups) {
        for (const option_entry &entry : option_table()) {
            if (entry.group == group && offered(entry, set)) {
                names.push_back(std::string("--") + entry.name);
            }
        }
    }
    return names;
}

namespace {

// Help and version are written before the console starts; a stdout that
// cannot take them ends the program with status 1, as the console would.
int status_after_printing(const std::string &text)
{
    // Cleared so that an old error number is not reported as the reason for a failed write; if the
    // failure sets none, EIO stands in.
    errno = 0;
    std::fputs(text.c_str(), stdout);
    // The text may still sit in stdio's buffer after fputs, so a full disk or closed pipe may show
    // only on flushing. A failure within fputs leaves the stream's error flag set, which is why
    // its return value is not needed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        console_report_output_lost(errno != 0 ? errno : EIO);
        return 1;
    }
    return 0;
}

// Gives "PROGRAM VERSION", then the board in brackets if there is one, and a second line if the
// build lacks something.
std::string version_text(const option_set &set)
{
    std::string text = std::string(set.program) + " " + BME68X_VERSION;
    if (set.board != nullptr) {
        text += std::string(" (") + set.board + ")";
    }
    text += "\n";
    if (set.lacks != nullptr) {
        text += std::string(set.lacks) + "\n";
    }
    return text;
}

}  // namespace

// Turns the parse into a decision for the program: without an end_status it runs with the options,
// otherwise it exits with that status and the options are just defaults.
command_line read_command_line(int argc, char *const argv[], const option_set &set)
{
    parse_result result = parse_options(argc, argv, set);
    switch (result.outcome) {
    case parse_outcome::run:
        // A baseline that could never be written is found before the sensor
        // is started, as an option error, in one line.
        if (const std::string error = gas_baseline_directory_error(result.options.readings);
            !error.empty()) {
            // The message goes through "%s" because it may contain a path, and a '%' in it must
            // not be read as a format.
            error_line("%s\n", error.c_str());
            return {2, {}};
        }
        return {std::nullopt, std::move(result.options)};
    case parse_outcome::help:
        return {status_after_printing(usage_text(set)), {}};
    case parse_outcome::version:
        return {status_after_printing(version_text(set)), {}};
    case parse_outcome::usage_error:
        // Leaves the switch for the shared ending below: the error, the short usage line and
        // status 2.
        break;
    }
    error_line("%s\nUsage: %s [OPTION]... (--help lists the options)\n", result.error.c_str(),
               set.program);
    return {2, {}};
}
