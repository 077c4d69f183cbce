// The simulated board's options: its faults and clock, and the chip's.
#pragma once

#include <cstdint>
#include <string>

#include "virtual_chip.hpp"

namespace sim {

// Faults of the board itself (the chip's own faults are in ChipOptions).
// Those on the bus act alike on the simulated board and the kernel board
// (chip_link.cpp); a board that cannot show one refuses it.
enum class BoardFault {
    none,
    setup_fail,  // wiringPiSetup returns -1 (the simulated board only)
    // wiringPiSPISetup returns -1 and the channel stays closed; on the kernel
    // board spidev refuses the clock rate (EINVAL). SPI only.
    spi_setup_fail,
    // Every transfer fails: wiringPiSPIDataRW returns -1 with the buffer
    // untouched, a device node answers EIO.
    bus_error,
    // The sensor's data line comes loose once the gas measurement is switched
    // on (run_gas in 0x71), the last step of the sampler's set-up: on SPI
    // every byte read from then on is 0xFF (writes still reach the chip), on
    // I2C nothing acknowledges any more.
    loose_after_start,
    // The first write of the measurement settings (0x71..0x75) and the first
    // of the heater step (0x50..0x70) fail on the bus; nothing reaches the chip.
    config_write_fail_once,
    // Every other write that starts a forced measurement (mode bits of 0x74),
    // from the first on, fails on the bus; nothing reaches the chip.
    every_other_cycle_fails,
    // An I2C_RDWR transaction leaves its last message undone and answers
    // with the count of those it did (the kernel board's I2C only).
    i2c_partial_transfer,
};

struct BoardOptions {
    ChipOptions chip;
    BoardFault fault = BoardFault::none;
    bool virtual_clock = false;  // delays pass at once (board() and the preload library)
    // How long each transfer on the bus lasts, an SPI transaction or an I2C
    // message, on the board's clock (both boards).
    std::uint32_t transfer_us = 0;
    std::string trace_path;      // empty: no trace (board() only)
};

}  // namespace sim
