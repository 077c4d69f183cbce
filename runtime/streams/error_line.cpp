#include "error_line.hpp"

#include "output_write.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

const char *program_name = nullptr;
std::mutex stderr_lines;

// One write of the whole line, more only when stderr takes part of it. On
// the main thread the write asks the output gate first, as the console's
// lines do, so a stderr whose reader takes nothing does not keep a stop
// out: the stop ends the wait and the line is left out. Other threads (the
// MQTT sink's) write as they can, their lines whole under the lock; a line
// shorter than a pipe's atomic size reaches it whole from any thread.
void write_line(const std::string &line)
{
    if (gettid() == getpid()) {
        [[maybe_unused]] const output_result result = output_write(STDERR_FILENO, line);
        return;
    }
    const std::lock_guard<std::mutex> hold(stderr_lines);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;  // nowhere to say it
        }
        done += static_cast<std::size_t>(wrote);
    }
}

void append_formatted(std::string &line, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        line.append(small, static_cast<std::size_t>(length));
    } else {
        const std::size_t start = line.size();
        line.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, again);
        line.pop_back();
    }
    va_end(again);
}

}  // namespace

void error_line_program(const char *program)
{
    program_name = program;
}

void error_line(const char *format, ...)
{
    std::string line;
    if (program_name != nullptr) {
        line.append(program_name).append(": ");
    }
    va_list args;
    va_start(args, format);
    append_formatted(line, format, args);
    va_end(args);
    write_line(line);
}

void bring_up_failure_line(int code)
{
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "Failed to initialize the device (code %+d).\n", code);
    write_line(std::string(line, static_cast<std::size_t>(length)));
}
