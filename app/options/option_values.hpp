// The values the options take, read from their text: numbers, the I2C
// address, the heater step and profile, the sensor tag, file paths. Each
// gives nothing for text it does not take; none prints anything.
#pragma once

#include "bme68x.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The one wording of a refused value, in one line: "bad value for --NAME:
// DETAIL". The value itself is not echoed, so no control character reaches
// the terminal.
[[nodiscard]] std::string bad_value_because(std::string_view name, std::string_view detail);
// "bad value for --NAME: expected WHAT".
[[nodiscard]] std::string bad_value(std::string_view name, std::string_view expected);

struct heater_step {
    bool enabled = true;
    std::uint16_t target_c = 300;
    std::uint16_t duration_ms = 100;
};

// A scan's steps: target in deg C and, per step, milliseconds (sequential)
// or a multiple of `shared_ms` (parallel).
struct heater_profile {
    std::array<std::uint16_t, max_profile_len> target_c{};
    std::array<std::uint16_t, max_profile_len> duration{};
    std::uint8_t steps = 0;
    std::uint16_t shared_ms = 0;
};

inline constexpr std::size_t max_tag_length = 64;

// A whole decimal number, digits only (no sign, no blanks), up to `max`.
[[nodiscard]] std::optional<std::uint64_t> decimal_value(std::string_view text, std::uint64_t max);

// An I2C address as the options and their texts write it: 0xNN.
[[nodiscard]] std::string hex_address(std::uint8_t address);

// One of the chip's two addresses, as 0xNN or in decimal.
[[nodiscard]] std::optional<std::uint8_t> i2c_address_value(std::string_view text);

// The value `text` names in a table of names.
template <typename Value, std::size_t N>
[[nodiscard]] std::optional<Value>
named_value(std::string_view text, const std::array<std::pair<std::string_view, Value>, N> &names)
{
    for (const auto &[name, value] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

// TEMP:MS with TEMP up to max_heater_temp and MS 1 to max_heater_dur, or
// "off".
[[nodiscard]] std::optional<heater_step> heater_step_value(std::string_view text);

// TEMP:TIME[,TEMP:TIME...], 1 to max_profile_len steps, each TEMP:TIME as
// a heater step (not "off"); the upper bound of a time depends on the mode
// and is checked once the whole command line is read. For a bad profile,
// `error` says which step is wrong, in one line.
[[nodiscard]] std::optional<heater_profile> heater_profile_value(std::string_view text,
                                                                 std::string &error);

// The NAME of `sensor=NAME`: 1 to max_tag_length characters of well-formed
// UTF-8 (no overlong form, surrogate or value past U+10FFFF) that
// Prometheus and InfluxDB store as given, so no control character (C0, DEL
// or C1) and no backslash, the escape character of the line protocol.
[[nodiscard]] std::optional<std::string> sensor_tag_value(std::string_view text);

// A path whose last component can be a file: not empty, "." or "..".
[[nodiscard]] bool names_a_file(std::string_view path);
