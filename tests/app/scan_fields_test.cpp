// Telling the fields of a scan apart: those new to the sampler, those the
// buffer shows again, those lost in between and those out of turn, from the
// measurement index (which wraps after 255) and the heater step order.
#include "scan_fields.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Taken {
    std::uint8_t meas_index;
    std::uint8_t step;
    // What the tracker makes of it.
    bool fresh;
    std::uint32_t lost;
    bool out_of_turn;
    std::uint64_t position;  // of a fresh field
};

struct Case {
    const char *what;
    std::uint8_t steps;
    std::vector<Taken> fields;  // in the order the readouts give them
};

TEST(ScanFields, NewLostAndOutOfTurnFields)
{
    const Case cases[] = {
        {"each readout shows the older fields again",
         3,
         {{40, 0, true, 0, false, 0},
          {40, 0, false, 0, false, 0},
          {41, 1, true, 0, false, 1},
          {40, 0, false, 0, false, 0},
          {41, 1, false, 0, false, 0},
          {42, 2, true, 0, false, 2},
          {40, 0, false, 0, false, 0},
          {41, 1, false, 0, false, 0},
          {43, 0, true, 0, false, 3},
          {41, 1, false, 0, false, 0}}},
        {"the index wraps after 255",
         4,
         {{254, 0, true, 0, false, 0},
          {255, 1, true, 0, false, 1},
          {0, 2, true, 0, false, 2},
          {254, 0, false, 0, false, 0},
          {1, 3, true, 0, false, 3}}},
        {"a gap in the index is lost fields",
         3,
         {{10, 0, true, 0, false, 0}, {13, 0, true, 2, false, 3}, {15, 2, true, 1, false, 5}}},
        {"a first field after step 0 lost the steps before it",
         5,
         {{7, 2, true, 2, false, 2}, {8, 3, true, 0, false, 3}}},
        // 256 measurements and one more, three steps: the step shows what
        // the index cannot.
        {"a step the index does not account for",
         3,
         {{20, 0, true, 0, false, 0}, {21, 2, true, 1, false, 2}}},
        {"a field again under an index taken, with another step",
         3,
         {{5, 0, true, 0, false, 0},
          {6, 1, true, 0, false, 1},
          {6, 2, false, 0, true, 0},
          {5, 1, false, 0, true, 0},
          {7, 2, true, 0, false, 2}}},
        {"a step outside the profile",
         2,
         {{3, 0, true, 0, false, 0}, {4, 5, false, 0, true, 0}, {4, 1, true, 0, false, 1}}},
        {"one step: every field is the next scan",
         1,
         {{100, 0, true, 0, false, 0}, {101, 0, true, 0, false, 1}, {101, 0, false, 0, false, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scan_tracker tracker = scan_tracker_start(c.steps);
        EXPECT_EQ(scan_tracker_next_step(tracker), 0);
        std::uint8_t next = 0;
        for (const Taken &t : c.fields) {
            SCOPED_TRACE(testing::Message()
                         << "index " << int(t.meas_index) << ", step " << int(t.step));
            bme68x_field_data field{};
            field.status = new_data;
            field.meas_index = t.meas_index;
            field.gas_index = t.step;
            const field_verdict verdict = scan_tracker_take(tracker, field);
            EXPECT_EQ(verdict.fresh, t.fresh);
            EXPECT_EQ(verdict.lost, t.lost);
            EXPECT_EQ(verdict.out_of_turn, t.out_of_turn);
            if (t.fresh) {
                EXPECT_EQ(verdict.position, t.position);
                next = static_cast<std::uint8_t>((t.step + 1) % c.steps);
            }
            EXPECT_EQ(scan_tracker_next_step(tracker), next);
        }
    }
}

// After a pause the mode starts again from step 0; the chip may still show
// the fields of the scan before it, whose index is not past the last one
// taken, while the new ones follow it.
TEST(ScanFields, AfterARestartOnlyFieldsPastTheLastOneTakenAreNew)
{
    struct Case {
        const char *what;
        std::vector<Taken> after_restart;
    };
    const Case cases[] = {
        {"the fields before the pause still marked new",
         {{40, 0, false, 0, false, 0},
          {41, 1, false, 0, false, 0},
          {42, 2, false, 0, false, 0},
          {43, 0, true, 0, false, 0},
          {42, 2, false, 0, false, 0},
          {44, 1, true, 0, false, 1}}},
        {"their flags cleared by the sleep", {{43, 0, true, 0, false, 0}}},
        {"the first step overwritten", {{42, 2, false, 0, false, 0}, {44, 1, true, 1, false, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scan_tracker tracker = scan_tracker_start(3);
        for (const std::uint8_t step : {0, 1, 2}) {
            bme68x_field_data field{};
            field.meas_index = static_cast<std::uint8_t>(40 + step);
            field.gas_index = step;
            ASSERT_TRUE(scan_tracker_take(tracker, field).fresh);
        }
        scan_tracker_restart(tracker);
        EXPECT_EQ(scan_tracker_next_step(tracker), 0);
        for (const Taken &t : c.after_restart) {
            SCOPED_TRACE(testing::Message()
                         << "index " << int(t.meas_index) << ", step " << int(t.step));
            bme68x_field_data field{};
            field.meas_index = t.meas_index;
            field.gas_index = t.step;
            const field_verdict verdict = scan_tracker_take(tracker, field);
            EXPECT_EQ(verdict.fresh, t.fresh);
            EXPECT_EQ(verdict.lost, t.lost);
            EXPECT_EQ(verdict.out_of_turn, t.out_of_turn);
            if (t.fresh) {
                EXPECT_EQ(verdict.position, t.position);
            }
        }
    }
}

}  // namespace
