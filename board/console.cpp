// Checked line output on the console's one destination.
#include "console.hpp"

#include "run_end.hpp"
#include "standard_descriptors.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::FILE *console_out = stdout;

// While this is null, console_line writes without asking.
console_gate line_gate = nullptr;

// The console's destination failed or a stop kept a line out of it: it is
// written no more.
bool console_closed = false;

}  // namespace

void console_report_output_lost(int error)
{
    std::fprintf(stderr, "Failed to write the output (%s).\n", std::strerror(error));
}

void console_output_failed(int error)
{
    console_report_output_lost(error);
    run_end_request(EXIT_FAILURE);
}

bool console_start(console_destination destination)
{
    if (!standard_descriptors_guard()) {
        run_end_request(EXIT_FAILURE);
        return false;
    }
    if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
        console_output_failed(errno);
        return false;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    console_out = destination == console_destination::standard_error ? stderr : stdout;
    return true;
}

void console_set_gate(console_gate gate)
{
    line_gate = gate;
}

void console_line(const char *format, ...)
{
    if (console_closed) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    const int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
    if (len > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    if (console_out == stderr && std::string_view(text).ends_with("\r\n")) {
        text.erase(text.size() - 2, 1);
    }
    if (line_gate != nullptr && !line_gate(fileno(console_out))) {
        console_closed = true;
        run_end_request(EXIT_SUCCESS);
        return;
    }
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), console_out);
    // The error flag stays set, so a line that failed earlier is caught here
    // too.
    if (std::fflush(console_out) != 0 || std::ferror(console_out) != 0) {
        const int error = errno != 0 ? errno : EIO;
        console_closed = true;
        // What is left of the line is not written at exit either.
        __fpurge(console_out);
        console_output_failed(error);
    }
}

void console_driver_message(const char *line, void * /*ctx*/)
{
    console_line("%s\r\n", line);
}
