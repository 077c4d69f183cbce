// Standard output of the data formats: records only. The console (every
// other line of the program, the board binding and the driver) is on stderr.
#pragma once

#include <string_view>

// Makes a file size limit a write error of stdout, which the program
// reports and returns from, rather than a signal that ends it. Called after
// console_start, before anything is written to stdout: the data, or the
// console when it is there.
void data_stream_start();

// Writes whole lines of data. When they cannot be written, the end of the
// run is requested as for a console line, a regular file cut back to the
// end of its last whole line. A stop signal that comes while the reader does
// not take them requests it with status 0, no part of them written. Once the
// end is requested nothing more is written.
void data_stream_write(std::string_view lines);
