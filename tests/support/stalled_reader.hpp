// A reader that holds a FIFO open and takes nothing: a program's stdout on
// it blocks once the pipe is full.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes the FIFO `path` and opens its read end without waiting for a
// writer; -1 when either fails.
inline int open_stalled_reader(const std::string &path)
{
    if (mkfifo(path.c_str(), 0600) != 0) {
        return -1;
    }
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// For RunOptions::done: the pipe of `reader` is full, most of it taken and
// no more coming between two looks.
inline std::function<bool(const std::string &, const std::string &)> pipe_full(int reader)
{
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    return [reader, capacity, last = -1](const std::string &, const std::string &) mutable {
        int queued = 0;
        const bool full = capacity > 0 && ioctl(reader, FIONREAD, &queued) == 0 &&
                          queued > capacity / 4 * 3 && queued == last;
        last = queued;
        return full;
    };
}

// For RunOptions::done: the pipe of `reader` is as full as a writer of
// short lines gets it, and nothing more came for a fifth of a second. A
// writer that asks first waits once no page of the pipe is free, one that
// just writes once the last page has no room for its line; each page ends
// in a part too short for a line. Less than two pages are left either way.
inline std::function<bool(const std::string &, const std::string &)> pipe_without_room(int reader)
{
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    constexpr int room = 2 * 4096;
    return [reader, capacity, last = -1,
            since = std::chrono::steady_clock::now()](const std::string &,
                                                      const std::string &) mutable {
        int queued = 0;
        if (capacity <= 0 || ioctl(reader, FIONREAD, &queued) != 0) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (queued != last) {
            last = queued;
            since = now;
            return false;
        }
        return queued > capacity - room && now - since >= std::chrono::milliseconds(200);
    };
}
