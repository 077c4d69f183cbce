// The simulated board's knobs: options read from BME68X_SIM_ variables.
#pragma once

#include "bme68x.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board.hpp"

namespace sim {

// The value of a variable, or null when it is not set.
using KnobLookup = std::function<const char *(const char *name)>;

// What opening a device node of the kernel board meets.
enum class DeviceAnswer {
    present,
    missing,  // no such node: the interface is not enabled
    denied,   // the node is closed to the user
    blocked,  // a device policy (a service manager's) keeps the program out
};

// The device nodes the preload library serves, and where on the I2C bus the
// chip answers (none: nowhere).
struct DeviceOptions {
    DeviceAnswer answer = DeviceAnswer::present;
    std::optional<std::uint8_t> i2c_address = i2c_addr_low;
    // A kernel driver is bound at the chip's address, as a device-tree
    // overlay for the sensor makes one: I2C_SLAVE there answers EBUSY.
    bool i2c_driver_bound = false;
    std::string log_path;  // empty: no call log
    // What a message to an address nobody acknowledges gives: ENXIO, or
    // EREMOTEIO as some bus drivers (the Raspberry Pi's own among them) say it.
    int i2c_no_ack_error = ENXIO;
};

struct KnobResult {
    BoardOptions options;
    DeviceOptions devices;
    std::string error;  // empty when every knob could be used
};

// Options from the knobs; unset knobs keep their defaults. The first knob
// that cannot be used, or the first of `names_set` (every BME68X_SIM_
// variable that is set) that is no knob, gives a one-line error naming it.
[[nodiscard]] KnobResult parse_knobs(const KnobLookup &lookup,
                                     const std::vector<std::string> &names_set = {});

// The names of the BME68X_SIM_ variables in an environment block.
[[nodiscard]] std::vector<std::string> knob_names_set(char *const *environment);

// "simulated board: BME68X_SIM_FAULT: NAME cannot happen on BUS (faults
// there: ...)" when the fault of `options` is none that `bus` can show;
// empty when it is one.
[[nodiscard]] std::string unshown_fault_error(const BoardOptions &options, BoardBus bus);

// "simulated board: NAME: cannot use "VALUE" (expected ...)", with the name
// and value shown safely: no control character reaches the terminal.
[[nodiscard]] std::string knob_error(const char *name, const char *value,
                                     const std::string &expected);

}  // namespace sim
