// The kernel board's bus hooks on a node that is no bus at all: every
// transfer the kernel refuses is a failed transfer for the driver.
#include "linux_board.hpp"
#include "linux_i2c.hpp"
#include "linux_spi.hpp"
#include "pending_signal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(KernelBusHooks, ATransferTheKernelRefusesIsAFailure)
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    linux_i2c_bus i2c{fd, 0x76};
    linux_spi_bus spi{fd};
    const struct {
        const char *what;
        std::int8_t (*hook)(std::uint8_t, std::uint8_t *, std::uint32_t, void *);
        void *bus;
    } cases[] = {
        {"i2c read", bme68x_linux_i2c_read, &i2c},
        {"i2c write", bme68x_linux_i2c_write, &i2c},
        {"spi transfer", bme68x_linux_spi_transfer, &spi},
    };
    for (const auto &c : cases) {
        std::uint8_t data[3] = {0x5A, 0x6B, 0x7C};
        EXPECT_LT(c.hook(0x74, data, sizeof data, c.bus), 0) << c.what;
    }
    close(fd);
}

}  // namespace

// The kernel board's pause: a stop that came just before it ends it.
TEST(KernelBoardPause, LetsInASignalThatCameBeforeIt)
{
    EXPECT_TRUE(
        wait_takes_pending_signal([](const sigset_t &mask) { bme68x_linux_pause_ms(5000, mask); }));
}

// The delay hook's sleep ends at a handled signal too.
TEST(KernelBoardPause, DelayEndsAtASignal)
{
    EXPECT_TRUE(sleep_ends_at_signal([](std::uint32_t us) { bme68x_delay_us(us, nullptr); }));
}
