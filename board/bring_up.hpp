// What every board binding gives the driver beyond its bus: the delay hook
// and the first bring-up of the sensor.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

void bme68x_delay_us(std::uint32_t period_us, void *ctx);

// A board's line of advice after a failed bring-up: what was read, what to
// check. Given the record and the driver's result.
using bring_up_advice = void (*)(const bme68x_device &dev, std::int8_t rslt);

// Brings the sensor up on a record whose bus and hooks are installed, its
// identifier line on the console through the message hook, and prints
// "bme680 init OK". A failed bring-up prints a message on stderr, followed
// by the board's advice if it gives one, requests the end of the run with
// exit status 1 and returns false; otherwise the ambient temperature is set.
bool bme68x_first_bring_up(bme68x_device *dev, bring_up_advice advice = nullptr);
