// The writes of the programs' output streams (the console and the data):
// a whole text on a descriptor, and the wait of a write that would block,
// which a stop request may end.
#pragma once

#include <cstddef>
#include <string_view>

// Opens a pipe, FIFO or terminal on stdout again as a description of the
// program's own that does not block, so a write to it that would wait
// returns at once and only then is the wait made, in the gate. A regular
// file never keeps a write waiting: it is written without asking the gate.
// Any other stdout (a socket), and stderr,
// stay as they are and ask the gate before each write. Called once, before
// anything is written to stdout.
void output_make_stdout_give_way();

// Asked with the descriptor when a write has to wait: waits until it can be
// made; false when a stop request came meanwhile (the sampler's).
using output_gate = bool (*)(int fd);
void output_set_gate(output_gate gate);

enum class output_end { written, stopped, failed };

struct output_result {
    output_end end;
    std::size_t written;  // bytes of the text written
    int error;            // the write's errno when it failed
};

// Writes all of `text` on `fd`: in one write unless the reader takes part
// of it, with no wait at all when the descriptor takes it.
[[nodiscard]] output_result output_write(int fd, std::string_view text);
