// The simulated air around the chip, and how its gas plate responds to it.
#pragma once

#include <cmath>
#include <cstdint>

namespace sim {

struct Air {
    double temperature_c = 22.5;
    double pressure_pa = 101325.0;
    double humidity_pct = 45.0;
    double gas_ohm_at_300c = 50000.0;  // plate resistance with the heater at 300 °C
    // The gas mixture: a reducing gas (such as ethanol or carbon monoxide)
    // and an oxidizing one (such as nitrogen dioxide), in ppm.
    double reducing_ppm = 0.0;
    double oxidizing_ppm = 0.0;

    // Water vapour lowers the plate's resistance, as on real plates: the log
    // falls by this per g/m³ of absolute humidity (below).
    double gas_humidity_slope = 0.04;

    // A day of air on the chip's clock, for the gas baseline; all off by
    // default, so the air stays as set.
    double die_warmer_c = 0.0;      // the die reads this much warmer than the air
    double settle_minutes = 0.0;    // the plate's settling after power-up or a heater change
    double humidity_low_pct = NAN;  // a daily swing of the humidity, when both are set
    double humidity_high_pct = NAN;
    double temperature_low_c = NAN;  // a daily swing of the temperature, when both are set
    double temperature_high_c = NAN;
    double event_from_h = 0.0;  // a reducing gas between these hours of each day
    double event_to_h = 0.0;
    double event_reducing_ppm = 0.0;
};

// A model for tests, not physics: only the shapes follow what metal-oxide
// plates are known for, the constants are round numbers picked so that the
// effects are large and easy to place.
//
// In clean air the resistance halves for every 50 °C the plate runs hotter:
// 8 times the 300 °C value at 150 °C, half of it at 350 °C. A reducing gas
// lowers it most at a middle temperature: by 1 + ppm / 10 at 250 °C, fading
// as a bell 75 °C wide on either side (10 ppm halve it at 250 °C, take off a
// quarter at 175 or 325 °C and little at 100 or 400 °C). An oxidizing gas
// raises it most on a cool plate: by 1 + ppm × 2^((150 − T) / 50), so 1 ppm
// doubles it at 150 °C and adds 1/16 at 350 °C.
// The simulated air's own vapour formula, Buck's (1981) saturation vapour
// pressure over water in hPa, and the vapour as an ideal gas (461.5 J/(kg K)):
// not the formula the program corrects with, so a test checks the two agree
// rather than the one with itself.
[[nodiscard]] inline double vapour_pressure_hpa(double celsius, double humidity_pct)
{
    const double saturation =
        6.1121 * std::exp((18.678 - celsius / 234.5) * (celsius / (257.14 + celsius)));
    return saturation * humidity_pct / 100.0;
}

[[nodiscard]] inline double absolute_humidity_gm3(const Air &air)
{
    return vapour_pressure_hpa(air.temperature_c, air.humidity_pct) * 1e5 /
           (461.5 * (air.temperature_c + 273.15));
}

// The absolute humidity the gas resistance knob is given for: that of the
// default air, 22.5 °C at 45 % (8.99 g/m³), so the default air reads the
// knob's resistance whatever the plate's slope.
[[nodiscard]] inline double gas_reference_gm3()
{
    static const double reference = absolute_humidity_gm3(Air{});
    return reference;
}

// Water vapour lowers the plate's resistance: its log falls linearly with the
// absolute humidity, by `gas_humidity_slope` per g/m³ above the reference.
// With the default 0.04, going from 30 % to 70 % at 22.5 °C (6.0 to
// 14.1 g/m³) takes 28 % off the resistance, about what metal-oxide plates
// show.
[[nodiscard]] inline double gas_resistance_at(const Air &air, double plate_c)
{
    const double humid =
        std::exp(-air.gas_humidity_slope * (absolute_humidity_gm3(air) - gas_reference_gm3()));
    const double clean = air.gas_ohm_at_300c * humid * std::exp2((300.0 - plate_c) / 50.0);
    const double from_middle = (plate_c - 250.0) / 75.0;
    const double reducing = 1.0 + air.reducing_ppm / 10.0 * std::exp(-from_middle * from_middle);
    const double oxidizing = 1.0 + air.oxidizing_ppm * std::exp2((150.0 - plate_c) / 50.0);
    return clean * oxidizing / reducing;
}

// The day of air: the hour of the day is the chip's clock from 00:00 at its
// power-up. A swing of the humidity or of the temperature runs from its low
// at 04:00 to its high at 16:00 and back, as a cosine; a gas event adds its
// reducing gas from the first hour to the second (through midnight when the
// second is earlier).
[[nodiscard]] inline bool air_changes_over_time(const Air &air)
{
    return air.die_warmer_c != 0.0 || air.settle_minutes != 0.0 ||
           !std::isnan(air.humidity_low_pct) || !std::isnan(air.temperature_low_c) ||
           air.event_reducing_ppm != 0.0;
}

// LOW at 04:00, HIGH at 16:00, a cosine between.
[[nodiscard]] inline double daily_swing(double low, double high, double hour)
{
    return (low + high) / 2.0 - (high - low) / 2.0 * std::cos(2.0 * M_PI * (hour - 4.0) / 24.0);
}

[[nodiscard]] inline Air air_at(const Air &air, std::uint64_t now_us)
{
    constexpr double us_per_hour = 3600.0 * 1e6;
    const double hour = std::fmod(static_cast<double>(now_us) / us_per_hour, 24.0);
    Air now = air;
    if (!std::isnan(air.humidity_low_pct) && !std::isnan(air.humidity_high_pct)) {
        now.humidity_pct = daily_swing(air.humidity_low_pct, air.humidity_high_pct, hour);
    }
    if (!std::isnan(air.temperature_low_c) && !std::isnan(air.temperature_high_c)) {
        now.temperature_c = daily_swing(air.temperature_low_c, air.temperature_high_c, hour);
    }
    const bool in_event = air.event_from_h <= air.event_to_h
                              ? hour >= air.event_from_h && hour < air.event_to_h
                              : hour >= air.event_from_h || hour < air.event_to_h;
    if (air.event_reducing_ppm != 0.0 && in_event) {
        now.reducing_ppm += air.event_reducing_ppm;
    }
    return now;
}

// What the die measures of that air: its own temperature, warmer by
// `die_warmer_c`, and the relative humidity of the same vapour there.
[[nodiscard]] inline Air air_at_die(const Air &air)
{
    Air die = air;
    die.temperature_c = air.temperature_c + air.die_warmer_c;
    die.humidity_pct = air.humidity_pct * vapour_pressure_hpa(air.temperature_c, 100.0) /
                       vapour_pressure_hpa(die.temperature_c, 100.0);
    return die;
}

// A plate just powered up or set to another temperature reads high and
// settles: (1 + e^(-t / settle_minutes)) times its settled resistance, twice
// at first, 1 % above after 4.6 time constants.
[[nodiscard]] inline double settling_factor(const Air &air, std::uint64_t since_us)
{
    if (air.settle_minutes <= 0.0) {
        return 1.0;
    }
    const double minutes = static_cast<double>(since_us) / 60e6;
    return 1.0 + std::exp(-minutes / air.settle_minutes);
}

}  // namespace sim
