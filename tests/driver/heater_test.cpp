// Heater configuration on the fake bus: resistance and time codes, the
// bursts of each mode in their order, the gas switches and the read-back.
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace bme68x_internal;

namespace {

// A sleeping chip on the low page with a record in step with it, ambient
// 25 degrees and zero heater calibration unless a test says otherwise.
struct HeaterChip {
    // The bus has to be declared before the record: members are built in this order, and the
    // constructor asks the bus for the record that carries its hooks.
    FakeBus bus;
    bme68x_device dev;

    HeaterChip() : dev(bus.device())
    {
        // The page noted in the record already fits registers below 0x80, so heater accesses need
        // no 0x73 transfer and the expected logs can list the heater traffic alone.
        dev.mem_page = 0x10;
        dev.ambient_temp = 25;
    }

    // Takes the expected code from the driver's own formula. That is enough to check where a code
    // lands in a burst; the arithmetic itself is pinned by the literal values of the ResHeat
    // table.
    std::uint8_t res_code(std::uint16_t temp) const { return calc_res_heat(temp, &dev); }
};

struct HeaterCalib {
    std::int8_t g1;
    std::int16_t g2;
    std::int8_t g3;
    std::uint8_t heat_range;
    std::int8_t heat_value;
};

// Builds a record without a bus, which is enough because calc_res_heat works from calibration and
// ambient temperature. Fields not set here are value-initialised.
bme68x_device device_with(const HeaterCalib &c, std::int8_t ambient)
{
    bme68x_device dev{};
    dev.calib.cal_g1 = c.g1;
    dev.calib.cal_g2 = c.g2;
    dev.calib.cal_g3 = c.g3;
    dev.calib.heat_range = c.heat_range;
    dev.calib.heat_value = c.heat_value;
    dev.ambient_temp = ambient;
    return dev;
}

}  // namespace

TEST(ResHeat, CodesFromTargetTemperatureAndCalibration)
{
    struct Case {
        HeaterCalib calib;
        std::uint16_t target;
        std::uint8_t expected;
    };
    // With zero calibration and 25 degrees ambient, 300 gives 199 and 400 gives 238. The burst
    // tests below use these two codes as literals, so a change here has to be carried over to
    // them.
    const HeaterCalib zero = {0, 0, 0, 0, 0};
    // Results are truncated, not rounded: 192.99998 gives 192. The limits act at different places:
    // the target is cut to 400 before the formula, while a result above 255 keeps its low byte,
    // 485 - 256 = 229, and a negative one becomes 0.
    const Case cases[] = {
        {zero, 300, 199},  // r = 199.05
        {zero, 0, 81},
        {zero, 400, 238},
        {zero, 401, 238},  // above 400 counts as 400
        {zero, 1000, 238},
        {zero, 65535, 238},
        {{-10, -200, 18, 1, 40}, 300, 123},
        // r lands within a rounding of an integer: a fused multiply-add in one
        // step, a division in place of the reciprocal product, a reordered
        // range factor or double precision each moves the code by one.
        {{9, 5128, 5, 1, -49}, 389, 206},      // r = 206.0
        {{15, -7404, -5, 1, -53}, 372, 192},   // r = 192.99998
        {{-27, 7600, 4, 3, -30}, 253, 74},     // r = 74.0
        {{-18, 8139, 19, 2, 2}, 179, 71},      // r = 71.99999
        {{25, -9361, -28, 0, -15}, 389, 241},  // r = 241.99997
        // Out of the byte: the low 8 bits of 485; below zero: 0.
        {{127, 32767, 127, 0, -128}, 400, 229},
        {{-128, -32768, -128, 3, 127}, 0, 0},  // r = -26.3
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("g1 " + std::to_string(c.calib.g1) + ", target " + std::to_string(c.target));
        const bme68x_device dev = device_with(c.calib, 25);
        EXPECT_EQ(calc_res_heat(c.target, &dev), c.expected);
    }
}

TEST(TimeCodes, StepWaitAndSharedDuration)
{
    struct Case {
        std::uint16_t ms;
        std::uint8_t expected;
    };
    // A step wait is a six-bit count times 4 to the power of the top two bits. 100 ms is 25 * 4,
    // so 0x40 | 25 = 0x59. Division truncates: 150 ms becomes 37 * 4 = 148 ms, code 0x65. From
    // 4032 ms, which is 63 * 64, the code stays at 0xFF.
    for (const Case c :
         {Case{0, 0x00}, Case{63, 0x3F}, Case{64, 0x50}, Case{100, 0x59}, Case{150, 0x65},
          Case{1000, 0xBE}, Case{4031, 0xFE}, Case{4032, 0xFF}, Case{65535, 0xFF}}) {
        SCOPED_TRACE("step wait " + std::to_string(c.ms) + " ms");
        EXPECT_EQ(calc_gas_wait(c.ms), c.expected);
    }
    // 20 ms is 41.93 ticks of 477 us: truncated to 41 (0x29), never rounded.
    for (const Case c : {Case{0, 0x00}, Case{1, 0x02}, Case{20, 0x29}, Case{100, 0x74},
                         Case{1922, 0xFE}, Case{1923, 0xFF}, Case{65535, 0xFF}}) {
        // The tick count is packed like a step wait: 100 ms is 209 ticks, cut to 52 * 4, so 0x74.
        // 1923 ms is 4031 ticks, which packing alone would turn into 0xFE, as the step wait of
        // 4031 shows, so the cap to 0xFF has to act before packing.
        SCOPED_TRACE("shared " + std::to_string(c.ms) + " ms");
        EXPECT_EQ(calc_heatr_dur_shared(c.ms), c.expected);
    }
}

TEST(SetHeatrConf, ForcedStepThenGasSwitchesByVariant)
{
    struct Case {
        std::uint32_t variant_id;
        std::uint8_t gas_ctrl1;  // 0xC0 kept, step 0, run_gas by variant
    };
    // Variant 1 gets run_gas value 2 (0x20), while 0 and 2 both get value 1 (0x10). The row for 2
    // shows that the test is for equality with 1, not for a non-zero identifier.
    for (const Case c : {Case{0, 0xD0}, Case{1, 0xE0}, Case{2, 0xD0}}) {
        SCOPED_TRACE("variant " + std::to_string(c.variant_id));
        HeaterChip chip;
        chip.dev.variant_id = c.variant_id;
        // Both registers start with bits the driver must keep: 0xFF turns into 0xF7 because bit 3
        // alone is cleared to let the heater run, and 0xCF loses its low nibble, the step, but
        // keeps 0xC0.
        chip.bus.regs[0x70] = 0xFF;
        chip.bus.regs[0x71] = 0xCF;
        // The fields are, in order: enable, target, wait in ms, temperature array, duration array,
        // profile length and shared time. Forced mode uses the single target and wait, so null
        // arrays are accepted.
        const bme68x_heater_conf conf = {1, 300, 100, nullptr, nullptr, 0, 0};
        ASSERT_EQ(bme68x_set_heatr_conf(mode_forced, &conf, &chip.dev), rslt_ok);
        // In a write burst the first register is the address and each further register number
        // travels in the data ahead of its value. The switches are read before they are written,
        // to keep the other bits, and come last, so that the step is in place before gas
        // conversion is enabled.
        const std::vector<HookCall> expected = {
            spi_read(0x74, 1),  // sleep stage
            spi_write(0x5A, {199}), spi_write(0x64, {0x59}),
            spi_read(0x70, 2),      spi_write(0x70, {0xF7, 0x71, c.gas_ctrl1}),
        };
        EXPECT_EQ(chip.bus.log, expected);
    }
}

TEST(SetHeatrConf, SequentialProfileInTwoBursts)
{
    HeaterChip chip;
    std::array<std::uint16_t, 3> temps = {200, 300, 400};
    std::array<std::uint16_t, 3> durs = {100, 63, 1000};
    const bme68x_heater_conf conf = {1, 0, 0, temps.data(), durs.data(), 3, 0};
    ASSERT_EQ(bme68x_set_heatr_conf(mode_sequential, &conf, &chip.dev), rslt_ok);
    // Temperatures go out as one burst and waits as another, in step order. In 0x71 the low nibble
    // now carries the profile length 3 beside run_gas 0x10, which makes 0x13.
    const std::vector<HookCall> expected = {
        spi_read(0x74, 1),
        spi_write(0x5A, {chip.res_code(200), 0x5B, 199, 0x5C, 238}),
        spi_write(0x64, {0x59, 0x65, 0x3F, 0x66, 0xBE}),
        spi_read(0x70, 2),
        spi_write(0x70, {0x00, 0x71, 0x13}),
    };
    EXPECT_EQ(chip.bus.log, expected);
}

TEST(SetHeatrConf, ParallelSharedTimeBeforeTheStepsAndRawMultipliers)
{
    HeaterChip chip;
    std::array<std::uint16_t, 2> temps = {300, 400};
    // In parallel mode the second array holds multipliers, which are written without packing. The
    // value 300 tells the two apart: packed as a step wait it would be 0x92, while its raw low
    // byte is 300 - 256 = 44.
    std::array<std::uint16_t, 2> multipliers = {1, 300};
    const bme68x_heater_conf conf = {1, 0, 0, temps.data(), multipliers.data(), 2, 100};
    ASSERT_EQ(bme68x_set_heatr_conf(mode_parallel, &conf, &chip.dev), rslt_ok);
    const std::vector<HookCall> expected = {
        spi_read(0x74, 1),
        spi_write(0x6E, {0x74}),
        spi_write(0x5A, {199, 0x5B, 238}),
        spi_write(0x64, {1, 0x65, 44}),  // the low 8 bits of 300
        spi_read(0x70, 2),
        spi_write(0x70, {0x00, 0x71, 0x12}),
    };
    EXPECT_EQ(chip.bus.log, expected);
}

TEST(SetHeatrConf, WarningsAndLengthErrorsWriteNoStep)
{
    // Eleven elements back the longest profile length used below, so those rows are rejected for
    // the length and not for a short array.
    std::array<std::uint16_t, 11> temps{};
    std::array<std::uint16_t, 11> durs{};
    temps.fill(300);
    durs.fill(100);
    struct Case {
        const char *name;
        std::uint8_t mode;
        std::uint8_t profile_len;
        std::uint16_t shared_dur;
        std::int8_t rslt;
        std::vector<HookCall> after_sleep_stage;
    };
    // Parallel mode checks the shared time before writing 0x6E and the length after it. That is
    // why a shared time of 0 leaves no write, while eleven steps leave the new code in 0x6E.
    const Case cases[] = {
        {"sleep is no heater mode", mode_sleep, 3, 100, rslt_undefined_mode, {}},
        {"nor is mode 4", 4, 3, 100, rslt_undefined_mode, {}},
        {"parallel without shared time", mode_parallel, 3, 0, rslt_undefined_shared_dur, {}},
        {"sequential, no steps", mode_sequential, 0, 0, rslt_invalid_len, {}},
        {"sequential, eleven steps", mode_sequential, 11, 0, rslt_invalid_len, {}},
        {"parallel, eleven steps: shared time already written",
         mode_parallel,
         11,
         100,
         rslt_invalid_len,
         {spi_write(0x6E, {0x74})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeaterChip chip;
        chip.bus.regs[0x74] = 0x47;  // running: the sleep stage comes first
        const bme68x_heater_conf conf = {1,           300,           100,         temps.data(),
                                         durs.data(), c.profile_len, c.shared_dur};
        EXPECT_EQ(bme68x_set_heatr_conf(c.mode, &conf, &chip.dev), c.rslt);
        // The rows share this prefix because the arguments are judged only once the chip sleeps:
        // mode bits 3 in 0x47 are cleared to give 0x44, 10 ms pass, and 0x74 is read again. A
        // rejected configuration thus still ends a running mode.
        std::vector<HookCall> expected = {spi_read(0x74, 1), spi_write(0x74, {0x44}),
                                          delay_call(10000), spi_read(0x74, 1)};
        expected.insert(expected.end(), c.after_sleep_stage.begin(), c.after_sleep_stage.end());
        EXPECT_EQ(chip.bus.log, expected);
    }
}

TEST(SetHeatrConf, EnableOtherThanOneSwitchesHeaterAndGasOff)
{
    struct Case {
        std::uint8_t enable;
        std::uint8_t gas_ctrl0;
        std::uint8_t gas_ctrl1;
    };
    // Starting from 0x30 shows that the whole two-bit run_gas field is replaced: enabling gives
    // 0x10 rather than leaving 0x30. Switching off sets bit 3 of 0x70 and clears run_gas.
    for (const Case c : {Case{1, 0x00, 0x10}, Case{0, 0x08, 0x00}, Case{2, 0x08, 0x00}}) {
        SCOPED_TRACE("enable " + std::to_string(c.enable));
        HeaterChip chip;
        chip.bus.regs[0x71] = 0x30;
        const bme68x_heater_conf conf = {c.enable, 300, 100, nullptr, nullptr, 0, 0};
        ASSERT_EQ(bme68x_set_heatr_conf(mode_forced, &conf, &chip.dev), rslt_ok);
        EXPECT_EQ(chip.bus.regs[0x70], c.gas_ctrl0);
        EXPECT_EQ(chip.bus.regs[0x71], c.gas_ctrl1);
        EXPECT_EQ(chip.bus.regs[0x5A], 199);  // the step is written all the same
        EXPECT_EQ(chip.bus.regs[0x64], 0x59);
    }
}

TEST(SetHeatrConf, NullRecordOrProfileArrays)
{
    {
        SCOPED_TRACE("null record: no bus access, mode unchanged");
        HeaterChip chip;
        chip.bus.regs[0x74] = 0x47;
        EXPECT_EQ(bme68x_set_heatr_conf(mode_forced, nullptr, &chip.dev), rslt_null_ptr);
        EXPECT_TRUE(chip.bus.log.empty());
    }
    std::array<std::uint16_t, 1> profile = {300};
    // Unlike a null record, a missing array is noticed only after the sleep stage. In parallel
    // mode it is noticed before the shared time goes to 0x6E.
    for (std::uint8_t mode : {mode_sequential, mode_parallel}) {
        for (int missing = 0; missing < 2; ++missing) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", missing array " +
                         std::to_string(missing));
            HeaterChip chip;
            chip.bus.regs[0x74] = 0x47;
            bme68x_heater_conf conf = {1, 300, 100, profile.data(), profile.data(), 1, 100};
            (missing == 0 ? conf.temp_profile : conf.dur_profile) = nullptr;
            EXPECT_EQ(bme68x_set_heatr_conf(mode, &conf, &chip.dev), rslt_null_ptr);
            EXPECT_EQ(chip.bus.regs[0x74], 0x44);  // asleep, nothing else written
            // These are the read, the write and the second read of 0x74; the delay between them is
            // not counted as a transfer.
            EXPECT_EQ(chip.bus.transfers().size(), 3u);
        }
    }
}

TEST(SetHeatrConf, FailedWaitBurstLeavesTheResistanceBurst)
{
    HeaterChip chip;
    // Failing by address byte rather than by call number lets the sleep stage and the resistance
    // burst succeed first.
    chip.bus.result_of = [](const HookCall &c) {
        return std::int8_t(c.kind == HookCall::write && c.addr == spi_write_byte(0x64) ? -1 : 0);
    };
    const bme68x_heater_conf conf = {1, 300, 100, nullptr, nullptr, 0, 0};
    EXPECT_EQ(bme68x_set_heatr_conf(mode_forced, &conf, &chip.dev), rslt_comm_fail);
    // Nothing is rolled back: the new resistance code stays in the chip, but the driver returns
    // before it reaches the gas switches.
    EXPECT_EQ(chip.bus.regs[0x5A], 199);
    EXPECT_EQ(chip.bus.transfers().back().addr, 0x64);  // 0x70 and 0x71 not touched
}

TEST(GetHeatrConf, ReadsBackTheRawCodes)
{
    HeaterChip chip;
    std::array<std::uint16_t, 3> temps = {200, 300, 400};
    std::array<std::uint16_t, 3> durs = {150, 100, 1000};
    const bme68x_heater_conf conf = {1, 0, 0, temps.data(), durs.data(), 3, 0};
    ASSERT_EQ(bme68x_set_heatr_conf(mode_sequential, &conf, &chip.dev), rslt_ok);

    std::array<std::uint16_t, 3> temp_codes{};
    std::array<std::uint16_t, 3> time_codes{};
    // The record is const, yet the call fills the arrays its pointers lead to. The caller provides
    // them with room for the stated length.
    const bme68x_heater_conf read_back = {0, 0, 0, temp_codes.data(), time_codes.data(), 3, 0};
    chip.bus.log.clear();
    ASSERT_EQ(bme68x_get_heatr_conf(&read_back, &chip.dev), rslt_ok);
    EXPECT_EQ(temp_codes, (std::array<std::uint16_t, 3>{chip.res_code(200), 199, 238}));
    // Codes are not turned back into milliseconds: 150 ms comes back as 0x65, which stands for 148
    // ms.
    EXPECT_EQ(time_codes, (std::array<std::uint16_t, 3>{0x65, 0x59, 0xBE}));
    // Both blocks are read at their full ten registers even though the profile has three steps.
    EXPECT_EQ(chip.bus.log, (std::vector<HookCall>{spi_read(0x5A, 10), spi_read(0x64, 10)}));
}

TEST(GetHeatrConf, ProfileLengthBeyondTenStepsFillsTen)
{
    HeaterChip chip;
    for (std::uint8_t i = 0; i < 10; ++i) {
        chip.bus.regs[0x5A + i] = static_cast<std::uint8_t>(0xA0 + i);
        chip.bus.regs[0x64 + i] = static_cast<std::uint8_t>(0xB0 + i);
    }
    chip.bus.regs[0x6E] = 0xEE;  // the register after the wait block
    std::array<std::uint16_t, 12> temps{};
    std::array<std::uint16_t, 12> durs{};
    // A register byte cannot produce 0xFFFF, so an element that still holds it was not written. An
    // eleventh copied step would show 0xB0 as temperature code, since 0x5A + 10 is 0x64, and 0xEE
    // as wait.
    temps.fill(0xFFFF);
    durs.fill(0xFFFF);
    const bme68x_heater_conf conf = {0, 0, 0, temps.data(), durs.data(), 12, 0};
    EXPECT_EQ(bme68x_get_heatr_conf(&conf, &chip.dev), rslt_ok);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(temps[i], 0xA0 + i);
        EXPECT_EQ(durs[i], 0xB0 + i);
    }
    EXPECT_EQ(temps[10], 0xFFFF);
    EXPECT_EQ(durs[10], 0xFFFF);
    EXPECT_EQ(chip.bus.log, (std::vector<HookCall>{spi_read(0x5A, 10), spi_read(0x64, 10)}));
}

TEST(GetHeatrConf, NullPointersAndFailedReads)
{
    std::array<std::uint16_t, 2> temps = {7, 7};
    std::array<std::uint16_t, 2> durs = {7, 7};
    const bme68x_heater_conf no_temps = {0, 0, 0, nullptr, durs.data(), 2, 0};
    const bme68x_heater_conf no_durs = {0, 0, 0, temps.data(), nullptr, 2, 0};
    const std::array<const bme68x_heater_conf *, 3> confs = {&no_temps, &no_durs, nullptr};
    for (const bme68x_heater_conf *conf : confs) {
        HeaterChip chip;
        EXPECT_EQ(bme68x_get_heatr_conf(conf, &chip.dev), rslt_null_ptr);
        EXPECT_TRUE(chip.bus.log.empty());
    }
    HeaterChip chip;
    chip.bus.regs[0x5A] = 0x11;
    // Calls are counted from 0, so call 0, the resistance block, succeeds.
    chip.bus.fail_call(1);  // the wait block
    const bme68x_heater_conf conf = {0, 0, 0, temps.data(), durs.data(), 2, 0};
    EXPECT_EQ(bme68x_get_heatr_conf(&conf, &chip.dev), rslt_comm_fail);
    // Resistance codes are copied out before the wait block is read, so a late failure leaves the
    // first array new and the second one old.
    EXPECT_EQ(temps, (std::array<std::uint16_t, 2>{0x11, 0}));
    EXPECT_EQ(durs, (std::array<std::uint16_t, 2>{7, 7}));
}
