// Time sources of the simulated board: the chip computes its progress from
// one of them at each access, and the board's delay sleeps on it.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

class Clock {
  public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary, fixed origin; never goes backwards.
    [[nodiscard]] virtual std::uint64_t now_us() const = 0;
    // Lets `period_us` pass on this clock.
    virtual void sleep_us(std::uint64_t period_us) = 0;
};

// Real time: the monotonic system clock; sleeping really sleeps, until a
// handled signal comes.
class SteadyClock final : public Clock {
  public:
    [[nodiscard]] std::uint64_t now_us() const override;
    void sleep_us(std::uint64_t period_us) override;

  private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// Time that moves only when a test moves it; sleeping advances it at once.
class VirtualClock final : public Clock {
  public:
    [[nodiscard]] std::uint64_t now_us() const override { return now_us_; }
    void sleep_us(std::uint64_t period_us) override { now_us_ += period_us; }
    void advance_us(std::uint64_t period_us) { now_us_ += period_us; }

  private:
    std::uint64_t now_us_ = 0;
};

}  // namespace sim
