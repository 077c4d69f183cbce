// The virtual chip's measurements on a virtual clock: operating modes and
// timing, raw readings that compensate back to the simulated air, the gas
// plate and its status bits, field rotation and the chip-level faults.
#include "bme68x.hpp"
#include "chip_bus.hpp"
#include "compensation_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Register codes for a test that drives the chip without the driver. The defaults give 2 + 1 + 1
// oversampling cycles, which is where the chip_time_us(2 + 1 + 1, ...) in later tests comes from;
// change a default here and those sums must follow.
struct ChipSettings {
    std::uint8_t temp_os = 2;  // codes: 0 off, 1..5 = 1, 2, 4, 8, 16 cycles
    std::uint8_t pres_os = 1;
    std::uint8_t hum_os = 1;
    bool heater_on = true;
    std::uint8_t run_gas = 1;
    std::uint8_t step_select = 0;
};

// Settings into 0x70..0x74, mode bits kept (no side effects).
void configure(ChipBus &bus, const ChipSettings &s)
{
    // Bit 3 set switches the heater off, so the flag goes in inverted.
    bus.chip.poke(0x70, s.heater_on ? 0x00 : 0x08);
    bus.chip.poke(0x71, static_cast<std::uint8_t>(s.run_gas << 4 | s.step_select));
    bus.chip.poke(0x72, s.hum_os);
    // The mode is read back and put in again because 0x74 holds it together with two oversampling
    // codes; a plain write would drop a running mode to 0.
    const std::uint8_t mode = bus.chip.peek(0x74) & 0x03;
    // With the defaults and the chip asleep this gives 2 << 5 | 1 << 2 | 0 = 0x44.
    bus.chip.poke(0x74, static_cast<std::uint8_t>(s.temp_os << 5 | s.pres_os << 2 | mode));
}

// Heater step: resistance code and wait code.
void set_step(ChipBus &bus, std::uint8_t step, std::uint8_t res_heat, std::uint8_t wait)
{
    // The two register rows lie ten apart, so step must be 0 to 9: step 10 would put its
    // resistance code into 0x64, the wait code of step 0.
    bus.chip.poke(static_cast<std::uint8_t>(0x5A + step), res_heat);
    bus.chip.poke(static_cast<std::uint8_t>(0x64 + step), wait);
}

// Writes the mode bits of 0x74 over SPI, keeping its other bits.
void write_mode(ChipBus &bus, std::uint8_t mode)
{
    // Over SPI an address has seven bits and 0x73 selects the page; 0x10 picks the lower one,
    // where 0x74 lives. It is set each time because a test may have left the other page selected.
    bus.transact({0x73, 0x10});
    const std::uint8_t meas_ctrl = bus.chip.peek(0x74);
    // This goes over the bus and not through poke, which has no side effects: the write itself has
    // to start or stop the measuring.
    bus.transact({0x74, static_cast<std::uint8_t>((meas_ctrl & 0xFC) | mode)});
}

std::uint8_t mode_bits(ChipBus &bus)
{
    bus.transact({0x73, 0x10});
    // 0xF4 is 0x74 with the SPI read bit set. The value arrives in the second byte, since the
    // first is clocked while the address goes out.
    return bus.transact({0xF4, 0x00})[1] & 0x03;
}

// One gas result unpacked from two bytes: a ten-bit reading, a four-bit range and two flags.
struct GasWord {
    std::uint16_t value;
    std::uint8_t range;
    bool valid;
    bool stable;
};

// One result field with its raw, uncompensated readings. Both gas words are kept, so a test can
// also check that the one its variant does not use stays empty.
struct Field {
    bool new_data;
    std::uint8_t gas_index;
    std::uint8_t meas_index;
    std::uint32_t temperature;
    std::uint32_t pressure;
    std::uint16_t humidity;
    GasWord gas_a;
    GasWord gas_b;
};

// Field n decoded by the result field layout.
Field read_field(ChipBus &bus, int n)
{
    std::uint8_t b[17];
    for (int k = 0; k < 17; ++k) {
        // Fields are 17 bytes apart, so n from 0 to 2 starts at 0x1D, 0x2E or 0x3F. Peeking leaves
        // the bus and its selected page out of it.
        b[k] = bus.chip.peek(static_cast<std::uint8_t>(0x1D + 17 * n + k));
    }
    auto raw20 = [&](int at) {
        // The top 20 bits of three bytes, high byte first: 0x12, 0x34, 0x50 give 0x12000 | 0x340 |
        // 0x5 = 0x12345.
        return std::uint32_t{b[at]} << 12 | std::uint32_t{b[at + 1]} << 4 | b[at + 2] >> 4;
    };
    auto gas = [&](int at) {
        // The second byte is shared. For 0x80, 0x75 the value is 0x200 | 1 = 513, the range 5, and
        // both flags are set.
        return GasWord{static_cast<std::uint16_t>(b[at] << 2 | b[at + 1] >> 6),
                       static_cast<std::uint8_t>(b[at + 1] & 0x0F), (b[at + 1] & 0x20) != 0,
                       (b[at + 1] & 0x10) != 0};
    };
    // Order matters in this list: it follows the members of Field, temperature first, while in the
    // registers pressure (byte 2) comes before temperature (byte 5).
    return {(b[0] & 0x80) != 0, static_cast<std::uint8_t>(b[0] & 0x0F),       b[1],    raw20(5),
            raw20(2),           static_cast<std::uint16_t>(b[8] << 8 | b[9]), gas(13), gas(15)};
}

// These are the very values of the two low bits of 0x74, so they can be written and compared
// without translation.
constexpr std::uint8_t sleep = 0, forced = 1, parallel = 2, sequential = 3;

// Measurement time as the chip counts it: 1963 µs per oversampling cycle,
// 1908 + 2385 µs fixed, then the heating time.
std::uint64_t chip_time_us(std::uint32_t cycles, std::uint64_t heating_ms)
{
    // Four cycles without heating take 7852 + 4293 = 12145 µs; with 100 ms of heating, 112145 µs.
    return cycles * 1963 + 1908 + 2385 + heating_ms * 1000;
}

TEST(ForcedTiming, DataLandsJustBeforeTheDriversWaitEnds)
{
    // A wait code holds six bits of value and a two-bit power of four, so long times are rounded
    // down: 1000 ms becomes 62 × 16 = 992, and 4031 ms becomes 62 × 64 = 3968. 100 ms is 25 × 4
    // and stays exact.
    struct Case {
        bme68x_sensor_conf conf;
        std::uint16_t heater_ms;
        std::uint32_t cycles;
        std::uint64_t heating_ms;  // as the chip decodes the wait code the driver wrote
    };
    const Case cases[] = {
        {{5, 2, 1, 0, 8}, 100, 16 + 2 + 1, 100},  // the sampler's settings
        {{1, 2, 5, 0, 8}, 1000, 1 + 2 + 16, 992},
        {{0, 0, 0, 0, 8}, 0, 0, 0},
        {{3, 4, 5, 0, 8}, 4031, 4 + 8 + 16, 3968},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heater_ms);
        ChipBus bus;
        bme68x_device dev = bus.device();
        // Keeps whatever init prints out of the test's own output.
        testing::internal::CaptureStdout();
        ASSERT_EQ(bme68x_init(&dev), rslt_ok);
        testing::internal::GetCapturedStdout();
        dev.ambient_temp = 25;
        bme68x_sensor_conf conf = c.conf;
        bme68x_heater_conf heater{};
        heater.enable = 1;
        heater.target_temp = 300;
        heater.duration = c.heater_ms;
        ASSERT_EQ(bme68x_set_conf(&conf, &dev), rslt_ok);
        ASSERT_EQ(bme68x_set_heatr_conf(mode_forced, &heater, &dev), rslt_ok);
        ASSERT_EQ(bme68x_set_op_mode(mode_forced, &dev), rslt_ok);
        // Taken right after the mode write, so the time already spent can be subtracted further
        // down.
        const std::uint64_t started = bus.clock.now_us();

        const std::uint64_t done_after = chip_time_us(c.cycles, c.heating_ms);
        // The duration from the driver leaves out the heating, so the requested time is added, as
        // a caller would do.
        const std::uint64_t driver_wait =
            bme68x_get_meas_dur(mode_forced, &conf, &dev) + std::uint64_t{c.heater_ms} * 1000;
        // The driver waits 1000 µs longer than the chip needs, plus what the wait code rounded
        // away: 9000 µs for the 1000 ms row. The values are unsigned, so a wait that is too short
        // wraps to a huge number and fails as well.
        EXPECT_EQ(driver_wait - done_after, 1000 + (c.heater_ms - c.heating_ms) * 1000);

        // Stopping 1 µs short and then stepping 1 µs pins the end exactly; a single jump past it
        // would also accept a chip that finishes early.
        bus.clock.advance_us(done_after - 1);
        EXPECT_FALSE(read_field(bus, 0).new_data) << "not done 1 µs early";
        EXPECT_EQ(mode_bits(bus), forced);
        bus.clock.advance_us(1);
        EXPECT_TRUE(read_field(bus, 0).new_data);
        EXPECT_EQ(mode_bits(bus), sleep);

        // A reader that waited the driver's time finds the data at once.
        bus.clock.advance_us(driver_wait - (bus.clock.now_us() - started));
        // Forgets the waits recorded during set-up, so that whatever is in the list afterwards
        // came from bme68x_get_data.
        bus.waits_us.clear();
        bme68x_field_data data{};
        std::uint8_t n = 0;
        EXPECT_EQ(bme68x_get_data(mode_forced, &data, &n, &dev), rslt_ok);
        EXPECT_EQ(n, 1);
        EXPECT_TRUE(bus.waits_us.empty()) << "no polling wait";
    }
}

TEST(Modes, ForcedReturnsToSleepTheOthersRunUntilSleepIsWritten)
{
    // One mode to write and the mode bits expected a second later.
    struct Case {
        std::uint8_t mode;
        std::uint8_t after_a_second;
    };
    for (const Case c : {Case{forced, sleep}, Case{parallel, parallel},
                         Case{sequential, sequential}, Case{sleep, sleep}}) {
        SCOPED_TRACE(int(c.mode));
        ChipBus bus;
        configure(bus, {});
        set_step(bus, 0, 120, 0x0A);
        bus.chip.poke(0x6E, 0x10);  // shared heating time of parallel mode
        write_mode(bus, c.mode);
        EXPECT_EQ(mode_bits(bus), c.mode);
        // A second is ample for the forced case, which needs 12145 µs plus 10 ms of heating.
        bus.clock.advance_us(1000000);
        EXPECT_EQ(mode_bits(bus), c.after_a_second);
        write_mode(bus, sleep);
        EXPECT_EQ(mode_bits(bus), sleep);
        // Field 0 is enough to watch: a chip still running fills the three fields in turn and
        // would come back to it many times within the next second.
        const Field before = read_field(bus, 0);
        bus.clock.advance_us(1000000);
        EXPECT_EQ(read_field(bus, 0).meas_index, before.meas_index) << "asleep, nothing measured";
    }
}

TEST(Modes, SleepLetsAForcedMeasurementEndAndStopsTheOthers)
{
    struct Case {
        std::uint8_t mode;
        std::uint8_t right_after_sleep;  // mode bits read just after the sleep write
        bool new_data;                   // the measurement under way lands
    };
    for (const Case c : {Case{forced, forced, true}, Case{parallel, sleep, false},
                         Case{sequential, sleep, false}}) {
        SCOPED_TRACE(int(c.mode));
        ChipBus bus;
        configure(bus, {});
        // The long heating keeps the forced measurement, 112145 µs in all, under way when sleep is
        // written at 50 ms.
        set_step(bus, 0, 120, 0x59);  // 100 ms of heating
        bus.chip.poke(0x6E, 0x10);    // shared heating time of parallel mode
        write_mode(bus, c.mode);
        bus.clock.advance_us(50000);
        write_mode(bus, sleep);
        // A forced measurement still shows its own mode here, because it runs to its end before
        // the chip goes to sleep.
        EXPECT_EQ(mode_bits(bus), c.right_after_sleep);
        EXPECT_FALSE(read_field(bus, 0).new_data);
        bus.clock.advance_us(1000000);
        EXPECT_EQ(mode_bits(bus), sleep);
        EXPECT_EQ(read_field(bus, 0).new_data, c.new_data);
    }
}

TEST(Modes, StuckAwakeNeverReadsSleep)
{
    sim::ChipOptions options;
    // With this fault the mode bits never read 0, so code that polls for sleep would not see it
    // arrive.
    options.fault = sim::ChipFault::stuck_awake;
    ChipBus bus(options);
    configure(bus, {});
    set_step(bus, 0, 120, 0x0A);
    EXPECT_NE(mode_bits(bus), sleep) << "not even after reset";
    write_mode(bus, sleep);
    EXPECT_NE(mode_bits(bus), sleep);
    write_mode(bus, forced);
    bus.clock.advance_us(1000000);
    EXPECT_TRUE(read_field(bus, 0).new_data) << "it still measures";
    // Without the fault a finished forced measurement would read as sleep here.
    EXPECT_EQ(mode_bits(bus), forced);

    // The reset register 0xE0 is on the upper page, so that page is selected first; 0x60 is its
    // address with the read bit clear. mode_bits then selects the lower page again by itself.
    bus.transact({0x73, 0x00});
    bus.transact({0x60, 0xB6});  // soft reset
    EXPECT_NE(mode_bits(bus), sleep);
}

// Resistance code of a plate target with the factory heater calibration.
std::uint8_t code_for(double target_c)
{
    // The ambient is 25 °C whatever air the chip simulates, the same value the driver tests put in
    // dev.ambient_temp, so both ways of setting the heater aim alike.
    return static_cast<std::uint8_t>(sim::model_res_heat(target_c, 25.0, sim::factory_calibration));
}

// One forced measurement with heater step 0 as given; field 0 afterwards.
Field measure_forced(ChipBus &bus, std::uint8_t res_heat, std::uint8_t wait = 0x59,
                     const ChipSettings &settings = {})
{
    // Settings and heater step go in before the mode, since the mode write starts the measurement.
    configure(bus, settings);
    set_step(bus, 0, res_heat, wait);
    write_mode(bus, forced);
    // Longer than the slowest step used with it: code 0xFE heats for 3968 ms, about 3.98 s with
    // the rest. The chip is normally asleep again on return.
    bus.clock.advance_us(5000000);
    return read_field(bus, 0);
}

// Readings in physical units: °C, Pa, % and Ω.
struct Reading {
    double temperature, pressure, humidity, gas;
};

// A field compensated by the chip's own double-precision model.
Reading compensate(const Field &f, const sim::ChipOptions &options)
{
    const sim::ChipCalibration &cal = options.calibration;
    // Temperature comes first because its fine value corrects both pressure and humidity.
    const auto t = sim::model_temperature(f.temperature, cal);
    // Variant 1 reports its gas reading in the second word and needs its own formula; the
    // calibration enters only the other one.
    const GasWord &g = options.variant == 1 ? f.gas_b : f.gas_a;
    return {t.celsius, sim::model_pressure(f.pressure, t.fine, cal),
            sim::model_humidity(f.humidity, t.fine, cal),
            options.variant == 1 ? sim::model_gas_high(g.value, g.range)
                                 : sim::model_gas_low(g.value, g.range, cal)};
}

// The second and third rows hold the extremes of the table: −40 to 85 °C, 30000 to 110000 Pa and 0
// to 100 % humidity. Members a row leaves out keep their defaults.
const sim::Air airs[] = {
    {},
    {-40.0, 30000.0, 0.0, 2000.0},
    // The top of the resistance range: a plate that does not answer to the
    // 354 g/m³ of saturated air at 85 °C.
    {.temperature_c = 85.0,
     .pressure_pa = 110000.0,
     .humidity_pct = 100.0,
     .gas_ohm_at_300c = 10000000.0,
     .gas_humidity_slope = 0.0},
    {-5.0, 101325.0, 20.0, 8000.0},
    {31.25, 95000.0, 62.5, 120000.0},
    {0.0, 90000.0, 80.0, 2500.0},
};

// Runs `check` on a chip for every air above, on both variants.
template <typename Check> void for_each_air(Check check)
{
    for (const sim::Air &air : airs) {
        for (const std::uint8_t variant : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << air.temperature_c << " °C, variant " << int(variant));
            // Fresh options for each run, so nothing carries over from one air or variant to the
            // next.
            sim::ChipOptions options;
            options.air = air;
            options.variant = variant;
            // An ASSERT that fails inside the check leaves only that call; the remaining airs are
            // still tried.
            check(options);
        }
    }
}

void expect_air(const Reading &r, const sim::Air &air)
{
    EXPECT_NEAR(r.temperature, air.temperature_c, 0.01);
    EXPECT_NEAR(r.pressure, air.pressure_pa, 1.0);
    EXPECT_NEAR(r.humidity, air.humidity_pct, 0.05);
    // The plate's resistance at 300 °C in that air, its humidity included.
    const double gas_ohm = sim::gas_resistance_at(air, 300.0);
    // The tolerance is relative because the table runs from 2000 Ω to 10 MΩ: a fixed one would be
    // too loose at one end or too tight at the other.
    EXPECT_NEAR(r.gas, gas_ohm, gas_ohm * 0.01);
}

TEST(RawReadings, CompensateBackToTheAir)
{
    for_each_air([](const sim::ChipOptions &options) {
        ChipBus bus(options);
        // The target has to be 300 °C, since expect_air works out the expected resistance at that
        // temperature.
        expect_air(compensate(measure_forced(bus, code_for(300)), options), options.air);
    });
}

TEST(RawReadings, TheDriverReadsTheAirWithinItsResolution)
{
    for_each_air([](const sim::ChipOptions &options) {
        ChipBus bus(options);
        bme68x_device dev = bus.device();
        testing::internal::CaptureStdout();
        ASSERT_EQ(bme68x_init(&dev), rslt_ok);
        testing::internal::GetCapturedStdout();
        dev.ambient_temp = 25;
        bme68x_sensor_conf conf{5, 2, 1, 0, 8};
        bme68x_heater_conf heater{};
        heater.enable = 1;
        heater.target_temp = 300;
        heater.duration = 100;
        ASSERT_EQ(bme68x_set_conf(&conf, &dev), rslt_ok);
        ASSERT_EQ(bme68x_set_heatr_conf(mode_forced, &heater, &dev), rslt_ok);
        ASSERT_EQ(bme68x_set_op_mode(mode_forced, &dev), rslt_ok);
        // 100 ms fits the wait code exactly, so adding the requested time is enough for the data
        // to be there.
        bus.clock.advance_us(bme68x_get_meas_dur(mode_forced, &conf, &dev) + 100000);
        bme68x_field_data data{};
        std::uint8_t n = 0;
        ASSERT_EQ(bme68x_get_data(mode_forced, &data, &n, &dev), rslt_ok);
        expect_air({data.temperature, data.pressure, data.humidity, data.gas_resistance},
                   options.air);
        // Compared for equality, so an unexpected extra status bit fails too.
        EXPECT_EQ(data.status, new_data | gas_valid | heat_stable);
    });
}

TEST(GasPlate, ResistanceFallsAsTheHeaterTargetRises)
{
    for (const std::uint8_t variant : {0, 1}) {
        SCOPED_TRACE(int(variant));
        sim::ChipOptions options;
        options.variant = variant;
        // Larger than any finite reading, so the first target passes the comparison.
        double previous = HUGE_VAL;
        double at_150 = 0, at_300 = 0, at_350 = 0;
        for (const double target : {150.0, 200.0, 250.0, 300.0, 350.0, 400.0}) {
            // A new chip for each target, so its plate starts cold. The default 100 ms is enough
            // even for 400 °C: 375 °C at 4 °C/ms takes about 94 ms.
            ChipBus bus(options);
            const double ohm = compensate(measure_forced(bus, code_for(target)), options).gas;
            EXPECT_LT(ohm, previous) << target << " °C";
            previous = ohm;
            at_150 = target == 150.0 ? ohm : at_150;
            at_300 = target == 300.0 ? ohm : at_300;
            at_350 = target == 350.0 ? ohm : at_350;
        }
        // Within what one step of the resistance code (about 4 °C) moves.
        EXPECT_NEAR(at_150 / at_300, 8.0, 8.0 * 0.06);
        EXPECT_NEAR(at_350 / at_300, 0.5, 0.5 * 0.06);
    }
}

// The fingerprint of a mixture: each step's resistance against clean air's.
TEST(GasPlate, MixturesChangeTheResistanceMostWhereTheirGasActs)
{
    // At 10 ppm the reducing factor is 1 / (1 + bell); the bell is 1 at 250 °C, 0.3679 at 75 °C
    // from it and 0.0183 at 150 °C from it. At 1 ppm the oxidizing factor at 100 °C is 1 + 2^1 =
    // 3, and at 250 °C it is 1 + 2^−2 = 1.25.
    struct Case {
        const char *what;
        double reducing_ppm;
        double oxidizing_ppm;
        // Ratio to clean air at 100, 175, 250, 325 and 400 °C.
        std::array<double, 5> ratio;
    };
    // 1 / (1 + ppm / 10 × bell) and 1 + ppm × 2^((150 − T) / 50).
    const Case cases[] = {
        {"10 ppm reducing", 10, 0, {1 / 1.0183, 1 / 1.3679, 1 / 2.0, 1 / 1.3679, 1 / 1.0183}},
        {"1 ppm oxidizing", 0, 1, {3.0, 1.7071, 1.25, 1.0884, 1.0313}},
    };
    const double targets[] = {100, 175, 250, 325, 400};
    for (const Case &c : cases) {
        for (const std::uint8_t variant : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", variant " << int(variant));
            sim::ChipOptions clean;
            clean.variant = variant;
            // Copied from the clean chip so that the two differ in the gases alone; whatever else
            // shapes the resistance cancels in the ratio.
            sim::ChipOptions mixed = clean;
            mixed.air.reducing_ppm = c.reducing_ppm;
            mixed.air.oxidizing_ppm = c.oxidizing_ppm;
            for (std::size_t i = 0; i < std::size(targets); ++i) {
                ChipBus clean_bus(clean);
                ChipBus mixed_bus(mixed);
                // 4 s: every target is heat-stable.
                const double ohm_clean =
                    compensate(measure_forced(clean_bus, code_for(targets[i]), 0xFE), clean).gas;
                const double ohm_mixed =
                    compensate(measure_forced(mixed_bus, code_for(targets[i]), 0xFE), mixed).gas;
                // The heater code lands within 4 °C of the target.
                EXPECT_NEAR(ohm_mixed / ohm_clean, c.ratio[i], c.ratio[i] * 0.03) << targets[i];
            }
        }
    }
}

// The plate heats at 4 °C/ms from 25 °C: a step too short measures it on its
// way, hotter than ambient but short of the target.
TEST(GasPlate, AStepTooShortMeasuresThePlateOnItsWay)
{
    sim::ChipOptions options;
    ChipBus short_bus(options);
    ChipBus stable_bus(options);
    ChipBus reached_bus(options);
    // 300 °C for 30 ms reaches 145 °C; 145 °C for 100 ms is stable.
    const Field short_step = measure_forced(short_bus, code_for(300), 0x1E);
    const Field stable_step = measure_forced(stable_bus, code_for(300), 0x59);
    const Field at_reached = measure_forced(reached_bus, code_for(145), 0x59);
    EXPECT_FALSE(short_step.gas_a.stable);
    EXPECT_TRUE(stable_step.gas_a.stable && at_reached.gas_a.stable);
    const double short_ohm = compensate(short_step, options).gas;
    // By the halving every 50 °C, a plate 155 °C cooler should read about 8.6 times as much, so a
    // factor of 4 leaves a wide margin.
    EXPECT_GT(short_ohm, 4 * compensate(stable_step, options).gas);
    EXPECT_NEAR(short_ohm, compensate(at_reached, options).gas, short_ohm * 0.06);
}

// A chip whose clock runs fast ends each measurement in a quarter of the time.
TEST(ChipFaults, FastClockEndsMeasurementsEarly)
{
    sim::ChipOptions options;
    options.fault = sim::ChipFault::fast_clock;
    ChipBus bus(options);
    configure(bus, {});
    set_step(bus, 0, code_for(300), 0x59);
    write_mode(bus, forced);
    // The division rounds down: 112145 / 4 gives 28036, the microsecond at which the data must
    // appear.
    const std::uint64_t quarter = chip_time_us(2 + 1 + 1, 100) / 4;
    bus.clock.advance_us(quarter - 1);
    EXPECT_FALSE(read_field(bus, 0).new_data);
    bus.clock.advance_us(1);
    EXPECT_TRUE(read_field(bus, 0).new_data);
}

TEST(GasPlate, StatusBitsAndHeaterCurrentFollowTheHeaterStep)
{
    struct Case {
        const char *what;
        bool heater_on;
        std::uint8_t run_gas;
        double target_c;
        std::uint8_t wait;
        bool valid;
        bool stable;
    };
    // Whether a step is stable follows from 4 °C/ms: 300 °C takes about 69 ms, so 30 ms is too
    // short, and 150 °C takes about 31 ms, which lies between the 20 and 40 ms rows.
    const Case cases[] = {
        {"300 °C for 100 ms", true, 1, 300, 0x59, true, true},
        {"300 °C for 30 ms", true, 1, 300, 0x1E, true, false},
        {"350 °C for 992 ms, run_gas 2", true, 2, 350, 0xBE, true, true},
        {"150 °C for 20 ms", true, 1, 150, 0x14, true, false},
        {"150 °C for 40 ms", true, 1, 150, 0x28, true, true},
        {"no gas measurement", true, 0, 300, 0x59, false, false},
        {"heater off", false, 1, 300, 0x59, false, false},
    };
    for (const auto &c : cases) {
        for (const std::uint8_t variant : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.what << ", variant " << int(variant));
            sim::ChipOptions options;
            options.variant = variant;
            ChipBus bus(options);
            ChipSettings settings;
            settings.heater_on = c.heater_on;
            settings.run_gas = c.run_gas;
            const Field f = measure_forced(bus, code_for(c.target_c), c.wait, settings);
            const GasWord &used = variant == 1 ? f.gas_b : f.gas_a;
            const GasWord &other = variant == 1 ? f.gas_a : f.gas_b;
            EXPECT_EQ(used.valid, c.valid);
            EXPECT_EQ(used.stable, c.stable);
            EXPECT_FALSE(other.valid || other.stable || other.value != 0 || other.range != 0)
                << "only the word of the variant is filled";
            // The heater current follows the heater switch and not the gas measurement: with
            // run_gas 0 it must still be above zero. 0xFF is excluded because that is how a failed
            // heater reads.
            const std::uint8_t current = bus.chip.peek(0x50);
            if (c.heater_on) {
                EXPECT_NE(current, 0x00);
                EXPECT_NE(current, 0xFF);
            } else {
                EXPECT_EQ(current, 0x00);
            }
        }
    }
}

TEST(Fields, NewDataClearsWhenTheNextMeasurementStarts)
{
    ChipBus bus;
    const Field first = measure_forced(bus, code_for(300));
    EXPECT_TRUE(first.new_data);
    EXPECT_EQ(first.meas_index, 0);
    // Settings and heater step are still in the registers from measure_forced, so writing the mode
    // is enough to measure again.
    write_mode(bus, forced);
    EXPECT_FALSE(read_field(bus, 0).new_data);
    bus.clock.advance_us(1000000);
    const Field second = read_field(bus, 0);
    EXPECT_TRUE(second.new_data);
    // A forced measurement goes into field 0 again, while the index keeps counting.
    EXPECT_EQ(second.meas_index, 1);
    EXPECT_EQ(second.gas_index, 0);
}

// Runs `mode` over the profile and checks, measurement by measurement, the
// field filled, its heater step, its index and when it lands.
void expect_rotation(ChipBus &bus, std::uint8_t mode, const std::vector<std::uint64_t> &heating_us)
{
    // The profile must not be empty, because the step is found with k % steps. The heater
    // registers must be set before the call, since the next line starts the chip.
    const auto steps = static_cast<std::uint8_t>(heating_us.size());
    write_mode(bus, mode);
    const std::uint64_t tph = chip_time_us(2 + 1 + 1, 0);
    // End times are summed from the start: with 10 and 20 ms steps the first two land at 22145 and
    // 54290 µs.
    std::uint64_t end = bus.clock.now_us();
    // Eight measurements take the rotation past its wrap in both directions: three fields and up
    // to four steps.
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const int field = k % 3;
        const auto step = static_cast<std::uint8_t>(k % steps);
        end += tph + heating_us[step];
        bus.clock.advance_us(end - 1 - bus.clock.now_us());
        // From the fourth measurement on, this also shows that the flag of the field's previous
        // result was cleared when the new one started.
        EXPECT_FALSE(read_field(bus, field).new_data) << "under way";
        bus.clock.advance_us(1);
        const Field f = read_field(bus, field);
        EXPECT_TRUE(f.new_data);
        EXPECT_EQ(f.gas_index, step);
        // Holds only on a chip that has not measured before, because the index counts from 0.
        EXPECT_EQ(f.meas_index, k);
        EXPECT_TRUE(f.gas_a.valid);
    }
}

TEST(Fields, SequentialFillsTheFieldsInTurnEachWithTheNextStep)
{
    ChipBus bus;
    ChipSettings settings;
    // Four steps in the profile, matching the four set below.
    settings.step_select = 4;
    configure(bus, settings);
    const std::uint8_t waits[] = {10, 20, 30, 40};  // ms, plain time codes
    for (std::uint8_t i = 0; i < 4; ++i) {
        set_step(bus, i, code_for(150.0 + 50.0 * i), waits[i]);
    }
    expect_rotation(bus, sequential, {10000, 20000, 30000, 40000});
}

TEST(Fields, ParallelHeatsForMultiplesOfTheSharedTime)
{
    ChipBus bus;
    ChipSettings settings;
    settings.step_select = 2;
    configure(bus, settings);
    bus.chip.poke(0x6E, 0x14);  // 20 × 477 µs
    // In parallel mode the wait register is a plain multiplier of the shared time and not a time
    // code: 1 gives 9540 µs and 3 gives 28620 µs.
    set_step(bus, 0, code_for(300), 1);
    set_step(bus, 1, code_for(350), 3);
    expect_rotation(bus, parallel, {9540, 3 * 9540});
}

TEST(Fields, MeasurementIndexWrapsAfter255)
{
    ChipBus bus;
    configure(bus, {});
    // No heating time, so each measurement takes just 12145 µs and 300 of them fit in about 3.6 s.
    set_step(bus, 0, code_for(300), 0x00);
    write_mode(bus, sequential);
    bus.clock.advance_us(300 * chip_time_us(2 + 1 + 1, 0));
    // Measurements 297, 298 and 299 are the last in fields 0, 1 and 2; the
    // 300th has just started in field 0.
    const Field f0 = read_field(bus, 0), f1 = read_field(bus, 1), f2 = read_field(bus, 2);
    // The index is one byte: 297 reads as 41, 298 as 42 and 299 as 43.
    EXPECT_EQ(f0.meas_index, 297 % 256);
    EXPECT_EQ(f1.meas_index, 298 % 256);
    EXPECT_EQ(f2.meas_index, 299 % 256);
    // Its flag is gone because the next measurement has claimed the field, yet the old index stays
    // until that one lands.
    EXPECT_FALSE(f0.new_data);
    EXPECT_TRUE(f1.new_data && f2.new_data);
}

TEST(ChipFaults, NoDataFillsFieldsButNeverMarksThemNew)
{
    sim::ChipOptions options;
    options.fault = sim::ChipFault::no_data;
    ChipBus bus(options);
    const Field forced_field = measure_forced(bus, code_for(300));
    EXPECT_FALSE(forced_field.new_data);
    // The values are real even though the flag is missing: 22.5 °C is the temperature of the
    // default air.
    EXPECT_NEAR(compensate(forced_field, options).temperature, 22.5, 0.01);

    ChipSettings settings;
    settings.step_select = 1;
    // Heater step 0 keeps the codes measure_forced gave it, as configure does not touch the step
    // registers.
    configure(bus, settings);
    write_mode(bus, sequential);
    bus.clock.advance_us(5000000);
    for (int n = 0; n < 3; ++n) {
        const Field f = read_field(bus, n);
        EXPECT_FALSE(f.new_data) << n;
        // The forced run left index 0 in field 0, so a higher one proves that the sequential run
        // filled it again.
        EXPECT_GT(f.meas_index, 0) << n;
    }
}

TEST(ChipFaults, HeaterFailReadsFullCurrentAndNeverValidGas)
{
    for (const std::uint8_t variant : {0, 1}) {
        sim::ChipOptions options;
        options.variant = variant;
        options.fault = sim::ChipFault::heater_fail;
        ChipBus bus(options);
        for (const double target : {350.0, 150.0}) {
            // 992 ms is long enough for either target, so a missing stable flag comes from the
            // fault and not from a short step.
            const Field f = measure_forced(bus, code_for(target), 0xBE);
            EXPECT_TRUE(f.new_data);
            EXPECT_EQ(bus.chip.peek(0x50), 0xFF);
            EXPECT_FALSE(f.gas_a.valid || f.gas_b.valid || f.gas_a.stable || f.gas_b.stable);
        }
    }
}

}  // namespace
