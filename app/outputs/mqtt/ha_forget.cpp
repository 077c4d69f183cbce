/*
 * Clears a sensor's retained messages from the broker over one short connection on a worker
 * thread. The loop in forget() only sends, polls and receives; the work advances in on_packet,
 * where an accepted connection starts the survey, the finished survey queues an empty message for
 * each topic found to be the sensor's, and each acknowledgement strikes one off waiting_. Success
 * means that the clearing messages were queued and that none is still waiting.
 */
#include "ha_forget.hpp"

#include "error_line.hpp"
#include "ha_discovery.hpp"
#include "mqtt_link.hpp"
#include "record_format.hpp"
#include "retained_survey.hpp"
#include "sink_setup.hpp"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// How long --ha-forget tries.
constexpr std::chrono::seconds forget_limit{10};

// The subscriptions of --ha-forget: the sensor's own, and every config, to
// find those whose entities read the sensor's topics whatever machine
// announced them.
std::vector<std::string> forget_filters(const sink_identity &id)
{
    std::vector<std::string> filters = survey_filters(id);
    // Each + stands for exactly one topic level, here the component, the node and the object.
    filters.push_back(id.ha_prefix + "/+/+/+/config");
    return filters;
}

class forgetting {
  public:
    // The options and the password are held by reference and must outlive this object. id_ is
    // declared before survey_, which is built from it.
    forgetting(const program_options &options, const std::string &password)
        : options_(options), password_(password), id_(identity_of(options, 0)),
          survey_(forget_filters(id_), id_.base + "/survey")
    {
    }

    // Runs on a thread of its own, which takes no signal.
    int run()
    {
        int status = 1;
        // The worker writes status through a reference, so the join must come before it is read
        // and before it goes out of scope.
        std::thread worker = thread_without_signals([this, &status] { status = forget(); });
        worker.join();
        return status;
    }

  private:
    int forget()
    {
        mqtt_tls_keep_up_at_exit();
        const mqtt_settings &settings = options_.mqtt;
        std::string reason;
        if (!link_.open(endpoint_of(settings),
                        connect_request(settings, client_id_of(options_) + "-forget",
                                        password_),
                        forget_limit, reason)) {
            return fail("is out of reach (" + reason + ")");
        }
        // The exchange gets a forget_limit of its own, counted from the moment the connection is
        // made.
        const auto until = steady::now() + forget_limit;
        const auto take = [this](const mqtt_incoming &packet) { on_packet(packet); };
        bool lost = false;
        // waiting_ is empty before anything is published too, so it counts as finished only
        // together with cleared_.
        while (refused_.empty() && !(cleared_ && waiting_.empty()) && steady::now() < until) {
            if (!link_.send(reason)) {
                lost = true;
                break;
            }
            // POLLOUT is asked for only while bytes are queued, as a writable socket would
            // otherwise end each poll at once. The 100 ms bound lets the loop look at the deadline
            // on a silent connection.
            pollfd entry{link_.fd(),
                         static_cast<short>(POLLIN | (link_.has_unsent() ? POLLOUT : 0)), 0};
            if (poll(&entry, 1, 100) > 0 && (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
                !link_.receive(take, reason)) {
                // A broker may refuse and close in one go; the refusal is then the reason to
                // report, not the loss.
                lost = refused_.empty();
                break;
            }
        }
        // Judged by the acknowledgements alone: a connection that drops right after the last one
        // still counts as done.
        const bool done = cleared_ && waiting_.empty();
        if (done) {
            link_.disconnect();
            (void)link_.send(reason);
        }
        link_.close();
        if (!done) {
            return fail(!refused_.empty() ? "refused the connection (" + refused_ + ")"
                        : lost ? "is out of reach (" +
                                     (reason.empty() ? std::string("the connection was lost")
                                                     : reason) +
                                     ")"
                               : "did not answer in time");
        }
        std::printf("Removed %zu discovery configs and %zu retained messages of %s from %s.\n",
                    configs_, topics_ - configs_, id_.base.c_str(),
                    broker_name(options_.mqtt).c_str());
        return 0;
    }

    // The text in why continues a sentence that starts with the broker's name, so it must begin
    // with a verb.
    int fail(const std::string &why) const
    {
        error_line("MQTT: %s %s: nothing of %s was removed; try again once it can be "
                   "reached.\n",
                   broker_name(options_.mqtt).c_str(), why.c_str(), id_.base.c_str());
        return 1;
    }

    void on_packet(const mqtt_incoming &packet)
    {
        switch (packet.type) {
        case mqtt_packet_type::connack:
            if (packet.return_code != 0) {
                refused_ = mqtt_connack_reason(packet.return_code);
            } else {
                survey_.subscribe(link_);
            }
            break;
        case mqtt_packet_type::suback:
            survey_.subscribed(link_, packet.packet_id);
            break;
        case mqtt_packet_type::puback:
            waiting_.erase(packet.packet_id);
            break;
        case mqtt_packet_type::publish:
            on_message(packet);
            break;
        default:
            break;
        }
    }

    void on_message(const mqtt_incoming &message)
    {
        if (survey_.take(message.topic, message.payload, message.retain) != survey_step::done) {
            return;
        }
        // A set, since the survey may have found topics that are added again below; each is then
        // published and counted once.
        std::set<std::string> topics;
        for (const auto &[topic, payload] : survey_.found()) {
            if (ours(topic, payload)) {
                topics.insert(topic);
                configs_ += topic.ends_with("/config") ? 1 : 0;
            }
        }
        topics.insert({state_topic(id_), availability_topic(id_), diagnostics_topic(id_)});
        for (const std::string &topic : topics) {
            // In MQTT an empty retained message deletes what the broker keeps on the topic. This
            // only queues it; the loop in forget() sends it.
            waiting_.insert(link_.publish(topic, "", true));
        }
        topics_ = topics.size();
        cleared_ = true;
    }

    // A step topic, a config of the sensor's node or of its legacy one, or
    // one whose entity reads the sensor's topics (as announced from
    // another machine, or before a new machine id).
    bool ours(const std::string &topic, const std::string &payload) const
    {
        if (!topic.ends_with("/config")) {
            return true;
        }
        for (const std::string &filter : own_config_filters(id_)) {
            if (mqtt_topic_matches(filter, topic)) {
                return true;
            }
        }
        // For the base bme68x/hall this looks for "state_topic":"bme68x/hall/ in the payload. The
        // slash keeps bme68x/hall2 out, and append_json_string escapes the base just as the
        // configs were written.
        std::string reads = "\"state_topic\":";
        append_json_string(reads, id_.base + "/");
        reads.pop_back();  // the closing quote: any topic under the base
        return payload.find(reads) != std::string::npos;
    }

    const program_options &options_;
    const std::string &password_;
    sink_identity id_;
    retained_survey survey_;
    mqtt_link link_;
    std::string refused_;
    // Packet ids of the clearing messages that the broker has not yet acknowledged.
    std::set<int> waiting_;
    bool cleared_ = false;
    std::size_t configs_ = 0;
    // Counts the configs too, so the report subtracts configs_ from it.
    std::size_t topics_ = 0;
};

}  // namespace

int forget_sensor(const program_options &options, const std::string &password)
{
    return forgetting(options, password).run();
}
