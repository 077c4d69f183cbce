// The simulated board behind the wiringPi calls: chip-select framing of SPI
// transactions, the event log, the clock of its delay and its faults.
#include "board.hpp"
#include "pending_signal.hpp"

#include <wiringPi.h>
#include <wiringPiSPI.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::exchange_event;
using sim::pin_mode_event;
using sim::pin_write_event;

constexpr int cs = 6;

class BoardCalls : public ::testing::Test {
  protected:
    sim::VirtualClock clock;
    sim::Board *board = nullptr;

    void SetUp() override { board = &sim::install_board({}, &clock); }

    // One transaction as the binding makes it: chip-select high, low, the
    // address byte, the data, high.
    std::vector<unsigned char> transfer(unsigned char addr, std::vector<unsigned char> data)
    {
        digitalWrite(cs, 1);
        digitalWrite(cs, 0);
        wiringPiSPIDataRW(0, &addr, 1);
        wiringPiSPIDataRW(0, data.data(), static_cast<int>(data.size()));
        digitalWrite(cs, 1);
        return data;
    }
};

TEST_F(BoardCalls, ChipSelectFramesEachTransactionAndTheLogShowsIt)
{
    ASSERT_EQ(wiringPiSetup(), 0);
    ASSERT_EQ(wiringPiSPISetup(0, 2000000), 0);
    pinMode(cs, 1);
    digitalWrite(cs, 0);
    transfer(0xF3, {0x00});
    EXPECT_EQ(transfer(0xD0, {0x00, 0x00}), (std::vector<unsigned char>{0x61, 0x00}));

    const std::vector<sim::BoardEvent> expected = {
        pin_mode_event(cs, 1),  pin_write_event(cs, 0), pin_write_event(cs, 1),
        pin_write_event(cs, 0), exchange_event(0, 1),   exchange_event(0, 1),
        pin_write_event(cs, 1), pin_write_event(cs, 1), pin_write_event(cs, 0),
        exchange_event(0, 1),   exchange_event(0, 2),   pin_write_event(cs, 1),
    };
    EXPECT_EQ(board->events(), expected);
}

TEST_F(BoardCalls, BytesReachTheChipOnlyWhileChipSelectIsLow)
{
    ASSERT_EQ(wiringPiSPISetup(0, 2000000), 0);
    transfer(0x73, {0x10});  // lower page
    transfer(0x5A, {0x42});
    EXPECT_EQ(board->chip().peek(0x5A), 0x42);

    digitalWrite(cs, 1);
    unsigned char stray[] = {0x5A, 0x17};
    EXPECT_EQ(wiringPiSPIDataRW(0, stray, 2), 2);
    EXPECT_EQ(stray[0], 0xFF) << "nothing drives the line";
    EXPECT_EQ(board->chip().peek(0x5A), 0x42);
}

TEST_F(BoardCalls, DelayPassesOnTheBoardsClock)
{
    delay(700);
    EXPECT_EQ(clock.now_us(), 700000u);
}

// The loop's pause on either clock: a stop that came just before it ends
// it, and virtual time still moves by the period.
TEST_F(BoardCalls, PauseLetsInASignalThatCameBeforeIt)
{
    EXPECT_TRUE(
        wait_takes_pending_signal([this](const sigset_t &mask) { board->pause_ms(700, mask); }));
    EXPECT_EQ(clock.now_us(), 700000u);
    sim::SteadyClock real_time;
    EXPECT_TRUE(wait_takes_pending_signal(
        [&real_time](const sigset_t &mask) { real_time.wait_us(5000000, mask); }));
}

// The driver's delay on the real clock ends at a handled signal, as the
// kernel board's does, so a stop let in during it is not held for its rest.
TEST(BoardClock, RealTimeSleepEndsAtASignal)
{
    sim::SteadyClock real_time;
    EXPECT_TRUE(sleep_ends_at_signal([&real_time](std::uint32_t us) { real_time.sleep_us(us); }));
}

TEST_F(BoardCalls, InstallingGivesAFreshBoard)
{
    ASSERT_EQ(wiringPiSPISetup(0, 2000000), 0);
    transfer(0x73, {0x10});
    sim::BoardOptions options;
    options.chip.chip_id = 0x55;
    sim::Board &fresh = sim::install_board(options, &clock);
    EXPECT_TRUE(fresh.events().empty());
    EXPECT_EQ(fresh.chip().peek(0x73), 0x00);
    EXPECT_EQ(fresh.chip().peek(0xD0), 0x55);
    unsigned char byte = 0;
    EXPECT_EQ(wiringPiSPIDataRW(0, &byte, 1), -1) << "its channel is not open yet";
}

TEST(BoardFaults, EachFaultFailsItsCall)
{
    struct Case {
        sim::BoardFault fault;
        int setup;
        int spi_setup;
        int exchange;
    };
    const Case cases[] = {
        {sim::BoardFault::none, 0, 0, 2},
        {sim::BoardFault::setup_fail, -1, 0, 2},
        {sim::BoardFault::spi_setup_fail, 0, -1, -1},
        {sim::BoardFault::bus_error, 0, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim::VirtualClock clock;
        sim::BoardOptions options;
        options.fault = c.fault;
        sim::Board &board = sim::install_board(options, &clock);
        EXPECT_EQ(wiringPiSetup(), c.setup);
        EXPECT_EQ(wiringPiSPISetup(0, 2000000), c.spi_setup);
        digitalWrite(cs, 1);
        digitalWrite(cs, 0);
        unsigned char read_id[] = {0xD0, 0x00};  // the chip starts on the upper page
        EXPECT_EQ(wiringPiSPIDataRW(0, read_id, 2), c.exchange);
        digitalWrite(cs, 1);
        if (c.exchange < 0) {
            EXPECT_EQ(read_id[0], 0xD0) << "a failed exchange leaves the buffer";
            EXPECT_EQ(read_id[1], 0x00);
        } else {
            EXPECT_EQ(read_id[1], 0x61);
        }
        EXPECT_EQ(board.events().back(), pin_write_event(cs, 1));
    }
}

TEST(BoardFaults, ExchangeOnAChannelNeverOpenedFails)
{
    sim::install_board();
    unsigned char byte = 0x80;
    EXPECT_EQ(wiringPiSPIDataRW(0, &byte, 1), -1);
    EXPECT_EQ(wiringPiSPIDataRW(2, &byte, 1), -1);
    EXPECT_EQ(wiringPiSPISetup(2, 2000000), -1);
    EXPECT_EQ(byte, 0x80);
}

}  // namespace
