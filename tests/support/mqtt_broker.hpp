// A real mosquitto broker on loopback for one test, on a free port and in
// the test's own scratch directory, and a subscriber that keeps every
// message it gets with its retained flag.
#pragma once

#include "loopback_port.hpp"

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline bool port_open(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return open;
}

struct broker_config {
    std::string password_file;  // empty: anonymous clients
    std::string ca_file;        // with cert_file and key_file: a TLS listener too
    std::string cert_file;
    std::string key_file;
};

class test_broker {
  public:
    test_broker(std::string dir, broker_config config = {})
        : dir_(std::move(dir)), config_(std::move(config))
    {
        write_config();
    }
    ~test_broker() { stop(); }

    // The plain listener, and the TLS one when configured.
    int port() const { return port_.port(); }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port()); }
    // What the broker logged, such as the client ids that connected.
    std::string log_path() const { return dir_ + "/broker.log"; }
    int tls_port() const { return tls_port_.port(); }

    // Starts it and waits until it says it is running; false when it did
    // not. A broker that cannot open its ports ends at once: the first start
    // then tries fresh ones, a restart its own again (the sampler under test
    // knows them).
    bool start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::size_t runs_before = runs_logged();
            pid_ = fork();
            if (pid_ == 0) {
                // A process group of its own, whose parent (the test) is in
                // another group of the session: never an orphaned group, so
                // the kernel does not send a hung broker SIGHUP and SIGCONT
                // when some process of the test's group exits.
                setpgid(0, 0);
                const std::string conf = dir_ + "/mosquitto.conf";
                const int log =
                    open((dir_ + "/broker.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
                execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            for (int i = 0; i < 1000; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                // Logged once every listener is open: a port that answers
                // may be another broker's.
                if (runs_logged() > runs_before) {
                    started_ = true;
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                return false;
            }
            if (started_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } else {
                port_ = reserved_port();
                tls_port_ = reserved_port();
                write_config();
            }
        }
        return false;
    }

    // Stops it as a service manager does; it saves its sessions and
    // retained messages for the next start.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // A broker that hangs, then dies: what it held in flight is lost
    // unacknowledged.
    void hang() { kill(pid_, SIGSTOP); }
    void crash()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    // How many times the broker's log says it runs.
    std::size_t runs_logged() const
    {
        std::FILE *f = std::fopen((dir_ + "/broker.log").c_str(), "r");
        if (f == nullptr) {
            return 0;
        }
        std::size_t runs = 0;
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strstr(line, " running") != nullptr) {
                ++runs;
            }
        }
        std::fclose(f);
        return runs;
    }

    void write_config()
    {
        const passwd *user = getpwuid(getuid());
        std::string conf = "listener " + std::to_string(port()) + " 127.0.0.1\n";
        conf += "per_listener_settings false\n";
        conf += config_.password_file.empty()
                    ? "allow_anonymous true\n"
                    : "allow_anonymous false\npassword_file " + config_.password_file + "\n";
        if (!config_.cert_file.empty()) {
            conf += "listener " + std::to_string(tls_port()) + " 127.0.0.1\ncafile " +
                    config_.ca_file + "\ncertfile " + config_.cert_file + "\nkeyfile " +
                    config_.key_file + "\n";
        }
        // Saved every second too, so that a crash keeps the subscriber's
        // session and what is published before it is back is queued for it.
        conf += "persistence true\nautosave_interval 1\npersistence_location " + dir_ + "/\n";
        conf += "max_queued_messages 0\nlog_dest file " + dir_ + "/broker.log\n";
        if (user != nullptr) {
            conf += std::string("user ") + user->pw_name + "\n";
        }
        FILE *f = std::fopen((dir_ + "/mosquitto.conf").c_str(), "w");
        std::fputs(conf.c_str(), f);
        std::fclose(f);
    }

    std::string dir_;
    broker_config config_;
    reserved_port port_;
    reserved_port tls_port_;
    pid_t pid_ = -1;
    bool started_ = false;
};

struct received_message {
    std::string topic;
    std::string payload;
    bool retained;
};

// Subscribes to every topic with QoS 1 in a session the broker keeps across
// its restarts, so nothing published meanwhile is missed.
class test_subscriber {
  public:
    explicit test_subscriber(int port, std::string id = "test-subscriber", bool keep_session = true,
                             const char *user = nullptr, const char *password = nullptr)
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(id.c_str(), !keep_session, this);
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_username_pw_set(client_, user, password);
        mosquitto_connect_callback_set(client_, [](mosquitto *m, void *, int rc) {
            if (rc == 0) {
                mosquitto_subscribe(m, nullptr, "#", 1);
            }
        });
        mosquitto_subscribe_callback_set(client_,
                                         [](mosquitto *, void *self, int, int, const int *) {
                                             auto *me = static_cast<test_subscriber *>(self);
                                             const std::lock_guard hold(me->lock_);
                                             me->subscribed_ = true;
                                             me->changed_.notify_all();
                                         });
        mosquitto_message_callback_set(client_,
                                       [](mosquitto *, void *self, const mosquitto_message *m) {
                                           static_cast<test_subscriber *>(self)->keep(*m);
                                       });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
        wait_for([this] { return subscribed_; }, std::chrono::seconds(5));
    }

    ~test_subscriber()
    {
        // A client between two connections (its broker was restarted)
        // takes no DISCONNECT and would go on reconnecting: its loop is
        // cancelled instead of waited for.
        const bool connected = mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS;
        mosquitto_loop_stop(client_, !connected);
        mosquitto_destroy(client_);
    }

    // Waits until `done` holds for the messages so far, or the time is up.
    bool wait_until(const std::function<bool(const std::vector<received_message> &)> &done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return wait_for([&] { return done(messages_); }, limit);
    }

    std::vector<received_message> messages()
    {
        const std::lock_guard hold(lock_);
        return messages_;
    }

    std::vector<received_message> on(const std::string &topic)
    {
        std::vector<received_message> found;
        for (const received_message &m : messages()) {
            if (m.topic == topic) {
                found.push_back(m);
            }
        }
        return found;
    }

    void publish(const std::string &topic, const std::string &payload, bool retain = false)
    {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

  private:
    template <typename Done> bool wait_for(Done done, std::chrono::milliseconds limit)
    {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, done);
    }

    void keep(const mosquitto_message &m)
    {
        const std::lock_guard hold(lock_);
        messages_.push_back({m.topic,
                             std::string(static_cast<const char *>(m.payload),
                                         static_cast<std::size_t>(m.payloadlen)),
                             m.retain});
        changed_.notify_all();
    }

    mosquitto *client_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<received_message> messages_;
};

// The messages of one topic matching the records in `topic`, counted for
// a wait.
inline std::size_t count_on(const std::vector<received_message> &messages, const std::string &topic)
{
    std::size_t n = 0;
    for (const received_message &m : messages) {
        n += m.topic == topic ? 1 : 0;
    }
    return n;
}
