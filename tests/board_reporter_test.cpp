// The board binding's result reporter and its I2C pair, which reach only
// the console and a file descriptor.
#include "common.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Of the results tabled here, 2 is the one worded as a warning. 1, 3, 4 and 127 are positive too,
// yet must come out as unknown errors, so the sign alone does not pick the wording. The negatives
// past -5 check the other edge, down to the smallest signed byte.
TEST(CheckRslt, PrintsOneLinePerResult)
{
    struct Case {
        std::int8_t rslt;
        const char *line;
    };
    const Case cases[] = {
        {0, ""},
        {-1, "API name [op]  Error [-1] : Null pointer\r\n"},
        {-2, "API name [op]  Error [-2] : Communication failure\r\n"},
        {-3, "API name [op]  Error [-3] : Device not found\r\n"},
        {-4, "API name [op]  Error [-4] : Incorrect length parameter\r\n"},
        {-5, "API name [op]  Error [-5] : Self test error\r\n"},
        {2, "API name [op]  Warning [2] : No new data found\r\n"},
        {1, "API name [op]  Error [1] : Unknown error code\r\n"},
        {3, "API name [op]  Error [3] : Unknown error code\r\n"},
        {4, "API name [op]  Error [4] : Unknown error code\r\n"},
        {-6, "API name [op]  Error [-6] : Unknown error code\r\n"},
        {127, "API name [op]  Error [127] : Unknown error code\r\n"},
        {-128, "API name [op]  Error [-128] : Unknown error code\r\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        bme68x_check_rslt("op", c.rslt);
        std::fflush(stdout);
        // The cast makes a failure message show the number, since a std::int8_t would stream as a
        // character.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << int(c.rslt);
    }
}

namespace {

// One end of a connected socket pair stands in for the I2C bus; the test
// holds the other end.
class I2cPair : public ::testing::Test {
  protected:
    int bus_end = -1;
    int sensor_end = -1;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Both descriptors are stored before the next assertion, because gtest still runs TearDown
        // after a fatal failure in SetUp and they must be closed there.
        bus_end = fds[0];
        sensor_end = fds[1];
        ASSERT_LT(bus_end, 128) << "the descriptor must fit a signed byte";
        // The tests pass a null context to the hooks, so the global id[1] is what leads them to
        // this descriptor.
        id[1] = static_cast<std::uint8_t>(bus_end);
    }
    void TearDown() override
    {
        close(bus_end);
        if (sensor_end >= 0) {
            close(sensor_end);
        }
    }

    // Takes what the hook sent with one blocking read. Asking for bytes when nothing was sent
    // would hang the test, and extra bytes stay queued without notice.
    std::string received(std::size_t n) const
    {
        std::string bytes(n, '\0');
        EXPECT_EQ(read(sensor_end, bytes.data(), n), static_cast<ssize_t>(n));
        return bytes;
    }
};

}  // namespace

TEST_F(I2cPair, WriteSendsAddressAndDataInOneWrite)
{
    std::uint8_t data[] = {0x11, 0x22, 0x33};
    EXPECT_EQ(bme68x_i2c_write(0x74, data, 3, nullptr), 0);
    EXPECT_EQ(received(4), std::string("\x74\x11\x22\x33", 4));
}

TEST_F(I2cPair, WriteThatFailsReportsFailure)
{
    // Opening /dev/full succeeds but each write to it fails with "no space", which gives a failing
    // bus without closing a descriptor. The expected -2 is the code the reporter prints as a
    // communication failure.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    id[1] = static_cast<std::uint8_t>(full);
    std::uint8_t data[] = {0x01};
    EXPECT_EQ(bme68x_i2c_write(0x74, data, 1, nullptr), -2);
    close(full);
}

TEST_F(I2cPair, ReadSendsAddressThenReadsTheRegisters)
{
    // The reply is queued before the call because one thread plays both ends: the hook would
    // otherwise block in its read.
    ASSERT_EQ(write(sensor_end, "\xAA\xBB", 2), 2);
    std::uint8_t data[2] = {};
    EXPECT_EQ(bme68x_i2c_read(0xD0, data, 2, nullptr), 0);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(data[1], 0xBB);
    EXPECT_EQ(received(1), "\xD0");
}

TEST_F(I2cPair, LengthAboveSixteenBitsIsRefusedWithoutTouchingTheBus)
{
    std::vector<std::uint8_t> data(0x10000);
    const std::vector<std::uint8_t> answer(0xFFFF, 0x5A);
    // The whole answer has to fit in the socket buffer, as nobody drains it until the hook runs; a
    // partial write stops the test here.
    ASSERT_EQ(write(sensor_end, answer.data(), answer.size()), 0xFFFF);
    EXPECT_EQ(bme68x_i2c_read(0xD0, data.data(), 0xFFFF, nullptr), 0);
    EXPECT_EQ(received(1), "\xD0");
    // Index 0xFFFE is the last of the 65535 bytes, so the largest accepted length was filled to
    // its end.
    EXPECT_EQ(data[0xFFFE], 0x5A);

    shutdown(sensor_end, SHUT_WR);  // a read, were one made, ends at once
    EXPECT_NE(bme68x_i2c_read(0xD0, data.data(), 0x10000, nullptr), 0);
    char sent = 0;
    // MSG_DONTWAIT turns an empty queue into -1 instead of a hang. The other end is still open, so
    // end of stream (0) cannot be mistaken for it.
    EXPECT_EQ(recv(sensor_end, &sent, 1, MSG_DONTWAIT), -1) << "no address byte went out";
}

TEST_F(I2cPair, ShortReadReportsFailure)
{
    // The sensor answers one byte of two, then the bus goes away.
    ASSERT_EQ(write(sensor_end, "\xAA", 1), 1);
    // With the stream ended, a hook that asks again for the second byte gets end of stream rather
    // than waiting forever.
    shutdown(sensor_end, SHUT_WR);
    std::uint8_t data[2] = {};
    EXPECT_NE(bme68x_i2c_read(0xD0, data, 2, nullptr), 0);
}

// A file size limit makes write() stop at the limit: the address byte and
// the data are one byte short or just fit.
TEST(I2cWrite, OneByteShortIsAFailure)
{
    struct Case {
        rlim_t room;
        std::int8_t rslt;
    };
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process, so it is ignored while the limit is low and
    // put back at the end.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // One address byte and four data bytes make five: with room for 4 the write comes back short
    // and must give -2, with room for 5 it succeeds.
    for (const Case c : {Case{4, -2}, Case{5, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.room << " bytes of room");
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_LT(fileno(file), 128) << "the descriptor must fit a signed byte";
        id[1] = static_cast<std::uint8_t>(fileno(file));
        rlimit limit = saved;
        // Lowering just the soft limit leaves the hard one alone, so the process may raise it
        // again without privileges.
        limit.rlim_cur = c.room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::uint8_t data[] = {0x11, 0x22, 0x33, 0x44};
        const std::int8_t rslt = bme68x_i2c_write(0x74, data, 4, nullptr);
        // The limit holds for the whole process, so it is lifted before the expectation, whose
        // failure output might itself go to a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(rslt, c.rslt);
        std::fclose(file);
    }
    std::signal(SIGXFSZ, previous);
}
