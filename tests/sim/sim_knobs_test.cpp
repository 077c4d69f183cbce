// The simulated board's BME68X_SIM_ knobs: what each value gives, and the
// one-line error that ends the program for a value it cannot use.
#include "board.hpp"
#include "knobs.hpp"
#include "startup_lines.hpp"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

// Runs the parser on a map instead of the process environment, so a test neither depends on
// variables set outside nor leaves any behind. The lookup behaves like getenv; the pointers it
// returns belong to env and stay valid for the whole call.
sim::KnobResult parse(const Env &env)
{
    // The parser gets the names besides the lookup because asking only for knobs it knows could
    // never reveal a misspelt one, such as BME68X_SIM_TEMPERATUR.
    std::vector<std::string> names;
    for (const auto &entry : env) {
        names.push_back(entry.first);
    }
    return sim::parse_knobs(
        [&env](const char *name) -> const char * {
            const auto it = env.find(name);
            // Unset is a null pointer, set but empty is "". The two must stay apart: an unset
            // BME68X_SIM_TRACE gives the default, an empty one is an error.
            return it == env.end() ? nullptr : it->second.c_str();
        },
        names);
}

TEST(Knobs, UnsetKnobsGiveTheDefaults)
{
    const sim::KnobResult r = parse({});
    // An empty error string means that the values were usable. ASSERT ends the test otherwise, as
    // the options are then not worth comparing.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.fault, sim::BoardFault::none);
    EXPECT_EQ(r.options.chip.chip_id, 0x61);
    EXPECT_EQ(r.options.chip.variant, 0);
    EXPECT_EQ(r.options.chip.fault, sim::ChipFault::none);
    EXPECT_EQ(r.options.chip.air.temperature_c, 22.5);
    EXPECT_EQ(r.options.chip.air.pressure_pa, 101325.0);
    EXPECT_EQ(r.options.chip.air.humidity_pct, 45.0);
    EXPECT_EQ(r.options.chip.air.gas_ohm_at_300c, 50000.0);
    EXPECT_FALSE(r.options.virtual_clock);
    EXPECT_EQ(r.options.trace_path, "");
}

TEST(Knobs, UsableValues)
{
    struct Case {
        Env env;
        // A full set of options, not only the field the knob changes, so the comparisons below
        // also catch a knob that disturbs a neighbouring field.
        sim::BoardOptions expected;
    };
    // Starts from the defaults and applies one change. Rows with an empty change, such as "kept",
    // "none" and "real", state that naming the default gives the same as leaving the knob unset.
    auto with = [](auto change) {
        sim::BoardOptions o;
        change(o);
        return o;
    };
    // The fault knob is one list of words for two fields: setup, SPI, bus and cycle faults go to
    // the board's fault, while stuck-awake, no-data, heater-fail, fast-clock and repeat-field go
    // to the chip's. Identifiers may be decimal or hex in either case, so "97" is 0x61 and "0XfF"
    // is 255. The reset is given in milliseconds but kept in microseconds: 10000, the largest
    // value accepted, becomes 10000000.
    const Case cases[] = {
        {{{"BME68X_SIM_CHIP_ID", "0x60"}}, with([](auto &o) { o.chip.chip_id = 0x60; })},
        {{{"BME68X_SIM_CHIP_ID", "0XfF"}}, with([](auto &o) { o.chip.chip_id = 0xFF; })},
        {{{"BME68X_SIM_CHIP_ID", "97"}}, with([](auto &o) { o.chip.chip_id = 97; })},
        {{{"BME68X_SIM_CHIP_ID", "0"}}, with([](auto &o) { o.chip.chip_id = 0; })},
        {{{"BME68X_SIM_VARIANT", "1"}}, with([](auto &o) { o.chip.variant = 1; })},
        {{{"BME68X_SIM_RESET_MS", "10000"}}, with([](auto &o) { o.chip.reset_us = 10000000; })},
        {{{"BME68X_SIM_TRANSFER_US", "4700"}}, with([](auto &o) { o.transfer_us = 4700; })},
        {{{"BME68X_SIM_SLEEP_NEW_DATA", "cleared"}},
         with([](auto &o) { o.chip.sleep_clears_new_data = true; })},
        {{{"BME68X_SIM_SLEEP_NEW_DATA", "kept"}}, with([](auto &) {})},
        {{{"BME68X_SIM_FAULT", "none"}}, with([](auto &) {})},
        {{{"BME68X_SIM_FAULT", "setup-fail"}},
         with([](auto &o) { o.fault = sim::BoardFault::setup_fail; })},
        {{{"BME68X_SIM_FAULT", "spi-setup-fail"}},
         with([](auto &o) { o.fault = sim::BoardFault::spi_setup_fail; })},
        {{{"BME68X_SIM_FAULT", "bus-error"}},
         with([](auto &o) { o.fault = sim::BoardFault::bus_error; })},
        {{{"BME68X_SIM_FAULT", "stuck-awake"}},
         with([](auto &o) { o.chip.fault = sim::ChipFault::stuck_awake; })},
        {{{"BME68X_SIM_FAULT", "no-data"}},
         with([](auto &o) { o.chip.fault = sim::ChipFault::no_data; })},
        {{{"BME68X_SIM_FAULT", "heater-fail"}},
         with([](auto &o) { o.chip.fault = sim::ChipFault::heater_fail; })},
        {{{"BME68X_SIM_FAULT", "loose-after-start"}},
         with([](auto &o) { o.fault = sim::BoardFault::loose_after_start; })},
        {{{"BME68X_SIM_FAULT", "config-write-fail-once"}},
         with([](auto &o) { o.fault = sim::BoardFault::config_write_fail_once; })},
        {{{"BME68X_SIM_FAULT", "every-other-cycle-fails"}},
         with([](auto &o) { o.fault = sim::BoardFault::every_other_cycle_fails; })},
        {{{"BME68X_SIM_FAULT", "i2c-partial-transfer"}},
         with([](auto &o) { o.fault = sim::BoardFault::i2c_partial_transfer; })},
        {{{"BME68X_SIM_CLOCK", "virtual"}, {"BME68X_SIM_TRACE", "/tmp/run.trace"}},
         with([](auto &o) { o.virtual_clock = true, o.trace_path = "/tmp/run.trace"; })},
        {{{"BME68X_SIM_CLOCK", "real"}}, with([](auto &) {})},
        {{{"BME68X_SIM_TEMPERATURE", "-5"},
          {"BME68X_SIM_PRESSURE", "9.5e4"},
          {"BME68X_SIM_HUMIDITY", "62.5"},
          {"BME68X_SIM_GAS", "120000"}},
         with([](auto &o) {
             // Filled by position: temperature, pressure, humidity, gas resistance. Reordering the
             // members of Air would move these numbers to other quantities. The pressure knob's
             // 9.5e4 shows that exponent notation is accepted.
             o.chip.air = {-5.0, 95000.0, 62.5, 120000.0};
         })},
        {{{"BME68X_SIM_TEMPERATURE", "85"}, {"BME68X_SIM_HUMIDITY", "0"}},
         with([](auto &o) { o.chip.air.temperature_c = 85, o.chip.air.humidity_pct = 0; })},
        {{{"BME68X_SIM_FAULT", "fast-clock"}},
         with([](auto &o) { o.chip.fault = sim::ChipFault::fast_clock; })},
        {{{"BME68X_SIM_FAULT", "repeat-field"}},
         with([](auto &o) { o.chip.fault = sim::ChipFault::repeat_field; })},
        {{{"BME68X_SIM_REDUCING", "1000"}, {"BME68X_SIM_OXIDIZING", "0.5"}},
         with([](auto &o) { o.chip.air.reducing_ppm = 1000, o.chip.air.oxidizing_ppm = 0.5; })},
    };
    for (const auto &c : cases) {
        // Names a row by its first knob only. The map sorts its keys, so the row with four air
        // values appears under BME68X_SIM_GAS. Taking begin() needs at least one entry, which each
        // row of this table has.
        SCOPED_TRACE(c.env.begin()->first + "=" + c.env.begin()->second);
        const sim::KnobResult r = parse(c.env);
        ASSERT_EQ(r.error, "");
        // Compared field by field, so a knob that sets a new field needs a line here as well. The
        // fields of the daily course of the air are checked in the next test instead.
        EXPECT_EQ(r.options.fault, c.expected.fault);
        EXPECT_EQ(r.options.chip.chip_id, c.expected.chip.chip_id);
        EXPECT_EQ(r.options.chip.variant, c.expected.chip.variant);
        EXPECT_EQ(r.options.chip.fault, c.expected.chip.fault);
        EXPECT_EQ(r.options.chip.reset_us, c.expected.chip.reset_us);
        EXPECT_EQ(r.options.chip.sleep_clears_new_data, c.expected.chip.sleep_clears_new_data);
        EXPECT_EQ(r.options.chip.air.temperature_c, c.expected.chip.air.temperature_c);
        EXPECT_EQ(r.options.chip.air.pressure_pa, c.expected.chip.air.pressure_pa);
        EXPECT_EQ(r.options.chip.air.humidity_pct, c.expected.chip.air.humidity_pct);
        EXPECT_EQ(r.options.chip.air.gas_ohm_at_300c, c.expected.chip.air.gas_ohm_at_300c);
        EXPECT_EQ(r.options.chip.air.reducing_ppm, c.expected.chip.air.reducing_ppm);
        EXPECT_EQ(r.options.chip.air.oxidizing_ppm, c.expected.chip.air.oxidizing_ppm);
        EXPECT_EQ(r.options.virtual_clock, c.expected.virtual_clock);
        EXPECT_EQ(r.options.trace_path, c.expected.trace_path);
        EXPECT_EQ(r.options.transfer_us, c.expected.transfer_us);
    }
}

TEST(Knobs, DayOfAirValues)
{
    // All six knobs are set in one parse. The low end of the temperature swing carries a minus
    // sign, which must not be taken for a separator; in the gas event the dash does separate the
    // two times, and the last colon sets off the concentration.
    const sim::KnobResult r = parse({{"BME68X_SIM_WARM", "2.5"},
                                     {"BME68X_SIM_GAS_HUMIDITY", "0.05"},
                                     {"BME68X_SIM_SETTLE", "3"},
                                     {"BME68X_SIM_HUMIDITY_SWING", "30:70"},
                                     {"BME68X_SIM_TEMPERATURE_SWING", "-3.5:12"},
                                     {"BME68X_SIM_GAS_EVENT", "22:30-01:15:7.5"}});
    ASSERT_EQ(r.error, "");
    const sim::Air &air = r.options.chip.air;
    EXPECT_EQ(air.die_warmer_c, 2.5);
    EXPECT_EQ(air.gas_humidity_slope, 0.05);
    EXPECT_EQ(air.settle_minutes, 3.0);
    EXPECT_EQ(air.humidity_low_pct, 30.0);
    EXPECT_EQ(air.humidity_high_pct, 70.0);
    EXPECT_EQ(air.temperature_low_c, -3.5);
    EXPECT_EQ(air.temperature_high_c, 12.0);
    // Times of day are kept as hours with a fraction: 22:30 is 22.5 and 01:15 is 1.25. An end
    // smaller than its start is accepted and means that the event runs past midnight.
    EXPECT_EQ(air.event_from_h, 22.5);
    EXPECT_EQ(air.event_to_h, 1.25);
    EXPECT_EQ(air.event_reducing_ppm, 7.5);
    const sim::Air plain = parse({}).options.chip.air;
    EXPECT_FALSE(sim::air_changes_over_time(plain)) << "off unless set";
    // The humidity slope is on by default, unlike the swings and the event. It does not count as a
    // change over time, since it only acts when the humidity itself differs.
    EXPECT_EQ(plain.gas_humidity_slope, 0.04) << "a plate that answers to humidity";
    // The swings over a day: low at 04:00, high at 16:00, middle between.
    struct At {
        double hour, humidity_pct, temperature_c;
    };
    // The middle values are the means of the two ends: (30 + 70) / 2 = 50 and (-3.5 + 12) / 2 =
    // 4.25. Hour 28 is 04:00 of the second day and must be back at the low end, which shows that
    // the course repeats.
    for (const At &at : {At{4, 30, -3.5}, At{10, 50, 4.25}, At{16, 70, 12}, At{22, 50, 4.25},
                         At{28, 30, -3.5}}) {
        // Hours to microseconds, with 3600e6 of them in an hour. Hour 4 is already 14400000000,
        // more than 32 bits hold, hence the 64-bit time.
        const sim::Air now = sim::air_at(air, static_cast<std::uint64_t>(at.hour * 3600e6));
        EXPECT_NEAR(now.humidity_pct, at.humidity_pct, 1e-9) << at.hour;
        EXPECT_NEAR(now.temperature_c, at.temperature_c, 1e-9) << at.hour;
    }
    // The default air reads the resistance given, whatever the slope.
    EXPECT_EQ(sim::gas_resistance_at(plain, 300.0), plain.gas_ohm_at_300c);
    // Only the humidity changes, so the ratio of the resistances isolates its effect. The factor
    // is exp(-slope * excess), with the excess counted from 8.99036 g/m3, the moisture of the
    // default air, where the factor is 1. At 70 % instead of 45 % the air holds about 13.99 g/m3,
    // 4.99 more, and the resistance falls to roughly 0.82 of the value given.
    sim::Air humid = plain;
    humid.humidity_pct = 70.0;
    EXPECT_NEAR(sim::gas_resistance_at(humid, 300.0) / plain.gas_ohm_at_300c,
                std::exp(-0.04 * (sim::absolute_humidity_gm3(humid) - 8.99036)), 1e-4);
}

// An event from 22:30 to 01:15 spans midnight: it is on late in the
// evening and early in the morning of every day, off in between.
TEST(Knobs, AGasEventAcrossMidnightHappensEveryNight)
{
    // The standing 0.5 ppm shows that an event adds to the gas already there: 0.5 + 7.5 = 8.0
    // while it is on. With no standing gas, replacing the value would look the same as adding to
    // it.
    const sim::Air air = parse({{"BME68X_SIM_GAS_EVENT", "22:30-01:15:7.5"},
                                {"BME68X_SIM_REDUCING", "0.5"}})
                             .options.chip.air;
    struct Case {
        double hour;  // since the chip's power-up at 00:00
        double reducing_ppm;
    };
    // The hours sit close to both edges: 1.2 is 01:12, just before the end at 01:15, and 1.3 is
    // 01:18, just after; 22.4 is 22:24 and 22.6 is 22:36, around the start at 22:30. Hour 0
    // already lies in an event, so the first night needs no evening before it. From 24.5 on the
    // same pattern is checked on later days, up to 00:06 of the fourth.
    const Case cases[] = {
        {0.0, 8.0},   {1.2, 8.0},   {1.3, 0.5},  {12.0, 0.5}, {22.4, 0.5},
        {22.6, 8.0},  {23.99, 8.0}, {24.5, 8.0}, {25.3, 0.5}, {46.0, 0.5},
        {47.0, 8.0},  {72.1, 8.0},
    };
    for (const Case &c : cases) {
        const auto now_us = static_cast<std::uint64_t>(c.hour * 3600e6);
        // Exact comparison is fine here because 0.5, 7.5 and their sum have exact binary forms.
        EXPECT_EQ(sim::air_at(air, now_us).reducing_ppm, c.reducing_ppm) << "at hour " << c.hour;
    }
}

TEST(Knobs, DeviceNodesOfTheKernelBoard)
{
    struct Case {
        Env env;
        sim::DeviceAnswer answer;
        // Empty when nothing on the bus answers, which is what the value "none" asks for; unset
        // gives 0x76.
        std::optional<std::uint8_t> i2c_address;
        // Rows that leave this out expect the default, ENXIO. A row naming ENXIO outright checks
        // that the word is accepted too.
        int no_ack_error = ENXIO;
    };
    const Case cases[] = {
        {{}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_I2C_NO_ACK", "EREMOTEIO"}}, sim::DeviceAnswer::present, 0x76, EREMOTEIO},
        {{{"BME68X_SIM_I2C_NO_ACK", "ENXIO"}}, sim::DeviceAnswer::present, 0x76, ENXIO},
        {{{"BME68X_SIM_DEVICE", "present"}}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_DEVICE", "missing"}}, sim::DeviceAnswer::missing, 0x76},
        {{{"BME68X_SIM_DEVICE", "denied"}}, sim::DeviceAnswer::denied, 0x76},
        {{{"BME68X_SIM_DEVICE", "blocked"}}, sim::DeviceAnswer::blocked, 0x76},
        {{{"BME68X_SIM_I2C_ADDRESS", "0x77"}}, sim::DeviceAnswer::present, 0x77},
        {{{"BME68X_SIM_I2C_ADDRESS", "0x76"}}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_I2C_ADDRESS", "none"}}, sim::DeviceAnswer::present, std::nullopt},
    };
    for (const auto &c : cases) {
        // The row for the defaults has an empty map, whose begin() must not be dereferenced, so it
        // gets a fixed label.
        SCOPED_TRACE(c.env.empty() ? "defaults" : c.env.begin()->second);
        const sim::KnobResult r = parse(c.env);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.devices.answer, c.answer);
        EXPECT_EQ(r.devices.i2c_address, c.i2c_address);
        EXPECT_EQ(r.devices.i2c_no_ack_error, c.no_ack_error);
    }
}

TEST(Knobs, UnusableValueGivesOneLineNamingKnobAndValue)
{
    struct Case {
        const char *name;
        const char *value;
        // The text to find somewhere in the message, not always all of it: the first row of a kind
        // usually spells out the line with what was expected, later ones only the knob and the
        // value. It is a std::string because one row is joined at run time with known_sim_knobs,
        // so a new knob does not change that row.
        std::string error;
    };
    // Numbers must fill the whole text, so a leading or trailing blank, a unit or a letter l among
    // the digits is refused, and so are "nan" and "inf". Many values lie just past a limit: 256,
    // 85.5, 100.1, 10001. Choices are matched as words: 118 equals 0x76 but is not accepted as the
    // address. Quotes and backslashes come back with a backslash before them, other bytes outside
    // printable ASCII as \x and two hex digits, in unknown knob names as well. An event needs
    // two-digit hours below 24, two different times and a concentration above zero.
    const Case cases[] = {
        {"BME68X_SIM_FAULT", "bogus",
         "simulated board: BME68X_SIM_FAULT: cannot use \"bogus\" (expected none, setup-fail, "
         "spi-setup-fail, bus-error, stuck-awake, no-data, heater-fail, loose-after-start, "
         "config-write-fail-once, every-other-cycle-fails, i2c-partial-transfer, fast-clock, "
         "repeat-field)"},
        {"BME68X_SIM_FAULT", "\x1b[2Jgone\r\n",
         "BME68X_SIM_FAULT: cannot use \"\\x1b[2Jgone\\x0d\\x0a\" (expected"},
        {"BME68X_SIM_FAULT", "say \"hi\\\" \xc3\xa9",
         "BME68X_SIM_FAULT: cannot use \"say \\\"hi\\\\\\\" \\xc3\\xa9\""},
        {"BME68X_SIM_CLOCK", "fast",
         "simulated board: BME68X_SIM_CLOCK: cannot use \"fast\" (expected real, virtual)"},
        {"BME68X_SIM_TRACE", "",
         "simulated board: BME68X_SIM_TRACE: cannot use \"\" (expected a "
         "file name)"},
        {"BME68X_SIM_TEMPERATUR", "20",
         "simulated board: BME68X_SIM_TEMPERATUR: not a knob of the board (known: " +
             known_sim_knobs + ")"},
        {"BME68X_SIM_\x1b]0;x\x07", "1", "simulated board: BME68X_SIM_\\x1b]0;x\\x07: not a knob"},
        {"BME68X_SIM_FAULT", "", "simulated board: BME68X_SIM_FAULT: cannot use \"\""},
        {"BME68X_SIM_FAULT", "None", "BME68X_SIM_FAULT: cannot use \"None\""},
        {"BME68X_SIM_CHIP_ID", "256",
         "simulated board: BME68X_SIM_CHIP_ID: cannot use \"256\" (expected a chip identifier "
         "0..255, decimal or 0x hex)"},
        {"BME68X_SIM_CHIP_ID", "0x", "BME68X_SIM_CHIP_ID: cannot use \"0x\""},
        {"BME68X_SIM_CHIP_ID", "-1", "BME68X_SIM_CHIP_ID: cannot use \"-1\""},
        {"BME68X_SIM_CHIP_ID", "0x61 ", "BME68X_SIM_CHIP_ID: cannot use \"0x61 \""},
        {"BME68X_SIM_CHIP_ID", "6l", "BME68X_SIM_CHIP_ID: cannot use \"6l\""},
        {"BME68X_SIM_VARIANT", "2",
         "simulated board: BME68X_SIM_VARIANT: cannot use \"2\" (expected 0 or 1)"},
        {"BME68X_SIM_VARIANT", "01", "BME68X_SIM_VARIANT: cannot use \"01\""},
        {"BME68X_SIM_TEMPERATURE", "warm",
         "simulated board: BME68X_SIM_TEMPERATURE: cannot use \"warm\" (expected a temperature "
         "from -40 to 85 degrees C)"},
        {"BME68X_SIM_TEMPERATURE", "85.5", "BME68X_SIM_TEMPERATURE: cannot use \"85.5\""},
        {"BME68X_SIM_TEMPERATURE", "nan", "BME68X_SIM_TEMPERATURE: cannot use \"nan\""},
        {"BME68X_SIM_TEMPERATURE", " 20", "BME68X_SIM_TEMPERATURE: cannot use \" 20\""},
        {"BME68X_SIM_PRESSURE", "101325Pa", "BME68X_SIM_PRESSURE: cannot use \"101325Pa\""},
        {"BME68X_SIM_PRESSURE", "20000", "BME68X_SIM_PRESSURE: cannot use \"20000\""},
        {"BME68X_SIM_HUMIDITY", "100.1", "BME68X_SIM_HUMIDITY: cannot use \"100.1\""},
        {"BME68X_SIM_HUMIDITY", "-1", "BME68X_SIM_HUMIDITY: cannot use \"-1\""},
        {"BME68X_SIM_GAS", "0", "BME68X_SIM_GAS: cannot use \"0\""},
        {"BME68X_SIM_GAS", "inf", "BME68X_SIM_GAS: cannot use \"inf\""},
        {"BME68X_SIM_REDUCING", "-1",
         "simulated board: BME68X_SIM_REDUCING: cannot use \"-1\" (expected a reducing gas from "
         "0 to 1000 ppm)"},
        {"BME68X_SIM_OXIDIZING", "100.5", "BME68X_SIM_OXIDIZING: cannot use \"100.5\""},
        {"BME68X_SIM_DEVICE", "gone",
         "simulated board: BME68X_SIM_DEVICE: cannot use \"gone\" (expected present, missing, "
         "denied, blocked)"},
        {"BME68X_SIM_I2C_ADDRESS", "0x78",
         "simulated board: BME68X_SIM_I2C_ADDRESS: cannot use \"0x78\" (expected 0x76, 0x77 or "
         "none)"},
        {"BME68X_SIM_I2C_ADDRESS", "118", "BME68X_SIM_I2C_ADDRESS: cannot use \"118\""},
        {"BME68X_SIM_I2C_NO_ACK", "EIO",
         "simulated board: BME68X_SIM_I2C_NO_ACK: cannot use \"EIO\" (expected ENXIO or "
         "EREMOTEIO)"},
        {"BME68X_SIM_I2C_DRIVER", "yes",
         "simulated board: BME68X_SIM_I2C_DRIVER: cannot use \"yes\" (expected none or bound)"},
        {"BME68X_SIM_SLEEP_NEW_DATA", "clear",
         "simulated board: BME68X_SIM_SLEEP_NEW_DATA: cannot use \"clear\" (expected kept or "
         "cleared)"},
        {"BME68X_SIM_RESET_MS", "10001",
         "simulated board: BME68X_SIM_RESET_MS: cannot use \"10001\" (expected a soft reset's "
         "duration 0 to 10000 ms)"},
        {"BME68X_SIM_RESET_MS", "5ms", "BME68X_SIM_RESET_MS: cannot use \"5ms\""},
        {"BME68X_SIM_TRANSFER_US", "100001",
         "simulated board: BME68X_SIM_TRANSFER_US: cannot use \"100001\" (expected a transfer's "
         "duration 0 to 100000 us)"},
        {"BME68X_SIM_WARM", "20.5",
         "simulated board: BME68X_SIM_WARM: cannot use \"20.5\" (expected how much warmer the die "
         "reads than the air, 0 to 20 degrees C)"},
        {"BME68X_SIM_WARM", "-1", "BME68X_SIM_WARM: cannot use \"-1\""},
        {"BME68X_SIM_GAS_HUMIDITY", "0.25", "BME68X_SIM_GAS_HUMIDITY: cannot use \"0.25\""},
        {"BME68X_SIM_SETTLE", "61", "BME68X_SIM_SETTLE: cannot use \"61\""},
        {"BME68X_SIM_HUMIDITY_SWING", "70:30",
         "simulated board: BME68X_SIM_HUMIDITY_SWING: cannot use \"70:30\" (expected LOW:HIGH, a "
         "daily swing of the humidity in %, LOW up to HIGH)"},
        {"BME68X_SIM_HUMIDITY_SWING", "30", "BME68X_SIM_HUMIDITY_SWING: cannot use \"30\""},
        {"BME68X_SIM_HUMIDITY_SWING", "30:101", "BME68X_SIM_HUMIDITY_SWING: cannot use"},
        {"BME68X_SIM_TEMPERATURE_SWING", "20:10",
         "simulated board: BME68X_SIM_TEMPERATURE_SWING: cannot use \"20:10\" (expected LOW:HIGH, "
         "a daily swing of the temperature from -40 to 85 degrees C, LOW up to HIGH)"},
        {"BME68X_SIM_TEMPERATURE_SWING", "-41:10", "BME68X_SIM_TEMPERATURE_SWING: cannot use"},
        {"BME68X_SIM_TEMPERATURE_SWING", "10:85.5", "BME68X_SIM_TEMPERATURE_SWING: cannot use"},
        {"BME68X_SIM_TEMPERATURE_SWING", "15", "BME68X_SIM_TEMPERATURE_SWING: cannot use"},
        {"BME68X_SIM_GAS_EVENT", "12:00-14:00",
         "simulated board: BME68X_SIM_GAS_EVENT: cannot use \"12:00-14:00\" (expected "
         "HH:MM-HH:MM:PPM, a reducing gas between two times of each day)"},
        {"BME68X_SIM_GAS_EVENT", "24:00-02:00:5", "BME68X_SIM_GAS_EVENT: cannot use"},
        {"BME68X_SIM_GAS_EVENT", "12:00-12:00:5", "BME68X_SIM_GAS_EVENT: cannot use"},
        {"BME68X_SIM_GAS_EVENT", "12:00-14:00:0", "BME68X_SIM_GAS_EVENT: cannot use"},
        {"BME68X_SIM_GAS_EVENT", "1:00-14:00:5", "BME68X_SIM_GAS_EVENT: cannot use"},
    };
    for (const auto &c : cases) {
        const sim::KnobResult r = parse({{c.name, c.value}});
        // Searching for a part accepts both full lines and fragments; the message is printed on a
        // mismatch because the fragment alone would not show what differs.
        EXPECT_NE(r.error.find(c.error), std::string::npos)
            << c.name << "=\"" << c.value << "\" gave: " << r.error;
        for (const char c : r.error) {
            // Holds wherever char is signed or not: a byte such as 0xC3 is negative in the first
            // case and fails the lower bound, and is above 0x7F in the second and fails the upper.
            // A newline fails too, so the parser's message has none of its own.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a raw control or high byte in: " << r.error;
        }
    }
}

TEST(KnobsDeathTest, UnusableValueEndsTheProgramWithStatusTwo)
{
    // The statement runs in a child process, so the variable it sets and the exit it causes do not
    // reach the other tests. The knob has to be set before wiringPiSetup, the call that makes the
    // board read it. The pattern is anchored at both ends, so the line with its newline must be
    // all that goes to standard error, and the parentheses are escaped to be matched as
    // characters.
    EXPECT_EXIT(
        {
            setenv("BME68X_SIM_GAS", "lots", 1);
            wiringPiSetup();
        },
        testing::ExitedWithCode(2),
        "^simulated board: BME68X_SIM_GAS: cannot use \"lots\" \\(expected a gas resistance "
        "from 2000 to 10000000 ohm\\)\n$");
}

}  // namespace
