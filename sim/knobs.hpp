// The simulated board's knobs: options read from BME68X_SIM_ variables.
#pragma once

#include <functional>
#include <string>

#include "board.hpp"

namespace sim {

// The value of a variable, or null when it is not set.
using KnobLookup = std::function<const char *(const char *name)>;

struct KnobResult {
    BoardOptions options;
    std::string error;  // empty when every knob could be used
};

// Options from the knobs; unset knobs keep their defaults. The first knob
// that cannot be used gives a one-line error naming it and its value.
[[nodiscard]] KnobResult parse_knobs(const KnobLookup &lookup);

}  // namespace sim
