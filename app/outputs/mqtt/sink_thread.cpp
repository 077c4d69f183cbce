#include "sink_thread.hpp"

#include "error_line.hpp"
#include "ha_discovery.hpp"
#include "mqtt_link.hpp"
#include "retained_survey.hpp"
#include "sensor_variant.hpp"
#include "sink_setup.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

constexpr std::size_t records_in_flight = 20;
constexpr std::chrono::seconds first_retry{1};
constexpr std::chrono::seconds longest_retry{60};
// At exit: how long the sink goes on sending what waits, and how long the
// program waits for it.
constexpr std::chrono::seconds flush_at_exit{5};
constexpr std::chrono::seconds wait_at_exit{8};
// The diagnostics topic: sent again at most once a second when it changes,
// and at least three times within the entities' expire_after.
constexpr std::chrono::seconds least_between_diagnostics{1};
// How long the sink waits for the broker's retained configs before it
// announces without clearing.
constexpr std::chrono::seconds survey_limit{5};
// The longest the thread waits between looks at the link while it watches
// the socket, and while it sleeps between records with nothing awaited from
// the broker: how late it may see a lost connection or Home Assistant's
// start. Records at the default interval come well within the sleep, so a
// busy board's slower cycle costs no extra pass.
constexpr std::chrono::milliseconds longest_socket_wait{1000};
constexpr std::chrono::milliseconds longest_sleep{2000};
// The longest message MQTT carries: its remaining length, less the topic's
// length field and the packet id.
constexpr std::size_t longest_mqtt_message = 268435455 - 4;

// The futex calls of a 32-bit word: wait while it holds `value`, for
// `longest` at most, and wake its waiter. The kernel's timespec is the C library's
// where time_t is a long, and its 64-bit one otherwise.
void futex_wait(std::atomic<std::uint32_t> &word, std::uint32_t value,
                std::chrono::milliseconds longest)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(longest);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>((longest - seconds).count() * 1000000);
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
#if defined(SYS_futex_time64)
    constexpr long futex_call = sizeof(time_t) == sizeof(long) ? SYS_futex : SYS_futex_time64;
#else
    constexpr long futex_call = SYS_futex;
#endif
    syscall(futex_call, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, &timeout,
            nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

struct in_flight {
    int packet_id;
    std::uint64_t index;
    bool acked;
};

class mqtt_sink final : public mqtt_publisher {
  public:
    mqtt_sink(const program_options &options, std::string password,
              std::unique_ptr<record_queue> queue)
        : settings_(options.mqtt), queue_(std::move(queue))
    {
        id_ = identity_of(options, 0);
        records_topic_ = records_topic(id_);
        state_topic_ = state_topic(id_);
        availability_topic_ = availability_topic(id_);
        diagnostics_topic_ = diagnostics_topic(id_);
        status_topic_ = ha_status_topic(id_);
        request_ = connect_request(settings_, client_id_of(options), password,
                                   mqtt_will{availability_topic_, availability_offline, true});
        newest_steps_.resize(id_.step_targets.size());
        step_state_counts_.resize(id_.step_targets.size());
        heartbeat_ = std::chrono::seconds(id_.expire_after_s / 3);
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    ~mqtt_sink() override
    {
        if (wake_fd_ >= 0) {
            close(wake_fd_);
        }
    }
    mqtt_sink(const mqtt_sink &) = delete;
    mqtt_sink &operator=(const mqtt_sink &) = delete;

    [[nodiscard]] bool ready() const override { return wake_fd_ >= 0; }

    [[nodiscard]] std::size_t longest_topic() const override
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

    void start(std::uint32_t variant_id) override
    {
        id_.model = variant_name(variant_id);
        if (settings_.ha_discovery) {
            configs_ = discovery_messages(id_);
        }
        mqtt_tls_keep_up_at_exit();
        thread_ = thread_without_signals([this] { run(); });
    }

    void offer(std::string_view record, int step) override
    {
        queue_->push(record);
        {
            const std::lock_guard hold(newest_lock_);
            newest_.assign(record);
            ++newest_count_;
            if (step >= 0 && static_cast<std::size_t>(step) < newest_steps_.size()) {
                newest_steps_[static_cast<std::size_t>(step)].record.assign(record);
                ++newest_steps_[static_cast<std::size_t>(step)].count;
            }
        }
        wake();
    }

    // A change of the problem sensor is kept to be sent even when the sink
    // is behind, and wakes the thread; the counts in between go with the
    // next pass, within a second.
    void health(std::uint64_t read_failures, std::uint32_t failures_in_row) override
    {
        bool changed = false;
        {
            const std::lock_guard hold(newest_lock_);
            const bool problem = failures_in_row >= problem_after_failed_cycles;
            if (problem != health_problem_) {
                health_problem_ = problem;
                health_changes_.push_back({read_failures, failures_in_row, 0, 0});
                changed = true;
            }
            health_.read_failures = read_failures;
            health_.failures_in_row = failures_in_row;
        }
        if (changed) {
            wake();
        }
    }

    mqtt_link_metrics metrics() override
    {
        const std::uint64_t first = queue_->first();
        return {connected_.load(), queue_->end() - first,
                queue_->dropped() + refused_records_.load()};
    }

    void stop() override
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
    // The thread sleeps on a futex of its own, which one call wakes; while
    // it waits for the socket too, the wake-up descriptor wakes it.
    void wake()
    {
        const std::uint32_t was = woken_.exchange(wake_woken);
        if (waits_on_socket_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
        } else if (was == wake_sleeping) {
            futex_wake(woken_);
        }
    }

    // Sleeps until woken, or for `longest` at most.
    void sleep(std::chrono::milliseconds longest)
    {
        std::uint32_t idle = wake_idle;
        if (woken_.compare_exchange_strong(idle, wake_sleeping)) {
            futex_wait(woken_, wake_sleeping, longest);
        }
        woken_ = wake_idle;
    }

    // Waits for `events` on the broker's socket, a wake-up or `timeout_ms`;
    // what the socket is ready for.
    short wait_for_socket(short events, int timeout_ms)
    {
        waits_on_socket_ = true;
        if (woken_.exchange(wake_idle) != wake_idle) {
            timeout_ms = 0;
        }
        pollfd fds[2] = {{link_.fd(), events, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        waits_on_socket_ = false;
        woken_ = wake_idle;
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
        }
        return ready > 0 ? fds[0].revents : 0;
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
            pause(retry);
            retry = std::min(retry * 2, longest_retry);
        }
        const std::lock_guard hold(done_lock_);
        done_ = true;
        done_cv_.notify_all();
    }

    // Sleeps, waking for a stop only; the records meanwhile wait in the queue.
    void pause(std::chrono::seconds length)
    {
        const auto until = steady::now() + length;
        while (!stopping_ && steady::now() < until) {
            sleep(std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()));
        }
    }

    // One connection, from connect to its loss or the stop; true when the
    // broker accepted it.
    bool session()
    {
        up_ = false;
        link_lost_ = false;
        in_flight_.clear();
        last_heard_ = steady::now();
        std::string reason;
        bool accepted = false;
        if (!link_.open(endpoint_of(settings_), request_, dead_after(settings_), reason)) {
            report_down(reason);
        } else {
            accepted = run_session();
        }
        link_.close();
        up_ = false;
        connected_ = false;
        return accepted;
    }

    // Whether the thread must watch the socket: the connection or its
    // survey is under way, the window of records is full, the socket took
    // not all that was sent, or the program ends. Otherwise it sleeps until
    // the next record and reads the acknowledgements then.
    [[nodiscard]] bool watches_socket() const
    {
        return !up_ || survey_.running() || stopping_ || in_flight_.size() >= records_in_flight ||
               link_.has_unsent() || link_.send_waits_for_input();
    }

    bool run_session()
    {
        bool accepted = false;
        std::string reason;
        bool ended_here = false;  // the stop at exit, not the link, ended it
        steady::time_point flush_until{};
        int offline_id = -1;
        const auto keepalive = std::chrono::seconds(settings_.keepalive_s);
        const auto take = [this](const mqtt_incoming &packet) { on_packet(packet); };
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
                // The survey's clearing and the configs go out before
                // "offline", and so do the last counts.
                if (up_ && offline_id < 0 && !survey_.running() &&
                    (all_sent || steady::now() >= flush_until)) {
                    send_waiting();
                    send_diagnostics(true);
                    offline_id = publish(availability_topic_, availability_offline, true);
                    offline_acked_ = false;
                    offline_id_ = offline_id;
                }
                if (offline_id >= 0 &&
                    (offline_acked_ || steady::now() >= flush_until + first_retry)) {
                    link_.disconnect();
                    std::string ignored;
                    (void)link_.send(ignored);
                    ended_here = true;
                    break;
                }
            }
            if (up_ && survey_.running() && steady::now() >= survey_until_) {
                // A broker that never hands the survey back: announce without
                // clearing.
                survey_.give_up();
                survey_.unsubscribe(link_);
                announcing_ = true;
            }
            if (up_ && offline_id < 0) {
                send_waiting();
            }
            if (steady::now() - link_.last_sent() >= keepalive) {
                link_.ping();
            }
            if (!link_.send(reason)) {
                break;
            }
            bool readable = true;
            if (watches_socket()) {
                const bool writes = link_.has_unsent() && !link_.send_waits_for_input();
                const short ready = wait_for_socket(
                    static_cast<short>(POLLIN | (writes ? POLLOUT : 0)),
                    stopping_ ? 100 : static_cast<int>(longest_socket_wait.count()));
                readable = (ready & (POLLIN | POLLERR | POLLHUP)) != 0;
            } else {
                sleep(longest_sleep);
            }
            const std::uint64_t heard = link_.bytes_received();
            if (readable && !link_.receive(take, reason)) {
                link_lost_ = true;
            }
            if (link_.bytes_received() != heard) {
                last_heard_ = steady::now();
            }
            if (!link_lost_ && steady::now() - last_heard_ >= dead_after(settings_)) {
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

    // How long the broker has said nothing on this connection.
    std::string silence() const
    {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::seconds>(steady::now() - last_heard_);
        return "no answer from the broker for " + std::to_string(quiet.count()) + " s";
    }

    // Queues a PUBLISH with QoS 1: its packet id, or -1 for a message MQTT
    // cannot carry, which no later try changes: that is said once in the run.
    int publish(const std::string &topic, std::string_view payload, bool retain)
    {
        if (payload.size() + topic.size() <= longest_mqtt_message) {
            return link_.publish(topic, payload, retain);
        }
        if (!refusal_said_) {
            refusal_said_ = true;
            error_line("MQTT: a message of %zu bytes on %s is longer than MQTT carries; what is "
                       "too long is not sent, a record among it is counted in "
                       "bme68x_mqtt_dropped_records_total, and this is said once.\n",
                       payload.size(),
                       topic.size() > 80 ? (topic.substr(0, 80) + "...").c_str() : topic.c_str());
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
            const int id = publish(records_topic_, record, false);
            // A record MQTT cannot carry is done with, in its turn.
            in_flight_.push_back({id, cursor_, id < 0});
            ++cursor_;
            if (id < 0) {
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
        // Until the survey ends only the records go: the configs it clears
        // go before any state they no longer match.
        if (survey_.running()) {
            return;
        }
        if (count != state_count_ && publish(state_topic_, record, true) >= 0) {
            state_count_ = count;
            carried_.insert(state_topic_);
        }
        send_step_states();
        send_diagnostics();
        announce(false);
    }

    // Each heater step's newest record on its own retained topic.
    void send_step_states()
    {
        std::string record;
        for (std::size_t step = 0; step < newest_steps_.size(); ++step) {
            std::uint64_t count = 0;
            {
                const std::lock_guard hold(newest_lock_);
                count = newest_steps_[step].count;
                if (count != step_state_counts_[step]) {
                    record = newest_steps_[step].record;
                }
            }
            if (count != step_state_counts_[step] &&
                publish(step_state_topic(id_, step), record, true) >= 0) {
                step_state_counts_[step] = count;
                carried_.insert(step_state_topic(id_, step));
            }
        }
    }

    // The problem sensor's changes in turn, then the newest counts.
    void send_diagnostics(bool last = false)
    {
        std::vector<sink_health> changes;
        sink_health now;
        {
            const std::lock_guard hold(newest_lock_);
            changes.swap(health_changes_);
            now = health_;
        }
        now.backlog = queue_->end() - queue_->first();
        now.dropped = queue_->dropped();
        for (sink_health &change : changes) {
            change.backlog = now.backlog;
            change.dropped = now.dropped;
            publish(diagnostics_topic_, diagnostics_payload(change), true);
        }
        const std::string payload = diagnostics_payload(now);
        const auto since = steady::now() - diagnostics_sent_at_;
        const bool changed = payload != diagnostics_sent_;
        if (!changes.empty() || (changed && (last || since >= least_between_diagnostics)) ||
            since >= heartbeat_) {
            if (publish(diagnostics_topic_, payload, true) >= 0) {
                diagnostics_sent_ = payload;
                diagnostics_sent_at_ = steady::now();
                carried_.insert(diagnostics_topic_);
            }
        }
    }

    // The configs this run announces: none without discovery.
    const std::vector<mqtt_message> &announced() const { return configs_; }

    // The configs whose entities' topics carry this run's messages, those
    // not sent yet in this connection or, for Home Assistant's start, all.
    void announce(bool again)
    {
        if (!announcing_) {
            return;
        }
        for (const mqtt_message &message : announced()) {
            if (carried_.count(message.state_topic) != 0 &&
                (again || sent_configs_.count(message.topic) == 0) &&
                publish(message.topic, message.payload, true) >= 0) {
                sent_configs_.insert(message.topic);
            }
        }
    }

    // What the broker kept of this sensor's configs and steps is known:
    // what this run does not announce or publish is cleared, then the
    // configs go out.
    void survey_done()
    {
        std::set<std::string> kept;
        for (const mqtt_message &message : announced()) {
            kept.insert(message.topic);
        }
        for (std::size_t step = 0; step < id_.step_targets.size(); ++step) {
            kept.insert(step_state_topic(id_, step));
        }
        for (const auto &[topic, payload] : survey_.found()) {
            if (kept.count(topic) == 0) {
                publish(topic, "", true);
            }
        }
        survey_.unsubscribe(link_);
        announcing_ = true;
    }

    void on_packet(const mqtt_incoming &packet)
    {
        switch (packet.type) {
        case mqtt_packet_type::connack:
            on_connect(packet.return_code);
            break;
        case mqtt_packet_type::puback:
            on_publish(packet.packet_id);
            break;
        case mqtt_packet_type::suback:
            survey_.subscribed(link_, packet.packet_id);
            break;
        case mqtt_packet_type::publish:
            on_message(packet);
            break;
        default:
            break;
        }
    }

    void on_connect(std::uint8_t return_code)
    {
        if (return_code != 0) {
            report_refused(mqtt_connack_reason(return_code));
            link_lost_ = true;
            return;
        }
        up_ = true;
        connected_ = true;
        cursor_ = queue_->first();
        in_flight_.clear();
        publish(availability_topic_, availability_online, true);
        diagnostics_sent_at_ = {};
        announcing_ = false;
        sent_configs_.clear();
        if (settings_.ha_discovery) {
            link_.subscribe({status_topic_});
        }
        survey_ = retained_survey(survey_filters(id_), id_.base + "/survey");
        survey_.subscribe(link_);
        survey_until_ = steady::now() + survey_limit;
        if (down_reported_) {
            error_line("MQTT: connected to %s again; sending the %llu "
                       "records kept meanwhile.\n",
                       broker_name(settings_).c_str(),
                       static_cast<unsigned long long>(queue_->end() - queue_->first()));
            down_reported_ = false;
        }
    }

    void on_publish(int packet_id)
    {
        if (packet_id == offline_id_) {
            offline_acked_ = true;
            return;
        }
        const auto entry =
            std::find_if(in_flight_.begin(), in_flight_.end(),
                         [packet_id](const in_flight &f) { return f.packet_id == packet_id; });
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

    void on_message(const mqtt_incoming &message)
    {
        if (survey_.take(message.topic, message.payload, message.retain) == survey_step::done) {
            survey_done();
            return;
        }
        if (message.topic == status_topic_ && message.payload == availability_online) {
            announce(true);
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

    void report_refused(const std::string &reason)
    {
        if (down_reported_) {
            return;
        }
        down_reported_ = true;
        error_line("MQTT: %s refused the connection (%s); the records wait %s and the link is "
                   "tried again after %lld s, doubling up to %lld s.\n",
                   broker_name(settings_).c_str(), reason.c_str(), queue_place().c_str(),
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
    std::unique_ptr<record_queue> queue_;
    sink_identity id_;
    std::string records_topic_;
    std::string state_topic_;
    std::string availability_topic_;
    std::string diagnostics_topic_;
    std::string status_topic_;
    mqtt_connect_request request_;
    std::vector<mqtt_message> configs_;  // made once the chip's variant is known
    int wake_fd_ = -1;
    std::thread thread_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> refused_records_{0};  // too long for MQTT
    std::mutex done_lock_;
    std::condition_variable done_cv_;
    bool done_ = false;

    // Whether something came since the thread last looked, or it sleeps.
    static constexpr std::uint32_t wake_idle = 0;
    static constexpr std::uint32_t wake_woken = 1;
    static constexpr std::uint32_t wake_sleeping = 2;
    std::atomic<std::uint32_t> woken_{wake_idle};
    std::atomic<bool> waits_on_socket_{false};  // in poll(): woken through wake_fd_

    std::mutex newest_lock_;
    std::string newest_;
    std::uint64_t newest_count_ = 0;
    struct step_record {
        std::string record;
        std::uint64_t count = 0;
    };
    std::vector<step_record> newest_steps_;
    sink_health health_;
    bool health_problem_ = false;
    std::vector<sink_health> health_changes_;

    // The thread's own.
    mqtt_link link_;
    bool up_ = false;                  // the broker accepted this connection
    bool link_lost_ = false;           // it ended, or the broker refused it
    steady::time_point last_heard_{};  // the connect, or the last bytes from the broker
    bool down_reported_ = false;
    bool refusal_said_ = false;
    std::deque<in_flight> in_flight_;
    std::uint64_t cursor_ = 0;  // the next record to send
    std::uint64_t state_count_ = 0;
    std::vector<std::uint64_t> step_state_counts_;
    std::string diagnostics_sent_;
    steady::time_point diagnostics_sent_at_{};
    std::chrono::seconds heartbeat_{20};
    retained_survey survey_;
    steady::time_point survey_until_{};
    bool announcing_ = false;              // the survey of this connection has ended
    std::set<std::string> carried_;        // topics that hold a message of this run
    std::set<std::string> sent_configs_;   // in this connection
    int offline_id_ = -1;
    bool offline_acked_ = false;
};

}  // namespace

std::unique_ptr<mqtt_publisher> make_mqtt_publisher(const program_options &options,
                                                    std::string password,
                                                    std::unique_ptr<record_queue> queue)
{
    return std::make_unique<mqtt_sink>(options, std::move(password), std::move(queue));
}
