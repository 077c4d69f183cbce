// The lock is flock on a file named for the device and address: it lives
// exactly as long as the program holding it, whatever way it ends. The
// holder writes its pid and where it was started from into the file, for
// the next one to name it.
#include "device_lock.hpp"

#include "error_line.hpp"
#include "printable_text.hpp"
#include "run_end.hpp"
#include "setup_advice.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string lock_dir()
{
    const char *given = std::getenv("BME68X_LOCK_DIR");
    return given != nullptr ? given : "/run/lock";
}

// bme68x-i2c-1-0x77.lock for /dev/i2c-1 at 0x77, bme68x-spidev0.0.lock.
std::string lock_name(std::string device, bool i2c, std::uint8_t i2c_address)
{
    if (device.starts_with("/dev/")) {
        device.erase(0, 5);
    }
    for (char &c : device) {
        if (c == '/') {
            c = '_';
        }
    }
    if (i2c) {
        char address[8];
        std::snprintf(address, sizeof address, "-0x%02x", static_cast<unsigned>(i2c_address));
        device += address;
    }
    return "bme68x-" + device + ".lock";
}

// The holder's own words, "pid 1234, /etc/bme68x-sample/hall.conf"; empty
// when it has not written them yet.
std::string holder_of(int fd)
{
    char text[256];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return "";
    }
    std::string said(text, static_cast<std::size_t>(n));
    if (const std::size_t end = said.find('\n'); end != std::string::npos) {
        said.resize(end);
    }
    return printable_text(said);
}

}  // namespace

bool device_lock_take(const char *device, bool i2c, std::uint8_t i2c_address)
{
    const std::string dir = lock_dir();
    if (dir.empty()) {
        return true;
    }
    const std::string path = dir + "/" + lock_name(device, i2c, i2c_address);
    // A file another user made in a shared directory may only be read (and
    // not opened to be made); reading is all flock needs.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return true;  // no lock can be had here: the run goes on unguarded
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            close(fd);
            return true;
        }
        const std::string holder = holder_of(fd);
        const std::string where = printable_text(device);
        char sensor[96];
        if (i2c) {
            std::snprintf(sensor, sizeof sensor, "at I2C address 0x%02x on ",
                          static_cast<unsigned>(i2c_address));
        } else {
            sensor[0] = '\0';
        }
        error_line("the sensor %s%s is read by another bme68x program%s%s%s: two would drive one "
                   "chip at once\n",
                   sensor, where.c_str(), holder.empty() ? "" : " (", holder.c_str(),
                   holder.empty() ? "" : ")");
        close(fd);
        run_end_request(user_refusal_status());
        return false;
    }
    // The descriptor stays open, and the lock held, until the program ends.
    const std::string started =
        settings_file().empty() ? std::string("the command line") : settings_file();
    const std::string holder = "pid " + std::to_string(getpid()) + ", " + started + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, holder.data(), holder.size(), 0);
    }
    return true;
}
