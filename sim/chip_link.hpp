// The link between a board and the virtual chip. Both boards (the wiringPi
// calls and the kernel's device nodes served by the preload library) carry
// their SPI transactions and I2C messages to the chip through it, so every
// fault of the board acts on both alike, and a transaction that starts a
// soft reset lasts until the reset is done on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "board_options.hpp"
#include "clock.hpp"
#include "virtual_chip.hpp"

namespace sim {

// The ways a board reaches the chip.
enum class BoardBus {
    wiringpi_spi,  // the simulated board: wiringPi's SPI channel 0
    spidev,        // the kernel board: /dev/spidev0.0
    i2c_dev,       // the kernel board: /dev/i2c-1
};

class ChipLink {
  public:
    // Each transfer lasts `transfer_us` on `clock`.
    ChipLink(VirtualChip &chip, Clock &clock, BoardFault fault, std::uint32_t transfer_us = 0);

    [[nodiscard]] BoardFault fault() const { return fault_; }
    // bus-error: no transfer of any kind gets through.
    [[nodiscard]] bool fails_every_transfer() const { return fault_ == BoardFault::bus_error; }
    // i2c-partial-transfer: each I2C transaction leaves its last message undone.
    [[nodiscard]] bool leaves_last_message_undone() const
    {
        return fault_ == BoardFault::i2c_partial_transfer;
    }

    // One SPI transaction: chip-select low, exchanges in place, chip-select
    // high. An exchange that fails on the bus returns false with its bytes
    // untouched: nothing of it reached the chip.
    void begin();
    [[nodiscard]] bool exchange(std::uint8_t *bytes, std::size_t n);
    void end();
    // The bytes of the transaction under way (or of the last one).
    [[nodiscard]] std::size_t transaction_bytes() const { return transaction_bytes_; }

    // One I2C message to the chip's address.
    enum class I2cResult {
        done,
        failed,            // on the bus: nothing reached the chip
        not_acknowledged,  // the data line is loose: nobody answers
    };
    [[nodiscard]] I2cResult i2c_write(const std::uint8_t *bytes, std::size_t n);
    [[nodiscard]] I2cResult i2c_read(std::uint8_t *bytes, std::size_t n);

    // Every register write the chip receives, before it acts on it.
    void observe_writes(VirtualChip::WriteObserver observer) { observer_ = std::move(observer); }

  private:
    void on_chip_write(std::uint8_t reg, std::uint8_t value);
    [[nodiscard]] bool fails_write(std::uint8_t reg, std::uint8_t first_value);
    [[nodiscard]] bool fails_config_write(std::uint8_t reg);
    [[nodiscard]] bool fails_cycle_start(std::uint8_t reg, std::uint8_t value);
    // Holds a transfer that started a soft reset until the reset is done.
    void hold_through_reset(bool was_in_reset);
    // The bus's own time for one transfer.
    void take_transfer_time();

    VirtualChip &chip_;
    Clock &clock_;
    BoardFault fault_;
    std::uint32_t transfer_us_;
    VirtualChip::WriteObserver observer_;
    std::size_t transaction_bytes_ = 0;
    std::uint8_t address_byte_ = 0;  // the SPI transaction's first byte
    bool loose_ = false;
    bool settings_write_failed_ = false;
    bool heater_write_failed_ = false;
    unsigned forced_starts_ = 0;  // writes that start a forced measurement
};

}  // namespace sim
