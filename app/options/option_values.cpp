// The options' value parsers.
#include "option_values.hpp"

#include "utf8_text.hpp"

#include <cstdio>

// Turns the text of single options into typed values and words the messages for refused ones. The
// parsers build on each other: a profile is read as a series of heater steps, and a step as two
// bounded decimal numbers. A text must match as a whole, and a failure comes back as an empty
// optional, with the profile reader also filling in an error line that names the step. Nothing
// here keeps state, so the order of calls does not matter.
std::string bad_value_because(std::string_view name, std::string_view detail)
{
    return std::string("bad value for --").append(name).append(": ").append(detail);
}

std::string bad_value(std::string_view name, std::string_view expected)
{
    return bad_value_because(name, std::string("expected ").append(expected));
}

std::optional<std::uint64_t> decimal_value(std::string_view text, std::uint64_t max)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` cannot overflow on a long text. With `max` 65535
        // and `value` 6553, the digit 5 passes as (65535 - 5) / 10 is 6553, while 6 gives 6552 and
        // is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string hex_address(std::uint8_t address)
{
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02x", static_cast<unsigned>(address));
    return hex.data();
}

std::optional<std::uint8_t> i2c_address_value(std::string_view text)
{
    for (const std::uint8_t address : {i2c_addr_low, i2c_addr_high}) {
        // Compares with the two exact spellings instead of parsing, so leading zeros or a "0X"
        // prefix are not taken.
        if (text == hex_address(address) || text == std::to_string(address)) {
            return address;
        }
    }
    return std::nullopt;
}

std::optional<heater_step> heater_step_value(std::string_view text)
{
    if (text == "off") {
        return heater_step{false, 0, 0};
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto target = decimal_value(text.substr(0, colon), max_heater_temp);
    const auto duration = decimal_value(text.substr(colon + 1), max_heater_dur);
    // A target of 0 is accepted but a time of 0 is not. "320:150" gives 320 deg C for 150 ms.
    if (!target || !duration || *duration == 0) {
        return std::nullopt;
    }
    return heater_step{true, static_cast<std::uint16_t>(*target),
                       static_cast<std::uint16_t>(*duration)};
}

std::optional<heater_profile> heater_profile_value(std::string_view text, std::string &error)
{
    heater_profile profile;
    std::size_t step = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::optional<heater_step> parsed = heater_step_value(text.substr(0, comma));
        // Must come before the writes below, which would otherwise run past the arrays. It also
        // precedes the test of `parsed`, so one step too many is reported as such even if it is
        // malformed.
        if (step == max_profile_len) {
            error = bad_value_because("profile",
                                      "at most " + std::to_string(max_profile_len) + " steps");
            return std::nullopt;
        }
        // "off" parses as a step but is refused here by its `enabled` flag. Steps are counted from
        // 0 in the message: "320:150," fails at step 1, the empty text after the comma.
        if (!parsed || !parsed->enabled) {
            error = bad_value_because(
                "profile", "step " + std::to_string(step) + ": expected TEMP:TIME with TEMP 0 to " +
                               std::to_string(max_heater_temp) + " (deg C) and TIME 1 to " +
                               std::to_string(max_heater_dur) + " ms (sequential) or 1 to " +
                               std::to_string(max_dur_multiple) + " times --shared-ms (parallel)");
            return std::nullopt;
        }
        profile.target_c[step] = parsed->target_c;
        profile.duration[step] = parsed->duration_ms;
        profile.steps = static_cast<std::uint8_t>(++step);
        // The last step has no comma after it. `shared_ms` is still 0 in the returned profile and
        // is left to the caller.
        if (comma == std::string_view::npos) {
            return profile;
        }
        text = text.substr(comma + 1);
    }
}

namespace {

bool is_control(char32_t value)
{
    return value < 0x20 || (value >= 0x7F && value < 0xA0);
}

}  // namespace

std::optional<std::string> sensor_tag_value(std::string_view text)
{
    constexpr std::string_view key = "sensor=";
    if (text.substr(0, key.size()) != key) {
        return std::nullopt;
    }
    const std::string_view name = text.substr(key.size());
    std::size_t characters = 0;
    // Counts code points, not bytes, so 64 letters of two bytes each fit the limit. Each pass
    // removes one whole character, which ends the loop.
    for (std::string_view rest = name; !rest.empty(); ++characters) {
        const auto c = next_code_point(rest);
        if (!c || is_control(c->value) || c->value == '\\') {
            return std::nullopt;
        }
        rest.remove_prefix(c->length);
    }
    if (characters == 0 || characters > max_tag_length) {
        return std::nullopt;
    }
    return std::string(name);
}

// Judges the text alone, without touching the file system. "logs/" is refused because nothing
// follows the last slash, and "logs/.." because it names a directory.
bool names_a_file(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}
