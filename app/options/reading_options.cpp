/*
 * Turns the arguments of the reading options into typed fields of one reading_options and then
 * judges those fields together. Each parser looks at a single argument, so a conflict between
 * options shows only in check_reading_options, which belongs after the last parse. The remaining
 * functions read the finished options; gas_baseline_directory_error also touches the file system
 * to try the directory.
 */
#include "reading_options.hpp"

#include "option_values.hpp"
#include "printable_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A decimal number as people write one: an optional minus, digits and an
// optional fraction ("2.5", "-3", "120"); no exponent, blank or sign plus.
std::optional<double> plain_decimal(std::string_view text)
{
    // Both sides of a point need a digit, so ".5", "5." and "-" are refused, and "1.2.3" fails
    // because its fraction "2.3" holds a point. A number without a point gets the fraction "0" to
    // pass the same test.
    std::string_view digits = text;
    if (digits.starts_with('-')) {
        digits.remove_prefix(1);
    }
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{"0"} : digits.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!all_digits(whole) || !all_digits(fraction) || text.size() > 32) {
        return std::nullopt;
    }
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    return std::strtod(std::string(text).c_str(), nullptr);
}

std::optional<double> decimal_within(const char *arg, double min, double max)
{
    const auto value = plain_decimal(arg);
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string parse_temp_offset(const char *arg, reading_options &options)
{
    // A refused argument also empties the field, dropping a value parsed earlier.
    options.temp_offset_c = decimal_within(arg, -max_temp_offset_c, max_temp_offset_c);
    return options.temp_offset_c
               ? std::string{}
               : bad_value("temp-offset", "deg C from -20 to 20, such as 2.5 (how much warmer "
                                          "the sensor reads than the air)");
}

std::string parse_altitude(const char *arg, reading_options &options)
{
    options.altitude_m = decimal_within(arg, min_altitude_m, max_altitude_m);
    return options.altitude_m ? std::string{}
                              : bad_value("altitude", "metres above sea level from -500 to 9000");
}

std::string parse_gas_baseline(const char *arg, reading_options &options)
{
    const std::string_view path = arg;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the last
    // part; "data/" leaves it empty.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    if (last.empty() || last == "." || last == "..") {
        return bad_value("gas-baseline", "a file path that does not end in '/', '.' or '..'");
    }
    options.gas_baseline = arg;
    return {};
}

bool any_reading_option(const reading_options &options)
{
    return options.temp_offset_c || options.derived || options.altitude_m ||
           !options.gas_baseline.empty() || options.gas_baseline_reset;
}

std::string check_reading_options(const reading_options &options, bool data_out, bool heater_on)
{
    if (options.gas_baseline_reset && options.gas_baseline.empty()) {
        return "--gas-baseline-reset applies to --gas-baseline FILE";
    }
    // A reset without a file is turned down above, so this message need not name
    // --gas-baseline-reset.
    if (any_reading_option(options) && !data_out) {
        return "--temp-offset, --derived, --altitude and --gas-baseline apply to --format and "
               "--prom-file";
    }
    if (!options.gas_baseline.empty() && !heater_on) {
        return "--gas-baseline needs a gas reading: not with --heater off";
    }
    return {};
}

reading_groups groups_asked(const reading_options &options)
{
    // The values reach reading_groups by position: their order must follow its members.
    return {options.temp_offset_c.has_value(), options.derived, options.altitude_m.has_value(),
            !options.gas_baseline.empty()};
}

std::string gas_baseline_directory_error(const reading_options &options)
{
    const std::string &path = options.gas_baseline;
    if (path.empty()) {
        return {};
    }
    const std::size_t slash = path.rfind('/');
    // "gas.txt" gives ".", "/gas.txt" gives "/" and "var/gas.txt" gives "var"; without the middle
    // case the root would become an empty name.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    std::string probe = directory + "/.bme68x-tmp.probe.XXXXXX";
    // mkstemp writes the name it chose over the X's in probe, so the unlink below removes the very
    // file made here.
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        return "cannot write the gas baseline in " + printable_text(directory) + " (" +
               std::strerror(errno) + ")";
    }
    close(fd);
    unlink(probe.c_str());
    return {};
}
