// Checked line output on the console's one destination.
#include "console.hpp"

#include "error_line.hpp"
#include "output_write.hpp"
#include "run_end.hpp"
#include "standard_descriptors.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int console_fd = STDOUT_FILENO;

// The console's destination failed or a stop kept a line out of it: it is
// written no more.
bool console_closed = false;

}  // namespace

void console_report_output_lost(int error)
{
    error_line("Failed to write the output (%s).\n", std::strerror(error));
}

void console_output_failed(int error)
{
    console_report_output_lost(error);
    run_end_request(EXIT_FAILURE);
}

bool console_start(console_destination destination)
{
    // Comes first, so that the refusal of a closed stdout below has an open stderr to be written
    // on.
    if (!standard_descriptors_guard()) {
        run_end_request(EXIT_FAILURE);
        return false;
    }
    // The guard leaves a closed stdout closed; F_GETFL then fails with EBADF.
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        console_output_failed(errno);
        return false;
    }
    output_make_stdout_give_way();
    console_fd = destination == console_destination::standard_error ? STDERR_FILENO : STDOUT_FILENO;
    return true;
}

void console_set_gate(console_gate gate)
{
    output_set_gate(gate);
}

void console_line(const char *format, ...)
{
    if (console_closed) {
        return;
    }
    // Formatted once, on the stack, unless it is longer than any line of
    // the programs.
    char line[512];
    std::string long_line;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int formatted = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char *text = line;
    // A negative result, a formatting error, becomes an empty text, for which output_write writes
    // nothing.
    std::size_t len = formatted > 0 ? static_cast<std::size_t>(formatted) : 0;
    // The length excludes the terminator: 511 characters fit in line, 512 do not and are formatted
    // again.
    if (len >= sizeof line) {
        long_line.resize(len);
        std::vsnprintf(long_line.data(), len + 1, format, again);
        text = long_line.data();
    }
    va_end(again);
    // On stderr "ok\r\n", 4 bytes, becomes "ok\n", 3 bytes; the old last byte stays in the buffer
    // but is not written.
    if (console_fd == STDERR_FILENO && len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') {
        text[len - 2] = '\n';
        --len;
    }
    const output_result result = output_write(console_fd, {text, len});
    if (result.end == output_end::stopped) {
        // Part of the line may already be out, so a later line would run into it.
        console_closed = true;
        run_end_request(EXIT_SUCCESS);
    } else if (result.end == output_end::failed) {
        console_closed = true;
        // Reports through error_line, not console_line, so a failed console is not entered again.
        console_output_failed(result.error);
    }
}

void console_driver_message(const char *line, void * /*ctx*/)
{
    console_line("%s\r\n", line);
}
