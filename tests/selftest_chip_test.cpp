// The self-test against the virtual chip on a virtual clock: a working chip
// passes, a broken heater or a foreign chip does not.
#include "bme68x.hpp"
#include "chip_bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The self-test runs here against a virtual chip, and both its result code and the waits it asked
// for are checked. selftest_on builds the bus, runs the check on a device taken from it and
// returns the two together; the bus lives on the heap, so its address stays the same when the
// outcome is moved. long_waits then counts delays of a second or more, which tells how many
// readings were begun.
struct SelftestOutcome {
    std::unique_ptr<ChipBus> bus;
    std::int8_t rslt;
};

SelftestOutcome selftest_on(const sim::ChipOptions &options)
{
    auto bus = std::make_unique<ChipBus>(options);
    const bme68x_device dev = bus->device();
    testing::internal::CaptureStdout();  // the identifier line of bring-up
    const std::int8_t rslt = bme68x_selftest_check(&dev);
    testing::internal::GetCapturedStdout();
    return {std::move(bus), rslt};
}

std::size_t long_waits(const ChipBus &bus)
{
    return static_cast<std::size_t>(std::count_if(bus.waits_us.begin(), bus.waits_us.end(),
                                                  [](std::uint32_t w) { return w >= 1000000; }));
}

}  // namespace

TEST(SelftestOnChip, AWorkingChipPassesOnBothVariants)
{
    for (std::uint8_t variant : {0, 1}) {
        sim::ChipOptions options;
        options.variant = variant;
        const SelftestOutcome run = selftest_on(options);
        EXPECT_EQ(run.rslt, rslt_ok) << "variant " << int(variant);
        EXPECT_EQ(long_waits(*run.bus), 7u);
        // One wait of 1 s and six of 2 s make 13000000 us; shorter delays may add to that, hence
        // "at least".
        EXPECT_GE(run.bus->total_wait_us(), 13000000u);
    }
}

TEST(SelftestOnChip, BrokenHeaterFailsAfterTheFirstReading)
{
    sim::ChipOptions options;
    options.fault = sim::ChipFault::heater_fail;
    const SelftestOutcome run = selftest_on(options);
    EXPECT_EQ(run.rslt, rslt_self_test_fail);
    EXPECT_EQ(long_waits(*run.bus), 1u);
}

TEST(SelftestOnChip, ForeignChipIsNotFound)
{
    sim::ChipOptions options;
    options.chip_id = 0x60;
    const SelftestOutcome run = selftest_on(options);
    EXPECT_EQ(run.rslt, rslt_dev_not_found);
    EXPECT_EQ(long_waits(*run.bus), 0u);
}
