// The preload library's entry points: open, access, ioctl, read, write and close on
// /dev/spidev0.0 and /dev/i2c-1 reach the virtual chip; on virtual time,
// usleep and nanosleep move the chip's clock instead of sleeping and the
// monotonic clock reads the chip's; every
// other file, and every other call, goes on to the C library (RTLD_NEXT).

// Each entry point is defined under its own name, whatever a build's file
// offset and time widths would redirect it to.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "device_node.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "clock.hpp"
#include "knobs.hpp"

namespace sim::preload {

namespace {

constexpr const char *spi_path = "/dev/spidev0.0";
constexpr const char *i2c_path = "/dev/i2c-1";

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The chip behind both nodes, made from the BME68X_SIM_ knobs on first use.
class Served {
  public:
    Served()
    {
        const KnobResult knobs = parse_knobs([](const char *name) { return std::getenv(name); },
                                             knob_names_set(environ));
        std::string error = knobs.error;
        // As the simulated board takes a trace it cannot write.
        if (error.empty() && !knobs.devices.log_path.empty() &&
            !log_.open(knobs.devices.log_path)) {
            error = knob_error("BME68X_SIM_LOG", knobs.devices.log_path.c_str(),
                               "a file the board can write");
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            _exit(2);
        }
        devices_ = knobs.devices;
        options_ = knobs.options;
        if (knobs.options.virtual_clock) {
            auto clock = std::make_unique<VirtualClock>();
            virtual_clock_ = clock.get();
            clock_ = std::move(clock);
        } else {
            clock_ = std::make_unique<SteadyClock>();
        }
        chip_ = std::make_unique<VirtualChip>(*clock_, knobs.options.chip);
        link_ = std::make_unique<ChipLink>(*chip_, *clock_, knobs.options.fault,
                                           knobs.options.transfer_us);
    }

    // The chip's clock on virtual time; none on the real clock.
    [[nodiscard]] std::optional<std::uint64_t> virtual_now_us() const
    {
        if (virtual_clock_ == nullptr) {
            return std::nullopt;
        }
        return virtual_clock_->now_us();
    }

    // The time of day on that clock, in microseconds since the epoch.
    [[nodiscard]] std::optional<std::uint64_t> virtual_wall_time_us() const
    {
        if (virtual_clock_ == nullptr) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              virtual_clock_->wall_time().time_since_epoch())
                                              .count());
    }

    // On virtual time the period passes at once on the chip's clock; on the
    // real clock the caller sleeps for real (false).
    // Each period is logged, so a test sees what the program asked for.
    bool sleep_on_virtual_time(std::uint64_t period_us)
    {
        if (virtual_clock_ == nullptr) {
            return false;
        }
        log_.line("sleep " + std::to_string(period_us) + " us");
        virtual_clock_->sleep_us(period_us);
        return true;
    }

    // What access() finds at a served node: 0, or a negative errno.
    int access(int mode) const
    {
        if (devices_.answer == DeviceAnswer::missing) {
            return -ENOENT;
        }
        if (devices_.answer != DeviceAnswer::present && mode != F_OK) {
            return -EACCES;
        }
        return 0;
    }

    // A descriptor for the node at `path`, or a negative errno.
    int open(const char *path, int flags)
    {
        if (devices_.answer != DeviceAnswer::present) {
            const bool missing = devices_.answer == DeviceAnswer::missing;
            const bool blocked = devices_.answer == DeviceAnswer::blocked;
            log_.line(std::string("open ") + path +
                      (missing   ? ": ENOENT"
                       : blocked ? ": EPERM"
                                 : ": EACCES"));
            return missing ? -ENOENT : blocked ? -EPERM : -EACCES;
        }
        // A fault this node cannot show is refused, as a knob that cannot be
        // used is, once there is a node to show it on.
        const bool spi = std::strcmp(path, spi_path) == 0;
        const std::string unshown =
            unshown_fault_error(options_, spi ? BoardBus::spidev : BoardBus::i2c_dev);
        if (!unshown.empty()) {
            std::fprintf(stderr, "%s\n", unshown.c_str());
            _exit(2);
        }
        // A real descriptor keeps the number unique among the program's files.
        const int fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | (flags & O_CLOEXEC)));
        if (fd < 0) {
            return -errno;
        }
        const NodeContext context{*link_, log_, devices_.i2c_no_ack_error};
        if (spi) {
            nodes_[fd] = std::make_unique<SpiNode>(context);
        } else {
            nodes_[fd] =
                std::make_unique<I2cNode>(context, devices_.i2c_address, devices_.i2c_driver_bound);
        }
        // A real device there would receive what the program writes to
        // that stream.
        const std::string taken =
            fd <= STDERR_FILENO ? " on descriptor " + std::to_string(fd) + ", a standard stream's"
                                : "";
        log_.line(std::string("open ") + path + taken);
        return fd;
    }

    DeviceNode *node(int fd)
    {
        const auto it = nodes_.find(fd);
        return it == nodes_.end() ? nullptr : it->second.get();
    }

    bool close(int fd)
    {
        if (nodes_.erase(fd) == 0) {
            return false;
        }
        log_.line("close");
        syscall(SYS_close, fd);
        return true;
    }

  private:
    std::unique_ptr<Clock> clock_;
    VirtualClock *virtual_clock_ = nullptr;  // clock_, when it is virtual
    CallLog log_;
    DeviceOptions devices_;
    BoardOptions options_;
    std::unique_ptr<VirtualChip> chip_;
    std::unique_ptr<ChipLink> link_;
    std::map<int, std::unique_ptr<DeviceNode>> nodes_;
};

// Made at the first open of a served node, so a program that opens none
// meets no knob and no chip.
std::unique_ptr<Served> &served_instance()
{
    static std::unique_ptr<Served> instance;
    return instance;
}

Served &served()
{
    auto &instance = served_instance();
    if (!instance) {
        instance = std::make_unique<Served>();
    }
    return *instance;
}

bool is_served_path(const char *path)
{
    return path != nullptr &&
           (std::strcmp(path, spi_path) == 0 || std::strcmp(path, i2c_path) == 0);
}

DeviceNode *node_of(int fd)
{
    const auto &instance = served_instance();
    return instance ? instance->node(fd) : nullptr;
}

// The timespec of 32-bit programs built with 64-bit time_t (little-endian).
struct timespec_time64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    std::int32_t padding;
};

// A sleep of a program whose served chip runs on virtual time; a program
// that opened no node sleeps for real.
bool slept_on_virtual_time(std::uint64_t period_us)
{
    const auto &instance = served_instance();
    return instance && instance->sleep_on_virtual_time(period_us);
}

// The microseconds of a valid request, rounded up as the kernel sleeps at
// least the time asked; none for one the kernel refuses (EINVAL).
template <typename Timespec> std::optional<std::uint64_t> period_us_of(const Timespec *request)
{
    if (request == nullptr || request->tv_sec < 0 || request->tv_nsec < 0 ||
        request->tv_nsec >= 1000000000) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(request->tv_sec) * 1000000 +
           (static_cast<std::uint64_t>(request->tv_nsec) + 999) / 1000;
}

// A ppoll on no descriptor with a timeout: a sleep whose signal mask a
// pending signal may get through, which ends it (EINTR) as it would on the
// real clock. Null when the call is no such sleep or time is real.
template <typename Timespec, typename Ppoll>
std::optional<int> ppoll_on_virtual_time(Ppoll real, nfds_t nfds, const Timespec *timeout,
                                         const sigset_t *sigmask)
{
    const auto period_us = period_us_of(timeout);
    const auto &instance = served_instance();
    if (nfds != 0 || !period_us || !instance || !instance->virtual_now_us()) {
        return std::nullopt;
    }
    const Timespec none{};
    if (real(nullptr, 0, &none, sigmask) != 0) {
        return -1;
    }
    if (!instance->sleep_on_virtual_time(*period_us)) {
        return std::nullopt;
    }
    return 0;
}

// The monotonic clock of a program whose served chip runs on virtual time
// is the chip's, so that its deadlines fall where the chip's fields do; its
// time of day moves with it, so that the records it stamps span the
// virtual time they were taken over.
template <typename Timespec> bool virtual_time(clockid_t clock, Timespec *now)
{
    const auto &instance = served_instance();
    if ((clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME) || now == nullptr || !instance) {
        return false;
    }
    const auto now_us = clock == CLOCK_MONOTONIC ? instance->virtual_now_us()
                                                 : instance->virtual_wall_time_us();
    if (!now_us) {
        return false;
    }
    *now = Timespec{};
    now->tv_sec = static_cast<decltype(now->tv_sec)>(*now_us / 1000000);
    now->tv_nsec = static_cast<decltype(now->tv_nsec)>(*now_us % 1000000 * 1000);
    return true;
}

long kernel_result(long result)
{
    if (result < 0) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);

// `args` holds the mode when the flags create a file.
int open_or_next(const char *next_name, std::optional<int> dirfd, const char *path, int flags,
                 va_list args)
{
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    if (is_served_path(path)) {
        return static_cast<int>(kernel_result(served().open(path, flags)));
    }
    if (dirfd) {
        return next<openat_fn>(next_name)(*dirfd, path, flags, mode);
    }
    return next<open_fn>(next_name)(path, flags, mode);
}

int ioctl_or_next(const char *next_name, int fd, unsigned long request, va_list args)
{
    void *arg = va_arg(args, void *);
    if (DeviceNode *node = node_of(fd)) {
        return static_cast<int>(kernel_result(node->ioctl(request, arg)));
    }
    return next<ioctl_fn>(next_name)(fd, request, arg);
}

}  // namespace

}  // namespace sim::preload

using namespace sim::preload;

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_or_next("open", std::nullopt, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_or_next("open64", std::nullopt, path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_or_next("openat", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = open_or_next("openat64", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    const int result = ioctl_or_next("ioctl", fd, request, args);
    va_end(args);
    return result;
}

// 32-bit programs built with 64-bit time_t call this name for ioctl.
int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    const int result = ioctl_or_next("__ioctl_time64", fd, request, args);
    va_end(args);
    return result;
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (DeviceNode *node = node_of(fd)) {
        return kernel_result(node->read(buf, n));
    }
    static const auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    return real(fd, buf, n);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    if (DeviceNode *node = node_of(fd)) {
        return kernel_result(node->write(buf, n));
    }
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(fd, buf, n);
}

// A served node exists, as its knobs have it, for a program that looks
// for the devices there are.
int access(const char *path, int mode)
{
    if (is_served_path(path)) {
        return static_cast<int>(kernel_result(served().access(mode)));
    }
    static const auto real = next<int (*)(const char *, int)>("access");
    return real(path, mode);
}

int close(int fd)
{
    if (node_of(fd) != nullptr && served_instance()->close(fd)) {
        return 0;
    }
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

// glibc's usleep reaches nanosleep by an internal name, past this library.
int usleep(useconds_t period_us)
{
    if (slept_on_virtual_time(period_us)) {
        return 0;
    }
    static const auto real = next<int (*)(useconds_t)>("usleep");
    return real(period_us);
}

int nanosleep(const timespec *request, timespec *remaining)
{
    const auto period_us = period_us_of(request);
    if (period_us && slept_on_virtual_time(*period_us)) {
        return 0;
    }
    static const auto real = next<int (*)(const timespec *, timespec *)>("nanosleep");
    return real(request, remaining);
}

int ppoll(pollfd *fds, nfds_t nfds, const timespec *timeout, const sigset_t *sigmask)
{
    using ppoll_fn = int (*)(pollfd *, nfds_t, const timespec *, const sigset_t *);
    static const auto real = next<ppoll_fn>("ppoll");
    if (const auto result = ppoll_on_virtual_time(real, nfds, timeout, sigmask)) {
        return *result;
    }
    return real(fds, nfds, timeout, sigmask);
}

// 32-bit programs built with 64-bit time_t call this name for ppoll.
int __ppoll64(pollfd *fds, nfds_t nfds, const timespec_time64 *timeout, const sigset_t *sigmask)
{
    using ppoll_fn = int (*)(pollfd *, nfds_t, const timespec_time64 *, const sigset_t *);
    static const auto real = next<ppoll_fn>("__ppoll64");
    if (const auto result = ppoll_on_virtual_time(real, nfds, timeout, sigmask)) {
        return *result;
    }
    return real(fds, nfds, timeout, sigmask);
}

int clock_gettime(clockid_t clock, timespec *now)
{
    if (virtual_time(clock, now)) {
        return 0;
    }
    static const auto real = next<int (*)(clockid_t, timespec *)>("clock_gettime");
    return real(clock, now);
}

// 32-bit programs built with 64-bit time_t call this name for clock_gettime.
int __clock_gettime64(clockid_t clock, timespec_time64 *now)
{
    if (virtual_time(clock, now)) {
        return 0;
    }
    static const auto real = next<int (*)(clockid_t, timespec_time64 *)>("__clock_gettime64");
    return real(clock, now);
}

// 32-bit programs built with 64-bit time_t call this name for nanosleep.
int __nanosleep64(const timespec_time64 *request, timespec_time64 *remaining)
{
    const auto period_us = period_us_of(request);
    if (period_us && slept_on_virtual_time(*period_us)) {
        return 0;
    }
    static const auto real =
        next<int (*)(const timespec_time64 *, timespec_time64 *)>("__nanosleep64");
    return real(request, remaining);
}

}  // extern "C"
