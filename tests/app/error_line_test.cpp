// The error writer: each line reaches stderr in one write, so the lines of
// the sampling loop and of the MQTT sink's thread never run into each
// other. stderr is a datagram socket here, where each write is one packet
// a read returns whole.
#include "error_line.hpp"

#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

class PacketStderr {
  public:
    PacketStderr()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_), 0);
        const timeval wait{10, 0};  // a missing packet fails the test, never hangs it
        setsockopt(ends_[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        saved_ = dup(STDERR_FILENO);
        dup2(ends_[0], STDERR_FILENO);
    }
    ~PacketStderr()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(ends_[0]);
        close(ends_[1]);
    }
    PacketStderr(const PacketStderr &) = delete;
    PacketStderr &operator=(const PacketStderr &) = delete;

    // The writes made so far, one string each.
    std::vector<std::string> writes()
    {
        std::vector<std::string> got;
        std::string packet(8192, '\0');
        ssize_t n = 0;
        while ((n = recv(ends_[1], packet.data(), packet.size(), MSG_DONTWAIT)) >= 0) {
            got.emplace_back(packet.data(), static_cast<std::size_t>(n));
        }
        return got;
    }

    // The writes up to the packet `end`, waiting for them.
    std::vector<std::string> writes_until(const std::string &end)
    {
        std::vector<std::string> got;
        std::string packet(8192, '\0');
        ssize_t n = 0;
        while ((n = recv(ends_[1], packet.data(), packet.size(), 0)) >= 0) {
            got.emplace_back(packet.data(), static_cast<std::size_t>(n));
            if (got.back() == end) {
                got.pop_back();
                break;
            }
        }
        return got;
    }

    // Writes `text` to stderr as one packet.
    void mark(const std::string &text)
    {
        EXPECT_EQ(write(STDERR_FILENO, text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

  private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(ErrorLine, EachLineIsOneWriteStartedByTheProgramsName)
{
    const std::string long_detail(3000, 'q');
    struct Case {
        const char *program;
        std::string detail;
        std::string expected;
    };
    const Case cases[] = {
        {"bme68x-sample", "spool /var/x", "bme68x-sample: cannot write spool /var/x (7)\n"},
        {"bme68x-selftest", long_detail, "bme68x-selftest: cannot write " + long_detail + " (7)\n"},
        {nullptr, "spool /var/x", "cannot write spool /var/x (7)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        PacketStderr err;
        error_line_program(c.program);
        error_line("cannot write %s (%d)\n", c.detail.c_str(), 7);
        EXPECT_EQ(err.writes(), std::vector<std::string>{c.expected});
    }
    error_line_program(nullptr);
}

TEST(ErrorLine, BringUpFailureLineKeepsItsFixedTextWithoutTheName)
{
    PacketStderr err;
    error_line_program("bme68x-sample");
    bring_up_failure_line(-3);
    bring_up_failure_line(2);
    error_line_program(nullptr);
    EXPECT_EQ(err.writes(),
              (std::vector<std::string>{"Failed to initialize the device (code -3).\n",
                                        "Failed to initialize the device (code +2).\n"}));
}

TEST(ErrorLine, LinesOfManyThreadsStayWhole)
{
    PacketStderr err;
    error_line_program("bme68x-sample");
    constexpr int threads = 6;
    constexpr int lines = 200;
    // Read as they come: the socket's buffer holds fewer lines than this.
    std::vector<std::string> got;
    std::thread reader([&] { got = err.writes_until("end"); });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                error_line("MQTT: thread %d line %d\n", t, i);
            }
        });
    }
    for (std::thread &w : writers) {
        w.join();
    }
    err.mark("end");
    reader.join();
    error_line_program(nullptr);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads * lines));
    std::vector<int> next(threads, 0);
    for (const std::string &line : got) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "bme68x-sample: MQTT: thread %d line %d\n", &t, &i), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        EXPECT_EQ(line, "bme68x-sample: MQTT: thread " + std::to_string(t) + " line " +
                            std::to_string(i) + "\n");
    }
}

}  // namespace
