// The preload library's log of calls on the served nodes, written with raw
// system calls so that it never passes through the calls it records.
#include "device_node.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim::preload {

bool CallLog::open(const std::string &path)
{
    fd_ = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    // Above the standard streams, so that the log takes no number a device
    // would have had.
    if (fd_ >= 0 && fd_ <= STDERR_FILENO) {
        const int moved = static_cast<int>(syscall(SYS_fcntl, fd_, F_DUPFD_CLOEXEC, 3));
        syscall(SYS_close, fd_);
        fd_ = moved;
    }
    return fd_ >= 0;
}

void CallLog::line(const std::string &text)
{
    if (fd_ < 0) {
        return;
    }
    const std::string whole = text + "\n";
    syscall(SYS_write, fd_, whole.data(), whole.size());
}

std::string hex_bytes(const std::uint8_t *bytes, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace sim::preload
