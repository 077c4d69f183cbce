// The real-time clock of the simulated board.
#include "clock.hpp"

#include <ctime>

namespace sim {

std::uint64_t SteadyClock::now_us() const
{
    const auto elapsed = std::chrono::steady_clock::now() - origin_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// One nanosleep, as on a real board: a signal the program handles (a stop
// request) ends it early instead of the sleep resuming.
void SteadyClock::sleep_us(std::uint64_t period_us)
{
    const timespec period = {static_cast<std::time_t>(period_us / 1000000),
                             static_cast<long>(period_us % 1000000) * 1000L};
    nanosleep(&period, nullptr);
}

}  // namespace sim
