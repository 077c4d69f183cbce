// The simulated board's knobs: options read from BME68X_SIM_ variables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board.hpp"

namespace sim {

// The value of a variable, or null when it is not set.
using KnobLookup = std::function<const char *(const char *name)>;

// What opening a device node of the kernel board meets.
enum class DeviceAnswer {
    present,
    missing,  // no such node: the interface is not enabled
    denied,   // the node is closed to the user
};

// The device nodes the preload library serves, and where on the I2C bus the
// chip answers (none: nowhere).
struct DeviceOptions {
    DeviceAnswer answer = DeviceAnswer::present;
    std::optional<std::uint8_t> i2c_address = 0x76;
};

struct KnobResult {
    BoardOptions options;
    DeviceOptions devices;
    std::string error;  // empty when every knob could be used
};

// Options from the knobs; unset knobs keep their defaults. The first knob
// that cannot be used gives a one-line error naming it and its value.
[[nodiscard]] KnobResult parse_knobs(const KnobLookup &lookup);

}  // namespace sim
