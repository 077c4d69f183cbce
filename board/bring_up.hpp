// What every board binding gives the driver beyond its bus: the delay hook
// and the first bring-up of the sensor.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

void bme68x_delay_us(std::uint32_t period_us, void *ctx);

// Brings the sensor up on a record whose bus and hooks are installed, its
// identifier line on the console through the message hook, and prints
// "bme680 init OK". A failed bring-up ends the program with exit
// status 1 and a message on stderr; otherwise the ambient temperature is set.
void bme68x_first_bring_up(bme68x_device *dev);
