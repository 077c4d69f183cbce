/*
 * Reads a file into memory up to a limit and puts the outcome into words. Failures travel in the
 * returned struct: the open, stat and read steps set its error or clear its regular flag, the read
 * loop runs only while neither has happened, and the wording is picked from the same two fields.
 */
#include "small_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

small_file read_small_file(const std::string &path, std::size_t limit, file_kind kind)
{
    small_file file;
    // Not blocking: a FIFO given as a regular file would hold the start in
    // open() where no stop signal ends it.
    const int flags = O_RDONLY | O_CLOEXEC | (kind == file_kind::regular_only ? O_NONBLOCK : 0);
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        file.error = errno;
    } else {
        file.mode = status.st_mode;
        file.regular = kind == file_kind::any || S_ISREG(status.st_mode);
    }
    std::array<char, 4096> chunk;
    // The limit is checked before each chunk, not within it: with limit 100, a regular file of
    // 5000 bytes gives 4096.
    while (file.error == 0 && file.regular && file.text.size() < limit) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            file.error = errno;
        } else if (got == 0) {
            break;
        } else {
            file.text.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return file;
}

const char *small_file_problem(const small_file &file)
{
    if (file.error != 0) {
        return std::strerror(file.error);
    }
    return file.regular ? nullptr : "not a regular file";
}
