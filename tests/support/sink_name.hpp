// The names the MQTT sink makes for itself: a prefix and 16 lower-case
// hexadecimal digits (bme68x-... for the client id, bme68x_... for the node).
#pragma once

#include <algorithm>
#include <string_view>

inline bool is_sink_name(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 16) {
        return false;
    }
    const std::string_view digits = name.substr(prefix.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
