// Time sources of the simulated board: the chip computes its progress from
// one of them at each access, and the board's delay sleeps on it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>

namespace sim {

class Clock {
  public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary, fixed origin; never goes backwards.
    [[nodiscard]] virtual std::uint64_t now_us() const = 0;
    // The time of day on this clock: a record taken at now_us() is stamped
    // with it.
    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_time() const = 0;
    // Lets `period_us` pass on this clock.
    virtual void sleep_us(std::uint64_t period_us) = 0;
    // The same with `wait_mask` as the signal mask meanwhile: a handled
    // signal that is pending or comes ends it.
    virtual void wait_us(std::uint64_t period_us, const sigset_t &wait_mask) = 0;
};

// Real time: the monotonic system clock; sleeping really sleeps, until a
// handled signal comes.
class SteadyClock final : public Clock {
  public:
    [[nodiscard]] std::uint64_t now_us() const override;
    [[nodiscard]] std::chrono::system_clock::time_point wall_time() const override
    {
        return std::chrono::system_clock::now();
    }
    void sleep_us(std::uint64_t period_us) override;
    void wait_us(std::uint64_t period_us, const sigset_t &wait_mask) override;

  private:
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// Time that moves only when a test moves it; sleeping advances it at once.
// Its time of day starts at the real one when the clock is made and moves
// with it, so a simulated day of records spans a day.
class VirtualClock final : public Clock {
  public:
    [[nodiscard]] std::uint64_t now_us() const override { return now_us_; }
    [[nodiscard]] std::chrono::system_clock::time_point wall_time() const override
    {
        return wall_origin_ + std::chrono::microseconds(now_us_);
    }
    void sleep_us(std::uint64_t period_us) override { now_us_ += period_us; }
    // A pending signal the mask lets in still arrives, as in a real wait.
    void wait_us(std::uint64_t period_us, const sigset_t &wait_mask) override;
    void advance_us(std::uint64_t period_us) { now_us_ += period_us; }

  private:
    std::uint64_t now_us_ = 0;
    std::chrono::system_clock::time_point wall_origin_ = std::chrono::system_clock::now();
};

}  // namespace sim
