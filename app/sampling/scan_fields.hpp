// Which fields of a scan mode's three-field buffer are new to the sampler:
// the chip keeps a field marked new until it overwrites it, so each readout
// shows again what an earlier one took. The measurement index (8 bits, it
// wraps) and the heater step order tell new fields, lost ones and fields that
// come again out of turn apart.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

struct scan_tracker {
    std::uint8_t steps;  // of the profile
    bool started;        // a field has been taken since the mode started
    bool taken_before;   // a field was taken in an earlier run of the mode
    std::uint8_t last_index;
    std::uint8_t last_step;
    std::uint64_t position;  // measurements since the mode started, of the last field taken
};

struct field_verdict {
    bool fresh;              // a field to print: the next one, or one after lost ones
    std::uint32_t lost;      // fields measured since the last one taken and never read
    bool out_of_turn;        // a field whose index and step match no field of the run
    std::uint64_t position;  // of a fresh field: measurements since the mode started
};

// For a mode just started: the first field expected is step 0.
[[nodiscard]] scan_tracker scan_tracker_start(std::uint8_t steps);

// For the mode started again after a pause: the first field expected is
// step 0 again. The chip may still mark new the fields it measured before
// the pause; they are told apart by their index, which has to follow the
// last one taken.
void scan_tracker_restart(scan_tracker &tracker);

// Takes one field the readout marks new.
[[nodiscard]] field_verdict scan_tracker_take(scan_tracker &tracker,
                                              const bme68x_field_data &field);

// The step the next field should carry.
[[nodiscard]] std::uint8_t scan_tracker_next_step(const scan_tracker &tracker);
