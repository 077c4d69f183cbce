// The sleeps of a board: the one behind the binding's delay hook and the
// loop's pause; the simulated board provides its own, on its clock.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>

void board_sleep_us(std::uint32_t period_us);

// The sampling loop's pause, with `wait_mask` as the signal mask only while
// it waits (one ppoll), so a handled signal that is pending or comes
// meanwhile ends it at once; it is not resumed.
void board_wait_ms(std::uint32_t period_ms, const sigset_t &wait_mask);

// The board's monotonic clock in microseconds (on the simulated board, its
// own clock).
[[nodiscard]] std::uint64_t board_now_us();

// The time of day a reading taken now is stamped with: the system's clock on
// a real board, the simulated board's own clock on it.
[[nodiscard]] std::chrono::system_clock::time_point board_wall_time();

// Waits until board_now_us() reaches `deadline_us`, with `wait_mask` as the
// signal mask only while it waits (one ppoll), as board_wait_ms does; a
// deadline passed already is a wait of no time.
void board_wait_until_us(std::uint64_t deadline_us, const sigset_t &wait_mask);
