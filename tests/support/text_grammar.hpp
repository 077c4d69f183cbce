// Matchers for the small tokens of the output formats, written out by hand:
// GCC 12 warns inside std::regex when built with the sanitizers.
#pragma once

#include <cctype>
#include <string_view>

// -?[0-9]+(\.[0-9]+)?: a number in plain decimal notation.
inline bool is_plain_decimal(std::string_view s)
{
    const auto digits = [&s] {
        std::size_t n = 0;
        while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) != 0) {
            ++n;
        }
        s.remove_prefix(n);
        return n > 0;
    };
    if (s.starts_with('-')) {
        s.remove_prefix(1);
    }
    if (!digits()) {
        return false;
    }
    if (s.starts_with('.')) {
        s.remove_prefix(1);
        if (!digits()) {
            return false;
        }
    }
    return s.empty();
}

// -?[0-9]+: an integer.
inline bool is_integer(std::string_view s)
{
    return is_plain_decimal(s) && s.find('.') == std::string_view::npos;
}

// [a-zA-Z_:][a-zA-Z0-9_:]*: a Prometheus metric name.
inline bool is_metric_name(std::string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isalpha(c) == 0 && c != '_' && c != ':' && (i == 0 || std::isdigit(c) == 0)) {
            return false;
        }
    }
    return !s.empty();
}
