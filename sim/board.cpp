// The simulated board's wiring: chip-select on pin 6 frames the SPI
// transactions of channel 0 to the virtual chip; faults of the board; the
// board instance that the wiringPi calls reach.
#include "board.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "knobs.hpp"

namespace sim {

namespace {

constexpr int level_low = 0;
constexpr int spi_channels = 2;
constexpr unsigned char floating_line = 0xFF;  // MISO with no chip driving it

// The one slot for the process's board: empty until board() or install_board() fills it, and a
// function static, so it is ready whenever the first call comes.
std::unique_ptr<Board> &current_board()
{
    static std::unique_ptr<Board> instance;
    return instance;
}

Clock &real_time_clock()
{
    static SteadyClock clock;
    return clock;
}

Clock &virtual_time_clock()
{
    static VirtualClock clock;
    return clock;
}

}  // namespace

std::ostream &operator<<(std::ostream &os, const BoardEvent &event)
{
    switch (event.kind) {
    case BoardEvent::pin_mode:
        return os << "pinMode(" << event.pin << ", " << event.value << ")";
    case BoardEvent::pin_write:
        return os << "digitalWrite(" << event.pin << ", " << event.value << ")";
    case BoardEvent::spi_exchange:
        return os << "wiringPiSPIDataRW(" << event.channel << ", " << event.length << " bytes)";
    }
    return os;
}

// Members are built in the order the class declares them, so chip_ has to stay ahead of link_,
// which takes it as an argument.
Board::Board(Clock &clock, const BoardOptions &options, bool keep_events)
    : clock_(clock), fault_(options.fault), chip_(clock, options.chip),
      link_(chip_, clock, options.fault, options.transfer_us), keep_events_(keep_events)
{
    // The callback holds `this`, so a board must stay at one address; board() and install_board()
    // keep it behind a unique_ptr.
    link_.observe_writes([this](std::uint8_t reg, std::uint8_t value) {
        trace("write 0x%02x 0x%02x\n", reg, value);
    });
}

void Board::trace(const char *format, ...)
{
    if (trace_ == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::vfprintf(trace_, format, args);
    va_end(args);
}

void Board::log(const BoardEvent &event)
{
    if (keep_events_) {
        events_.push_back(event);
    }
}

int Board::setup()
{
    return fault_ == BoardFault::setup_fail ? -1 : 0;
}

int Board::spi_setup(int channel, int speed_hz)
{
    // Traced before the checks, so a refused set-up leaves its line as well.
    trace("spi-setup %d %d\n", channel, speed_hz);
    if (fault_ == BoardFault::spi_setup_fail || channel < 0 || channel >= spi_channels) {
        return -1;
    }
    channel_open_[channel] = true;
    channel_speed_hz_[channel] = speed_hz;
    return 0;
}

int Board::spi_speed_hz(int channel) const
{
    return channel >= 0 && channel < spi_channels ? channel_speed_hz_[channel] : 0;
}

// Bytes of an open channel are exchanged in place; only channel 0 with
// chip-select low reaches the chip.
int Board::spi_data_rw(int channel, unsigned char *data, int len)
{
    // Logged ahead of the checks, so a failed exchange is among the events too.
    log(exchange_event(channel, len));
    // The range test has to stand before the index into channel_open_, and a negative length is
    // turned away before it can become a huge size_t.
    if (link_.fails_every_transfer() || channel < 0 || channel >= spi_channels ||
        !channel_open_[channel] || len < 0) {
        return -1;
    }
    const auto n = static_cast<std::size_t>(len);
    if (channel == chip_channel && chip_selected_) {
        if (!link_.exchange(data, n)) {
            return -1;
        }
    } else {
        // Channel 1, or channel 0 with chip-select high, still counts as a success: the caller's
        // bytes are overwritten with 0xFF and the full length is returned.
        std::fill(data, data + n, floating_line);
    }
    return len;
}

void Board::pin_mode(int pin, int mode)
{
    log(pin_mode_event(pin, mode));
}

// The chip sees a falling chip-select as the start of a transaction and a
// rising one as its end.
void Board::digital_write(int pin, int level)
{
    log(pin_write_event(pin, level));
    if (pin != chip_select_pin) {
        return;
    }
    // Only a change of level acts on the link: a second low in a row does not restart the
    // transaction, and a high while idle ends nothing.
    const bool select = level == level_low;
    if (select && !chip_selected_) {
        link_.begin();
    } else if (!select && chip_selected_) {
        link_.end();
        if (link_.transaction_bytes() > 0) {
            trace("transaction %zu\n", link_.transaction_bytes());
        }
    }
    // Updated last, because the tests above compare the new level with the old state.
    chip_selected_ = select;
}

void Board::delay_ms(unsigned int period_ms)
{
    trace("delay-ms %u\n", period_ms);
    // Widened before the multiplication: from 4294968 ms on, the product no longer fits 32 bits.
    clock_.sleep_us(std::uint64_t{period_ms} * 1000);
}

void Board::sleep_us(std::uint32_t period_us)
{
    trace("delay-us %u\n", static_cast<unsigned>(period_us));
    clock_.sleep_us(period_us);
}

// Traced as wiringPi's delay is: the pause it stands for.
void Board::pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    trace("delay-ms %u\n", static_cast<unsigned>(period_ms));
    clock_.wait_us(std::uint64_t{period_ms} * 1000, wait_mask);
}

void Board::wait_until_us(std::uint64_t deadline_us, const sigset_t &wait_mask)
{
    const std::uint64_t now_us = clock_.now_us();
    // A deadline already past gives a wait of 0; with deadline 5000 and now 5200 the plain
    // unsigned difference would wrap to an enormous one.
    const std::uint64_t left_us = deadline_us > now_us ? deadline_us - now_us : 0;
    trace("delay-us %llu\n", static_cast<unsigned long long>(left_us));
    clock_.wait_us(left_us, wait_mask);
}

Board &board()
{
    auto &instance = current_board();
    // The knobs are read only while the slot is empty, so a board from install_board() is used
    // without a look at the environment.
    if (!instance) {
        const KnobResult knobs = parse_knobs([](const char *name) { return std::getenv(name); },
                                             knob_names_set(environ));
        std::FILE *trace = nullptr;
        std::string error = knobs.error;
        // Each later check runs only while no error stands, so the first one found is the one
        // reported, and refused knobs do not truncate an existing trace file.
        if (error.empty()) {
            error = unshown_fault_error(knobs.options, BoardBus::wiringpi_spi);
        }
        if (error.empty() && !knobs.options.trace_path.empty()) {
            trace = std::fopen(knobs.options.trace_path.c_str(), "w");
            if (trace == nullptr) {
                error = knob_error("BME68X_SIM_TRACE", knobs.options.trace_path.c_str(),
                                   "a file the board can write");
            }
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        // A line at a time, so the trace holds every step of a killed run.
        if (trace != nullptr) {
            std::setvbuf(trace, nullptr, _IOLBF, 0);
        }
        instance = std::make_unique<Board>(knobs.options.virtual_clock ? virtual_time_clock()
                                                                       : real_time_clock(),
                                           knobs.options, false);
        instance->trace_to(trace);
    }
    return *instance;
}

Board &install_board(const BoardOptions &options, Clock *clock)
{
    auto &instance = current_board();
    // The old board is destroyed before the new one is built, so references taken earlier from
    // board() or install_board() must not be used after this call.
    instance.reset();
    instance = std::make_unique<Board>(clock != nullptr ? *clock : real_time_clock(), options);
    return *instance;
}

}  // namespace sim
