// The texts of numbers and times that every output format shares: floats in
// their shortest round-trip form and the reading time as ISO 8601 UTC.
#pragma once

#include <chrono>
#include <string>

using reading_time = std::chrono::sys_time<std::chrono::nanoseconds>;

// Appends the shortest decimal text that reads back as exactly `value`, in
// fixed notation and always with a fraction ("22.51", "101325.0",
// "0.000125"). Finite values only.
void append_float(std::string &out, float value);

// Appends `time` as "2026-12-22T15:04:05.123Z": UTC, milliseconds, truncated.
void append_iso8601_utc_ms(std::string &out, reading_time time);

// Appends `time` as seconds since the epoch with three decimals ("1797951845.123").
void append_epoch_seconds_ms(std::string &out, reading_time time);
