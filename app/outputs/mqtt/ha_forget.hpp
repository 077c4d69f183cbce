// --ha-forget: removes the sensor's discovery configs (those of earlier
// versions too) and its retained state from the broker.
#pragma once

#include "options.hpp"

#include <string>

// One connection that learns what the broker keeps of this sensor and
// publishes an empty retained message on each of those topics: 0 once the
// broker took it all, 1 with one line when it could not be reached.
[[nodiscard]] int forget_sensor(const program_options &options, const std::string &password);
