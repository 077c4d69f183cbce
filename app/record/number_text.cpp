/*
 * Appends floats and times as text to the caller's string, by way of fixed buffers on the stack.
 * Both time functions cut to milliseconds first and take every part from that one value, so the
 * parts agree.
 */
#include "number_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>

void append_float(std::string &out, float value)
{
    // Fixed notation of the largest float needs 39 digits plus sign.
    std::array<char, 64> text;
    // Without a precision, to_chars gives the shortest text that reads back exactly, whatever the
    // locale. The smallest float, near 1e-45, needs 47 characters and fits too.
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec == std::errc{}) {
        out.append(text.data(), end);
        // A whole number still reads back as floating point: pandas types a
        // column by its texts, JSON parsers give 100 as an integer.
        if (std::find(text.data(), end, '.') == end) {
            // 100 becomes "100.0", while 22.51 already has its point.
            out += ".0";
        }
    }
}

void append_iso8601_utc_ms(std::string &out, reading_time time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    // Since the day is floored, the remainder lies within one day and is never negative.
    const hh_mm_ss clock{ms - day};
    std::array<char, 40> text;
    const int len = std::snprintf(
        text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{date.year()},
        unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    out.append(text.data(), static_cast<std::size_t>(len));
}

void append_epoch_seconds_ms(std::string &out, reading_time time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time).time_since_epoch();
    const auto whole = floor<seconds>(ms);
    std::array<char, 40> text;
    // The padding matters: 5 ms must read .005, not .5.
    const int len = std::snprintf(text.data(), text.size(), "%" PRId64 ".%03d",
                                  static_cast<std::int64_t>(whole.count()),
                                  static_cast<int>((ms - whole).count()));
    out.append(text.data(), static_cast<std::size_t>(len));
}
