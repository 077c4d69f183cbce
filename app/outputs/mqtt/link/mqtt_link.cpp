/*
 * Carries MQTT packets over a non-blocking TCP socket, with or without TLS. open() blocks until
 * the connection stands or its limit passes; after that the caller polls fd() and calls send() and
 * receive(). Outgoing packets are only appended to unsent_, which send() empties as far as the
 * socket takes it, while receive() gathers bytes in received_ and hands over whole packets. The
 * socket and the TLS state live in one transport, whose presence means that the link is open.
 */
#include "mqtt_link.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using steady = std::chrono::steady_clock;

// One read takes up to this much: a record's acknowledgements, or a whole
// survey of retained configs, in one call.
constexpr std::size_t read_size = 64 * 1024;

// A passed deadline gives 0, so poll does not block, and a wait is cut to 60000 ms to fit poll's
// int. With 90 s left, wait_for polls for 60 s and then goes round for the rest.
int milliseconds_until(steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
bool wait_for(int fd, short events, steady::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, milliseconds_until(deadline));
        // An error or a hang-up also counts as ready; the caller's next call on the socket then
        // tells which it was.
        if (ready > 0) {
            return true;
        }
        if ((ready == 0 && steady::now() >= deadline) || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
}

std::string no_answer_for(std::chrono::milliseconds limit)
{
    return "no answer from the broker for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// A TCP connection to the first of the host's addresses that takes one.
int connect_tcp(const mqtt_endpoint &endpoint, steady::time_point deadline,
                std::chrono::milliseconds limit, std::string &reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int rc = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        // With EAI_SYSTEM the cause is in errno, and gai_strerror would only say that there was a
        // system error.
        reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return -1;
    }
    int error = 0;
    bool timed_out = false;
    int fd = -1;
    // All the addresses share one deadline, so a timeout ends the search, while an address that
    // refuses at once lets the next one have its turn.
    for (const addrinfo *at = found; at != nullptr && fd < 0 && !timed_out; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                timed_out = !wait_for(fd, POLLOUT, deadline);
                // Being writable does not yet mean connected: SO_ERROR holds the outcome and
                // replaces EINPROGRESS in error, with 0 for success.
                socklen_t length = sizeof error;
                if (timed_out || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = timed_out ? ETIMEDOUT : errno;
                }
            }
            if (error != 0 && error != EINPROGRESS) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        // Taken from the saved error, because the calls made since the failure may have changed
        // errno.
        reason = timed_out ? no_answer_for(limit) : std::strerror(error);
        return -1;
    }
    // The link gathers its packets itself: each batch goes out at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The reason of OpenSSL's oldest error, its words after the last ':', with
// its queue emptied; empty when it has none.
std::string tls_library_error()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return {};
    }
    char line[256] = {};
    ERR_error_string_n(code, line, sizeof line);
    // OpenSSL's line looks like "error:0A000086:SSL routines::certificate verify failed", of which
    // only "certificate verify failed" is kept.
    const char *reason = std::strrchr(line, ':');
    return reason != nullptr ? reason + 1 : line;
}

bool is_address(const std::string &host)
{
    // An in6_addr is large enough for either family; only the result of the parse is used.
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

}  // namespace

// Owns the socket and the OpenSSL objects. The initial values mark what has not been made yet, so
// a transport abandoned halfway through open() can be destroyed like a finished one.
struct mqtt_link::transport {
    int fd = -1;
    SSL_CTX *context = nullptr;
    SSL *tls = nullptr;
    // Set when TLS must read before it can write on: waiting for the socket to become writable
    // would then not help the queued bytes.
    bool send_waits_for_input = false;

    ~transport()
    {
        if (tls != nullptr) {
            SSL_free(tls);
        }
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
        // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it and this
        // must.
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Why a TLS call failed, as OpenSSL says it: with the result of the
    // certificate's verification when that is the cause.
    [[nodiscard]] std::string tls_failure(int rc, int saved_errno) const
    {
        // SSL_get_error looks at the error queue, so it has to run before tls_library_error
        // empties it. An empty result means that the broker closed the connection, and the callers
        // decide what to say of that.
        const int kind = SSL_get_error(tls, rc);
        std::string reason = tls_library_error();
        if (reason.empty()) {
            if (kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && saved_errno == 0)) {
                return {};  // the broker closed the connection
            }
            return kind == SSL_ERROR_SYSCALL ? std::strerror(saved_errno)
                                             : "TLS error " + std::to_string(kind);
        }
        reason = "TLS: " + reason;
        // The library's reason only says that the verification failed; this adds why, such as an
        // expired certificate.
        if (const long verified = SSL_get_verify_result(tls); verified != X509_V_OK) {
            reason += std::string(": ") + X509_verify_cert_error_string(verified);
        }
        return reason;
    }

    [[nodiscard]] bool start_tls(const mqtt_endpoint &endpoint, steady::time_point deadline,
                                 std::chrono::milliseconds limit, std::string &reason)
    {
        // Errors left in this thread's queue by an earlier call would otherwise be taken for the
        // cause of a later failure. What is made here belongs to the transport, so the early
        // returns free nothing.
        ERR_clear_error();
        context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            reason = "TLS: " + tls_library_error();
            return false;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // With SSL_VERIFY_PEER a certificate that does not verify fails the handshake itself, so
        // no MQTT byte, the password included, is sent to such a broker.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // A read takes what the socket holds, not a record's header first.
        SSL_CTX_set_read_ahead(context, 1);
        // Without a CA file the system's default certificates decide.
        const bool loaded = endpoint.ca_file.empty()
                                ? SSL_CTX_set_default_verify_paths(context) == 1
                                : SSL_CTX_load_verify_locations(context, endpoint.ca_file.c_str(),
                                                                nullptr) == 1;
        if (!loaded) {
            reason = "TLS: " + tls_library_error();
            return false;
        }
        tls = SSL_new(context);
        if (tls == nullptr || SSL_set_fd(tls, fd) != 1) {
            reason = "TLS: " + tls_library_error();
            return false;
        }
        // Partial writes let send() drop what has gone out and keep the rest. The moving buffer is
        // needed because unsent_ may grow and be reallocated between a write that had to wait and
        // its retry.
        SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // The certificate must name the host the link was asked to reach.
        const bool named = is_address(endpoint.host)
                               ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls),
                                                               endpoint.host.c_str()) == 1
                               : SSL_set1_host(tls, endpoint.host.c_str()) == 1 &&
                                     SSL_set_tlsext_host_name(tls, endpoint.host.c_str()) == 1;
        // A host name is also sent in the handshake, so that a server with several certificates
        // can choose; that extension carries names only, so an address goes without it.
        if (!named) {
            reason = "TLS: cannot check the name " + endpoint.host;
            return false;
        }
        for (;;) {
            ERR_clear_error();
            errno = 0;
            const int rc = SSL_connect(tls);
            if (rc == 1) {
                return true;
            }
            // Saved at once, as the calls that follow may change errno.
            const int saved_errno = errno;
            const int kind = SSL_get_error(tls, rc);
            if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
                reason = tls_failure(rc, saved_errno);
                if (reason.empty()) {
                    reason = "the connection ended during the TLS handshake";
                }
                return false;
            }
            // The handshake goes both ways, so each round waits for the direction that OpenSSL
            // asks for and then calls SSL_connect again.
            if (!wait_for(fd, kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                reason = no_answer_for(limit);
                return false;
            }
        }
    }
};

// Defaulted here, where transport is a complete type, which destroying the one that transport_
// holds requires.
mqtt_link::mqtt_link() = default;
mqtt_link::~mqtt_link() = default;

bool mqtt_link::open(const mqtt_endpoint &endpoint, const mqtt_connect_request &request,
                     std::chrono::milliseconds limit, std::string &reason)
{
    // Drops the old connection with its queued and half-received bytes, which must not run into
    // the new one.
    close();
    const auto deadline = steady::now() + limit;
    // Kept local until every stage has succeeded: on a failure its destructor cleans up and the
    // link stays closed.
    auto made = std::make_unique<transport>();
    made->fd = connect_tcp(endpoint, deadline, limit, reason);
    if (made->fd < 0 || (endpoint.tls && !made->start_tls(endpoint, deadline, limit, reason))) {
        return false;
    }
    transport_ = std::move(made);
    // The CONNECT packet is only queued; the next send() carries it, and the broker's answer
    // arrives through receive().
    append_connect(unsent_, request);
    last_sent_ = steady::now();
    return true;
}

void mqtt_link::close()
{
    // Queued bytes are thrown away, so a DISCONNECT needs a send() before this. The packet ids are
    // not reset and run on into the next connection.
    transport_.reset();
    unsent_.clear();
    received_.clear();
    bytes_received_ = 0;
}

int mqtt_link::fd() const
{
    return transport_ ? transport_->fd : -1;
}

bool mqtt_link::has_unsent() const
{
    return !unsent_.empty();
}

bool mqtt_link::send_waits_for_input() const
{
    return transport_ && transport_->send_waits_for_input;
}

std::uint16_t mqtt_link::next_id()
{
    // Ids run from 1 to 65535 and then start again at 1, since MQTT does not allow 0.
    last_id_ = static_cast<std::uint16_t>(last_id_ == 65535 ? 1 : last_id_ + 1);
    return last_id_;
}

std::uint16_t mqtt_link::publish(std::string_view topic, std::string_view payload, bool retain)
{
    // The id comes back in the broker's PUBACK, by which the caller knows that the message was
    // taken.
    const std::uint16_t id = next_id();
    append_publish(unsent_, topic, payload, retain, id);
    return id;
}

std::uint16_t mqtt_link::subscribe(const std::vector<std::string> &filters)
{
    const std::uint16_t id = next_id();
    append_subscribe(unsent_, id, filters);
    return id;
}

std::uint16_t mqtt_link::unsubscribe(const std::vector<std::string> &filters)
{
    const std::uint16_t id = next_id();
    append_unsubscribe(unsent_, id, filters);
    return id;
}

void mqtt_link::ping()
{
    append_pingreq(unsent_);
}

void mqtt_link::disconnect()
{
    append_disconnect(unsent_);
}

// True means that the connection still stands, not that everything went out; has_unsent() tells
// whether bytes remain.
bool mqtt_link::send(std::string &reason)
{
    if (!transport_) {
        reason = "not connected";
        return false;
    }
    if (unsent_.empty()) {
        return true;
    }
    ssize_t sent = 0;
    if (transport_->tls == nullptr) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        sent = ::send(transport_->fd, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return true;
            }
            reason = std::strerror(errno);
            return false;
        }
    } else {
        ERR_clear_error();
        errno = 0;
        // SSL_write takes an int, so one call is given at most 1 GiB. After a write that had to
        // wait, OpenSSL expects the same bytes again, so until then unsent_ may only be appended
        // to.
        const int rc = SSL_write(transport_->tls, unsent_.data(), static_cast<int>(std::min<std::size_t>(unsent_.size(), 1 << 30)));
        const int saved_errno = errno;
        transport_->send_waits_for_input = false;
        if (rc <= 0) {
            const int kind = SSL_get_error(transport_->tls, rc);
            if (kind == SSL_ERROR_WANT_WRITE) {
                return true;
            }
            if (kind == SSL_ERROR_WANT_READ) {
                transport_->send_waits_for_input = true;
                return true;
            }
            reason = transport_->tls_failure(rc, saved_errno);
            if (reason.empty()) {
                reason = "the connection was closed";
            }
            return false;
        }
        sent = rc;
    }
    // Of 500 queued bytes with 300 taken, the last 200 stay for the next call.
    unsent_.erase(0, static_cast<std::size_t>(sent));
    last_sent_ = steady::now();
    return true;
}

// Reads what has arrived, then hands each whole packet to take. False means that the connection is
// over; the reason stays empty when the broker simply closed it.
bool mqtt_link::receive(const std::function<void(const mqtt_incoming &)> &take,
                        std::string &reason)
{
    if (!transport_) {
        reason = "not connected";
        return false;
    }
    bool ended = false;
    reason.clear();
    char buffer[read_size];
    for (;;) {
        ssize_t got = 0;
        bool more = false;
        if (transport_->tls == nullptr) {
            got = recv(transport_->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                reason = std::strerror(errno);
                ended = true;
            }
            ended = ended || got == 0;
            // A full buffer suggests that more is waiting; a shorter read ends the round.
            more = got == static_cast<ssize_t>(sizeof buffer);
        } else {
            ERR_clear_error();
            errno = 0;
            const int rc = SSL_read(transport_->tls, buffer, static_cast<int>(sizeof buffer));
            const int saved_errno = errno;
            if (rc > 0) {
                got = rc;
                // With read-ahead OpenSSL may hold bytes that have already left the socket. poll
                // would not report them, so they have to be fetched now.
                more = SSL_has_pending(transport_->tls) == 1;
            } else if (const int kind = SSL_get_error(transport_->tls, rc);
                       kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
                reason = transport_->tls_failure(rc, saved_errno);
                ended = true;
            }
        }
        if (got > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
            bytes_received_ += static_cast<std::uint64_t>(got);
        }
        if (!more || ended) {
            break;
        }
    }
    // Runs even when the connection has ended, so that a last packet, such as a refusal sent just
    // before the close, still reaches take.
    std::size_t at = 0;
    for (;;) {
        mqtt_incoming packet;
        std::size_t used = 0;
        const mqtt_parse parsed =
            parse_mqtt_packet(std::string_view(received_).substr(at), packet, used);
        // The start of an unfinished packet stays in received_ until a later call brings the rest.
        if (parsed == mqtt_parse::need_more) {
            break;
        }
        if (parsed != mqtt_parse::packet) {
            reason = parsed == mqtt_parse::too_long
                         ? "the broker sent a packet longer than " +
                               std::to_string(mqtt_longest_packet_taken >> 20) + " MiB"
                         : "the broker sent a packet that is not MQTT 3.1.1";
            return false;
        }
        at += used;
        // Only QoS 1 messages expect a PUBACK; it is queued here and leaves with the next send().
        if (packet.type == mqtt_packet_type::publish && packet.qos == 1) {
            append_puback(unsent_, packet.packet_id);
        }
        // take may publish or subscribe, which only adds to unsent_, but it must not close the
        // link: that would clear received_ while it is being parsed.
        take(packet);
    }
    // Erased once for all the parsed packets, so that the remaining bytes are moved only once.
    received_.erase(0, at);
    return !ended;
}

bool mqtt_tls_takes_ca_file(const std::string &path, std::string &reason)
{
    ERR_clear_error();
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        reason = tls_library_error();
        return false;
    }
    // The same load that start_tls does, tried on a context of its own without any connection, so
    // that an unusable file shows up early.
    const bool loaded = SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) == 1;
    SSL_CTX_free(context);
    reason = loaded ? std::string{} : tls_library_error();
    ERR_clear_error();
    return loaded;
}

void mqtt_tls_keep_up_at_exit()
{
    // Keeps OpenSSL from registering its clean-up at exit, which would free its global state under
    // a thread still using TLS. The option counts only when OpenSSL is first initialised, so this
    // must come before any other use of it.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
}
