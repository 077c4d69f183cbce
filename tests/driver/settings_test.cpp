// Measurement settings, operating modes and measurement duration on the fake
// bus: the register bytes written, the sleep stage and the clamps.
#include "bme68x_internal.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace bme68x_internal;

namespace {

// The settings the sampling program writes.
constexpr bme68x_sensor_conf sampler_conf = {os_x16, os_x2, os_x1, 0, rate_none};

// A chip on the low page with a record in step with it, as after bring-up.
struct SettingsChip {
    // Declared ahead of dev because members are initialised in declaration order and the
    // constructor builds dev from bus.device().
    FakeBus bus;
    bme68x_device dev;

    // The page bit set here shows up in byte 0x73 of each SPI settings burst: with the fake's
    // registers at zero, the burst carries 0x10 there.
    SettingsChip() : dev(bus.device()) { dev.mem_page = 0x10; }
};

}  // namespace

// Found by argument-dependent lookup from the assertions, so at global scope.
static bool operator==(const bme68x_sensor_conf &a, const bme68x_sensor_conf &b)
{
    // A field left out here would drop out of every settings comparison below without any test
    // failing, so a new member of the record has to be added.
    return a.hum_os == b.hum_os && a.temp_os == b.temp_os && a.pres_os == b.pres_os &&
           a.filter == b.filter && a.rate_code == b.rate_code;
}

// The casts matter because a stream prints a byte-sized integer as a character. The text appears
// in assertion messages and in the traces built with PrintToString.
static std::ostream &operator<<(std::ostream &os, const bme68x_sensor_conf &c)
{
    return os << "{hum " << int(c.hum_os) << ", temp " << int(c.temp_os) << ", pres "
              << int(c.pres_os) << ", filter " << int(c.filter) << ", rate " << int(c.rate_code)
              << "}";
}

TEST(SetConf, SamplerSettingsPackIntoTheBlockAndKeepOtherBits)
{
    SettingsChip chip;
    chip.bus.regs[0x71] = 0x3F;  // heater fields, kept
    chip.bus.regs[0x72] = 0xFA;
    chip.bus.regs[0x73] = 0x15;  // goes back as read, its page bit the record's
    chip.bus.regs[0x74] = 0xB8;  // asleep, old oversampling codes
    // Rate and filter fill bits 7:2 of this register. The lowest two bits belong to neither, so
    // with both settings at zero 0xFF has to come out as 0x03.
    chip.bus.regs[0x75] = 0xFF;
    // A copy that can be written to, since bme68x_set_conf clamps the caller's record in place.
    // These values are all in range, so the copy must come back unchanged.
    bme68x_sensor_conf conf = sampler_conf;

    ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
    // The burst is the first address, its value, then address and value pairs. 0x71: 0x3F plus bit
    // 7 for no rate is 0xBF. 0x72: 0xFA with its low three bits replaced by humidity code 5 is
    // 0xFD. 0x74: temperature 2 << 5 plus pressure 1 << 2, with the mode bits at zero, is 0x44.
    const std::vector<HookCall> expected = {
        spi_read(0x74, 1),  // mode before
        spi_read(0x74, 1),  // sleep stage: already asleep, no wait
        spi_read(0x71, 5),
        spi_write(0x71, {0xBF, 0x72, 0xFD, 0x73, 0x15, 0x74, 0x44, 0x75, 0x03}),
    };
    EXPECT_EQ(chip.bus.log, expected);
    EXPECT_EQ(chip.bus.regs[0x72] & 0x07, 5);
    EXPECT_EQ(chip.bus.regs[0x74], 0x44);
    EXPECT_EQ(chip.bus.regs[0x75] & 0xFC, 0);
    EXPECT_EQ(chip.bus.regs[0x71] & 0x80, 0x80);
    EXPECT_EQ(conf, sampler_conf);
    EXPECT_EQ(chip.dev.info_flags, 0);
}

TEST(SetConf, OutOfRangeValuesAreClampedAndFlagged)
{
    struct Case {
        bme68x_sensor_conf in;
        bme68x_sensor_conf out;
        std::uint8_t info_flags;
    };
    // The highest values allowed are 5 for each oversampling code, 7 for the filter and 8 for the
    // rate code. One value out of range is enough for the flag, and several raise the same one.
    const Case cases[] = {
        {{9, 2, 1, 12, 20}, {5, 2, 1, 7, 8}, info_param_clamped},
        {{0, 6, 255, 0, 9}, {0, 5, 5, 0, 8}, info_param_clamped},
        {{5, 5, 5, 7, 8}, {5, 5, 5, 7, 8}, 0},  // at the top of each range
        {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        SettingsChip chip;
        chip.dev.info_flags = 0xFF;  // cleared whole by every call
        bme68x_sensor_conf conf = c.in;
        ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
        EXPECT_EQ(conf, c.out);
        EXPECT_EQ(chip.dev.info_flags, c.info_flags);
        // Reading the settings back from the registers shows that the clamped values reached the
        // chip, and not just the caller's record.
        bme68x_sensor_conf written{};
        ASSERT_EQ(bme68x_get_conf(&written, &chip.dev), rslt_ok);
        EXPECT_EQ(written, c.out);
    }
}

TEST(SetConf, ALaterCallInRangeClearsTheFlag)
{
    SettingsChip chip;
    bme68x_sensor_conf conf = {9, 0, 0, 0, 0};
    ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
    EXPECT_EQ(chip.dev.info_flags, info_param_clamped);
    conf = sampler_conf;
    ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
    EXPECT_EQ(chip.dev.info_flags, 0);
}

// Codes 0 to 7 go to 0x75 bits 7:5 with bit 7 of 0x71 clear. Code 8 does not fit in three bits, so
// it sets bit 7 of 0x71 and leaves zero in 0x75. Code 0 and code 8 therefore differ only in 0x71.
TEST(SetConf, RateCodeIsSplitOverTwoRegisters)
{
    struct Case {
        std::uint8_t rate;
        std::uint8_t config_rate_bits;  // 0x75 bits 7:5
        std::uint8_t gas_ctrl1_bit7;
    };
    for (const Case c : {Case{3, 3, 0}, Case{8, 0, 1}, Case{0, 0, 0}, Case{7, 7, 0}}) {
        SCOPED_TRACE("rate code " + std::to_string(c.rate));
        SettingsChip chip;
        chip.bus.regs[0x71] = c.gas_ctrl1_bit7 ? 0x00 : 0x80;  // the opposite of the outcome
        // An old rate code of 5, which none of the cases asks for, so bits left standing in 0x75
        // would show, also for code 8, where they must become zero.
        chip.bus.regs[0x75] = 0xA0;
        bme68x_sensor_conf conf = sampler_conf;
        conf.rate_code = c.rate;
        ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
        EXPECT_EQ(chip.bus.regs[0x75] >> 5, c.config_rate_bits);
        EXPECT_EQ(chip.bus.regs[0x71] >> 7, c.gas_ctrl1_bit7);
        bme68x_sensor_conf read_back{};
        ASSERT_EQ(bme68x_get_conf(&read_back, &chip.dev), rslt_ok);
        EXPECT_EQ(read_back.rate_code, c.rate);
    }
}

TEST(SetConf, PageBitWrittenBackIsTheRecordsNotTheOneRead)
{
    struct Case {
        const char *name;
        bme68x_bus bus_type;
        std::uint8_t page_reg_read;     // 0x73 as the block read brought it
        std::uint8_t page_reg_written;  // 0x73 in the burst
    };
    const Case cases[] = {
        {"spi: bit 4 arrived flipped", bus_spi, 0x05, 0x15},
        {"spi: only bit 4 is the record's", bus_spi, 0xE5, 0xF5},
        {"spi: bit 4 as read", bus_spi, 0x15, 0x15},
        {"i2c has no pages: as read", bus_i2c, 0x05, 0x05},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBus bus(c.bus_type);
        // The chip's own register has the page bit set, while the scripted reply below may say
        // otherwise. That models a reply that differs from what the chip holds.
        bus.regs[0x73] = 0x15;
        bme68x_device dev = bus.device();
        // Set for the I2C case too. There the burst must still carry 0x05, which proves that the
        // record's page bit is merged in on SPI only.
        dev.mem_page = 0x10;
        bus.script_read(0x71, {0x00, 0x00, c.page_reg_read, 0x00, 0x00});
        bme68x_sensor_conf conf = sampler_conf;
        ASSERT_EQ(bme68x_set_conf(&conf, &dev), rslt_ok);

        // Only the reads depend on the bus type, since a read address on SPI has its top bit set.
        // A write to 0x71 goes out as 0x71 either way, so one builder serves both buses.
        const std::vector<HookCall> expected = {
            bus_read(c.bus_type, 0x74, 1),
            bus_read(c.bus_type, 0x74, 1),
            bus_read(c.bus_type, 0x71, 5),
            spi_write(0x71, {0x80, 0x72, 0x05, 0x73, c.page_reg_written, 0x74, 0x44, 0x75, 0x00}),
        };
        EXPECT_EQ(bus.log, expected);
        EXPECT_EQ(bus.regs[0x73], c.page_reg_written);
        if (c.bus_type == bus_spi) {
            EXPECT_EQ(bus.regs[0x73] & 0x10, dev.mem_page) << "the chip stays on the record's page";
        }
    }
}

TEST(GetConf, FieldsComeFromTheirBits)
{
    struct Case {
        std::uint8_t gas_ctrl1, hum_ctrl, meas_ctrl, config;
        bme68x_sensor_conf expected;
    };
    // In the first case 0x8D is 100 011 01, so temperature 4, pressure 3 and mode 1, and 0xBB is
    // 101 110 11, so rate 5 and filter 6. Humidity is the low three bits of 0xFB, 3, and the bits
    // above them must be ignored.
    const Case cases[] = {
        // 0x74 = temp 4, pres 3, forced; 0x75 = rate 5, filter 6
        {0x7F, 0xFB, 0x8D, 0xBB, {3, 4, 3, 6, 5}},
        // bit 7 of 0x71 makes the rate code 8 whatever 0x75 bits 7:5 hold
        {0x80, 0x00, 0x00, 0xBB, {0, 0, 0, 6, 8}},
        {0x00, 0x07, 0xFF, 0xFF, {7, 7, 7, 7, 7}},  // no clamping on the way back
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        SettingsChip chip;
        chip.bus.regs[0x71] = c.gas_ctrl1;
        chip.bus.regs[0x72] = c.hum_ctrl;
        chip.bus.regs[0x74] = c.meas_ctrl;
        chip.bus.regs[0x75] = c.config;
        bme68x_sensor_conf conf{};
        EXPECT_EQ(bme68x_get_conf(&conf, &chip.dev), rslt_ok);
        EXPECT_EQ(conf, c.expected);
        // One block read from 0x71 to 0x75 serves all five fields. The chip is not put to sleep
        // for it, so reading the settings does not disturb a running measurement.
        EXPECT_EQ(chip.bus.log, std::vector<HookCall>{spi_read(0x71, 5)});
        EXPECT_EQ(chip.dev.info_flags, 0);
    }
}

TEST(GetConf, NullRecordAfterTheReadAndFailedReadLeavesTheRecord)
{
    SettingsChip chip;
    // The null check comes after the transfer, so the log holds the block read although the call
    // is refused.
    EXPECT_EQ(bme68x_get_conf(nullptr, &chip.dev), rslt_null_ptr);
    EXPECT_EQ(chip.bus.log, std::vector<HookCall>{spi_read(0x71, 5)});

    chip.bus.regs[0x72] = 0x05;
    // Fails the next hook call, even though one is already logged. Humidity code 5 is in the
    // register, so a record filled in despite the failure would no longer hold all ones.
    chip.bus.fail_call(0);
    bme68x_sensor_conf conf = {1, 1, 1, 1, 1};
    EXPECT_EQ(bme68x_get_conf(&conf, &chip.dev), rslt_comm_fail);
    EXPECT_EQ(conf, (bme68x_sensor_conf{1, 1, 1, 1, 1}));
}

TEST(SetConf, RunningChipIsPutToSleepAndItsModeRestored)
{
    SettingsChip chip;
    chip.bus.regs[0x74] = 0x03;  // sequential
    bme68x_sensor_conf conf = sampler_conf;
    ASSERT_EQ(bme68x_set_conf(&conf, &chip.dev), rslt_ok);
    // The first read is what remembers mode 3, because the sleep stage then clears it. After the
    // burst the mode is set again through a new sleep stage, whose single read finds the chip
    // asleep. The last write joins the old mode to the new oversampling codes: 0x44 | 3 is 0x47,
    // not the earlier 0x03.
    const std::vector<HookCall> expected = {
        spi_read(0x74, 1),
        spi_read(0x74, 1),
        spi_write(0x74, {0x00}),
        delay_call(10000),
        spi_read(0x74, 1),
        spi_read(0x71, 5),
        spi_write(0x71, {0x80, 0x72, 0x05, 0x73, 0x10, 0x74, 0x44, 0x75, 0x00}),
        spi_read(0x74, 1),
        spi_write(0x74, {0x47}),
    };
    EXPECT_EQ(chip.bus.log, expected);
}

TEST(SetConf, FailuresLeaveTheChipAsleep)
{
    struct Case {
        const char *name;
        std::function<std::int8_t(SettingsChip &)> run;
        std::int8_t rslt;
        bool block_read;
        bool block_written;
    };
    // Picks the failing transfer by its address as sent, so the sleep stage on 0x74 still works.
    // On SPI the block read of 0x71 goes out as 0xF1 and the block write as 0x71, which lets each
    // fail alone.
    const auto failing_at = [](std::uint8_t addr) {
        return [addr](const HookCall &c) { return std::int8_t(c.addr == addr ? -1 : 0); };
    };
    const Case cases[] = {
        {"null settings record", [](SettingsChip &c) { return bme68x_set_conf(nullptr, &c.dev); },
         rslt_null_ptr, false, false},
        {"block read fails",
         [&](SettingsChip &c) {
             c.bus.result_of = failing_at(0xF1);
             bme68x_sensor_conf conf = sampler_conf;
             return bme68x_set_conf(&conf, &c.dev);
         },
         rslt_comm_fail, true, false},
        {"block write fails: no restore",
         [&](SettingsChip &c) {
             c.bus.result_of = failing_at(0x71);
             bme68x_sensor_conf conf = sampler_conf;
             return bme68x_set_conf(&conf, &c.dev);
         },
         rslt_comm_fail, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsChip chip;
        chip.bus.regs[0x74] = 0x47;  // sequential
        chip.dev.info_flags = info_param_clamped;
        EXPECT_EQ(c.run(chip), c.rslt);
        // The mode bits are gone and the oversampling codes kept. The burst carries the same 0x44,
        // so this holds whether or not the fake stores a write that it reports as failed.
        EXPECT_EQ(chip.bus.regs[0x74], 0x44);
        // The settings record is checked only after these steps, so even a call with a null record
        // stops a running chip and leaves it stopped.
        const std::vector<HookCall> put_to_sleep = {spi_read(0x74, 1), spi_read(0x74, 1),
                                                    spi_write(0x74, {0x44}), delay_call(10000),
                                                    spi_read(0x74, 1)};
        std::vector<HookCall> expected = put_to_sleep;
        if (c.block_read) {
            expected.push_back(spi_read(0x71, 5));
        }
        // Nothing is expected after a failed burst: neither the read nor the write that would
        // bring back sequential mode.
        if (c.block_written) {
            expected.push_back(
                spi_write(0x71, {0x80, 0x72, 0x05, 0x73, 0x10, 0x74, 0x44, 0x75, 0x00}));
        }
        EXPECT_EQ(chip.bus.log, expected);
        // Cleared once the block has been read, whatever the read gave.
        EXPECT_EQ(chip.dev.info_flags, c.block_read ? 0 : info_param_clamped);
    }
}

TEST(SetOpMode, SleepStagePassesWaitsAndTheModeWrite)
{
    struct Case {
        const char *name;
        std::uint8_t meas_ctrl;                 // the chip's 0x74
        std::vector<std::uint8_t> awake_reads;  // replies before the image answers
        std::uint8_t requested;
        std::vector<HookCall> expected;
    };
    // The sleep stage reads 0x74 and, while the mode bits are not zero, writes them as zero, waits
    // 10 ms and reads again. The mode write then builds on the last value read. It is left out
    // only for a request of exactly 0: mode 4 still causes a write, although its low two bits are
    // zero.
    const Case cases[] = {
        {"forced from sleep: no wait",
         0x44,
         {},
         mode_forced,
         {spi_read(0x74, 1), spi_write(0x74, {0x45})}},
        {"sleep from sleep: one read", 0x44, {}, mode_sleep, {spi_read(0x74, 1)}},
        {"forced from forced",
         0x45,
         {},
         mode_forced,
         {spi_read(0x74, 1), spi_write(0x74, {0x44}), delay_call(10000), spi_read(0x74, 1),
          spi_write(0x74, {0x45})}},
        {"chip slow to sleep: a pass per read that finds it awake",
         0x44,
         {0x47, 0x46},
         mode_sleep,
         {spi_read(0x74, 1), spi_write(0x74, {0x44}), delay_call(10000), spi_read(0x74, 1),
          spi_write(0x74, {0x44}), delay_call(10000), spi_read(0x74, 1)}},
        {"mode 4 is written as sleep", 0x44, {}, 4, {spi_read(0x74, 1), spi_write(0x74, {0x44})}},
        {"mode 5 is written as forced", 0x44, {}, 5, {spi_read(0x74, 1), spi_write(0x74, {0x45})}},
        {"parallel from sequential",
         0xFF,
         {},
         mode_parallel,
         {spi_read(0x74, 1), spi_write(0x74, {0xFC}), delay_call(10000), spi_read(0x74, 1),
          spi_write(0x74, {0xFE})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsChip chip;
        chip.bus.regs[0x74] = c.meas_ctrl;
        // Each scripted reply stands in for one read, after which the register's own 0x44 answers
        // and ends the loop. Two awake replies thus cost two writes and two waits, and the third
        // read finds the chip asleep.
        for (std::uint8_t reply : c.awake_reads) {
            chip.bus.script_read(0x74, {reply});
        }
        EXPECT_EQ(bme68x_set_op_mode(c.requested, &chip.dev), rslt_ok);
        EXPECT_EQ(chip.bus.log, c.expected);
    }
}

TEST(SetOpMode, FailedTransferEndsTheSleepStage)
{
    {
        SCOPED_TRACE("read fails");
        SettingsChip chip;
        chip.bus.regs[0x74] = 0x45;
        chip.bus.fail_call(0);
        EXPECT_EQ(bme68x_set_op_mode(mode_forced, &chip.dev), rslt_comm_fail);
        EXPECT_EQ(chip.bus.log, std::vector<HookCall>{spi_read(0x74, 1)});
    }
    {
        SCOPED_TRACE("sleep write fails: the wait still follows");
        SettingsChip chip;
        chip.bus.regs[0x74] = 0x45;
        // Call 0 is the read and call 1 the sleep request. The result is looked at only after the
        // wait, so the delay is logged, but no further read follows it.
        chip.bus.fail_call(1);
        EXPECT_EQ(bme68x_set_op_mode(mode_forced, &chip.dev), rslt_comm_fail);
        const std::vector<HookCall> expected = {spi_read(0x74, 1), spi_write(0x74, {0x44}),
                                                delay_call(10000)};
        EXPECT_EQ(chip.bus.log, expected);
    }
    {
        SCOPED_TRACE("mode write fails");
        SettingsChip chip;
        // The register is zero, so the first read finds the chip asleep and call 1 is already the
        // mode write. The hook returns 3: a positive result counts as a failure too, and the raw
        // value is kept in bus_result while the caller gets rslt_comm_fail.
        chip.bus.fail_call(1, 3);
        EXPECT_EQ(bme68x_set_op_mode(mode_forced, &chip.dev), rslt_comm_fail);
        EXPECT_EQ(chip.dev.bus_result, 3);
    }
}

// The longest forced measurement (heating time code 0xFF, 4032 ms, and all
// three oversampling codes at x16, 99517 us) and a quarter more: 517 waits.
TEST(SetOpMode, ChipThatNeverSleepsIsGivenUpAfterTheLongestMeasurement)
{
    // 4032000 + 99517 is 4131517 us, and a quarter more makes about 5164396 us. In waits of 10000
    // us that rounds up to 517, or 5170000 us in all.
    SettingsChip chip;
    // More replies than the 518 reads that are expected, so the register's own zero, which would
    // look like sleep, never gets to answer.
    for (int i = 0; i < 1000; ++i) {
        chip.bus.script_read(0x74, {0x45});
    }
    EXPECT_EQ(bme68x_set_op_mode(mode_forced, &chip.dev), rslt_comm_fail);
    EXPECT_EQ(chip.bus.total_delay_us(), 5170000u);
    std::size_t reads = 0;
    for (const auto &call : chip.bus.transfers()) {
        if (call.kind == HookCall::read) {
            ++reads;
        } else {
            EXPECT_EQ(call, spi_write(0x74, {0x44}));  // sleep requests only
        }
    }
    EXPECT_EQ(reads, 518u);  // one more look after the last wait
    EXPECT_EQ(chip.bus.log.back(), spi_read(0x74, 1));
}

TEST(GetOpMode, ModeBitsAndNullPointer)
{
    SettingsChip chip;
    chip.bus.regs[0x74] = 0xFE;
    std::uint8_t mode = 0;
    EXPECT_EQ(bme68x_get_op_mode(&mode, &chip.dev), rslt_ok);
    EXPECT_EQ(mode, mode_parallel);
    chip.bus.log.clear();
    // Unlike bme68x_get_conf, this call checks the pointer before it touches the bus.
    EXPECT_EQ(bme68x_get_op_mode(nullptr, &chip.dev), rslt_null_ptr);
    EXPECT_TRUE(chip.bus.log.empty());
}

TEST(MeasDur, MicrosecondsFromTheOversamplingCodes)
{
    struct Case {
        std::uint8_t mode;
        std::uint8_t temp_os, pres_os, hum_os;
        std::uint32_t expected_us;
    };
    // Codes 0 to 5 stand for 0, 1, 2, 4, 8 and 16 cycles of 1963 us each, on top of a fixed 5293
    // us, or 4293 us in parallel mode. The first case has 2 + 1 + 16 = 19 cycles, and 5293 + 19 *
    // 1963 is 42590.
    const Case cases[] = {
        {mode_forced, os_x2, os_x1, os_x16, 42590},  // the sampler's 19 cycles
        {mode_forced, os_off, os_off, os_off, 5293},
        {mode_parallel, os_off, os_off, os_off, 4293},
        {mode_forced, os_x16, os_x16, os_x16, 99517},
        {mode_sequential, os_x16, os_x16, os_x16, 99517},
        {mode_parallel, os_x16, os_x16, os_x16, 98517},
        {mode_sleep, os_x4, os_x8, os_x1, 5293 + 13 * 1963},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", codes " + std::to_string(c.temp_os) +
                     std::to_string(c.pres_os) + std::to_string(c.hum_os));
        SettingsChip chip;
        // The table lists temperature, pressure, humidity, but the record starts with humidity, so
        // the order changes here.
        bme68x_sensor_conf conf = {c.hum_os, c.temp_os, c.pres_os, 0, rate_none};
        EXPECT_EQ(bme68x_get_meas_dur(c.mode, &conf, &chip.dev), c.expected_us);
        EXPECT_EQ(chip.dev.info_flags, 0);
        EXPECT_TRUE(chip.bus.log.empty());
    }
}

TEST(MeasDur, ClampsOversamplingCodesOnlyAndFailsAsZero)
{
    SettingsChip chip;
    chip.dev.info_flags = 0x80;  // not cleared first
    // Temperature code 7 is cut to 5, which is 16 cycles. Filter 12 and rate 20 are also out of
    // range, but they play no part in the duration and must stay as they are.
    bme68x_sensor_conf conf = {os_off, 7, os_off, 12, 20};
    EXPECT_EQ(bme68x_get_meas_dur(mode_forced, &conf, &chip.dev), 5293u + 16 * 1963);
    EXPECT_EQ(conf, (bme68x_sensor_conf{os_off, os_x16, os_off, 12, 20}));
    EXPECT_EQ(chip.dev.info_flags, 0x80 | info_param_clamped);

    EXPECT_EQ(bme68x_get_meas_dur(mode_forced, nullptr, &chip.dev), 0u);
    // A record without its delay hook is refused, although working out the duration needs no wait.
    // Zero can serve as the failure value because even with all oversampling off the duration is
    // above 4000 us.
    chip.dev.delay_us_fn = nullptr;
    EXPECT_EQ(bme68x_get_meas_dur(mode_forced, &conf, &chip.dev), 0u);
}

TEST(BoundaryCheck, ClampsAboveTheMaximumOnly)
{
    SettingsChip chip;
    for (auto [value, expected, flagged] : {std::tuple{6, 5, true}, std::tuple{5, 5, false},
                                            std::tuple{255, 5, true}, std::tuple{0, 0, false}}) {
        SCOPED_TRACE("value " + std::to_string(value));
        // Reset for each value, so that a flag raised by 6 cannot pass for one raised by 5.
        chip.dev.info_flags = 0;
        auto v = static_cast<std::uint8_t>(value);
        EXPECT_EQ(boundary_check(&v, 5, &chip.dev), rslt_ok);
        EXPECT_EQ(v, expected);
        EXPECT_EQ(chip.dev.info_flags, flagged ? info_param_clamped : 0);
    }
    EXPECT_EQ(boundary_check(nullptr, 5, &chip.dev), rslt_null_ptr);
    std::uint8_t v = 9;
    // Without a device record there is nowhere to put the flag, so the value is not clamped
    // either: 9 stays 9 although the maximum is 5.
    EXPECT_EQ(boundary_check(&v, 5, nullptr), rslt_null_ptr);
    EXPECT_EQ(v, 9);
}
