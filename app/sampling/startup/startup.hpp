// Start-up shared by the programs: the board binding and the first
// bring-up, and the pause of the loop, on whichever board the build is for.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"

#include <csignal>
#include <cstdint>

// Whether the board is reached through a kernel device that the options
// name (--spi, --i2c, --address).
extern const bool board_has_bus_options;

// The board the build is for, as --version names it: "simulated board",
// "kernel board" or "wiringPi board".
extern const char *const board_name;

// The same board as a short, stable word for labels: "sim", "linux" or
// "wiringpi", as the build option BME68X_BOARD names it.
extern const char *const board_label;

// One line on stderr at start when no sensor is read (the simulated board),
// so its steady air is never taken for a real one's.
void announce_board();

// Binds the board and brings the sensor up, reporting the result: true when
// the board is usable; otherwise a message on stderr, and the end of the run
// is requested with status 1.
[[nodiscard]] bool start_board(bme68x_device &dev, const program_options &options);

// The loop's pause, called with the stop signals blocked: `wait_mask` is the
// signal mask only while it waits, so a handled signal that is pending or
// comes meanwhile ends it at once; it is not resumed.
void board_pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask);
