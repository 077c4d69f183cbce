// Start-up shared by the programs: board binding and first bring-up.
#pragma once

#include "bme68x.hpp"

// Binds the board and brings the sensor up, reporting the result. Returns
// only when the board is usable; otherwise the program ends with status 1
// and a message on stderr.
void start_board(bme68x_device &dev);
