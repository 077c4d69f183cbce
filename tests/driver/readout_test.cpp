// Data readout on the fake bus: forced-mode polling, block decoding and the
// gas word chosen by the variant, the order of compensation, the two bursts
// of the multi-field modes with their heater-code lookup, measurement-order
// sorting, and the results and counts of every failure path.
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <vector>

using namespace bme68x_internal;

namespace {

using Block = std::vector<std::uint8_t>;

::testing::AssertionResult same_bits(float actual, float expected)
{
    // Bits are compared instead of values, so a difference in the last place fails, 0.0 and -0.0
    // differ, and a NaN equals itself. Nine digits in the message are enough to tell two distinct
    // floats apart.
    if (std::bit_cast<std::uint32_t>(actual) == std::bit_cast<std::uint32_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << std::setprecision(9) << actual << " instead of " << expected;
}

// A 17-byte block: status byte, measurement index, the rest zero.
Block block(std::uint8_t head, std::uint8_t meas_index = 0)
{
    // In the status byte bit 7 marks new data and the low nibble is the heater step, so 0x83 is a
    // new measurement of step 3.
    Block b(17, 0);
    b[0] = head;
    b[1] = meas_index;
    return b;
}

// Raw pressure 0x5A3C7, temperature 0x812E9, humidity 0x664D; word A holds
// raw gas 626 (0x9C, 0b10) in range 11 with valid and stable clear, word B
// raw gas 261 (0x41, 0b01) in range 6 with both set. The low nibbles of
// bytes 4 and 7 are noise the chip leaves there.
Block measured_block(std::uint8_t head)
{
    // Pressure is bytes 2 to 4, 0x5A << 12 | 0x3C << 4 | 0x7, and temperature follows in the same
    // form. Each gas word has eight high bits in one byte and two low bits at the top of the next:
    // 0x9C << 2 | 0x8B >> 6 = 626, with the range in the low nibble, 0xB = 11.
    return {head, 0x21, 0x5A, 0x3C, 0x7F, 0x81, 0x2E, 0x9B, 0x66,
            0x4D, 0xEE, 0xEE, 0xEE, 0x9C, 0x8B, 0x41, 0x76};
}
constexpr std::uint32_t measured_raw_pres = 0x5A3C7;
constexpr std::uint32_t measured_raw_temp = 0x812E9;
constexpr std::uint16_t measured_raw_hum = 0x664D;

// Plausible calibration, so that each formula gives a value far from the
// others and fine_temp matters for pressure and humidity.
void calibrate(bme68x_device &dev)
{
    auto &c = dev.calib;
    c.cal_t1 = 26000;
    c.cal_t2 = 26400;
    c.cal_t3 = 3;
    c.cal_p1 = 36000;
    c.cal_p2 = -10400;
    c.cal_p3 = 88;
    c.cal_p4 = 6200;
    c.cal_p5 = -110;
    c.cal_p6 = 30;
    c.cal_p7 = 28;
    c.cal_p8 = -1200;
    c.cal_p9 = -2500;
    c.cal_p10 = 30;
    c.cal_h1 = 700;
    c.cal_h2 = 1010;
    c.cal_h3 = 0;
    c.cal_h4 = 45;
    c.cal_h5 = 20;
    c.cal_h6 = 120;
    c.cal_h7 = -100;
    c.range_switch_error = 2;
    // Zero is the starting point on which the compensation-order test depends.
    c.fine_temp = 0;
}

// A chip on the low page, a record in step with it and calibrated.
struct ReadoutChip {
    FakeBus bus;
    bme68x_device dev;

    ReadoutChip() : dev(bus.device())
    {
        dev.mem_page = 0x10;
        calibrate(dev);
    }

    void put_field(std::size_t n, const Block &b)
    {
        // Fields lie 17 bytes apart at 0x1D, 0x2E and 0x3F, and the third ends at 0x4F, just below
        // the heater registers. Unlike a scripted read, which supplies one answer, these bytes
        // stay in the register map.
        for (std::size_t i = 0; i < b.size(); ++i) {
            bus.regs[0x1D + 17 * n + i] = b[i];
        }
    }

    // Every heater-step register non-zero and different: 0x50 + i holds i + 1.
    void fill_heater_block()
    {
        // The thirty bytes are three groups of ten: heater current from 0x50, resistance from 0x5A
        // and wait from 0x64. For step 2 the values are therefore 3, 13 and 23, so a mixed-up
        // group or step shows.
        for (std::size_t i = 0; i < 30; ++i) {
            bus.regs[0x50 + i] = static_cast<std::uint8_t>(i + 1);
        }
    }
};

// A record whose every field is set, to show what a reader leaves alone.
bme68x_field_data sentinel()
{
    return {0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, -1.5f, -2.5f, -3.5f, -4.5f};
}

// Floats are compared by their bits, so a record counts as untouched only if each field is exactly
// as it was.
bool same_record(const bme68x_field_data &a, const bme68x_field_data &b)
{
    return a.status == b.status && a.gas_index == b.gas_index && a.meas_index == b.meas_index &&
           a.res_heat == b.res_heat && a.heater_current == b.heater_current &&
           a.gas_wait == b.gas_wait &&
           std::bit_cast<std::uint32_t>(a.temperature) ==
               std::bit_cast<std::uint32_t>(b.temperature) &&
           std::bit_cast<std::uint32_t>(a.pressure) == std::bit_cast<std::uint32_t>(b.pressure) &&
           std::bit_cast<std::uint32_t>(a.humidity) == std::bit_cast<std::uint32_t>(b.humidity) &&
           std::bit_cast<std::uint32_t>(a.gas_resistance) ==
               std::bit_cast<std::uint32_t>(b.gas_resistance);
}

}  // namespace

TEST(ForcedReadout, NewOnTheThirdAttemptReadsTheHeaterCodesOfItsStep)
{
    ReadoutChip chip;
    // Scripted answers are used up in order, so the first two polls see bit 7 clear and the third
    // sees it set.
    chip.bus.script_read(0x1D, block(0x03));
    chip.bus.script_read(0x1D, block(0x03));
    chip.bus.script_read(0x1D, block(0x83, 17));
    chip.bus.regs[0x5A + 3] = 0xA1;
    chip.bus.regs[0x50 + 3] = 0xB2;
    chip.bus.regs[0x64 + 3] = 0xC3;
    bme68x_field_data data{};
    std::uint8_t count = 0xEE;

    EXPECT_EQ(bme68x_get_data(mode_forced, &data, &count, &chip.dev), rslt_ok);
    EXPECT_EQ(count, 1);
    // Each miss costs a 10 ms delay, but the successful poll goes straight on. The three heater
    // codes are then read one register at a time at base plus step 3, with resistance first, then
    // current and wait.
    const std::vector<HookCall> expected = {
        spi_read(0x1D, 17), delay_call(10000), spi_read(0x1D, 17), delay_call(10000),
        spi_read(0x1D, 17), spi_read(0x5D, 1), spi_read(0x53, 1),  spi_read(0x67, 1),
    };
    EXPECT_EQ(chip.bus.log, expected);
    EXPECT_EQ(data.status, new_data);
    EXPECT_EQ(data.gas_index, 3);
    EXPECT_EQ(data.meas_index, 17);
    EXPECT_EQ(data.res_heat, 0xA1);
    EXPECT_EQ(data.heater_current, 0xB2);
    EXPECT_EQ(data.gas_wait, 0xC3);
}

TEST(ForcedReadout, NeverNewGivesUpAfterFiveAttemptsWithoutCompensating)
{
    ReadoutChip chip;
    // The index differs on each attempt, so the final 42 shows that the record describes the last
    // poll and not an earlier one.
    for (std::uint8_t i = 0; i < 4; ++i) {
        chip.bus.script_read(0x1D, block(0x01, i));
    }
    Block last = block(0x75, 42);  // step 5, bits 6..4 set, not new
    last[14] = 0x30;               // word A: valid and stable
    chip.bus.script_read(0x1D, last);
    bme68x_field_data data = sentinel();
    std::uint8_t count = 0xEE;

    EXPECT_EQ(bme68x_get_data(mode_forced, &data, &count, &chip.dev), rslt_no_new_data);
    EXPECT_EQ(count, 0);
    std::vector<HookCall> expected;
    // The delay follows the fifth miss as well, so giving up takes the full five waits of 10 ms.
    for (int i = 0; i < 5; ++i) {
        expected.push_back(spi_read(0x1D, 17));
        expected.push_back(delay_call(10000));
    }
    EXPECT_EQ(chip.bus.log, expected);

    // Status and both indices are written on each attempt, new or not. The heater codes and the
    // four compensated values are filled only for new data, so after rslt_no_new_data they still
    // hold what the caller had there.
    bme68x_field_data untouched = sentinel();
    untouched.status = gas_valid | heat_stable;
    untouched.gas_index = 5;
    untouched.meas_index = 42;
    EXPECT_TRUE(same_record(data, untouched));
}

TEST(ForcedReadout, ReadsTheRegistersOfAnyReportedStep)
{
    // Step 15 names no heater step; the reads go where the chip points.
    ReadoutChip chip;
    chip.put_field(0, block(0x8F));
    bme68x_field_data data{};
    std::uint8_t count = 0;

    EXPECT_EQ(bme68x_get_data(mode_forced, &data, &count, &chip.dev), rslt_ok);
    // Forced mode adds the step to each base without a limit: step 15 leads to 0x69, 0x5F and
    // 0x73. The multi-field modes treat steps from 10 up differently and report zero codes.
    const std::vector<HookCall> expected = {
        spi_read(0x1D, 17),
        spi_read(0x5A + 15, 1),
        spi_read(0x50 + 15, 1),
        spi_read(0x64 + 15, 1),
    };
    EXPECT_EQ(chip.bus.log, expected);
}

TEST(Decoding, StatusKeepsOnlyNewDataAndTheGasWordBits)
{
    struct Case {
        std::uint8_t head;
        std::uint8_t expected_status;
        std::uint8_t expected_gas_index;
    };
    const Case cases[] = {
        {0x83, new_data, 3},
        {0xF3, new_data, 3},  // bits 6..4 are not status
        {0x7C, 0x00, 12},
    };
    ReadoutChip chip;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        chip.put_field(n, block(cases[n].head, static_cast<std::uint8_t>(n)));
    }
    // Calls the reader below bme68x_get_data, so the records are checked by field position with no
    // sorting involved.
    bme68x_field_data records[3]{};
    bme68x_field_data *fields[3] = {&records[0], &records[1], &records[2]};

    ASSERT_EQ(read_all_field_data(fields, &chip.dev), rslt_ok);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        // 0x7C has bits 6 to 4 set, but bit 7 and its gas word are clear, so the status is 0 and
        // the step is 12.
        EXPECT_EQ(records[n].status, cases[n].expected_status);
        EXPECT_EQ(records[n].gas_index, cases[n].expected_gas_index);
        EXPECT_EQ(records[n].meas_index, n);
    }
}

TEST(Decoding, VariantChoosesTheGasWordForStatusAndResistance)
{
    // Word A and word B disagree on every bit that matters.
    struct Case {
        std::uint32_t variant_id;
        std::uint8_t byte14;
        std::uint8_t byte16;
        std::uint8_t expected_status;
        bool high_formula;
        std::uint16_t raw_gas;
        std::uint8_t range;
    };
    // Bit 5 of the gas word is gas_valid and bit 4 is heat_stable. 0xBB has both and 0x46 has
    // neither, so each pair gives opposite answers for the two words. In the last row word A has
    // just bit 5 and word B just bit 4, which shows that variant 2 uses word A, as 0 does.
    const Case cases[] = {
        {1, 0x8B, 0x76, new_data | gas_valid | heat_stable, true, 261, 6},
        {1, 0xBB, 0x46, new_data, true, 261, 6},
        {0, 0x8B, 0x76, new_data, false, 626, 11},
        {0, 0xBB, 0x46, new_data | gas_valid | heat_stable, false, 626, 11},
        {2, 0xAB, 0x56, new_data | gas_valid, false, 626, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "variant " << c.variant_id << ", bytes 0x" << std::hex
                                          << int(c.byte14) << "/0x" << int(c.byte16));
        ReadoutChip chip;
        chip.dev.variant_id = c.variant_id;
        Block b = measured_block(0x80);
        b[14] = c.byte14;
        b[16] = c.byte16;
        chip.bus.script_read(0x1D, b);
        bme68x_field_data data{};
        std::uint8_t count = 0;

        ASSERT_EQ(bme68x_get_data(mode_forced, &data, &count, &chip.dev), rslt_ok);
        EXPECT_EQ(data.status, c.expected_status);
        // The expected value comes from the driver's own formulas. What is checked is the choice
        // of formula and the raw value and range passed to it, not the arithmetic inside.
        const float expected = c.high_formula
                                   ? calc_gas_resistance_high(c.raw_gas, c.range)
                                   : calc_gas_resistance_low(c.raw_gas, c.range, &chip.dev);
        EXPECT_TRUE(same_bits(data.gas_resistance, expected));
    }
}

TEST(Decoding, RawValuesCompensatedTemperatureFirst)
{
    // fine_temp starts at 0: pressure or humidity taken before temperature
    // would use it and come out different.
    for (const auto mode : {mode_forced, mode_parallel}) {
        SCOPED_TRACE(int(mode));
        ReadoutChip chip;
        chip.put_field(0, measured_block(0x80));
        // Copied before the readout, while fine_temp is still 0. The expected values must be
        // computed from this copy, since the readout changes the one in chip.dev.
        bme68x_device reference = chip.dev;
        // Parallel mode fills three records, so three are provided even though forced mode writes
        // just the first.
        bme68x_field_data records[3]{};
        std::uint8_t count = 0;

        ASSERT_EQ(bme68x_get_data(mode, records, &count, &chip.dev), rslt_ok);
        // This call has to come first: it stores fine_temp in the reference, and the pressure and
        // humidity calls below read it.
        const float temperature = calc_temperature(measured_raw_temp, &reference);
        EXPECT_TRUE(same_bits(records[0].temperature, temperature));
        EXPECT_TRUE(same_bits(records[0].pressure, calc_pressure(measured_raw_pres, &reference)));
        EXPECT_TRUE(same_bits(records[0].humidity, calc_humidity(measured_raw_hum, &reference)));
        EXPECT_TRUE(
            same_bits(records[0].gas_resistance, calc_gas_resistance_low(626, 11, &reference)));
    }
}

TEST(MultiFieldReadout, TwoBurstsAndHeaterCodesOfEachStep)
{
    for (const auto mode : {mode_parallel, mode_sequential}) {
        SCOPED_TRACE(int(mode));
        ReadoutChip chip;
        chip.fill_heater_block();
        chip.put_field(0, block(0x80, 1));  // step 0
        chip.put_field(1, block(0x89, 2));  // step 9, the last one
        chip.put_field(2, block(0x8A, 3));  // step 10: the first with no registers
        bme68x_field_data records[3]{};
        std::uint8_t count = 0;

        ASSERT_EQ(bme68x_get_data(mode, records, &count, &chip.dev), rslt_ok);
        EXPECT_EQ(count, 3);
        // One burst takes the three 17-byte fields and one the three groups of ten step registers,
        // so the codes are looked up in memory instead of being read register by register.
        const std::vector<HookCall> expected = {
            spi_read(0x1D, 51),
            spi_read(0x50, 30),
        };
        EXPECT_EQ(chip.bus.log, expected);

        struct Codes {
            std::uint8_t heater_current, res_heat, gas_wait;
        };
        // Step 0 takes the first byte of each group and step 9 the last. Step 10 would run into
        // the next group, 11 instead of a current, so it has to give zeros.
        const Codes codes[] = {{1, 11, 21}, {10, 20, 30}, {0, 0, 0}};
        for (std::size_t n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(records[n].heater_current, codes[n].heater_current);
            EXPECT_EQ(records[n].res_heat, codes[n].res_heat);
            EXPECT_EQ(records[n].gas_wait, codes[n].gas_wait);
        }
    }
}

TEST(MultiFieldReadout, EveryFieldCompensatedAndFineTempFromTheLast)
{
    ReadoutChip chip;
    Block hot = measured_block(0x00);  // not new: still compensated
    hot[5] = 0x90;                     // raw temperature 0x902E9
    chip.put_field(0, measured_block(0x80));
    chip.put_field(2, hot);
    // The reference is taken through the same temperatures in field order, so both records should
    // end with the same fine_temp.
    bme68x_device reference = chip.dev;
    bme68x_field_data records[3]{};
    std::uint8_t count = 0;

    ASSERT_EQ(bme68x_get_data(mode_parallel, records, &count, &chip.dev), rslt_ok);
    EXPECT_EQ(count, 1);
    // New first, then the two old ones in their order.
    EXPECT_TRUE(same_bits(records[0].temperature, calc_temperature(0x812E9, &reference)));
    // Field 1 was never put on the bus and reads as zeros, yet raw temperature 0 is compensated
    // like a measured one.
    EXPECT_TRUE(same_bits(records[1].temperature, calc_temperature(0, &reference)));
    const float last = calc_temperature(0x902E9, &reference);
    EXPECT_TRUE(same_bits(records[2].temperature, last));
    // Sorting moves records but not fine_temp, which belongs to the field compensated last. Here
    // that is field 2, although its data is not new.
    EXPECT_TRUE(same_bits(chip.dev.calib.fine_temp, reference.calib.fine_temp));
}

TEST(MultiFieldReadout, RecordsComeOutNewFirstOldestFirst)
{
    struct Field {
        bool is_new;
        std::uint8_t meas_index;
    };
    struct Case {
        const char *name;
        Field in[3];
        std::uint8_t expected_index[3];
        std::uint8_t expected_count;
        std::int8_t expected_rslt;
    };
    // The index is one byte and wraps, so 255 comes before 0 and 1. A plain numeric comparison
    // would put it last. Old records go behind the new ones, and when none is new the field order
    // stays as it was: 4, 5, 3.
    const Case cases[] = {
        {"plain order", {{true, 10}, {true, 8}, {true, 9}}, {8, 9, 10}, 3, rslt_ok},
        {"wrapped", {{true, 1}, {true, 255}, {true, 0}}, {255, 0, 1}, 3, rslt_ok},
        {"already in order across the wrap",
         {{true, 255}, {true, 0}, {true, 1}},
         {255, 0, 1},
         3,
         rslt_ok},
        {"old and new mixed", {{false, 9}, {true, 7}, {true, 6}}, {6, 7, 9}, 2, rslt_ok},
        {"none new", {{false, 4}, {false, 5}, {false, 3}}, {4, 5, 3}, 0, rslt_no_new_data},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadoutChip chip;
        for (std::size_t n = 0; n < 3; ++n) {
            // The step names the field it came from, so records must move whole.
            const auto head = static_cast<std::uint8_t>((c.in[n].is_new ? 0x80 : 0x00) | n);
            chip.put_field(n, block(head, c.in[n].meas_index));
        }
        bme68x_field_data records[3]{};
        std::uint8_t count = 0xEE;

        // With nothing new the result is rslt_no_new_data and the count 0, but the three records
        // are still filled in.
        EXPECT_EQ(bme68x_get_data(mode_parallel, records, &count, &chip.dev), c.expected_rslt);
        EXPECT_EQ(count, c.expected_count);
        for (std::size_t n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(records[n].meas_index, c.expected_index[n]);
            // The step was set to the field number, so it leads back to the input. If sorting
            // swapped only the index or the status, the record would no longer match its origin.
            const Field &origin = c.in[records[n].gas_index];
            EXPECT_EQ(origin.meas_index, records[n].meas_index);
            EXPECT_EQ((records[n].status & new_data) != 0, origin.is_new);
        }
    }
}

TEST(GetData, AbsentCountStillFillsTheRecords)
{
    for (const auto mode : {mode_forced, mode_sequential}) {
        SCOPED_TRACE(int(mode));
        ReadoutChip chip;
        chip.put_field(0, measured_block(0x80));
        bme68x_field_data records[3]{};

        // The count pointer is judged after the readout, so this rslt_null_ptr does not mean that
        // the records were left alone.
        EXPECT_EQ(bme68x_get_data(mode, records, nullptr, &chip.dev), rslt_null_ptr);
        EXPECT_EQ(records[0].status, new_data);
        EXPECT_EQ(records[0].meas_index, 0x21);
        EXPECT_NE(records[0].temperature, 0.0f);
    }
}

TEST(GetData, OtherModesReadNothing)
{
    for (const std::uint8_t mode : {mode_sleep, std::uint8_t{4}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(int(mode));
        ReadoutChip chip;
        bme68x_field_data data = sentinel();
        std::uint8_t count = 0xEE;

        EXPECT_EQ(bme68x_get_data(mode, &data, &count, &chip.dev), rslt_undefined_mode);
        // An undefined mode still sets the count to 0. A missing record array or hook, in the next
        // test, leaves it unchanged.
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(chip.bus.log.empty());
        EXPECT_TRUE(same_record(data, sentinel()));
    }
}

TEST(GetData, MissingRecordsOrHooksTouchNothing)
{
    ReadoutChip chip;
    // The copy keeps the context of the same bus, so the empty log checked at the end covers this
    // record too.
    bme68x_device no_delay = chip.dev;
    no_delay.delay_us_fn = nullptr;
    bme68x_field_data data = sentinel();
    struct Case {
        const char *name;
        bme68x_field_data *data;
        bme68x_device *dev;
    };
    const Case cases[] = {
        {"no device", &data, nullptr},
        {"no delay hook", &data, &no_delay},
        {"no records", nullptr, &chip.dev},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t count = 0xEE;
        EXPECT_EQ(bme68x_get_data(mode_forced, c.data, &count, c.dev), rslt_null_ptr);
        // The pointer check comes before the count is cleared, so a caller cannot rely on the
        // count after this result.
        EXPECT_EQ(count, 0xEE);
    }
    EXPECT_TRUE(chip.bus.log.empty());
    EXPECT_TRUE(same_record(data, sentinel()));
}

TEST(GetData, ForcedBusFailureEndsTheReadout)
{
    // Transfers: block, res_heat, heater_current, gas_wait.
    for (std::size_t failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(failing);
        ReadoutChip chip;
        // New data at the first poll, so no delay comes between the transfers and the call number
        // is the transfer number.
        chip.put_field(0, measured_block(0x80));
        chip.bus.fail_call(failing, 7);
        bme68x_field_data data{};
        std::uint8_t count = 0xEE;

        EXPECT_EQ(bme68x_get_data(mode_forced, &data, &count, &chip.dev), rslt_comm_fail);
        EXPECT_EQ(count, 0);
        // Any non-zero hook result counts as a failure, not just a negative one. The driver
        // reports rslt_comm_fail and keeps the hook's own value, 7, in bus_result.
        EXPECT_EQ(chip.dev.bus_result, 7);
        // The failing call is the last one in the log: there is no retry and no further read.
        EXPECT_EQ(chip.bus.log.size(), failing + 1);
    }
}

TEST(GetData, MultiFieldBusFailureLeavesTheCallersArray)
{
    for (std::size_t failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing);
        ReadoutChip chip;
        // A field with new data is ready, so the unchanged records are due to the failure and not
        // to a lack of data.
        chip.put_field(0, measured_block(0x80));
        chip.bus.fail_call(failing);
        bme68x_field_data records[3] = {sentinel(), sentinel(), sentinel()};
        std::uint8_t count = 0xEE;

        EXPECT_EQ(bme68x_get_data(mode_parallel, records, &count, &chip.dev), rslt_comm_fail);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(chip.bus.log.size(), failing + 1);
        for (const auto &r : records) {
            // The caller's array is filled only after both bursts succeed, so even a failure of
            // the second one, with the fields already read, leaves it whole. Forced mode differs:
            // it writes status and indices on each poll.
            EXPECT_TRUE(same_record(r, sentinel()));
        }
    }
}
