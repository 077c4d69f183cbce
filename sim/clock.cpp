// The real-time clock of the simulated board.
#include "clock.hpp"

#include <thread>

namespace sim {

std::uint64_t SteadyClock::now_us() const
{
    const auto elapsed = std::chrono::steady_clock::now() - origin_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void SteadyClock::sleep_us(std::uint64_t period_us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(period_us));
}

}  // namespace sim
