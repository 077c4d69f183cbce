// The simulated air around the chip, and how its gas plate responds to it.
#pragma once

#include <cmath>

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
[[nodiscard]] inline double gas_resistance_at(const Air &air, double plate_c)
{
    const double clean = air.gas_ohm_at_300c * std::exp2((300.0 - plate_c) / 50.0);
    const double from_middle = (plate_c - 250.0) / 75.0;
    const double reducing = 1.0 + air.reducing_ppm / 10.0 * std::exp(-from_middle * from_middle);
    const double oxidizing = 1.0 + air.oxidizing_ppm * std::exp2((150.0 - plate_c) / 50.0);
    return clean * oxidizing / reducing;
}

}  // namespace sim
