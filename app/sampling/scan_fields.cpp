#include "scan_fields.hpp"

namespace {

// The buffer holds three fields: the last one taken and the two before it
// may still be marked new.
constexpr unsigned buffer_fields = 3;

unsigned steps_between(unsigned from_step, unsigned to_step, unsigned steps)
{
    return (to_step + steps - from_step) % steps;
}

}  // namespace

scan_tracker scan_tracker_start(std::uint8_t steps)
{
    return {steps, false, false, 0, 0, 0};
}

void scan_tracker_restart(scan_tracker &tracker)
{
    tracker.taken_before = tracker.taken_before || tracker.started;
    tracker.started = false;
    tracker.position = 0;
}

field_verdict scan_tracker_take(scan_tracker &tracker, const bme68x_field_data &field)
{
    field_verdict verdict{};
    const unsigned steps = tracker.steps;
    const unsigned step = field.gas_index;
    if (step >= steps) {
        verdict.out_of_turn = true;
        return verdict;
    }
    unsigned advance = 0;
    const unsigned behind = (tracker.last_index - field.meas_index) & 0xFFU;
    if (!tracker.started && tracker.taken_before && behind < buffer_fields) {
        // Measured before the pause: no field of this run.
        return verdict;
    }
    if (!tracker.started) {
        // Steps before the first one read were measured and overwritten.
        advance = step;
        verdict.lost = step;
    } else {
        if (behind < buffer_fields) {
            // A field already taken, unless its step says otherwise.
            const unsigned expected = (tracker.last_step + steps * buffer_fields - behind) % steps;
            verdict.out_of_turn = step != expected;
            return verdict;
        }
        const unsigned ahead = (field.meas_index - tracker.last_index) & 0xFFU;
        // Steps the index does not account for: it wrapped past 256 more.
        const unsigned unaccounted =
            steps_between((tracker.last_step + ahead) % steps, step, steps);
        advance = ahead + unaccounted;
        verdict.lost = advance - 1;
    }
    tracker.started = true;
    tracker.last_index = field.meas_index;
    tracker.last_step = static_cast<std::uint8_t>(step);
    tracker.position += advance;
    verdict.fresh = true;
    verdict.position = tracker.position;
    return verdict;
}

std::uint8_t scan_tracker_next_step(const scan_tracker &tracker)
{
    if (!tracker.started) {
        return 0;
    }
    return static_cast<std::uint8_t>((tracker.last_step + 1U) % tracker.steps);
}
