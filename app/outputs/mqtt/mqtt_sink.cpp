// The MQTT sink on libmosquitto: a thread of its own runs the client's
// network loop on the broker's socket and on a wake-up descriptor the
// sampling loop signals for each record. Every connection is a new client
// session: the records the broker has not acknowledged are sent again from
// the queue, oldest first, so none is lost and a duplicate may follow a
// reconnect.
#include "mqtt_sink.hpp"

#include "error_line.hpp"
#include "ha_discovery.hpp"
#include "record_queue.hpp"
#include "record_spool.hpp"
#include "sensor_variant.hpp"
#include "small_file.hpp"

#include <dlfcn.h>
#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifndef BME68X_VERSION
#define BME68X_VERSION "unknown"
#endif

const char *const mqtt_sink_lacking = nullptr;

namespace {

using steady = std::chrono::steady_clock;

constexpr std::size_t memory_queue_records = 10000;
constexpr std::size_t records_in_flight = 20;
constexpr std::chrono::seconds first_retry{1};
constexpr std::chrono::seconds longest_retry{60};
// At exit: how long the sink goes on sending what waits, and how long the
// program waits for it.
constexpr std::chrono::seconds flush_at_exit{5};
constexpr std::chrono::seconds wait_at_exit{8};

// A file the sink cannot use: one line on stderr, and the program ends with
// status 2 from main.
bool refuse(const std::string &line)
{
    error_line("%s\n", line.c_str());
    return false;
}

// The first line of the password file, without its line end. A file every
// user may read is refused: its password is no secret. One the owner's
// group may read is taken, as that is how a service's user is handed a
// file of root's (root:GROUP, mode 0640), and the group bits of a file
// with an access list, as systemd's credentials are, are the list's mask.
// Once the password is held the process is no longer dumpable: no core
// file and no other process of the user reads it from memory, whichever
// copy (this one, the client library's for each reconnect) it is in.
bool read_password(const std::string &path, std::string &password)
{
    const small_file file = read_small_file(path, 4096, file_kind::any);
    if (file.error != 0) {
        return refuse("cannot read the MQTT password file " + path + ": " +
                      std::strerror(file.error));
    }
    if (S_ISREG(file.mode) && (file.mode & S_IROTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", file.mode & 07777U);
        return refuse("the MQTT password file " + path + " may be read by every user (mode " +
                      mode + "): make it the owner's alone (chmod 600 " + path + ")");
    }
    std::string text = file.text;
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.empty()) {
        return refuse("the MQTT password file " + path +
                      " is empty: put the password on its first line");
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return refuse(std::string("cannot keep the MQTT password out of core dumps: ") +
                      std::strerror(errno));
    }
    password = std::move(text);
    return true;
}

// The reason of the TLS library's oldest error, its words after the last
// ':', and its queue emptied; empty when it has none.
std::string tls_library_error()
{
    using get_error = unsigned long (*)();
    using error_text = void (*)(unsigned long, char *, std::size_t);
    using clear_errors = void (*)();
    const auto get = reinterpret_cast<get_error>(dlsym(RTLD_DEFAULT, "ERR_get_error"));
    const auto text = reinterpret_cast<error_text>(dlsym(RTLD_DEFAULT, "ERR_error_string_n"));
    const auto clear = reinterpret_cast<clear_errors>(dlsym(RTLD_DEFAULT, "ERR_clear_error"));
    if (get == nullptr || text == nullptr || clear == nullptr) {
        return {};
    }
    const unsigned long code = get();
    clear();
    if (code == 0) {
        return {};
    }
    char line[256] = {};
    text(code, line, sizeof line);
    const char *reason = std::strrchr(line, ':');
    return reason != nullptr ? reason + 1 : line;
}

// Whether the TLS library takes `path` as the CA certificates of a
// connection, loading it as the client library does at each handshake;
// `reason` says why not. Unknown (true) where the library is not reached.
bool tls_library_takes_ca_file(const std::string &path, std::string &reason)
{
    using client_method = const void *(*)();
    using new_context = void *(*)(const void *);
    using load_locations = int (*)(void *, const char *, const char *);
    using free_context = void (*)(void *);
    const auto method = reinterpret_cast<client_method>(dlsym(RTLD_DEFAULT, "TLS_client_method"));
    const auto make = reinterpret_cast<new_context>(dlsym(RTLD_DEFAULT, "SSL_CTX_new"));
    const auto load =
        reinterpret_cast<load_locations>(dlsym(RTLD_DEFAULT, "SSL_CTX_load_verify_locations"));
    const auto release = reinterpret_cast<free_context>(dlsym(RTLD_DEFAULT, "SSL_CTX_free"));
    if (method == nullptr || make == nullptr || load == nullptr || release == nullptr) {
        return true;
    }
    void *context = make(method());
    if (context == nullptr) {
        return true;
    }
    const bool loaded = load(context, path.c_str(), nullptr) == 1;
    release(context);
    reason = loaded ? std::string{} : tls_library_error();
    tls_library_error();
    return loaded;
}

// A CA file must hold certificates the TLS library reads (X.509, in PEM);
// the handshake checks the server's against them.
bool check_ca_file(const std::string &path)
{
    const small_file file = read_small_file(path, std::size_t{1} << 22, file_kind::any);
    if (file.error != 0) {
        return refuse("cannot read the MQTT CA file " + path + ": " + std::strerror(file.error));
    }
    const std::string &text = file.text;
    const std::size_t begin = text.find("-----BEGIN CERTIFICATE-----");
    std::string reason = "no PEM certificate";
    if (begin != std::string::npos &&
        text.find("-----END CERTIFICATE-----", begin) != std::string::npos &&
        tls_library_takes_ca_file(path, reason)) {
        return true;
    }
    return refuse("the MQTT CA file " + path + " holds no certificate the TLS library reads (" +
                  (reason.empty() ? "no reason given" : reason) + ")");
}

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "sensor";
    }
    return name;
}

// Why a call failed, in words.
std::string reason_of(int rc)
{
    if (rc == MOSQ_ERR_ERRNO) {
        return std::strerror(errno);
    }
    return mosquitto_strerror(rc);
}

// OpenSSL, which libmosquitto loads, would register its own exit handler at
// the first TLS connection and tear itself down at exit before the sink's
// thread has finished with it. Started here first, without that handler,
// it stays up until the process ends.
void keep_tls_library_up_at_exit()
{
    constexpr std::uint64_t init_no_atexit = 0x00080000U;  // OPENSSL_INIT_NO_ATEXIT
    using init_crypto = int (*)(std::uint64_t, const void *);
    if (void *init = dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto")) {
        reinterpret_cast<init_crypto>(init)(init_no_atexit, nullptr);
    }
}

// Why the TLS library did not verify the server's certificate on `ssl`
// (an SSL *), or empty when it did or cannot say. A name the certificate
// lacks is the client library's own check, which gives no reason.
std::string certificate_verify_error(void *ssl)
{
    using verify_result = long (*)(const void *);
    using verify_text = const char *(*)(long);
    constexpr long verified = 0;     // X509_V_OK
    constexpr long unspecified = 1;  // X509_V_ERR_UNSPECIFIED
    const auto result =
        reinterpret_cast<verify_result>(dlsym(RTLD_DEFAULT, "SSL_get_verify_result"));
    const auto text =
        reinterpret_cast<verify_text>(dlsym(RTLD_DEFAULT, "X509_verify_cert_error_string"));
    if (ssl == nullptr || result == nullptr || text == nullptr) {
        return {};
    }
    const long code = result(ssl);
    const char *words = code != verified && code != unspecified ? text(code) : nullptr;
    return words != nullptr ? words : "";
}

struct in_flight {
    int mid;
    std::uint64_t index;
    bool acked;
};

class mqtt_sink {
  public:
    mqtt_sink(const program_options &options, std::string password,
              std::unique_ptr<record_queue> queue)
        : settings_(options.mqtt), password_(std::move(password)), queue_(std::move(queue))
    {
        const std::string host = host_name();
        id_.base = base_topic(settings_, options.sensor_tag, host);
        id_.node = topic_safe(id_.base);
        id_.device_name = options.sensor_tag.empty() ? host : options.sensor_tag;
        id_.version = BME68X_VERSION;
        id_.ha_prefix = settings_.ha_prefix;
        if (options.mode != sample_mode::forced) {
            id_.step_targets.assign(options.profile.target_c.begin(),
                                    options.profile.target_c.begin() + options.profile.steps);
        }
        records_topic_ = records_topic(id_);
        state_topic_ = state_topic(id_);
        availability_topic_ = availability_topic(id_);
        status_topic_ = ha_status_topic(id_);
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    // Whether the sink has what its thread needs to be woken.
    [[nodiscard]] bool ready() const { return wake_fd_ >= 0; }

    // The length of the longest topic the sink publishes or subscribes to.
    [[nodiscard]] std::size_t longest_topic() const
    {
        std::size_t longest = std::max({records_topic_.size(), state_topic_.size(),
                                        availability_topic_.size(), status_topic_.size()});
        if (settings_.ha_discovery) {
            for (const mqtt_message &message : discovery_messages(id_)) {
                longest = std::max(longest, message.topic.size());
            }
        }
        return longest;
    }

    void start(std::uint32_t variant_id)
    {
        id_.model = variant_name(variant_id);
        mosquitto_lib_init();
        keep_tls_library_up_at_exit();
        // The thread takes no signal: the stop signals stay the sampling
        // loop's, and a broken connection is an error code, not SIGPIPE.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    void offer(std::string_view record)
    {
        queue_->push(record);
        {
            const std::lock_guard hold(newest_lock_);
            newest_.assign(record);
            ++newest_count_;
        }
        wake();
    }

    mqtt_link_metrics metrics()
    {
        const std::uint64_t first = queue_->first();
        return {connected_.load(), queue_->end() - first,
                queue_->dropped() + refused_records_.load()};
    }

    // At exit: lets the thread send what waits and say "offline", for a
    // few seconds at most; a thread still trying to connect is left.
    void stop()
    {
        stopping_ = true;
        wake();
        std::unique_lock hold(done_lock_);
        if (done_cv_.wait_for(hold, wait_at_exit, [this] { return done_; })) {
            hold.unlock();
            thread_.join();
        } else {
            thread_.detach();
        }
    }

  private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    }

    void drain_wake()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
    }

    void run()
    {
        std::chrono::seconds retry = first_retry;
        // One try at least, also for a run that ended at once: what it
        // measured is sent, if the broker takes it within the time at exit.
        for (;;) {
            const bool was_up = session();
            if (stopping_) {
                break;
            }
            if (was_up) {
                retry = first_retry;
            }
            wait_for(retry);
            retry = std::min(retry * 2, longest_retry);
        }
        const std::lock_guard hold(done_lock_);
        done_ = true;
        done_cv_.notify_all();
    }

    // Sleeps, waking for a stop only; the records meanwhile wait in the queue.
    void wait_for(std::chrono::seconds pause)
    {
        const auto until = steady::now() + pause;
        while (!stopping_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now());
            if (left.count() <= 0) {
                return;
            }
            pollfd wake{wake_fd_, POLLIN, 0};
            if (poll(&wake, 1, static_cast<int>(left.count())) > 0) {
                drain_wake();
            }
        }
    }

    mosquitto *new_client()
    {
        struct sigaction pipe_action {};
        sigaction(SIGPIPE, nullptr, &pipe_action);
        mosquitto *client = mosquitto_new(id_.node.c_str(), true, this);
        // The library ignores SIGPIPE for the whole process; the sampling
        // loop's stdout keeps the disposition it had.
        sigaction(SIGPIPE, &pipe_action, nullptr);
        if (client == nullptr) {
            return nullptr;
        }
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_will_set(client, availability_topic_.c_str(),
                           static_cast<int>(std::strlen(availability_offline)),
                           availability_offline, 1, true);
        if (!settings_.user.empty()) {
            mosquitto_username_pw_set(client, settings_.user.c_str(),
                                      password_.empty() ? nullptr : password_.c_str());
        }
        if (settings_.tls) {
            if (!settings_.ca_file.empty()) {
                mosquitto_tls_set(client, settings_.ca_file.c_str(), nullptr, nullptr, nullptr,
                                  nullptr);
            } else {
                mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            }
            // The server's certificate and its name are always checked.
            mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
            mosquitto_tls_insecure_set(client, false);
        }
        mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int rc) {
            static_cast<mqtt_sink *>(self)->on_connect(rc);
        });
        mosquitto_disconnect_callback_set(client, [](mosquitto *, void *self, int) {
            static_cast<mqtt_sink *>(self)->link_lost_ = true;
        });
        mosquitto_publish_callback_set(client, [](mosquitto *, void *self, int mid) {
            static_cast<mqtt_sink *>(self)->on_publish(mid);
        });
        // The TLS library's reason for a failed handshake reaches the
        // client's log only, in the call that failed, on this thread.
        mosquitto_log_callback_set(
            client, [](mosquitto *client, void *self, int level, const char *line) {
                if ((level & MOSQ_LOG_ERR) != 0 && std::strstr(line, "OpenSSL Error") == line) {
                    static_cast<mqtt_sink *>(self)->keep_tls_error(client, line);
                }
            });
        mosquitto_message_callback_set(
            client, [](mosquitto *, void *self, const mosquitto_message *message) {
                static_cast<mqtt_sink *>(self)->on_message(*message);
            });
        return client;
    }

    // One connection, from connect to its loss or the stop; true when the
    // broker accepted it.
    bool session()
    {
        client_ = new_client();
        if (client_ == nullptr) {
            report_down("cannot make an MQTT client");
            return false;
        }
        up_ = false;
        link_lost_ = false;
        tls_error_.clear();
        in_flight_.clear();
        last_heard_ = steady::now();
        const int rc = mosquitto_connect(client_, settings_.host.c_str(), settings_.port,
                                         settings_.keepalive_s);
        bool accepted = false;
        if (rc != MOSQ_ERR_SUCCESS) {
            report_down(failure_reason(rc));
        } else {
            accepted = run_session();
        }
        mosquitto_destroy(client_);
        client_ = nullptr;
        up_ = false;
        connected_ = false;
        return accepted;
    }

    bool run_session()
    {
        bool accepted = false;
        std::string reason;
        bool ended_here = false;  // the stop at exit, not the link, ended it
        steady::time_point flush_until{};
        int offline_mid = -1;
        while (!link_lost_) {
            accepted = accepted || up_;
            if (stopping_) {
                if (flush_until == steady::time_point{}) {
                    flush_until = steady::now() + flush_at_exit;
                }
                if (!up_ && steady::now() >= flush_until) {
                    reason = "no answer from the broker before the program ended";
                    break;
                }
                const bool all_sent = queue_->first() == queue_->end();
                if (up_ && offline_mid < 0 && (all_sent || steady::now() >= flush_until)) {
                    offline_mid = publish(availability_topic_, availability_offline, true);
                    offline_acked_ = false;
                    offline_mid_ = offline_mid;
                }
                if (offline_mid >= 0 &&
                    (offline_acked_ || steady::now() >= flush_until + first_retry)) {
                    mosquitto_disconnect(client_);
                    ended_here = true;
                    break;
                }
            }
            if (up_ && offline_mid < 0) {
                send_waiting();
            }
            const int socket = mosquitto_socket(client_);
            if (socket < 0) {
                break;
            }
            pollfd fds[2] = {
                {socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)),
                 0},
                {wake_fd_, POLLIN, 0},
            };
            const int ready = poll(fds, 2, stopping_ ? 100 : 1000);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                drain_wake();
            }
            int rc = MOSQ_ERR_SUCCESS;
            if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
                rc = mosquitto_loop_read(client_, 1);
                if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLIN) != 0) {
                    last_heard_ = steady::now();
                }
            }
            if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT) != 0) {
                rc = mosquitto_loop_write(client_, 1);
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                rc = mosquitto_loop_misc(client_);
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                reason = failure_reason(rc);
                break;
            }
            // A live broker answers the client library's ping within a
            // keepalive of silence; half a keepalive more is a dead link
            // (a broker that hangs, a route that drops every packet), which
            // the library itself would see only after two keepalives.
            const auto dead_after = std::chrono::milliseconds(settings_.keepalive_s) * 1500;
            if (steady::now() - last_heard_ >= dead_after) {
                reason = silence();
                break;
            }
        }
        if (!ended_here) {
            report_down(!reason.empty() ? reason
                        : up_           ? "the connection was lost"
                                        : "the connection ended before the broker answered");
        }
        return accepted || up_;
    }

    // The first TLS error of a connection, with why the server's
    // certificate was not verified when that is the cause.
    void keep_tls_error(mosquitto *client, const char *line)
    {
        if (!tls_error_.empty()) {
            return;
        }
        const char *reason = std::strrchr(line, ':');
        tls_error_ = std::string("TLS: ") + (reason != nullptr ? reason + 1 : line);
        const std::string verify = certificate_verify_error(mosquitto_ssl_get(client));
        if (!verify.empty()) {
            tls_error_ += ": " + verify;
        }
    }

    // Why a connection failed: the TLS library's reason when it gave one.
    // The handshake may fail inside mosquitto_connect or in a later read
    // or write, as the server's answer comes; the reason is the same.
    std::string failure_reason(int rc) const
    {
        if (rc == MOSQ_ERR_KEEPALIVE) {
            return silence();
        }
        return tls_error_.empty() ? reason_of(rc) : tls_error_;
    }

    // How long the broker has said nothing on this connection.
    std::string silence() const
    {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::seconds>(steady::now() - last_heard_);
        return "no answer from the broker for " + std::to_string(quiet.count()) + " s";
    }

    // Publishes with QoS 1: the message's id, or -1 when the client library
    // did not take it. `refused` says whether it was for a reason of the
    // message's own, which no later try changes (said once in the run), or
    // of the link, which the next try may not meet.
    int publish(const std::string &topic, std::string_view payload, bool retain,
                bool *refused = nullptr)
    {
        int mid = -1;
        const int rc =
            mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, retain);
        if (rc == MOSQ_ERR_SUCCESS) {
            return mid;
        }
        const bool for_itself = rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE ||
                                rc == MOSQ_ERR_MALFORMED_UTF8 || rc == MOSQ_ERR_OVERSIZE_PACKET ||
                                rc == MOSQ_ERR_QOS_NOT_SUPPORTED || rc == MOSQ_ERR_NOT_SUPPORTED;
        if (for_itself && !refusal_said_) {
            refusal_said_ = true;
            error_line("MQTT: the client library refused to publish on %s (%s); what it refuses "
                       "is not sent again, a record among it is counted in "
                       "bme68x_mqtt_dropped_records_total, and this is said once.\n",
                       topic.size() > 80 ? (topic.substr(0, 80) + "...").c_str() : topic.c_str(),
                       mosquitto_strerror(rc));
        }
        if (refused != nullptr) {
            *refused = for_itself;
        }
        return -1;
    }

    // The records after those in flight, oldest first, as many as the window
    // takes; then the newest record as the retained state, when it changed.
    void send_waiting()
    {
        if (cursor_ < queue_->first()) {
            cursor_ = queue_->first();
        }
        std::string record;
        while (in_flight_.size() < records_in_flight && cursor_ < queue_->end()) {
            if (!queue_->read(cursor_, record)) {
                break;
            }
            bool refused = false;
            const int mid = publish(records_topic_, record, false, &refused);
            if (mid < 0 && !refused) {
                return;
            }
            // A record the library refuses is done with, in its turn.
            in_flight_.push_back({mid, cursor_, mid < 0});
            ++cursor_;
            if (mid < 0) {
                ++refused_records_;
                acknowledge_done();
            }
        }
        std::uint64_t count = 0;
        {
            const std::lock_guard hold(newest_lock_);
            count = newest_count_;
            if (count != state_count_) {
                record = newest_;
            }
        }
        if (count != state_count_ && publish(state_topic_, record, true) >= 0) {
            state_count_ = count;
        }
    }

    void announce()
    {
        if (!settings_.ha_discovery) {
            return;
        }
        for (const mqtt_message &message : discovery_messages(id_)) {
            publish(message.topic, message.payload, true);
        }
    }

    void on_connect(int rc)
    {
        if (rc != 0) {
            report_refused(mosquitto_connack_string(rc));
            link_lost_ = true;
            return;
        }
        up_ = true;
        connected_ = true;
        cursor_ = queue_->first();
        in_flight_.clear();
        publish(availability_topic_, availability_online, true);
        announce();
        if (settings_.ha_discovery) {
            mosquitto_subscribe(client_, nullptr, status_topic_.c_str(), 1);
        }
        if (down_reported_) {
            error_line("MQTT: connected to %s again; sending the %llu "
                       "records kept meanwhile.\n",
                       broker_name(settings_).c_str(),
                       static_cast<unsigned long long>(queue_->end() - queue_->first()));
            down_reported_ = false;
        }
    }

    void on_publish(int mid)
    {
        if (mid == offline_mid_) {
            offline_acked_ = true;
            return;
        }
        const auto entry = std::find_if(in_flight_.begin(), in_flight_.end(),
                                        [mid](const in_flight &f) { return f.mid == mid; });
        if (entry == in_flight_.end()) {
            return;
        }
        entry->acked = true;
        acknowledge_done();
    }

    // The queue freed of the records done with, oldest first, up to the
    // first still in flight.
    void acknowledge_done()
    {
        std::uint64_t through = 0;
        while (!in_flight_.empty() && in_flight_.front().acked) {
            through = in_flight_.front().index + 1;
            in_flight_.pop_front();
        }
        if (through != 0) {
            queue_->acknowledge(through);
        }
    }

    void on_message(const mosquitto_message &message)
    {
        const std::string_view payload(static_cast<const char *>(message.payload),
                                       static_cast<std::size_t>(message.payloadlen));
        if (status_topic_ == message.topic && payload == availability_online) {
            announce();
        }
    }

    // One line per outage, however many tries it takes.
    void report_down(const std::string &reason)
    {
        if (down_reported_) {
            return;
        }
        down_reported_ = true;
        error_line("MQTT: %s is out of reach (%s); the records wait %s and the link is tried "
                   "again after %lld s, doubling up to %lld s.\n",
                   broker_name(settings_).c_str(), reason.c_str(), queue_place().c_str(),
                   static_cast<long long>(first_retry.count()),
                   static_cast<long long>(longest_retry.count()));
    }

    void report_refused(const char *reason)
    {
        if (down_reported_) {
            return;
        }
        down_reported_ = true;
        error_line("MQTT: %s refused the connection (%s); the records wait %s and the link is "
                   "tried again after %lld s, doubling up to %lld s.\n",
                   broker_name(settings_).c_str(), reason, queue_place().c_str(),
                   static_cast<long long>(first_retry.count()),
                   static_cast<long long>(longest_retry.count()));
    }

    std::string queue_place() const
    {
        return settings_.spool_dir.empty()
                   ? "in memory (at most " + std::to_string(memory_queue_records) + ")"
                   : "in the spool " + settings_.spool_dir;
    }

    mqtt_settings settings_;
    std::string password_;
    std::unique_ptr<record_queue> queue_;
    sink_identity id_;
    std::string records_topic_;
    std::string state_topic_;
    std::string availability_topic_;
    std::string status_topic_;
    int wake_fd_ = -1;
    std::thread thread_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> refused_records_{0};  // the client library would not publish
    std::mutex done_lock_;
    std::condition_variable done_cv_;
    bool done_ = false;

    std::mutex newest_lock_;
    std::string newest_;
    std::uint64_t newest_count_ = 0;

    // The thread's own.
    mosquitto *client_ = nullptr;
    bool up_ = false;                  // the broker accepted this connection
    bool link_lost_ = false;           // it ended, or the broker refused it
    std::string tls_error_;            // why the TLS handshake failed, if it did
    steady::time_point last_heard_{};  // the connect, or the last bytes from the broker
    bool down_reported_ = false;
    bool refusal_said_ = false;
    std::deque<in_flight> in_flight_;
    std::uint64_t cursor_ = 0;  // the next record to send
    std::uint64_t state_count_ = 0;
    int offline_mid_ = -1;
    bool offline_acked_ = false;
};

// The program's one sink; never freed, so a thread left at exit still finds it.
mqtt_sink *sink = nullptr;
std::string sink_password;
std::unique_ptr<record_queue> sink_queue;

void stop_at_exit()
{
    if (sink != nullptr) {
        sink->stop();
    }
}

}  // namespace

bool mqtt_sink_open(const program_options &options)
{
    const mqtt_settings &mqtt = options.mqtt;
    if (!mqtt.enabled) {
        return true;
    }
    if (!mqtt.password_file.empty() && !read_password(mqtt.password_file, sink_password)) {
        return false;
    }
    if (!mqtt.ca_file.empty() && !check_ca_file(mqtt.ca_file)) {
        return false;
    }
    if (mqtt.spool_dir.empty()) {
        sink_queue = std::make_unique<memory_queue>(memory_queue_records);
    } else {
        std::string error;
        sink_queue = open_record_spool(mqtt.spool_dir,
                                       std::uint64_t{mqtt.spool_max_mb} * 1024U * 1024U, error);
        if (!sink_queue) {
            return refuse(error);
        }
    }
    return true;
}

bool mqtt_sink_start(const program_options &options, std::uint32_t variant_id)
{
    if (!options.mqtt.enabled || sink != nullptr) {
        return true;
    }
    auto made =
        std::make_unique<mqtt_sink>(options, std::move(sink_password), std::move(sink_queue));
    if (!made->ready()) {
        return refuse(std::string("cannot start the MQTT sink: ") + std::strerror(errno));
    }
    if (const std::size_t longest = made->longest_topic(); longest > max_mqtt_string_bytes) {
        return refuse("the MQTT topics made of --mqtt-topic and --ha-prefix reach " +
                      std::to_string(longest) + " bytes, and MQTT takes at most " +
                      std::to_string(max_mqtt_string_bytes) + ": give shorter ones");
    }
    sink = made.release();
    sink->start(variant_id);
    std::atexit(stop_at_exit);
    return true;
}

bool mqtt_sink_running()
{
    return sink != nullptr;
}

void mqtt_sink_offer(std::string_view record)
{
    if (sink != nullptr) {
        sink->offer(record);
    }
}

mqtt_link_metrics mqtt_sink_metrics()
{
    return sink != nullptr ? sink->metrics() : mqtt_link_metrics{false, 0, 0};
}
