// Standard output of the data formats: records only. Every other line of the
// program, the board binding and the driver goes to stderr instead, its
// "\r\n" ending turned into "\n".
#pragma once

#include <string_view>

// Keeps stdout's descriptor for the data and turns the console (the C
// library's stdout, descriptor 1 included) to stderr. Called after
// console_start and before anything else is printed.
void data_stream_start();

// Writes whole lines of data. When they cannot be written, the program ends
// as it does for a console line, a regular file cut back to the end of its
// last whole line. A stop signal that comes while the reader does not take
// them ends the program with status 0, no part of them written.
void data_stream_write(std::string_view lines);
