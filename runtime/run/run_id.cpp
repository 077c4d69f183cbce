#include "run_id.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// A 64-bit mix whose every output bit depends on every input bit.
std::uint64_t mixed(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
    return x ^ (x >> 31);
}

std::string made_run_id()
{
    std::uint64_t value = 0;
    // Never waits: early at boot, before the kernel's pool is ready, the
    // clocks in nanoseconds and the process id tell runs apart instead.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec wall{};
        timespec boot{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_BOOTTIME, &boot);
        value = mixed(static_cast<std::uint64_t>(wall.tv_sec) * 1000000000U +
                      static_cast<std::uint64_t>(wall.tv_nsec));
        value = mixed(value ^ (static_cast<std::uint64_t>(boot.tv_sec) * 1000000000U +
                               static_cast<std::uint64_t>(boot.tv_nsec)));
        value = mixed(value ^ static_cast<std::uint64_t>(getpid()));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

const std::string &run_id()
{
    static const std::string id = made_run_id();
    return id;
}
