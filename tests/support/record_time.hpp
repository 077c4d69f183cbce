// A record's time as the data formats write it, 2027-01-04T06:39:03.123Z,
// in milliseconds since the epoch, and the system's clock in the same unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

inline std::optional<std::int64_t> record_time_ms(const std::string &time)
{
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::int64_t{timegm(&tm)} * 1000 + ms;
}

inline std::int64_t wall_clock_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
