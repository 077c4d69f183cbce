#include "atomic_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden, and its random end holds no '.', so it never ends in ".prom".
constexpr std::string_view temp_prefix = ".bme68x-tmp.";
constexpr std::string_view temp_random = "XXXXXX";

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

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_random_end(std::string_view end)
{
    const auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return end.size() == temp_random.size() && std::all_of(end.begin(), end.end(), alnum);
}

// The attempt number, 0 to 99, that ended the names of earlier versions.
bool is_attempt_number(std::string_view end)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !end.empty() && end.size() <= 2 && std::all_of(end.begin(), end.end(), digit);
}

// The process id of a name `prefix` PID "." END whose END `end_fits`; 0 for
// any other name.
pid_t writer_of(std::string_view name, std::string_view prefix, bool (*end_fits)(std::string_view))
{
    if (!name.starts_with(prefix)) {
        return 0;
    }
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || !end_fits(name.substr(dot + 1))) {
        return 0;
    }
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dot, pid);
    if (ec != std::errc{} || end != name.data() + dot || pid <= 0 || name[0] == '0') {
        return 0;
    }
    return pid;
}

// The temporary file of one replacement, open for writing; -1 with errno
// set when none can be made.
int open_temporary(const std::string &path, std::string &temp)
{
    // Named from the process id and a count of its own, which needs no call
    // of its own; a name that is taken (a killed process of the same id
    // left it) makes mkostemp try random ones. Made as open() makes a file,
    // 0666 less the program's umask, readable by a collector of another
    // user.
    static const std::string pid_text = std::to_string(getpid());
    static unsigned long count = 0;
    temp = directory_of(path);
    temp += temp_prefix;
    temp += pid_text;
    temp += '.';
    const std::size_t end = temp.size();
    std::array<char, temp_random.size()> name;
    unsigned long n = count++;
    for (char &c : name) {
        c = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
        n /= 36;
    }
    temp.append(name.data(), name.size());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) {
        return fd;
    }
    temp.resize(end);
    temp += temp_random;
    const int random_fd = mkostemp(temp.data(), O_CLOEXEC);
    if (random_fd < 0) {
        return -1;
    }
    // mkostemp makes it 0600: given the mode open() would have made.
    static const mode_t file_mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0644 & ~mask);
    }();
    if (fchmod(random_fd, file_mode) != 0) {
        const int err = errno;
        close(random_fd);
        unlink(temp.c_str());
        errno = err;
        return -1;
    }
    return random_fd;
}

}  // namespace

int replace_file_atomically(const std::string &path, std::string_view content)
{
    std::string temp;
    const int fd = open_temporary(path, temp);
    if (fd < 0) {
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

void remove_stale_temporaries(const std::string &path)
{
    const std::string dir_name = directory_of(path);
    DIR *dir = opendir(dir_name.empty() ? "." : dir_name.c_str());
    if (dir == nullptr) {
        return;  // the first write names what is wrong
    }
    // Earlier versions named theirs ".NAME.tmpPID.N".
    const std::string legacy_prefix = "." + path.substr(dir_name.size()) + ".tmp";
    const int dir_fd = dirfd(dir);
    // readdir64: a 32-bit program on a 64-bit kernel is given directory
    // offsets that readdir's cannot hold, and would see no entry at all.
    while (const dirent64 *entry = readdir64(dir)) {
        const pid_t pid = std::max(writer_of(entry->d_name, temp_prefix, is_random_end),
                                   writer_of(entry->d_name, legacy_prefix, is_attempt_number));
        // A process that exists, or that is another user's, may still be
        // writing it.
        if (pid == 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid()) {
            unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    closedir(dir);
}
