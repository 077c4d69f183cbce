// Self-test: the evaluation limits, and the run itself on the fake bus (no
// real waits: the fake's delay hook only records them).
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Records = std::array<bme68x_field_data, 6>;

// The baseline that every case starts from, and it must pass by itself. Gas values 120, 100, 120
// in records 3 to 5 put the ratio exactly at 1.2, the smallest the table shows passing. Only
// record 0 gets temperature, pressure and humidity; the others stay at zero.
Records plausible_records()
{
    Records records{};
    for (auto &r : records) {
        r.status = new_data | gas_valid | heat_stable;
        r.gas_resistance = 100.0f;
    }
    records[0].temperature = 21.0f;
    records[0].pressure = 100000.0f;
    records[0].humidity = 50.0f;
    records[3].gas_resistance = 120.0f;
    records[5].gas_resistance = 120.0f;
    return records;
}

}  // namespace

TEST(AnalyzeSensorData, LimitsAndGasRatio)
{
    struct Case {
        const char *what;
        std::function<void(Records &)> change;
        // Passed on separately from the array, so a case can claim five records while six exist.
        std::uint8_t count;
        std::int8_t expected;
    };
    // Cases just outside a limit depend on float rounding. Near 110000 floats are 0.0078125 apart,
    // so 110000.01f is stored as 110000.0078125 and still exceeds the limit, while 110000.003f
    // would round to 110000 and pass. In the gas cases 120/0 is infinite and so above any finite
    // limit, but 0/0 is not a number, for which every ordered comparison is false; a check turned
    // round to "fail if below" would let it through.
    const Case cases[] = {
        {"plausible", [](Records &) {}, 6, rslt_ok},
        {"bounds themselves pass",
         [](Records &r) {
             // This case takes the lowest temperature with the highest pressure and humidity, and
             // the next one the opposite ends, so the two together touch both ends of all three
             // ranges.
             r[0].temperature = 0.0f;
             r[0].pressure = 110000.0f;
             r[0].humidity = 80.0f;
         },
         6, rslt_ok},
        {"upper bounds pass",
         [](Records &r) {
             r[0].temperature = 60.0f;
             r[0].pressure = 90000.0f;
             r[0].humidity = 20.0f;
         },
         6, rslt_ok},
        {"humidity 80.01", [](Records &r) { r[0].humidity = 80.01f; }, 6, rslt_self_test_fail},
        {"temperature below 0", [](Records &r) { r[0].temperature = -0.01f; }, 6,
         rslt_self_test_fail},
        {"pressure above range", [](Records &r) { r[0].pressure = 110000.01f; }, 6,
         rslt_self_test_fail},
        {"ratio 119/100/119",
         [](Records &r) { r[3].gas_resistance = r[5].gas_resistance = 119.0f; }, 6,
         rslt_self_test_fail},
        {"g4 zero: infinite ratio passes", [](Records &r) { r[4].gas_resistance = 0.0f; }, 6,
         rslt_ok},
        {"all gas zero: not a number fails",
         [](Records &r) { r[3].gas_resistance = r[4].gas_resistance = r[5].gas_resistance = 0; }, 6,
         rslt_self_test_fail},
        {"fewer than six records", [](Records &) {}, 5, rslt_self_test_fail},
        {"one record without gas_valid", [](Records &r) { r[2].status = new_data; }, 6,
         rslt_self_test_fail},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that no change carries over to the next.
        Records records = plausible_records();
        c.change(records);
        EXPECT_EQ(analyze_sensor_data(records.data(), c.count), c.expected) << c.what;
    }
}

namespace {

// A chip on the fake bus whose field 0 always holds new data with a valid
// gas reading and a working heater.
class SelftestRun : public ::testing::Test {
  protected:
    // Must stay declared before dev, whose initializer calls bus.device(); members are initialized
    // in the order of declaration.
    FakeBus bus;
    bme68x_device dev = bus.device();

    void SetUp() override
    {
        bus.regs[0xD0] = 0x61;
        bus.regs[0x1D] = 0x80;
        bus.regs[0x2B] = 0x20;
        bus.regs[0x50] = 0x40;
    }

    // The steps of each reading, named from the hook calls that make them.
    std::vector<std::string> steps() const
    {
        // Calls that match no branch leave no step, such as short delays or other register writes,
        // so the tests fix the order of the main steps and not the whole bus traffic.
        std::vector<std::string> out;
        for (const auto &c : bus.log) {
            if (c.kind == HookCall::write && c.addr == 0x5A) {
                out.push_back("heater " + std::to_string(c.data[0]));
            } else if (c.kind == HookCall::write && c.addr == 0x71 && c.len == 9) {
                // The length is part of the match: if the settings write ever covers a different
                // number of bytes, this step vanishes from the list.
                out.push_back("settings");
            } else if (c.kind == HookCall::write && c.addr == 0x74 && (c.data[0] & 3) == 1) {
                // The low two bits select the mode and 1 is forced, so writes of 0x74 with another
                // mode are not counted.
                out.push_back("forced");
            } else if (c.kind == HookCall::delay && c.period_us >= 1000000) {
                out.push_back("wait " + std::to_string(c.period_us));
            } else if (c.kind == HookCall::read && c.addr == 0x9D &&
                       (out.empty() || out.back() != "readout")) {
                out.push_back("readout");  // the reader's own polling counts once
            }
        }
        return out;
    }

    std::string heater(std::uint16_t target_c) const
    {
        // The fake's calibration registers are all zero, so a zeroed record gives the same heater
        // value as the run. The value comes from calc_res_heat itself, which means these tests
        // check targets and order, not the formula.
        bme68x_device zero_cal{};
        zero_cal.ambient_temp = 25;
        return "heater " + std::to_string(calc_res_heat(target_c, &zero_cal));
    }

    std::vector<std::string> reading(std::uint16_t target_c, std::uint32_t wait_us) const
    {
        return {heater(target_c), "settings", "forced", "wait " + std::to_string(wait_us),
                "readout"};
    }
};

}  // namespace

TEST_F(SelftestRun, TakesEachReadingInOrderWithAlternatingTargets)
{
    // The fake's calibration is all zero, so the pressure check fails at the end.
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_self_test_fail);

    std::vector<std::string> expected = reading(350, 1000000);
    // With the first reading above, this makes seven, and 350 comes twice in a row: once with a
    // wait of 1 s, then again with 2 s as the first of the six.
    for (std::uint16_t target : {350, 150, 350, 150, 350, 150}) {
        const auto next = reading(target, 2000000);
        expected.insert(expected.end(), next.begin(), next.end());
    }
    EXPECT_EQ(steps(), expected);
}

TEST_F(SelftestRun, StopsAfterTheFirstReadingWhenTheHeaterFails)
{
    for (std::uint8_t current : {0x00, 0xFF}) {
        // steps() goes through the whole log, so what the previous pass left must be cleared
        // first.
        bus.log.clear();
        bus.regs[0x50] = current;
        EXPECT_EQ(bme68x_selftest_check(&dev), rslt_self_test_fail) << int(current);
        EXPECT_EQ(steps(), reading(350, 1000000));
    }
}

TEST_F(SelftestRun, AnyStepResultEndsTheRun)
{
    // No new data: the warning ends the run after the first reading.
    bus.regs[0x1D] = 0x00;
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_no_new_data);
    EXPECT_EQ(steps(), reading(350, 1000000));

    // A failed settings write in the third reading (the second of the six)
    // ends the run there.
    bus.regs[0x1D] = 0x80;
    bus.log.clear();
    int settings_writes = 0;
    bus.result_of = [&](const HookCall &c) {
        const bool settings = c.kind == HookCall::write && c.addr == 0x71 && c.len == 9;
        // The && counts settings writes only; the third returns -1 and every other call returns 0.
        return std::int8_t(settings && ++settings_writes == 3 ? -1 : 0);
    };
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_comm_fail);
    auto expected = reading(350, 1000000);
    const auto second = reading(350, 2000000);
    expected.insert(expected.end(), second.begin(), second.end());
    // The third reading has set its heater target before the settings write fails. The failing
    // write is itself in the log, so "settings" is the last step, with no "forced" behind it.
    expected.push_back(heater(150));
    expected.push_back("settings");
    EXPECT_EQ(steps(), expected);
}

TEST_F(SelftestRun, LeavesTheCallersRecordAsItWas)
{
    // These values differ from what a run would bring in, for example 0x42 against the 0x61 in
    // register 0xD0, so a write-back to the caller's record would show.
    dev.mem_page = 0x10;
    dev.chip_id = 0x42;
    dev.ambient_temp = -7;
    dev.calib.fine_temp = 1234.5f;
    dev.info_flags = 0x01;
    std::array<unsigned char, sizeof dev> before{};
    std::memcpy(before.data(), &dev, sizeof dev);

    (void)bme68x_selftest_check(&dev);

    std::array<unsigned char, sizeof dev> after{};
    std::memcpy(after.data(), &dev, sizeof dev);
    EXPECT_EQ(before, after);
}

TEST(Selftest, RefusesARecordWithoutHooks)
{
    FakeBus bus;
    bme68x_device dev = bus.device();
    // Only the delay hook is taken away. The bus hooks would still work, so the empty log below
    // proves that the record is refused before any traffic.
    dev.delay_us_fn = nullptr;
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_null_ptr);
    EXPECT_EQ(bme68x_selftest_check(nullptr), rslt_null_ptr);
    EXPECT_TRUE(bus.log.empty());
}
