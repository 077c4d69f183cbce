// Register access and SPI paging, checked call by call on the fake bus.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"
#include "fake_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace bme68x_internal;

namespace {

// A record whose cached page agrees with the fake chip's 0x73, as after a
// soft reset.
bme68x_device in_step(FakeBus &bus)
{
    bme68x_device dev = bus.device();
    // bus.device() starts with mem_page 0x00 while the fake chip's 0x73 starts at 0x10, so without
    // this line the first access to the low half would add a page switch to the log.
    dev.mem_page = bus.regs[0x73] & 0x10;
    return dev;
}

// Every hook call up to and including the n-th (0-based) transfer.
std::vector<HookCall> through_transfer(const std::vector<HookCall> &log, std::size_t n)
{
    std::vector<HookCall> out;
    std::size_t transfers = 0;
    for (const auto &call : log) {
        out.push_back(call);
        // Delays are copied but not counted. In a five-transfer soft reset, n = 3 ends at the
        // write of 0xE0 and leaves out the wait, while n = 4 takes in the wait and the final page
        // read.
        if (call.kind != HookCall::delay && transfers++ == n) {
            break;
        }
    }
    return out;
}

}  // namespace

// 0x73 holds bits besides the page bit: the page is bit 4 alone.
TEST(SoftReset, FromLowPageSwitchesToHighPageBeforeTheCommand)
{
    FakeBus bus;
    bus.regs[0x73] = 0x9F;
    bme68x_device dev = bus.device();
    ASSERT_EQ(bme68x_soft_reset(&dev), rslt_ok);
    // The first read fetches the current page. The second belongs to the switch, which reads 0x73,
    // clears bit 4 alone (0x9F becomes 0x8F) and writes it back, because 0xE0 lies in the high
    // half. After the wait the page is read once more to refresh the cache.
    const std::vector<HookCall> expected = {
        spi_read(0x73, 1),       spi_read(0x73, 1), spi_write(0x73, {0x8F}),
        spi_write(0xE0, {0xB6}), delay_call(10000), spi_read(0x73, 1),
    };
    EXPECT_EQ(bus.log, expected);
    EXPECT_EQ(dev.mem_page, 0x00);
}

TEST(SoftReset, FromHighPageAndOnI2cNeedsNoSwitch)
{
    struct Case {
        bme68x_bus bus_type;
        std::vector<HookCall> expected;
    };
    // With bit 4 already clear, SPI needs only the page reads before and after the command. I2C
    // has no pages, so its log never touches 0x73.
    const Case cases[] = {
        {bus_spi,
         {spi_read(0x73, 1), spi_write(0xE0, {0xB6}), delay_call(10000), spi_read(0x73, 1)}},
        {bus_i2c, {i2c_write(0xE0, {0xB6}), delay_call(10000)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bus_type == bus_spi ? "spi" : "i2c");
        FakeBus bus(c.bus_type);
        bus.regs[0x73] = 0xEF;  // every bit but the page bit
        bme68x_device dev = bus.device();
        dev.mem_page = 0x10;  // stale: the reset reads the page first
        ASSERT_EQ(bme68x_soft_reset(&dev), rslt_ok);
        EXPECT_EQ(bus.log, c.expected);
        // On I2C nothing reads the page, so mem_page has no fresh value to check.
        if (c.bus_type == bus_spi) {
            EXPECT_EQ(dev.mem_page, 0x00);
        }
    }
}

TEST(SoftReset, AFailedStepEndsItAndTheWaitFollowsOnlyTheCommand)
{
    // A run without faults gives the full call sequence. Each later run fails one transfer of it
    // and must log exactly the part up to that transfer. If the command write itself fails
    // (transfer 3), the log ends there with no wait.
    FakeBus reference;
    bme68x_device ref_dev = reference.device();
    ASSERT_EQ(bme68x_soft_reset(&ref_dev), rslt_ok);
    const std::vector<HookCall> full = reference.log;

    for (std::size_t failing = 0; failing < reference.transfers().size(); ++failing) {
        SCOPED_TRACE("failing transfer " + std::to_string(failing));
        FakeBus bus;
        bme68x_device dev = bus.device();
        bus.fail_call(failing, -9);
        EXPECT_EQ(bme68x_soft_reset(&dev), rslt_comm_fail);
        EXPECT_EQ(bus.log, through_transfer(full, failing));
        EXPECT_EQ(dev.bus_result, -9);
    }
}

TEST(RegisterAccess, AnyBusKindButSpiGetsPlainAddressing)
{
    // A caller, or a C program sharing the record, may store any 32-bit
    // value in bus_type; all but bus_spi address the registers unpaged.
    for (std::uint32_t kind : {1u, 2u, 0x80u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE("bus kind " + std::to_string(kind));
        FakeBus bus(static_cast<bme68x_bus>(kind));
        bus.regs[0xD0] = 0x61;
        bme68x_device dev = bus.device();
        ASSERT_EQ(bme68x_soft_reset(&dev), rslt_ok);
        std::uint8_t chip_id = 0;
        // 0xD0 and the 0x74 write below lie in different halves, so paged addressing would show up
        // as extra accesses to 0x73.
        ASSERT_EQ(bme68x_get_regs(0xD0, &chip_id, 1, &dev), rslt_ok);
        const std::array<std::uint8_t, 2> addrs = {0x74, 0x75};
        const std::array<std::uint8_t, 2> values = {0x25, 0x0C};
        ASSERT_EQ(bme68x_set_regs(addrs.data(), values.data(), 2, &dev), rslt_ok);
        const std::vector<HookCall> expected = {i2c_write(0xE0, {0xB6}), delay_call(10000),
                                                i2c_read(0xD0, 1),
                                                i2c_write(0x74, {0x25, 0x75, 0x0C})};
        EXPECT_EQ(bus.log, expected);
        EXPECT_EQ(chip_id, 0x61);
        // The odd kind must stay in the record as it was stored, not be replaced by a known one.
        EXPECT_EQ(static_cast<std::uint32_t>(dev.bus_type), kind);
    }
}

// An address below 0x80 needs page 0x10 and one from 0x80 up needs page 0x00. The driver compares
// that with mem_page and goes to 0x73 only if they differ, so four reads here cost two switches.
TEST(GetRegs, PageIsSwitchedOnlyWhenCrossingHalves)
{
    FakeBus bus;
    bus.regs[0x73] = 0x9F;  // bits other than 4 must survive the switches
    bus.regs[0xD0] = 0x61;
    bme68x_device dev = in_step(bus);
    // The trace below depends on starting in the low half.
    ASSERT_EQ(dev.mem_page, 0x10);

    std::array<std::uint8_t, 5> field{};
    ASSERT_EQ(bme68x_get_regs(0x1D, field.data(), 5, &dev), rslt_ok);
    std::uint8_t chip_id = 0;
    ASSERT_EQ(bme68x_get_regs(0xD0, &chip_id, 1, &dev), rslt_ok);
    EXPECT_EQ(chip_id, 0x61);
    EXPECT_EQ(dev.mem_page, 0x00);
    std::array<std::uint8_t, 14> calib{};
    ASSERT_EQ(bme68x_get_regs(0xE1, calib.data(), 14, &dev), rslt_ok);
    ASSERT_EQ(bme68x_get_regs(0x00, field.data(), 5, &dev), rslt_ok);
    EXPECT_EQ(dev.mem_page, 0x10);

    const std::vector<HookCall> expected = {
        spi_read(0x1D, 5),                                               // low half, in place
        spi_read(0x73, 1),  spi_write(0x73, {0x8F}), spi_read(0xD0, 1),  // to the high half
        spi_read(0xE1, 14),                                              // same half
        spi_read(0x73, 1),  spi_write(0x73, {0x9F}), spi_read(0x00, 5),  // back to the low half
    };
    EXPECT_EQ(bus.log, expected);
}

// Reading zero registers is passed on to the hook and succeeds, whereas bme68x_set_regs refuses
// length 0 with rslt_invalid_len.
TEST(GetRegs, LengthZeroStillReachesTheHook)
{
    FakeBus bus;
    bme68x_device dev = in_step(bus);
    std::uint8_t unused = 0;
    EXPECT_EQ(bme68x_get_regs(0x74, &unused, 0, &dev), rslt_ok);
    EXPECT_EQ(bus.log, std::vector<HookCall>{spi_read(0x74, 0)});
}

// The first address goes to the hook as the register and the rest travels as data: value, next
// address, next value and so on. Five registers therefore make nine data bytes.
TEST(SetRegs, BurstIsOneWriteOfAddressValuePairs)
{
    struct Case {
        const char *name;
        bme68x_bus bus_type;
        std::vector<std::uint8_t> addrs;
        std::vector<std::uint8_t> values;
        std::vector<HookCall> expected;
    };
    // The settings block writes 0x10 to 0x73, which keeps bit 4 set, so the burst does not move
    // the chip off the low half. On SPI the reset register needs a switch first, which turns 0x10
    // into 0x00; on I2C it does not.
    const Case cases[] = {
        {"settings block on spi",
         bus_spi,
         {0x71, 0x72, 0x73, 0x74, 0x75},
         {0xA1, 0xA2, 0x10, 0xA4, 0xA5},
         {spi_write(0x71, {0xA1, 0x72, 0xA2, 0x73, 0x10, 0x74, 0xA4, 0x75, 0xA5})}},
        {"settings block on i2c",
         bus_i2c,
         {0x71, 0x72, 0x73, 0x74, 0x75},
         {0xA1, 0xA2, 0x10, 0xA4, 0xA5},
         {i2c_write(0x71, {0xA1, 0x72, 0xA2, 0x73, 0x10, 0x74, 0xA4, 0x75, 0xA5})}},
        {"reset register on spi",
         bus_spi,
         {0xE0},
         {0xB6},
         {spi_read(0x73, 1), spi_write(0x73, {0x00}), spi_write(0xE0, {0xB6})}},
        {"reset register on i2c", bus_i2c, {0xE0}, {0xB6}, {i2c_write(0xE0, {0xB6})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBus bus(c.bus_type);
        bme68x_device dev = in_step(bus);
        const auto len = static_cast<std::uint32_t>(c.addrs.size());
        ASSERT_EQ(bme68x_set_regs(c.addrs.data(), c.values.data(), len, &dev), rslt_ok);
        EXPECT_EQ(bus.log, c.expected);
        // Also checks the effect: each value must have landed in its own register, not just
        // appeared in the log.
        for (std::size_t i = 0; i < c.addrs.size(); ++i) {
            EXPECT_EQ(bus.regs[c.addrs[i]], c.values[i]) << "register " << int(c.addrs[i]);
        }
    }
}

TEST(SetRegs, BurstLengthIsOneToTen)
{
    std::array<std::uint8_t, 11> addrs{};
    std::array<std::uint8_t, 11> values{};
    for (std::uint8_t i = 0; i < 11; ++i) {
        // Addresses run from 0x5A to 0x64, all in the low half, so no page transfers add to the
        // log and its size is the number of bursts.
        addrs[i] = static_cast<std::uint8_t>(0x5A + i);
        values[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    struct Case {
        std::uint32_t len;
        std::int8_t rslt;
        std::size_t writes;
    };
    for (const Case c :
         {Case{0, rslt_invalid_len, 0}, Case{10, rslt_ok, 1}, Case{11, rslt_invalid_len, 0}}) {
        SCOPED_TRACE("length " + std::to_string(c.len));
        FakeBus bus;
        bme68x_device dev = in_step(bus);
        EXPECT_EQ(bme68x_set_regs(addrs.data(), values.data(), c.len, &dev), c.rslt);
        ASSERT_EQ(bus.log.size(), c.writes);
        if (c.writes == 1) {
            EXPECT_EQ(bus.log[0].addr, 0x5A);
            // Ten pairs make 20 bytes; the first address is passed separately, which leaves 19.
            // The tenth pair is register 0x63 with value 0xC9.
            EXPECT_EQ(bus.log[0].len, 19u);
            EXPECT_EQ(bus.log[0].data.back(), 0xC9);
            EXPECT_EQ(bus.regs[0x63], 0xC9);
        }
    }
}

TEST(SetRegs, NullArraysAreRefusedBeforeTheLength)
{
    const std::uint8_t byte = 0x5A;
    // Lengths 0 and 11 would be refused as rslt_invalid_len on their own, so getting rslt_null_ptr
    // for them proves that the pointers are checked first.
    for (std::uint32_t len : {0u, 1u, 11u}) {
        SCOPED_TRACE("length " + std::to_string(len));
        FakeBus bus;
        bme68x_device dev = in_step(bus);
        EXPECT_EQ(bme68x_set_regs(nullptr, &byte, len, &dev), rslt_null_ptr);
        EXPECT_EQ(bme68x_set_regs(&byte, nullptr, len, &dev), rslt_null_ptr);
        EXPECT_TRUE(bus.log.empty());
    }
}

// An SPI exchange can put received bytes over the sent ones, so the driver has to hand the hook a
// buffer of its own and not the caller's arrays.
TEST(SetRegs, CallerArraysSurviveTheInPlaceExchange)
{
    FakeBus bus;  // its write hook overwrites the bytes it was handed
    bme68x_device dev = in_step(bus);
    const std::array<std::uint8_t, 2> addrs = {0x5A, 0x64};
    const std::array<std::uint8_t, 2> values = {0x11, 0x22};
    ASSERT_EQ(bme68x_set_regs(addrs.data(), values.data(), 2, &dev), rslt_ok);
    EXPECT_EQ(addrs, (std::array<std::uint8_t, 2>{0x5A, 0x64}));
    EXPECT_EQ(values, (std::array<std::uint8_t, 2>{0x11, 0x22}));
}

// Every operation is tried with a null record and then with each hook missing in turn. All three
// hooks are required even where an operation would not use them: a plain register read is refused
// without a delay hook.
TEST(RegisterAccess, MissingRecordOrHookIsRefusedWithoutAnyTransfer)
{
    const std::function<void(bme68x_device &)> removals[] = {
        [](bme68x_device &d) { d.read_fn = nullptr; },
        [](bme68x_device &d) { d.write_fn = nullptr; },
        [](bme68x_device &d) { d.delay_us_fn = nullptr; },
    };
    const std::uint8_t addr = 0xE0;
    const std::uint8_t value = 0xB6;
    std::uint8_t dest = 0;
    const std::function<std::int8_t(bme68x_device *)> operations[] = {
        [](bme68x_device *d) { return null_ptr_check(d); },
        [](bme68x_device *d) { return get_mem_page(d); },
        [](bme68x_device *d) { return set_mem_page(0xD0, d); },
        [&](bme68x_device *d) { return bme68x_get_regs(0xD0, &dest, 1, d); },
        [&](bme68x_device *d) { return bme68x_set_regs(&addr, &value, 1, d); },
        [](bme68x_device *d) { return bme68x_soft_reset(d); },
    };
    for (std::size_t op = 0; op < std::size(operations); ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        EXPECT_EQ(operations[op](nullptr), rslt_null_ptr);
        for (std::size_t hook = 0; hook < std::size(removals); ++hook) {
            SCOPED_TRACE("missing hook " + std::to_string(hook));
            FakeBus bus;
            bme68x_device dev = bus.device();
            removals[hook](dev);
            EXPECT_EQ(operations[op](&dev), rslt_null_ptr);
            EXPECT_TRUE(bus.log.empty());
            // The fake chip reports page 0x10, so an unchanged 0x00 shows that no page was fetched
            // into the record.
            EXPECT_EQ(dev.mem_page, 0x00);
        }
    }
}

TEST(PageSwitch, AFailedSwitchKeepsThePageAndIsTriedAgain)
{
    // The read of 0xF3 or the write of 0x73 fails; either way the target
    // register is not read and the next access to that half switches anew.
    for (std::size_t failing : {0u, 1u}) {
        SCOPED_TRACE("failing transfer " + std::to_string(failing));
        FakeBus bus;
        bus.regs[0xD0] = 0x61;
        bme68x_device dev = in_step(bus);
        bus.fail_call(failing, -5);
        std::uint8_t chip_id = 0;
        EXPECT_EQ(bme68x_get_regs(0xD0, &chip_id, 1, &dev), rslt_comm_fail);
        EXPECT_EQ(dev.mem_page, 0x10);
        EXPECT_EQ(dev.bus_result, -5);
        // The log stops at the failed transfer: one entry if the page read fails, two if the page
        // write does. The read of 0xD0 is absent in both cases.
        EXPECT_EQ(bus.log.size(), failing + 1);

        bus.log.clear();
        ASSERT_EQ(bme68x_get_regs(0xD0, &chip_id, 1, &dev), rslt_ok);
        // The cache still says 0x10, so the retry repeats the whole switch, starting with a fresh
        // read of 0x73. Had the failed attempt stored 0x00, the driver would read 0xD0 with the
        // chip still on the low half.
        const std::vector<HookCall> retried = {spi_read(0x73, 1), spi_write(0x73, {0x00}),
                                               spi_read(0xD0, 1)};
        EXPECT_EQ(bus.log, retried);
        EXPECT_EQ(chip_id, 0x61);
        EXPECT_EQ(dev.mem_page, 0x00);
    }
}

TEST(PageSwitch, BurstIsWrittenWhenTheSelectionForItsLastRegisterSucceeds)
{
    // The chip is on the high page and the burst keeps to the low half: a
    // failed switch for one register is tried again for the next, and the
    // last selection alone decides whether the burst goes out.
    const std::array<std::uint8_t, 3> addrs = {0x5A, 0x5B, 0x5C};
    const std::array<std::uint8_t, 3> values = {0x11, 0x22, 0x33};
    const HookCall page_read = spi_read(0x73, 1);
    const HookCall page_write = spi_write(0x73, {0x10});
    const HookCall burst = write_call(0x5A, {0x11, 0x5B, 0x22, 0x5C, 0x33});
    struct Case {
        const char *name;
        // Tells by 0-based transfer number whether that transfer fails. The numbers run over page
        // reads, page writes and the burst alike.
        std::function<bool(std::size_t transfer)> fails;
        std::int8_t result;
        std::vector<HookCall> log;
        std::uint8_t page_after;
    };
    // In the first row, transfer 0 fails for register 0x5A, transfers 1 and 2 switch the page for
    // 0x5B, 0x5C finds the page already right, and transfer 3 is the burst. In the last row only
    // transfer 2 succeeds, a page read, so the page write after it fails and nothing is sent.
    const std::vector<Case> cases = {
        {"first page read fails",
         [](std::size_t t) { return t == 0; },
         rslt_ok,
         {page_read, page_read, page_write, burst},
         0x10},
        {"first page write fails",
         [](std::size_t t) { return t == 1; },
         rslt_ok,
         {page_read, page_write, page_read, page_write, burst},
         0x10},
        {"first two selections fail",
         [](std::size_t t) { return t < 2; },
         rslt_ok,
         {page_read, page_read, page_read, page_write, burst},
         0x10},
        {"every selection fails",
         [](std::size_t) { return true; },
         rslt_comm_fail,
         {page_read, page_read, page_read},
         0x00},
        {"the last selection's page write fails",
         [](std::size_t t) { return t != 2; },
         rslt_comm_fail,
         {page_read, page_read, page_read, page_write},
         0x00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeBus bus;
        // Puts chip and cache on the high page, so that registers in the low half need a switch.
        bus.regs[0x73] = 0x00;
        bme68x_device dev = in_step(bus);
        std::size_t transfer = 0;
        bus.result_of = [&](const HookCall &) { return std::int8_t(c.fails(transfer++) ? -6 : 0); };
        EXPECT_EQ(bme68x_set_regs(addrs.data(), values.data(), 3, &dev), c.result);
        EXPECT_EQ(bus.log, c.log);
        EXPECT_EQ(dev.mem_page, c.page_after);
        // Without a burst the register keeps its initial 0x00, so a failed call has written none
        // of the settings.
        EXPECT_EQ(bus.regs[0x5A], c.result == rslt_ok ? 0x11 : 0x00);
    }
}

TEST(RegisterAccess, FailedHookLeavesItsResultInBusResult)
{
    // A positive and a negative value, because any nonzero hook result counts as a failure. The
    // caller gets rslt_comm_fail either way, and the hook's own number survives only in
    // bus_result.
    for (std::int8_t hook_result : {std::int8_t{42}, std::int8_t{-7}}) {
        SCOPED_TRACE("hook result " + std::to_string(hook_result));
        FakeBus bus;
        bme68x_device dev = in_step(bus);
        bus.result_of = [hook_result](const HookCall &) { return hook_result; };
        // 0x74 is in the low half, where in_step leaves the record, so the first hook to fail is
        // the access itself and not a page switch.
        const std::uint8_t addr = 0x74;
        const std::uint8_t value = 0x01;
        EXPECT_EQ(bme68x_set_regs(&addr, &value, 1, &dev), rslt_comm_fail);
        EXPECT_EQ(dev.bus_result, hook_result);

        // Cleared so that the check after the read cannot pass on the value left by the write.
        dev.bus_result = 0;
        std::uint8_t dest = 0;
        EXPECT_EQ(bme68x_get_regs(0x74, &dest, 1, &dev), rslt_comm_fail);
        EXPECT_EQ(dev.bus_result, hook_result);

        bus.result_of = [](const HookCall &) { return std::int8_t{0}; };
        EXPECT_EQ(bme68x_get_regs(0x74, &dest, 1, &dev), rslt_ok);
        // A later success overwrites the old failure, so bus_result describes the latest transfer
        // and must be looked at before the next call.
        EXPECT_EQ(dev.bus_result, 0);
    }
}

TEST(PageSwitch, FailedPageReadLeavesTheCachedPage)
{
    FakeBus bus;
    bme68x_device dev = bus.device();
    // Differs from the chip's 0x10 on purpose: a failed read that still updated the cache would
    // show, and the second, successful read visibly changes it.
    dev.mem_page = 0x00;
    bus.fail_call(0);
    EXPECT_EQ(get_mem_page(&dev), rslt_comm_fail);
    EXPECT_EQ(dev.mem_page, 0x00);
    EXPECT_EQ(get_mem_page(&dev), rslt_ok);
    EXPECT_EQ(dev.mem_page, 0x10);
}
