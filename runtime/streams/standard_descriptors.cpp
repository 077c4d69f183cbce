#include "standard_descriptors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

bool is_closed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

}  // namespace

bool standard_descriptors_guard()
{
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (!is_closed(fd)) {
            continue;
        }
        // open takes the lowest free number, which may be 1 when stdout is
        // closed too: moved to its place, stdout is left closed.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) {
            return false;
        }
        if (null_fd != fd) {
            const bool moved = dup2(null_fd, fd) == fd;
            close(null_fd);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}
