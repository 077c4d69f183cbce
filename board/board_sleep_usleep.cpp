// The sleeps of a real board.
#include "board_sleep.hpp"

#include <ctime>
#include <poll.h>
#include <unistd.h>

void board_sleep_us(std::uint32_t period_us)
{
    usleep(period_us);
}

void board_wait_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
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
