// Standard output of the programs and the board binding: every line is
// written out at once and checked, so a lost line ends the program.
#pragma once

// Makes stdout line-buffered and makes sure it is open, before the board
// opens any device that would otherwise take its descriptor (a closed stdin
// or stderr is opened on /dev/null). Ends the program with status 1 and one
// line on stderr when stdout is not open.
void console_start();

// Asked before each line is printed, with stdout's descriptor: may wait
// until the line can be written; false ends the program with status 0 and
// the line unwritten (the sampler's stop request while a reader stalls).
using console_gate = bool (*)(int fd);
void console_set_gate(console_gate gate);

// Prints one line (the format carries its line end) and writes it out. When
// it cannot be written, or an earlier line could not, the program ends with
// status 1 and one line on stderr naming the error.
[[gnu::format(printf, 1, 2)]] void console_line(const char *format, ...);

// Ends the program with status 1 and one line on stderr naming `error`: the
// end of every output stream of the programs that cannot be written.
[[noreturn]] void console_output_lost(int error);
