// The console of the programs and the board binding: one destination chosen
// at start, every line written out at once and checked, so a lost line ends
// the program.
#pragma once

// Where the console's lines go: stdout for the console stream, stderr when
// a data format owns stdout.
enum class console_destination { standard_output, standard_error };

// Chooses the destination, makes stdout line-buffered and makes sure it is
// open, before the board opens any device that would otherwise take its
// descriptor (stdout carries the console or the data; a closed stdin or
// stderr is opened on /dev/null). A pipe or terminal on stdout is made to
// give way (output_write.hpp). False, with an end of the run requested
// with status 1 and one line on stderr, when stdout is not open.
[[nodiscard]] bool console_start(console_destination destination);

// The gate of the console's writes and the data's (output_write.hpp): it
// may wait until a line can be written; false leaves the line unwritten and
// requests the end of the run with status 0 (the sampler's stop request
// while a reader stalls).
using console_gate = bool (*)(int fd);
void console_set_gate(console_gate gate);

// Prints one line (the format carries its line end) and writes it out. On
// stderr a "\r\n" line end is written as "\n". When the line cannot be
// written, or an earlier one could not, the end of the run is requested
// with status 1 and one line on stderr names the error; the console writes
// nothing more.
[[gnu::format(printf, 1, 2)]] void console_line(const char *format, ...);

// The driver's message hook: its identifier line as a console line ending
// in "\r\n".
void console_driver_message(const char *line, void *ctx);

// Requests the end of the run with status 1, with one line on stderr
// naming `error`: the end of every output stream of the programs that
// cannot be written.
void console_output_failed(int error);

// That line alone, for output written before the console starts.
void console_report_output_lost(int error);
