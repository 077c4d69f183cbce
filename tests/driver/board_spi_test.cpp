// The board binding's SPI pair and start-up, on the simulated board: what
// reaches the chip-select line and the SPI channel, and what the driver
// hears back.
#include "board.hpp"
#include "common.hpp"
#include "console.hpp"
#include "startup_lines.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::exchange_event;
using sim::pin_mode_event;
using sim::pin_write_event;

// The full trace of one transfer: chip-select on pin 6 goes high, then low, a one-byte exchange
// and a len-byte exchange follow on channel 0, and pin 6 goes high again. Both exchanges sit
// inside a single low period.
std::vector<sim::BoardEvent> transfer_events(int len)
{
    return {pin_write_event(6, 1), pin_write_event(6, 0), exchange_event(0, 1),
            exchange_event(0, len), pin_write_event(6, 1)};
}

// A test must call open() before it uses board, which is null until then. The clock is a member,
// so it lives as long as the test that uses the board.
class BoardSpi : public ::testing::Test {
  protected:
    sim::VirtualClock clock;
    sim::Board *board = nullptr;

    void open(sim::BoardFault fault = sim::BoardFault::none)
    {
        sim::BoardOptions options;
        options.fault = fault;
        board = &sim::install_board(options, &clock);
        ASSERT_EQ(board->setup(), 0);
        board->spi_setup(0, 2000000);
        // Drops whatever setup recorded, so a test's expected list starts at its own first
        // transfer.
        board->clear_events();
    }
};

}  // namespace

TEST_F(BoardSpi, EachTransferIsOneChipSelectTransaction)
{
    open();
    // After reset the chip's page reaches 0x80..0xFF: 0xD0 holds the identifier.
    std::uint8_t chip_id = 0;
    EXPECT_EQ(bme68x_spi_read(0xD0, &chip_id, 1, nullptr), 0);
    EXPECT_EQ(chip_id, 0x61);
    EXPECT_EQ(board->events(), transfer_events(1));

    board->clear_events();
    // Bit 4 set selects the low half, so the block read below reaches registers 0x00 to 0x04. The
    // hooks are called directly here, so the test sets the read bit 0x80 itself.
    std::uint8_t value = 0x10;
    EXPECT_EQ(bme68x_spi_write(0x73, &value, 1, nullptr), 0);
    std::uint8_t block[5] = {};
    EXPECT_EQ(bme68x_spi_read(0x00 | 0x80, block, 5, nullptr), 0);
    auto expected = transfer_events(1);
    const auto read = transfer_events(5);
    expected.insert(expected.end(), read.begin(), read.end());
    EXPECT_EQ(board->events(), expected);
}

TEST_F(BoardSpi, FailedExchangeIsReportedAndLeavesTheBuffer)
{
    open(sim::BoardFault::bus_error);
    // A recognisable pattern, so any byte stored by the failing calls would show.
    std::uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_NE(bme68x_spi_read(0xD0, data, 2, nullptr), 0);
    EXPECT_NE(bme68x_spi_write(0x74, data, 2, nullptr), 0);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
}

// 0x10000 is the first length that does not fit in 16 bits; cut to 16 bits it would become 0.
// 0xFFFF, the largest that fits, must still go through.
TEST_F(BoardSpi, LengthBeyondSixteenBitsIsRefusedWithoutTouchingTheBus)
{
    open();
    std::vector<std::uint8_t> data(0x10000);
    EXPECT_NE(bme68x_spi_read(0x9D, data.data(), 0x10000, nullptr), 0);
    EXPECT_TRUE(board->events().empty());
    EXPECT_EQ(bme68x_spi_read(0x9D, data.data(), 0xFFFF, nullptr), 0);
}

TEST(BoardStartup, InstallsTheHooksAndDrivesChipSelect)
{
    sim::VirtualClock clock;
    sim::Board &board = sim::install_board({}, &clock);
    // Zeroed, so the hooks, temperature and identifier checked below can only come from the
    // start-up call.
    bme68x_device dev{};

    testing::internal::CaptureStdout();
    EXPECT_EQ(bme68x_interface_init(&dev, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), wiringpi_ready + bring_up_of("0x61"));
    EXPECT_EQ(dev.bus_type, bus_spi);
    EXPECT_EQ(dev.read_fn, &bme68x_spi_read);
    EXPECT_EQ(dev.write_fn, &bme68x_spi_write);
    EXPECT_EQ(dev.delay_us_fn, &bme68x_delay_us);
    EXPECT_EQ(dev.message_fn, &console_driver_message);
    EXPECT_EQ(dev.ambient_temp, 25);
    EXPECT_EQ(dev.chip_id, 0x61);
    EXPECT_EQ(board.spi_speed_hz(0), 2000000);
    EXPECT_EQ(board.spi_speed_hz(1), 0) << "only channel 0 is set up";

    // Chip-select is made an output and driven low before the first transfer.
    const auto &events = board.events();
    // Stops the test here if the list is too short to index.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], pin_mode_event(6, 1));
    EXPECT_EQ(events[1], pin_write_event(6, 0));
    EXPECT_EQ(events[2], pin_write_event(6, 1));
}
