// Standard output of the data formats: records only. The console (every
// other line of the program, the board binding and the driver) is on stderr.
#pragma once

#include <string_view>

// Gives stdout to the data. Called after console_start has put the console
// on stderr and before any data is written.
void data_stream_start();

// Writes whole lines of data. When they cannot be written, the program ends
// as it does for a console line, a regular file cut back to the end of its
// last whole line. A stop signal that comes while the reader does not take
// them ends the program with status 0, no part of them written.
void data_stream_write(std::string_view lines);
