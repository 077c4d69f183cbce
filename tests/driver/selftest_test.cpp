// Self-test: the evaluation limits, and the run itself on the fake bus (no
// real waits: the fake's delay hook only records them).
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace bme68x_internal;

namespace {

using Records = std::array<bme68x_field_data, 6>;

// Each record its own gas resistance, so that a wrong record in the ratio
// shows: (130 + 110) x 5 / (100 + 100) is 6.0, just a pass, with record 2
// in place of record 4 it would be 5.94.
Records plausible_records()
{
    constexpr float gas_ohm[] = {310.0f, 140.0f, 101.0f, 130.0f, 100.0f, 110.0f};
    Records records{};
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].status = new_data | gas_valid | heat_stable;
        records[i].gas_resistance = gas_ohm[i];
    }
    records[0].temperature = 21.0f;
    records[0].pressure = 100000.0f;
    records[0].humidity = 50.0f;
    return records;
}

}  // namespace

TEST(AnalyzeSensorData, LimitsAndGasRatio)
{
    struct Case {
        const char *what;
        std::function<void(Records &)> change;
        std::uint8_t count;
        std::int8_t expected;
    };
    const Case cases[] = {
        {"plausible", [](Records &) {}, 6, rslt_ok},
        {"bounds themselves pass",
         [](Records &r) {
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
        {"ratio 120/100/120 passes",
         [](Records &r) { r[3].gas_resistance = r[5].gas_resistance = 120.0f; }, 6, rslt_ok},
        {"ratio 119/100/119 fails",
         [](Records &r) { r[3].gas_resistance = r[5].gas_resistance = 119.0f; }, 6,
         rslt_self_test_fail},
        {"ratio just below 6", [](Records &r) { r[3].gas_resistance = 129.99f; }, 6,
         rslt_self_test_fail},
        {"g4 zero: infinite ratio passes", [](Records &r) { r[4].gas_resistance = 0.0f; }, 6,
         rslt_ok},
        {"all gas zero: not a number fails",
         [](Records &r) { r[3].gas_resistance = r[4].gas_resistance = r[5].gas_resistance = 0; }, 6,
         rslt_self_test_fail},
        {"fewer than six records", [](Records &) {}, 5, rslt_self_test_fail},
    };
    for (const auto &c : cases) {
        Records records = plausible_records();
        c.change(records);
        EXPECT_EQ(analyze_sensor_data(records.data(), c.count), c.expected) << c.what;
    }
}

TEST(AnalyzeSensorData, AnyRecordWithoutValidGasFails)
{
    for (std::size_t i = 0; i < 6; ++i) {
        Records records = plausible_records();
        records[i].status = new_data | heat_stable;
        EXPECT_EQ(analyze_sensor_data(records.data(), 6), rslt_self_test_fail) << "record " << i;
    }
}

namespace {

// A chip on the fake bus whose field 0 always holds new data with a valid
// gas reading and a working heater. Its cal_g3 is the largest there is, so
// the ambient temperature the self-test plans its heater with shows in the
// resistance codes; the caller's record holds another ambient.
class SelftestRun : public ::testing::Test {
  protected:
    static constexpr std::int8_t cal_g3 = 127;
    FakeBus bus;
    bme68x_device dev = bus.device();

    void SetUp() override
    {
        bus.regs[0xD0] = 0x61;
        bus.regs[0xEE] = static_cast<std::uint8_t>(cal_g3);
        bus.regs[0x1D] = 0x80;
        bus.regs[0x2B] = 0x20;
        bus.regs[0x50] = 0x40;
        dev.ambient_temp = -7;
    }

    // The steps of each reading, named from the hook calls that make them.
    std::vector<std::string> steps() const
    {
        std::vector<std::string> out;
        for (const auto &c : bus.log) {
            if (c.kind == HookCall::write && c.addr == spi_write_byte(0x5A)) {
                out.push_back("heater " + std::to_string(c.data[0]));
            } else if (c.kind == HookCall::write && c.addr == spi_write_byte(0x64)) {
                out.push_back("heating code " + std::to_string(c.data[0]));
            } else if (c.kind == HookCall::write && c.addr == spi_write_byte(0x71) && c.len == 9) {
                // The oversampling codes of humidity (0x72), temperature and
                // pressure (0x74): a sum alike in each gives the same wait.
                out.push_back("settings h" + std::to_string(c.data[2] & 7) + " t" +
                              std::to_string(c.data[6] >> 5) + " p" +
                              std::to_string((c.data[6] >> 2) & 7));
            } else if (c.kind == HookCall::write && c.addr == spi_write_byte(0x74) &&
                       (c.data[0] & 3) == 1) {
                out.push_back("forced");
            } else if (c.kind == HookCall::delay && c.period_us >= 1000000) {
                out.push_back("wait " + std::to_string(c.period_us));
            } else if (c.kind == HookCall::read && c.addr == spi_read_byte(0x1D) &&
                       (out.empty() || out.back() != "readout")) {
                out.push_back("readout");  // the reader's own polling counts once
            }
        }
        return out;
    }

    std::string heater(std::uint16_t target_c) const
    {
        bme68x_device planned{};
        planned.calib.cal_g3 = cal_g3;
        planned.ambient_temp = 25;
        return "heater " + std::to_string(calc_res_heat(target_c, &planned));
    }

    // The first reading heats for 1000 ms (code 0xBE), the six after it for
    // 2000 ms (code 0xDF); each wait adds the 42590 us that its settings
    // (oversampling x1, x2, x16) take to measure.
    std::vector<std::string> reading(std::uint16_t target_c, bool first = false) const
    {
        return {
            heater(target_c), first ? "heating code 190" : "heating code 223", "settings h1 t2 p5",
            "forced",         first ? "wait 1042590" : "wait 2042590",         "readout"};
    }
};

}  // namespace

TEST_F(SelftestRun, TakesEachReadingInOrderWithAlternatingTargets)
{
    // The fake's other calibration is all zero, so the pressure check fails at
    // the end.
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_self_test_fail);

    std::vector<std::string> expected = reading(350, true);
    for (std::uint16_t target : {350, 150, 350, 150, 350, 150}) {
        const auto next = reading(target);
        expected.insert(expected.end(), next.begin(), next.end());
    }
    EXPECT_EQ(steps(), expected);
}

TEST_F(SelftestRun, StopsAfterTheFirstReadingWhenTheHeaterFails)
{
    for (std::uint8_t current : {0x00, 0xFF}) {
        bus.log.clear();
        bus.regs[0x50] = current;
        EXPECT_EQ(bme68x_selftest_check(&dev), rslt_self_test_fail) << int(current);
        EXPECT_EQ(steps(), reading(350, true));
    }
    // A heater that draws current but a gas reading that is not valid.
    bus.log.clear();
    bus.regs[0x50] = 0x40;
    bus.regs[0x2B] = 0x00;
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_self_test_fail);
    EXPECT_EQ(steps(), reading(350, true));
}

TEST_F(SelftestRun, AnyStepResultEndsTheRun)
{
    // No new data: the warning ends the run after the first reading.
    bus.regs[0x1D] = 0x00;
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_no_new_data);
    EXPECT_EQ(steps(), reading(350, true));

    // A failed settings write in the third reading (the second of the six)
    // ends the run there.
    bus.regs[0x1D] = 0x80;
    bus.log.clear();
    int settings_writes = 0;
    bus.result_of = [&](const HookCall &c) {
        const bool settings =
            c.kind == HookCall::write && c.addr == spi_write_byte(0x71) && c.len == 9;
        return std::int8_t(settings && ++settings_writes == 3 ? -1 : 0);
    };
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_comm_fail);
    auto expected = reading(350, true);
    const auto second = reading(350);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.push_back(heater(150));
    expected.push_back("heating code 223");
    expected.push_back("settings h1 t2 p5");
    EXPECT_EQ(steps(), expected);
}

TEST(Selftest, RefusesARecordWithoutHooks)
{
    FakeBus bus;
    bme68x_device dev = bus.device();
    dev.delay_us_fn = nullptr;
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_null_ptr);
    EXPECT_EQ(bme68x_selftest_check(nullptr), rslt_null_ptr);
    EXPECT_TRUE(bus.log.empty());
}
