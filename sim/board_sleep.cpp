// The sleeps of the simulated board: on the board's clock, so a run on
// virtual time takes no real time.
#include "board_sleep.hpp"

#include "board.hpp"

void board_sleep_us(std::uint32_t period_us)
{
    sim::board().sleep_us(period_us);
}

void board_wait_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    sim::board().pause_ms(period_ms, wait_mask);
}

std::uint64_t board_now_us()
{
    return sim::board().clock().now_us();
}

std::chrono::system_clock::time_point board_wall_time()
{
    return sim::board().clock().wall_time();
}

void board_wait_until_us(std::uint64_t deadline_us, const sigset_t &wait_mask)
{
    sim::board().wait_until_us(deadline_us, wait_mask);
}
