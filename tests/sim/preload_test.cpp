// The preload library in this very process: spidev and i2c-dev as the
// kernel and the chip would answer them, every refusal recorded, and every
// other file passed through to the C library.
#include "read_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The library reads its knobs at the first open of a node, so they are set
// before any test runs: the log, and the chip on virtual time.
const std::string log_path = [] {
    std::string path = testing::TempDir() + "preload-test-" + std::to_string(getpid()) + ".log";
    setenv("BME68X_SIM_LOG", path.c_str(), 1);
    setenv("BME68X_SIM_CLOCK", "virtual", 1);
    return path;
}();

std::string log_text()
{
    return read_file(log_path);
}

// What the log gained while a test ran.
class Preload : public ::testing::Test {
  protected:
    std::size_t mark = log_text().size();
    std::string logged() const { return log_text().substr(mark); }
};

struct SpiSetup {
    std::uint8_t mode = SPI_MODE_0;
    std::uint8_t bits = 8;
    std::uint32_t speed_hz = 2000000;
};

int open_spi(const SpiSetup &setup = {})
{
    const int fd = open("/dev/spidev0.0", O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, &setup.mode), 0);
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &setup.bits), 0);
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &setup.speed_hz), 0);
    return fd;
}

struct Message {
    spi_ioc_transfer xfer[3] = {};
    std::uint8_t addr = 0xD0;  // chip identifier, read flag set
    std::uint8_t data[4] = {};

    // The address byte, then one byte of data, chip-select held.
    Message()
    {
        xfer[0].tx_buf = reinterpret_cast<std::uintptr_t>(&addr);
        xfer[0].len = 1;
        xfer[1].tx_buf = reinterpret_cast<std::uintptr_t>(data);
        xfer[1].rx_buf = reinterpret_cast<std::uintptr_t>(data);
        xfer[1].len = 1;
    }
};

}  // namespace

TEST_F(Preload, AddressThenDataWithChipSelectHeldReachesTheChip)
{
    const int fd = open_spi();
    Message m;
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(2), m.xfer), 2);
    EXPECT_EQ(m.data[0], 0x61) << "the chip starts on the page of 0xD0";
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(logged(), "open /dev/spidev0.0\n"
                        "ioctl spi wr-mode 0\n"
                        "ioctl spi wr-bits 8\n"
                        "ioctl spi wr-speed 2000000\n"
                        "spi message: address 0xd0, 1 data bytes out [00]\n"
                        "close\n");
}

TEST_F(Preload, SpiMessagesTheChipCannotTakeFailWithEioAndAreRecorded)
{
    struct Case {
        const char *why;  // as the log gives it
        SpiSetup setup;
        unsigned count;
        void (*change)(Message &);
    };
    const Case cases[] = {
        {"mode 1, the chip takes mode 0 or 3", {SPI_MODE_1, 8, 2000000}, 2, nullptr},
        {"mode 4, the chip takes mode 0 or 3", {SPI_CS_HIGH, 8, 2000000}, 2, nullptr},
        {"16-bit words, the chip takes 8", {SPI_MODE_0, 16, 2000000}, 2, nullptr},
        {"1000000 Hz, the board runs the chip at 2000000", {SPI_MODE_0, 8, 1000000}, 2, nullptr},
        {"4000000 Hz, the board runs the chip at 2000000",
         {},
         2,
         [](Message &m) { m.xfer[1].speed_hz = 4000000; }},
        {"not the address byte then the data", {}, 1, nullptr},
        {"not the address byte then the data", {}, 3, [](Message &m) { m.xfer[2] = m.xfer[1]; }},
        {"first transfer is not one address byte", {}, 2, [](Message &m) { m.xfer[0].len = 2; }},
        {"chip-select released between address and data",
         {},
         2,
         [](Message &m) { m.xfer[0].cs_change = 1; }},
        {"chip-select held after the message", {}, 2, [](Message &m) { m.xfer[1].cs_change = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const std::size_t before = log_text().size();
        const int fd = open_spi(c.setup);
        Message m;
        if (c.change != nullptr) {
            c.change(m);
        }
        const unsigned long request = c.count == 1   ? SPI_IOC_MESSAGE(1)
                                      : c.count == 2 ? SPI_IOC_MESSAGE(2)
                                                     : SPI_IOC_MESSAGE(3);
        errno = 0;
        EXPECT_EQ(ioctl(fd, request, m.xfer), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(m.data[0], 0x00) << "nothing came back";
        EXPECT_NE(log_text().substr(before).find(std::string("refused: ") + c.why + ": EIO\n"),
                  std::string::npos)
            << log_text().substr(before);
        close(fd);
    }
}

// As the kernel and the Pi's controller answer: a message of no transfers
// does nothing and succeeds; least significant bit first is refused in each
// of the three ways of asking for it, and leaves the mode as it was.
TEST_F(Preload, EmptyMessageSucceedsAndLeastSignificantBitFirstIsRefused)
{
    const int fd = open_spi();
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(0), nullptr), 0);

    const std::uint8_t lsb_first = 1;
    const std::uint8_t mode8 = SPI_MODE_0 | SPI_LSB_FIRST;
    const std::uint32_t mode32 = SPI_MODE_3 | SPI_LSB_FIRST;
    const std::pair<unsigned long, const void *> refused[] = {
        {SPI_IOC_WR_LSB_FIRST, &lsb_first},
        {SPI_IOC_WR_MODE, &mode8},
        {SPI_IOC_WR_MODE32, &mode32},
    };
    for (const auto &[request, value] : refused) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, request, value), -1) << request;
        EXPECT_EQ(errno, EINVAL) << request;
    }
    const std::uint8_t msb_first = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_LSB_FIRST, &msb_first), 0);
    std::uint8_t read_back = 0xAA;
    EXPECT_EQ(ioctl(fd, SPI_IOC_RD_LSB_FIRST, &read_back), 0);
    EXPECT_EQ(read_back, 0);
    Message m;
    EXPECT_EQ(ioctl(fd, SPI_IOC_MESSAGE(2), m.xfer), 2) << "still mode 0";
    EXPECT_EQ(m.data[0], 0x61);
    close(fd);
    EXPECT_NE(logged().find("ioctl spi wr-speed 2000000\n"
                            "spi message 0 transfers\n"
                            "ioctl spi wr-lsb-first 1 refused: least significant bit first: "
                            "EINVAL\n"
                            "ioctl spi wr-mode 8 refused: least significant bit first: EINVAL\n"
                            "ioctl spi wr-mode32 11 refused: least significant bit first: EINVAL\n"
                            "ioctl spi wr-lsb-first 0\n"
                            "ioctl spi rd-lsb-first\n"
                            "spi message: address 0xd0"),
              std::string::npos)
        << logged();
}

TEST_F(Preload, I2cAnswersOnlyAtTheChipsAddress)
{
    const int fd = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t reg = 0xD0;
    std::uint8_t id = 0;
    i2c_msg msgs[2] = {{0x76, 0, 1, &reg}, {0x76, I2C_M_RD, 1, &id}};
    i2c_rdwr_ioctl_data rdwr{msgs, 2};
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &rdwr), 2);
    EXPECT_EQ(id, 0x61);

    msgs[0].addr = msgs[1].addr = 0x77;
    id = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &rdwr), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(id, 0);

    // Plain reads and writes go to the address I2C_SLAVE chose.
    EXPECT_EQ(ioctl(fd, I2C_SLAVE, 0x77), 0);
    errno = 0;
    EXPECT_EQ(write(fd, &reg, 1), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(ioctl(fd, I2C_SLAVE_FORCE, 0x76), 0);
    EXPECT_EQ(write(fd, &reg, 1), 1);
    EXPECT_EQ(read(fd, &id, 1), 1);
    EXPECT_EQ(id, 0x61);
    close(fd);

    EXPECT_EQ(logged(), "open /dev/i2c-1\n"
                        "i2c transaction: write 0x76 [d0], read 0x76 1 bytes\n"
                        "i2c transaction: write 0x77 [d0] refused: no chip acknowledges the "
                        "address: ENXIO\n"
                        "ioctl i2c slave 0x77\n"
                        "i2c write 0x77 [d0] refused: no chip acknowledges the address: ENXIO\n"
                        "ioctl i2c slave-force 0x76\n"
                        "i2c write 0x76 [d0]\n"
                        "i2c read 0x76 1 bytes\n"
                        "close\n");
}

TEST_F(Preload, PlainSpiReadsAndWritesAreTransactionsOfTheirOwn)
{
    const int fd = open_spi();
    std::uint8_t addr = 0xD0;
    EXPECT_EQ(write(fd, &addr, 1), 1);
    std::uint8_t id = 0xAA;
    EXPECT_EQ(read(fd, &id, 1), 1);
    EXPECT_NE(id, 0x61) << "the read is a new transaction: its byte is an address byte";
    close(fd);
    EXPECT_NE(logged().find("spi write 1 bytes: a transaction of its own\n"
                            "spi read 1 bytes: a transaction of its own\n"),
              std::string::npos);
}

TEST_F(Preload, OtherFilesPassThrough)
{
    const std::string path = testing::TempDir() + "preload-other-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char buf[4] = {};
    EXPECT_EQ(read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    errno = 0;
    EXPECT_EQ(ioctl(fd, SPI_IOC_WR_MODE, buf), -1) << "a plain file is no SPI device";
    // qemu-user answers ENOSYS for a request it does not pass to the kernel.
    EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << errno;
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(unlink(path.c_str()), 0);
    // Only the sensor's nodes are served: another one is the machine's own
    // (a Pi with SPI on has /dev/spidev0.1), and no call on it is logged.
    const int other = open("/dev/spidev0.1", O_RDWR);
    EXPECT_EQ(other >= 0, access("/dev/spidev0.1", F_OK) == 0);
    if (other >= 0) {
        close(other);
    }
    EXPECT_EQ(logged(), "");
}

namespace {

// One register write over I2C at the chip's address.
void i2c_write(int fd, std::uint8_t reg, std::uint8_t value)
{
    std::uint8_t bytes[2] = {reg, value};
    i2c_msg msg = {0x76, 0, 2, bytes};
    i2c_rdwr_ioctl_data rdwr{&msg, 1};
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &rdwr), 1);
}

bool has_new_data(int fd)
{
    std::uint8_t reg = 0x1D;
    std::uint8_t status = 0;
    i2c_msg msgs[2] = {{0x76, 0, 1, &reg}, {0x76, I2C_M_RD, 1, &status}};
    i2c_rdwr_ioctl_data rdwr{msgs, 2};
    EXPECT_EQ(ioctl(fd, I2C_RDWR, &rdwr), 2);
    return (status & 0x80) != 0;
}

// A forced measurement of temperature, pressure and humidity once each, heater
// off: 10182 us on the chip's clock.
constexpr unsigned measurement_us = 10182;

void start_measurement(int fd)
{
    i2c_write(fd, 0x70, 0x08);  // heater off
    i2c_write(fd, 0x72, 0x01);  // humidity x1
    i2c_write(fd, 0x74, 0x25);  // temperature x1, pressure x1, forced mode
}

}  // namespace

TEST_F(Preload, SleepsOnVirtualTimeMoveTheChipsClockByWhatTheyAsk)
{
    const int fd = open("/dev/i2c-1", O_RDWR);
    ASSERT_GE(fd, 0);

    start_measurement(fd);
    EXPECT_EQ(usleep(measurement_us - 1), 0);
    EXPECT_FALSE(has_new_data(fd)) << "one microsecond short";
    EXPECT_EQ(usleep(1), 0);
    EXPECT_TRUE(has_new_data(fd));

    start_measurement(fd);
    const timespec short_by_one_us = {0, (measurement_us - 1) * 1000L};
    EXPECT_EQ(nanosleep(&short_by_one_us, nullptr), 0);
    EXPECT_FALSE(has_new_data(fd)) << "one microsecond short";
    const timespec one_ns = {0, 1};
    EXPECT_EQ(nanosleep(&one_ns, nullptr), 0);
    EXPECT_TRUE(has_new_data(fd)) << "a nanosecond is at least a microsecond of the chip's";

    // Whole seconds count too.
    start_measurement(fd);
    const timespec second = {1, 0};
    EXPECT_EQ(nanosleep(&second, nullptr), 0);
    EXPECT_TRUE(has_new_data(fd));

    const timespec bad = {0, 1000000000};
    errno = 0;
    EXPECT_EQ(nanosleep(&bad, nullptr), -1) << "the kernel refuses it, so does virtual time";
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    EXPECT_EQ(logged().find("refused"), std::string::npos) << logged();
}
