// The clocks of the simulated board: real time and the waits on it, and the
// signals a wait on virtual time still lets in.
#include "clock.hpp"

#include <ctime>
#include <poll.h>

namespace sim {

namespace {

timespec timespec_of_us(std::uint64_t period_us)
{
    return {static_cast<std::time_t>(period_us / 1000000),
            static_cast<long>(period_us % 1000000) * 1000L};
}

}  // namespace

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
    const timespec period = timespec_of_us(period_us);
    nanosleep(&period, nullptr);
}

void SteadyClock::wait_us(std::uint64_t period_us, const sigset_t &wait_mask)
{
    const timespec period = timespec_of_us(period_us);
    ppoll(nullptr, 0, &period, &wait_mask);
}

void VirtualClock::wait_us(std::uint64_t period_us, const sigset_t &wait_mask)
{
    const timespec none = {0, 0};
    ppoll(nullptr, 0, &none, &wait_mask);
    now_us_ += period_us;
}

}  // namespace sim
