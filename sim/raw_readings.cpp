// Inversion of the compensation model: a bisection over the raw range for
// the monotonic temperature, pressure and humidity formulas, a closed form
// per gas range for the gas formulas.
#include "raw_readings.hpp"

#include <algorithm>
#include <cmath>

#include "compensation_model.hpp"

namespace sim {

namespace {

constexpr std::uint32_t raw20_max = (1u << 20) - 1;
constexpr std::uint32_t raw16_max = 0xFFFF;
constexpr std::uint32_t raw_gas_max = 1023;
constexpr std::uint8_t gas_ranges = 16;

// The raw value in 0..max whose model value lies nearest to the target, for
// a model that rises with the raw value.
template <typename Model>
std::uint32_t nearest_raw_rising(std::uint32_t max, double target, Model model)
{
    // First raw value whose model reaches the target.
    std::uint32_t lo = 0;
    std::uint32_t hi = max;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (model(mid) < target) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo > 0 && std::abs(model(lo - 1) - target) <= std::abs(model(lo) - target)) {
        return lo - 1;
    }
    return lo;
}

// The gas word nearest to `ohm` over all ranges; `raw_guess` solves the
// formula of one range for a fractional raw value.
template <typename Model, typename Guess>
RawGas nearest_gas(double ohm, Model model, Guess raw_guess)
{
    RawGas best{0, 0};
    double best_error = HUGE_VAL;
    for (std::uint8_t range = 0; range < gas_ranges; ++range) {
        const double guess = std::clamp(raw_guess(ohm, range), 0.0, double{raw_gas_max});
        const auto around = static_cast<std::uint32_t>(std::floor(guess));
        for (std::uint32_t raw = around; raw <= std::min(around + 1, raw_gas_max); ++raw) {
            const double error = std::abs(model(raw, range) - ohm) / ohm;
            if (error < best_error) {
                best_error = error;
                best = {static_cast<std::uint16_t>(raw), range};
            }
        }
    }
    return best;
}

}  // namespace

RawReadings raw_readings_for(const Air &air, const ChipCalibration &cal)
{
    const std::uint32_t raw_temp = nearest_raw_rising(raw20_max, air.temperature_c, [&](auto raw) {
        return model_temperature(raw, cal).celsius;
    });
    const double fine = model_temperature(raw_temp, cal).fine;
    // Pressure falls as the raw value rises: search on its negation.
    const std::uint32_t raw_pres = nearest_raw_rising(
        raw20_max, -air.pressure_pa, [&](auto raw) { return -model_pressure(raw, fine, cal); });
    const std::uint32_t raw_hum = nearest_raw_rising(
        raw16_max, air.humidity_pct, [&](auto raw) { return model_humidity(raw, fine, cal); });
    return {raw_temp, raw_pres, static_cast<std::uint16_t>(raw_hum)};
}

RawGas raw_gas_low_for(double ohm, const ChipCalibration &cal)
{
    auto model = [&](std::uint32_t raw, std::uint8_t range) {
        return model_gas_low(raw, range, cal);
    };
    // 1 / R rises linearly with the raw value: solve from raw 512 and 513.
    auto guess = [&](double r, std::uint8_t range) {
        const double at_512 = 1.0 / model(512, range);
        const double per_step = 1.0 / model(513, range) - at_512;
        return 512.0 + (1.0 / r - at_512) / per_step;
    };
    return nearest_gas(ohm, model, guess);
}

RawGas raw_gas_high_for(double ohm)
{
    return nearest_gas(
        ohm, [](std::uint32_t raw, std::uint8_t range) { return model_gas_high(raw, range); },
        [](double r, std::uint8_t range) {
            const double scale = static_cast<double>(262144u >> range);
            return ((scale * 1e6 / r) - 4096.0) / 3.0 + 512.0;
        });
}

}  // namespace sim
