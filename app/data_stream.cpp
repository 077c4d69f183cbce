// The data on a descriptor of its own, the console diverted to stderr.
#include "data_stream.hpp"

#include "console.hpp"
#include "stop_signal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// Takes back the `written` bytes of a line that could not be written whole,
// so that a regular file ends in a whole line and a run appending to it
// starts a line of its own. A pipe or a terminal cannot take bytes back; a
// pipe never holds part of a short line.
void cut_back_line(int fd, std::size_t written)
{
    struct stat st {};
    if (written == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // After the write, appended or not, the offset is where the part ends.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written)) {
        (void)ftruncate(fd, end - static_cast<off_t>(written));
    }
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
    // A file size limit is then a write error that cuts the line back, not a
    // signal that ends the program mid-line.
    [[maybe_unused]] static const bool size_limit_is_an_error = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();

    // One write for the lines: a pipe takes lines shorter than PIPE_BUF whole
    // or not at all.
    const int fd = fileno(data_out);
    std::size_t written = 0;
    while (written < lines.size()) {
        // A reader that stalls must not keep a stop signal out.
        if (!writable_unless_stopped(fd)) {
            cut_back_line(fd, written);
            std::exit(EXIT_SUCCESS);
        }
        const ssize_t n = write(fd, lines.data() + written, lines.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            cut_back_line(fd, written);
            console_output_lost(error);
        }
        written += static_cast<std::size_t>(n);
    }
}
