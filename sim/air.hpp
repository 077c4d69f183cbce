// The simulated air around the chip, and how its gas plate responds to it.
#pragma once

#include <cmath>

namespace sim {

struct Air {
    double temperature_c = 22.5;
    double pressure_pa = 101325.0;
    double humidity_pct = 45.0;
    double gas_ohm_at_300c = 50000.0;  // plate resistance with the heater at 300 °C
};

// The plate's resistance halves for every 50 °C it runs hotter: 8 times the
// 300 °C value at 150 °C, half of it at 350 °C.
[[nodiscard]] inline double gas_resistance_at(const Air &air, double plate_c)
{
    return air.gas_ohm_at_300c * std::exp2((300.0 - plate_c) / 50.0);
}

}  // namespace sim
