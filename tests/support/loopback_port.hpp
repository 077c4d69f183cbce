// Loopback ports for tests: one held so that nothing else takes it, and
// one picked for a moment.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// A loopback port held for one broker as long as this lives, listening on
// nothing: the kernel gives no other test the port, neither by a free-port
// pick nor as the local end of a connection, even while the broker is
// stopped, yet the broker (which binds with SO_REUSEADDR, as this socket
// does) may open its listener on it at every start. A port merely looked
// up and let go is free again at a broker's stop (one that closes with
// bytes unread leaves no TIME_WAIT behind), and another test's broker may
// take it and meet this test's sampler.
class reserved_port {
  public:
    reserved_port() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    reserved_port(const reserved_port &) = delete;
    reserved_port &operator=(const reserved_port &) = delete;
    reserved_port &operator=(reserved_port &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        std::swap(port_, other.port_);
        return *this;
    }
    ~reserved_port() { close(fd_); }

    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// A port nothing listens on now.
inline int free_port()
{
    return reserved_port().port();
}
