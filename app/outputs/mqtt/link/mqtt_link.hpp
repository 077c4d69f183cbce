// One connection to an MQTT broker: a TCP socket, or TLS on it through
// OpenSSL, and the packets on it. What the client sends is gathered and
// goes out in one call; what arrives is read in one call when it fits the
// buffer. The socket never blocks: the caller waits on fd() itself, so one
// thread runs the link among its other work.
#pragma once

#include "mqtt_packets.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct mqtt_endpoint {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string ca_file;  // with TLS: none for the system's certificates
};

class mqtt_link {
  public:
    mqtt_link();
    ~mqtt_link();
    mqtt_link(const mqtt_link &) = delete;
    mqtt_link &operator=(const mqtt_link &) = delete;

    // Reaches the broker and, with TLS, shakes hands, checking the server's
    // certificate and that it names the host; gives up after `limit`. Then
    // the CONNECT packet waits to be sent. False with the reason in words.
    [[nodiscard]] bool open(const mqtt_endpoint &endpoint, const mqtt_connect_request &request,
                            std::chrono::milliseconds limit, std::string &reason);
    void close();

    [[nodiscard]] int fd() const;
    // Bytes wait that the socket did not take yet: wait for it to be writable.
    [[nodiscard]] bool has_unsent() const;
    // The TLS layer needs the socket readable before it can send on.
    [[nodiscard]] bool send_waits_for_input() const;

    // Each queues one packet and returns its packet id.
    std::uint16_t publish(std::string_view topic, std::string_view payload, bool retain);
    std::uint16_t subscribe(const std::vector<std::string> &filters);
    std::uint16_t unsubscribe(const std::vector<std::string> &filters);
    void ping();
    void disconnect();

    // Sends what waits, as far as the socket takes it. False with the
    // reason once the link is broken.
    [[nodiscard]] bool send(std::string &reason);

    // Takes what has arrived, without waiting, and hands each whole packet
    // to `take` in order; a PUBLISH with QoS 1 is acknowledged with the next
    // send. False with the reason when the broker ended the connection or
    // broke the protocol.
    [[nodiscard]] bool receive(const std::function<void(const mqtt_incoming &)> &take,
                               std::string &reason);

    // Bytes taken from the broker since open(), and when the client last
    // handed the socket a packet.
    [[nodiscard]] std::uint64_t bytes_received() const { return bytes_received_; }
    [[nodiscard]] std::chrono::steady_clock::time_point last_sent() const { return last_sent_; }

  private:
    struct transport;
    std::uint16_t next_id();

    std::unique_ptr<transport> transport_;
    std::string unsent_;
    std::string received_;
    std::uint16_t last_id_ = 0;
    std::uint64_t bytes_received_ = 0;
    std::chrono::steady_clock::time_point last_sent_{};
};

// Checks before the first connection that OpenSSL takes `path` as the CA
// certificates of a connection; `reason` says why not.
[[nodiscard]] bool mqtt_tls_takes_ca_file(const std::string &path, std::string &reason);

// Starts OpenSSL without the exit handler it would register at its first
// use, which tears it down at exit while the sink's thread may still send.
void mqtt_tls_keep_up_at_exit();
