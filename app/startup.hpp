// Start-up shared by the programs: the board binding and the first
// bring-up, and the pause of the loop, on whichever board the build is for.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"

#include <cstdint>

// Whether the board is reached through a kernel device that the options
// name (--spi, --i2c, --address).
extern const bool board_has_bus_options;

// The board the build is for, as --version names it: "simulated board",
// "kernel board" or "wiringPi board".
extern const char *const board_name;

// One line on stderr at start when no sensor is read (the simulated board),
// so its steady air is never taken for a real one's.
void announce_board(const char *program);

// Binds the board and brings the sensor up, reporting the result. Returns
// only when the board is usable; otherwise the program ends with status 1
// and a message on stderr.
void start_board(bme68x_device &dev, const program_options &options);

void board_pause_ms(std::uint32_t period_ms);
