// The self-test against the virtual chip on a virtual clock: each outcome
// with its result and waits, and what the caller sees on the bus afterwards.
#include "bme68x.hpp"
#include "chip_bus.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Outcome {
    const char *name;
    sim::ChipOptions options;
    std::function<bool(std::uint8_t addr_byte)> fails;  // during the self-test only
    std::int8_t rslt;
    std::size_t readings_taken;  // each reading has one long wait
};

sim::ChipOptions with(const std::function<void(sim::ChipOptions &)> &change)
{
    sim::ChipOptions options;
    change(options);
    return options;
}

std::function<bool(std::uint8_t)> never()
{
    return [](std::uint8_t) { return false; };
}

// Fails the n-th hook call (from 1) with this address byte.
std::function<bool(std::uint8_t)> nth_call_to(std::uint8_t addr_byte, int n)
{
    return [addr_byte, n, seen = 0](std::uint8_t addr) mutable {
        return addr == addr_byte && ++seen == n;
    };
}

const Outcome outcomes[] = {
    {"a working chip passes", {}, never(), rslt_ok, 7},
    {"the high-range variant passes", with([](auto &o) { o.variant = 1; }), never(), rslt_ok, 7},
    {"humid air fails the evaluation", with([](auto &o) { o.air.humidity_pct = 90.0; }), never(),
     rslt_self_test_fail, 7},
    {"a broken heater fails after the first reading",
     with([](auto &o) { o.fault = sim::ChipFault::heater_fail; }), never(), rslt_self_test_fail, 1},
    {"a foreign chip is not found", with([](auto &o) { o.chip_id = 0x60; }), never(),
     rslt_dev_not_found, 0},
    {"the identifier read of bring-up fails",
     {},
     nth_call_to(spi_read_byte(0xD0), 1),
     rslt_comm_fail,
     0},
    {"the third of the six readouts fails",
     {},
     nth_call_to(spi_read_byte(0x1D), 4),
     rslt_comm_fail,
     4},
};

// The waits of a complete run: each covers its measurement (19 oversampling
// cycles, 42590 us) and its heating time.
const std::vector<std::uint32_t> full_run_waits = {1042590, 2042590, 2042590, 2042590,
                                                   2042590, 2042590, 2042590};

// A caller's record brought up as the sampler does it, the identifier line
// swallowed; the result is the caller's to judge.
std::int8_t bring_up(bme68x_device &dev)
{
    testing::internal::CaptureStdout();
    const std::int8_t rslt = bme68x_init(&dev);
    testing::internal::GetCapturedStdout();
    dev.ambient_temp = 25;
    return rslt;
}

std::int8_t selftest(ChipBus &bus, const bme68x_device &dev,
                     const std::function<bool(std::uint8_t)> &fails)
{
    bus.fails = fails;
    testing::internal::CaptureStdout();  // the identifier line of its bring-up
    const std::int8_t rslt = bme68x_selftest_check(&dev);
    testing::internal::GetCapturedStdout();
    bus.fails = never();
    return rslt;
}

std::vector<std::uint32_t> long_waits(const ChipBus &bus)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t w : bus.waits_us) {
        if (w >= 1000000) {
            out.push_back(w);
        }
    }
    return out;
}

// What the caller gets next: the identifier register and one forced
// reading with the sampler's settings and wait. Whichever comes first
// relies on the page the caller's record names.
struct CallerView {
    std::int8_t id_rslt = -1;
    std::uint8_t chip_id = 0;
    std::int8_t rslt = -1;
    bme68x_field_data data{};
};

void forced_reading(CallerView &view, bme68x_device &dev)
{
    bme68x_sensor_conf conf = {os_x16, os_x2, os_x1, 0, rate_none};
    bme68x_heater_conf heater{};
    heater.enable = 1;
    heater.target_temp = 300;
    heater.duration = 100;
    view.rslt = bme68x_set_conf(&conf, &dev);
    if (view.rslt == rslt_ok) {
        view.rslt = bme68x_set_heatr_conf(mode_forced, &heater, &dev);
    }
    if (view.rslt == rslt_ok) {
        view.rslt = bme68x_set_op_mode(mode_forced, &dev);
    }
    if (view.rslt == rslt_ok) {
        dev.delay_us_fn(bme68x_get_meas_dur(mode_forced, &conf, &dev) + 100000, dev.bus_ctx);
        std::uint8_t n = 0;
        view.rslt = bme68x_get_data(mode_forced, &view.data, &n, &dev);
    }
}

CallerView caller_view(bme68x_device &dev, bool reading_first)
{
    CallerView view;
    if (reading_first) {
        forced_reading(view, dev);
    }
    view.id_rslt = bme68x_get_regs(0xD0, &view.chip_id, 1, &dev);
    if (!reading_first) {
        forced_reading(view, dev);
    }
    return view;
}

// Everything but the measurement index, which counts the chip's measurements.
void expect_same_view(const CallerView &actual, const CallerView &expected)
{
    EXPECT_EQ(actual.id_rslt, expected.id_rslt);
    EXPECT_EQ(actual.chip_id, expected.chip_id);
    EXPECT_EQ(actual.rslt, expected.rslt);
    const bme68x_field_data &a = actual.data;
    const bme68x_field_data &e = expected.data;
    EXPECT_EQ(a.status, e.status);
    EXPECT_EQ(a.gas_index, e.gas_index);
    EXPECT_EQ(a.res_heat, e.res_heat);
    EXPECT_EQ(a.heater_current, e.heater_current);
    EXPECT_EQ(a.gas_wait, e.gas_wait);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.temperature),
              std::bit_cast<std::uint32_t>(e.temperature))
        << a.temperature << " instead of " << e.temperature;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.pressure), std::bit_cast<std::uint32_t>(e.pressure))
        << a.pressure << " instead of " << e.pressure;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.humidity), std::bit_cast<std::uint32_t>(e.humidity));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a.gas_resistance),
              std::bit_cast<std::uint32_t>(e.gas_resistance));
}

}  // namespace

TEST(SelftestOnChip, ResultAndWaitsOfEachOutcome)
{
    for (const Outcome &c : outcomes) {
        SCOPED_TRACE(c.name);
        ChipBus bus(c.options);
        bme68x_device dev = bus.device();
        (void)bring_up(dev);
        bus.waits_us.clear();
        EXPECT_EQ(selftest(bus, dev, c.fails), c.rslt);
        const std::vector<std::uint32_t> expected(full_run_waits.begin(),
                                                  full_run_waits.begin() + c.readings_taken);
        EXPECT_EQ(long_waits(bus), expected);
    }
}

// The caller's record keeps the page it last selected; after any outcome its
// next accesses read what they would have read had there been no self-test.
TEST(SelftestOnChip, TheCallersNextAccessesAreRightAfterEveryOutcome)
{
    struct CallerPage {
        const char *name;
        std::uint8_t last_reg;  // the caller's last access before the self-test
        bool reading_first;     // so that its next access is in the same half
    };
    const CallerPage pages[] = {{"caller on the high page", 0xD0, false},
                                {"caller on the low page", 0x50, true}};
    for (const Outcome &c : outcomes) {
        if (c.options.chip_id != 0x61) {
            continue;  // a caller whose chip is not found has no calibration to read with
        }
        for (const CallerPage &page : pages) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << page.name);
            std::uint8_t unused = 0;

            ChipBus untested(c.options);
            bme68x_device reference = untested.device();
            ASSERT_EQ(bring_up(reference), rslt_ok);
            ASSERT_EQ(bme68x_get_regs(page.last_reg, &unused, 1, &reference), rslt_ok);
            const CallerView expected = caller_view(reference, page.reading_first);

            ChipBus bus(c.options);
            bme68x_device dev = bus.device();
            ASSERT_EQ(bring_up(dev), rslt_ok);
            ASSERT_EQ(bme68x_get_regs(page.last_reg, &unused, 1, &dev), rslt_ok);
            EXPECT_EQ(selftest(bus, dev, c.fails), c.rslt);
            expect_same_view(caller_view(dev, page.reading_first), expected);
        }
    }
}

TEST(SelftestOnChip, APassThatCannotPutTheChipBackIsReportedAsAFailure)
{
    ChipBus bus;
    bme68x_device dev = bus.device();
    ASSERT_EQ(bring_up(dev), rslt_ok);
    std::uint8_t chip_id = 0;
    ASSERT_EQ(bme68x_get_regs(0xD0, &chip_id, 1, &dev), rslt_ok);
    // Every page read after the last reading's wait fails.
    const auto after_the_last_wait = [&bus](std::uint8_t addr) {
        return addr == spi_read_byte(0x73) && long_waits(bus).size() == full_run_waits.size();
    };
    EXPECT_EQ(selftest(bus, dev, after_the_last_wait), rslt_comm_fail);
    EXPECT_EQ(long_waits(bus), full_run_waits);
}

// The bring-up inside the self-test speaks through the caller's message hook.
TEST(SelftestOnChip, IdentifierLineGoesToTheCallersMessageHook)
{
    ChipBus bus;
    bme68x_device dev = bus.device();
    static std::vector<std::pair<std::string, void *>> received;
    received.clear();
    dev.message_fn = [](const char *line, void *ctx) { received.emplace_back(line, ctx); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(bme68x_selftest_check(&dev), rslt_ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::pair<std::string, void *>> expected = {{"ID:0x61", &bus}};
    EXPECT_EQ(received, expected);
}
