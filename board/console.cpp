// Checked line output on stdout for the programs and the board binding.
#include "console.hpp"

#include "standard_descriptors.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void console_output_lost(int error)
{
    std::fprintf(stderr, "Failed to write the output (%s).\n", std::strerror(error));
    // The lines still buffered could not be written either.
    _exit(EXIT_FAILURE);
}

void console_start()
{
    standard_descriptors_guard();
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        console_output_lost(errno);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

namespace {

console_gate line_gate = nullptr;

}  // namespace

void console_set_gate(console_gate gate)
{
    line_gate = gate;
}

void console_line(const char *format, ...)
{
    if (line_gate != nullptr && !line_gate(STDOUT_FILENO)) {
        std::exit(EXIT_SUCCESS);
    }
    errno = 0;
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // The error flag stays set, so a line printed elsewhere (the driver's
    // identifier line) that failed is caught here too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        console_output_lost(errno != 0 ? errno : EIO);
    }
}
