// The simulated board's BME68X_SIM_ knobs: what each value gives, and the
// one-line error that ends the program for a value it cannot use.
#include "board.hpp"
#include "knobs.hpp"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

// Feeds the parser from a map instead of the process environment, so the cases cannot disturb one
// another. The lambda holds `env` by reference and hands out pointers into its strings, so they
// are good only while the caller's map lives; a temporary such as the one in `parse({})` lasts
// until the call's full expression ends.
sim::KnobResult parse(const Env &env)
{
    return sim::parse_knobs([&env](const char *name) -> const char * {
        const auto it = env.find(name);
        // Keeps unset and empty apart, as getenv does: a missing name gives null and leads to the
        // default, while a name set to "" gives a pointer to an empty string, which the fault knob
        // must refuse.
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(Knobs, UnsetKnobsGiveTheDefaults)
{
    const sim::KnobResult r = parse({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.fault, sim::BoardFault::none);
    EXPECT_EQ(r.options.chip.chip_id, 0x61);
    EXPECT_EQ(r.options.chip.variant, 0);
    EXPECT_EQ(r.options.chip.fault, sim::ChipFault::none);
    // Compared exactly, with no tolerance: 22.5 and the whole numbers below have exact binary
    // forms.
    EXPECT_EQ(r.options.chip.air.temperature_c, 22.5);
    EXPECT_EQ(r.options.chip.air.pressure_pa, 101325.0);
    EXPECT_EQ(r.options.chip.air.humidity_pct, 45.0);
    EXPECT_EQ(r.options.chip.air.gas_ohm_at_300c, 50000.0);
}

// Each row states only what its knobs change from a default `BoardOptions`, yet every field is
// compared, so a knob that also altered another setting would fail here.
TEST(Knobs, UsableValues)
{
    struct Case {
        Env env;
        sim::BoardOptions expected;
    };
    // Starts from default-constructed options, so the expected values follow a changed default by
    // themselves; the literal defaults are pinned in UnsetKnobsGiveTheDefaults.
    auto with = [](auto change) {
        sim::BoardOptions o;
        change(o);
        return o;
    };
    // The identifiers 0 and 0XfF are the two ends of 0..255, the latter with prefix and digits in
    // mixed case. The one fault knob feeds two fields: setup-fail, spi-setup-fail and bus-error
    // land in the board's `fault`, the other three in the chip's.
    const Case cases[] = {
        {{{"BME68X_SIM_CHIP_ID", "0x60"}}, with([](auto &o) { o.chip.chip_id = 0x60; })},
        {{{"BME68X_SIM_CHIP_ID", "0XfF"}}, with([](auto &o) { o.chip.chip_id = 0xFF; })},
        {{{"BME68X_SIM_CHIP_ID", "97"}}, with([](auto &o) { o.chip.chip_id = 97; })},
        {{{"BME68X_SIM_CHIP_ID", "0"}}, with([](auto &o) { o.chip.chip_id = 0; })},
        {{{"BME68X_SIM_VARIANT", "1"}}, with([](auto &o) { o.chip.variant = 1; })},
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
        {{{"BME68X_SIM_TEMPERATURE", "-5"},
          {"BME68X_SIM_PRESSURE", "9.5e4"},
          {"BME68X_SIM_HUMIDITY", "62.5"},
          {"BME68X_SIM_GAS", "120000"}},
         with([](auto &o) {
             // Filled by position: temperature, pressure, humidity, gas. All four are plain
             // numbers, so reordering the members would mix them up without a compile error. The
             // text 9.5e4 must arrive as 95000.
             o.chip.air = {-5.0, 95000.0, 62.5, 120000.0};
         })},
        {{{"BME68X_SIM_TEMPERATURE", "85"}, {"BME68X_SIM_HUMIDITY", "0"}},
         with([](auto &o) { o.chip.air.temperature_c = 85, o.chip.air.humidity_pct = 0; })},
    };
    for (const auto &c : cases) {
        // Needs at least one knob in the row, since `begin()` of an empty map cannot be
        // dereferenced. The map sorts by name, so the four-knob row is labelled
        // BME68X_SIM_GAS=120000.
        SCOPED_TRACE(c.env.begin()->first + "=" + c.env.begin()->second);
        const sim::KnobResult r = parse(c.env);
        // A failure here leaves the whole test, not just this row, so later rows then go
        // unchecked.
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.options.fault, c.expected.fault);
        EXPECT_EQ(r.options.chip.chip_id, c.expected.chip.chip_id);
        EXPECT_EQ(r.options.chip.variant, c.expected.chip.variant);
        EXPECT_EQ(r.options.chip.fault, c.expected.chip.fault);
        EXPECT_EQ(r.options.chip.air.temperature_c, c.expected.chip.air.temperature_c);
        EXPECT_EQ(r.options.chip.air.pressure_pa, c.expected.chip.air.pressure_pa);
        EXPECT_EQ(r.options.chip.air.humidity_pct, c.expected.chip.air.humidity_pct);
        EXPECT_EQ(r.options.chip.air.gas_ohm_at_300c, c.expected.chip.air.gas_ohm_at_300c);
    }
}

TEST(Knobs, DeviceNodesOfTheKernelBoard)
{
    struct Case {
        Env env;
        sim::DeviceAnswer answer;
        // Empty for the knob value "none"; an unset knob gives 0x76 instead.
        std::optional<std::uint8_t> i2c_address;
    };
    const Case cases[] = {
        {{}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_DEVICE", "present"}}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_DEVICE", "missing"}}, sim::DeviceAnswer::missing, 0x76},
        {{{"BME68X_SIM_DEVICE", "denied"}}, sim::DeviceAnswer::denied, 0x76},
        {{{"BME68X_SIM_I2C_ADDRESS", "0x77"}}, sim::DeviceAnswer::present, 0x77},
        {{{"BME68X_SIM_I2C_ADDRESS", "0x76"}}, sim::DeviceAnswer::present, 0x76},
        {{{"BME68X_SIM_I2C_ADDRESS", "none"}}, sim::DeviceAnswer::present, std::nullopt},
    };
    for (const auto &c : cases) {
        // The first row has no knobs, so it needs a label of its own.
        SCOPED_TRACE(c.env.empty() ? "defaults" : c.env.begin()->second);
        const sim::KnobResult r = parse(c.env);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.devices.answer, c.answer);
        // An empty optional equals only another empty one, so the "none" row fails if any address
        // is set.
        EXPECT_EQ(r.devices.i2c_address, c.i2c_address);
    }
}

TEST(Knobs, UnusableValueGivesOneLineNamingKnobAndValue)
{
    struct Case {
        const char *name;
        const char *value;
        const char *error;
    };
    // Several rows sit just past a limit, such as 256 and 85.5. "118" is 0x76 in decimal and is
    // still refused, as is "01" for the variant: these knobs take exact spellings, not numbers.
    // "nan" needs care in a range check, because it compares false against both bounds.
    const Case cases[] = {
        {"BME68X_SIM_FAULT", "bogus",
         "simulated board: BME68X_SIM_FAULT: cannot use \"bogus\" (expected none, setup-fail, "
         "spi-setup-fail, bus-error, stuck-awake, no-data, heater-fail)"},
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
        {"BME68X_SIM_DEVICE", "gone",
         "simulated board: BME68X_SIM_DEVICE: cannot use \"gone\" (expected present, missing, "
         "denied)"},
        {"BME68X_SIM_I2C_ADDRESS", "0x78",
         "simulated board: BME68X_SIM_I2C_ADDRESS: cannot use \"0x78\" (expected 0x76, 0x77 or "
         "none)"},
        {"BME68X_SIM_I2C_ADDRESS", "118", "BME68X_SIM_I2C_ADDRESS: cannot use \"118\""},
    };
    for (const auto &c : cases) {
        const sim::KnobResult r = parse({{c.name, c.value}});
        // A substring match, which lets the shorter rows leave out the common prefix and the list
        // of expected values.
        EXPECT_NE(r.error.find(c.error), std::string::npos)
            << c.name << "=\"" << c.value << "\" gave: " << r.error;
        // The error text carries no newline even at its end; the one the death test expects is
        // added when the program prints it.
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, ahead of tests that may
// start threads.
TEST(KnobsDeathTest, UnusableValueEndsTheProgramWithStatusTwo)
{
    // The statement runs in a child process, so neither the changed environment nor the exit
    // reaches the other tests. Here the knob comes from the real environment, by way of
    // `wiringPiSetup`. The pattern is matched against stderr and anchored at both ends, so extra
    // output around the line fails it; the parentheses are escaped because they are regex
    // operators.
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
