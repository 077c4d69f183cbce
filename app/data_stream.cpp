// The data on a descriptor of its own, the console diverted to stderr.
#include "data_stream.hpp"

#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::FILE *data_out = nullptr;

bool write_all(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A '\r' that ended the last chunk: it is dropped only if a '\n' follows.
bool cr_held = false;

// The console's bytes on their way to stderr, CR LF turned into LF.
ssize_t write_messages(void * /*cookie*/, const char *bytes, std::size_t size)
{
    static std::string text;
    text.clear();
    if (cr_held && (size == 0 || bytes[0] != '\n')) {
        text += '\r';
    }
    cr_held = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 == size) {
                cr_held = true;
                continue;
            }
            if (bytes[i + 1] == '\n') {
                continue;
            }
        }
        text += bytes[i];
    }
    return write_all(STDERR_FILENO, text.data(), text.size()) ? static_cast<ssize_t>(size) : -1;
}

}  // namespace

void data_stream_start()
{
    if (std::fflush(stdout) != 0) {
        console_output_lost(errno);
    }
    const int data_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    data_out = data_fd < 0 ? nullptr : fdopen(data_fd, "w");
    if (data_out == nullptr) {
        console_output_lost(errno);
    }
    std::setvbuf(data_out, nullptr, _IOLBF, 0);
    // Whatever still writes to descriptor 1, the C library's first stdout
    // stream included, reaches stderr and never the data.
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        console_output_lost(errno);
    }
    std::FILE *messages =
        fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_messages, nullptr, nullptr});
    if (messages == nullptr) {
        console_output_lost(errno);
    }
    std::setvbuf(messages, nullptr, _IOLBF, 0);
    // console_line and the driver's identifier line print on stdout.
    stdout = messages;
}

void data_stream_write(std::string_view lines)
{
    errno = 0;
    std::fwrite(lines.data(), 1, lines.size(), data_out);
    if (std::fflush(data_out) != 0 || std::ferror(data_out) != 0) {
        console_output_lost(errno != 0 ? errno : EIO);
    }
}
