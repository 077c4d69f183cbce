// The lock on a regular-file stdout: flock on the open file, so it lives
// exactly as long as the descriptions of the file that the run holds.
#include "stdout_lock.hpp"

#include "error_line.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file as the user named it, as far as the kernel still knows: its path
// relative to the working directory when it lies below it.
std::string stdout_name()
{
    char target[PATH_MAX];
    const ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
    if (n <= 0) {
        return "its standard output";
    }
    std::string path(target, static_cast<std::size_t>(n));
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        const std::string below = std::string(cwd) + (cwd[1] == '\0' ? "" : "/");
        if (path.size() > below.size() && path.starts_with(below)) {
            path.erase(0, below.size());
        }
    }
    return printable_text(path);
}

}  // namespace

bool stdout_lock_taken()
{
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    // The lock belongs to the open file description: a sampler started on a
    // description an earlier one locked (a shell appending a loop of runs to
    // one log keeps it open) takes it again.
    while (flock(STDOUT_FILENO, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return true;  // no locks on this file system: the log goes on unguarded
        }
        error_line("another bme68x-sample is writing %s\n", stdout_name().c_str());
        return false;
    }
    return true;
}
