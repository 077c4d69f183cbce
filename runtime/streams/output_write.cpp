// Writing a whole text on an output descriptor.
#include "output_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

output_gate write_gate = nullptr;

// stdout does not block: its writes give way by themselves, or, on a
// regular file, never wait at all.
bool stdout_gives_way = false;

// Waits until `fd` takes a write, or a stop.
bool wait_writable(int fd)
{
    if (write_gate != nullptr) {
        return write_gate(fd);
    }
    pollfd out = {fd, POLLOUT, 0};
    while (poll(&out, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

void output_make_stdout_give_way()
{
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) {
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // Nothing to ask before a write that never waits.
        stdout_gives_way = true;
        return;
    }
    if (!(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        return;
    }
    // Another process may share the description stdout has: a flag set on
    // it would reach that process too. A pipe without a reader cannot be
    // opened so; its writes fail all the same.
    const int own = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        return;
    }
    stdout_gives_way = dup2(own, STDOUT_FILENO) == STDOUT_FILENO;
    close(own);
}

void output_set_gate(output_gate gate)
{
    write_gate = gate;
}

output_result output_write(int fd, std::string_view text)
{
    const bool gives_way = fd == STDOUT_FILENO && stdout_gives_way;
    std::size_t written = 0;
    while (written < text.size()) {
        // A descriptor that may block is asked first, so that a reader that
        // stalls does not keep a stop out.
        if (!gives_way && write_gate != nullptr && !write_gate(fd)) {
            return {output_end::stopped, written, 0};
        }
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_writable(fd)) {
                return {output_end::stopped, written, 0};
            }
            continue;
        }
        return {output_end::failed, written, errno};
    }
    return {output_end::written, written, 0};
}
