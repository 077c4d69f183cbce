// The sleep behind the binding's delay hook: usleep on a real board; the
// simulated board provides its own, on its clock.
#pragma once

#include <cstdint>

void board_sleep_us(std::uint32_t period_us);
