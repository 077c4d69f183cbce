// The sleeps of a real board.
#include "board_sleep.hpp"

#include <ctime>
#include <poll.h>
#include <unistd.h>

// Sleeps through usleep and waits through ppoll with no descriptors, so just the timeout or a
// signal ends a wait. Deadlines are measured against CLOCK_MONOTONIC, which setting the time of
// day does not move.
void board_sleep_us(std::uint32_t period_us)
{
    usleep(period_us);
}

void board_wait_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    // The nanoseconds must stay below one second, hence the split: 1500 ms gives 1 s and 500000000
    // ns.
    const timespec period = {static_cast<std::time_t>(period_ms / 1000),
                             static_cast<long>(period_ms % 1000) * 1000000L};
    ppoll(nullptr, 0, &period, &wait_mask);
}

std::uint64_t board_now_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

std::chrono::system_clock::time_point board_wall_time()
{
    return std::chrono::system_clock::now();
}

void board_wait_until_us(std::uint64_t deadline_us, const sigset_t &wait_mask)
{
    const std::uint64_t now_us = board_now_us();
    // Unsigned subtraction would wrap a passed deadline into an enormous wait.
    const std::uint64_t left_us = deadline_us > now_us ? deadline_us - now_us : 0;
    const timespec left = {static_cast<std::time_t>(left_us / 1000000),
                           static_cast<long>(left_us % 1000000) * 1000L};
    ppoll(nullptr, 0, &left, &wait_mask);
}
