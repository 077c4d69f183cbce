#include "atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Returns 0 or the errno value of the write that failed.
int write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

int replace_file_atomically(const std::string &path, std::string_view content)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    // Hidden and with a different ending, so a collector matching "*.prom"
    // never picks up a temporary file.
    const std::string temp_stem = path.substr(0, base_at) + "." + path.substr(base_at) + ".tmp" +
                                  std::to_string(getpid()) + ".";
    // A name left by an earlier process with the same id is taken: try the next.
    constexpr int max_attempts = 100;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const std::string temp = temp_stem + std::to_string(attempt);
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        int err = write_all(fd, content);
        if (close(fd) != 0 && err == 0) {
            err = errno;
        }
        if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) {
            err = errno;
        }
        if (err != 0) {
            unlink(temp.c_str());
        }
        return err;
    }
    return EEXIST;
}
