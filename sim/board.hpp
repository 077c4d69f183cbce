// The simulated board: the state behind the six wiringPi calls of the board
// binding (the chip-select line, the SPI channel, delays), the virtual chip
// on SPI channel 0, and a log of what the binding did, for tests.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board_options.hpp"
#include "chip_link.hpp"
#include "clock.hpp"
#include "virtual_chip.hpp"

namespace sim {

// One call of the binding into the board, as the log keeps it.
struct BoardEvent {
    enum Kind { pin_mode, pin_write, spi_exchange };
    Kind kind;
    int pin = 0;      // pin_mode, pin_write
    int value = 0;    // pin_mode: the mode; pin_write: the level
    int channel = 0;  // spi_exchange
    int length = 0;   // spi_exchange

    bool operator==(const BoardEvent &) const = default;
};

[[nodiscard]] inline BoardEvent pin_mode_event(int pin, int mode)
{
    return {BoardEvent::pin_mode, pin, mode, 0, 0};
}
[[nodiscard]] inline BoardEvent pin_write_event(int pin, int level)
{
    return {BoardEvent::pin_write, pin, level, 0, 0};
}
[[nodiscard]] inline BoardEvent exchange_event(int channel, int length)
{
    return {BoardEvent::spi_exchange, 0, 0, channel, length};
}

std::ostream &operator<<(std::ostream &os, const BoardEvent &event);

class Board {
  public:
    static constexpr int chip_select_pin = 6;  // wiringPi numbering
    static constexpr int chip_channel = 0;

    // A board that keeps no log suits a program that runs for ever.
    Board(Clock &clock, const BoardOptions &options, bool keep_events = true);

    // The wiringPi calls, with their results.
    int setup();
    int spi_setup(int channel, int speed_hz);
    int spi_data_rw(int channel, unsigned char *data, int len);
    void pin_mode(int pin, int mode);
    void digital_write(int pin, int level);
    void delay_ms(unsigned int period_ms);
    // The sleep behind the binding's delay hook.
    void sleep_us(std::uint32_t period_us);
    // The sampling loop's pause, with `wait_mask` as the signal mask while
    // it waits.
    void pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask);
    // A wait until the clock reaches `deadline_us`, with `wait_mask` as the
    // signal mask meanwhile; traced as the delay it comes to.
    void wait_until_us(std::uint64_t deadline_us, const sigset_t &wait_mask);

    // Writes one line per SPI set-up, register write the chip receives,
    // transaction on the chip's channel (its bytes, address included) and
    // delay to `file`, which must outlive the board; null stops it.
    void trace_to(std::FILE *file) { trace_ = file; }

    [[nodiscard]] VirtualChip &chip() { return chip_; }
    [[nodiscard]] Clock &clock() { return clock_; }
    [[nodiscard]] const std::vector<BoardEvent> &events() const { return events_; }
    // The clock speed a channel was set up with; 0 for one never set up.
    [[nodiscard]] int spi_speed_hz(int channel) const;
    void clear_events() { events_.clear(); }

  private:
    void log(const BoardEvent &event);
    [[gnu::format(printf, 2, 3)]] void trace(const char *format, ...);

    Clock &clock_;
    BoardFault fault_;
    VirtualChip chip_;
    ChipLink link_;  // the bus to chip_, with the board's faults
    bool keep_events_;
    std::vector<BoardEvent> events_;
    bool chip_selected_ = false;  // chip-select is idle high
    bool channel_open_[2] = {false, false};
    int channel_speed_hz_[2] = {0, 0};
    std::FILE *trace_ = nullptr;
};

// The board the wiringPi calls reach. Made on first use from the
// BME68X_SIM_ knobs of the environment, with a real-time clock (or virtual
// time), an optional trace and no event log; a knob that cannot be used ends
// the program with status 2 and one line on stderr, as does a fault the
// board cannot show.
Board &board();

// Replaces the board with a fresh one that logs its events (in-process
// tests), on `clock` or, by default, a real-time clock. The clock must
// outlive the board.
Board &install_board(const BoardOptions &options = {}, Clock *clock = nullptr);

}  // namespace sim
