/*
 * Collects retained messages in three steps that share packet_id_, echo_word_ and running_.
 * subscribe() notes the request's id, subscribed() publishes the echo word once that id is
 * answered, and take() gathers messages until the same word comes back.
 */
#include "retained_survey.hpp"

#include <chrono>
#include <string_view>

retained_survey::retained_survey(std::vector<std::string> filters, std::string echo_topic)
    : filters_(std::move(filters)), echo_topic_(std::move(echo_topic))
{
    // Another connection's echo on the same topic is not this one's.
    echo_word_ = "survey " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::vector<std::string> retained_survey::topics() const
{
    std::vector<std::string> topics = filters_;
    topics.push_back(echo_topic_);
    return topics;
}

void retained_survey::subscribe(mqtt_link &link)
{
    packet_id_ = link.subscribe(topics());
    running_ = true;
}

void retained_survey::subscribed(mqtt_link &link, int packet_id)
{
    if (running_ && packet_id == packet_id_) {
        link.publish(echo_topic_, echo_word_, false);
    }
}

survey_step retained_survey::take(std::string_view topic, std::string_view payload,
                                  bool retained)
{
    if (!running_) {
        return survey_step::going_on;
    }
    // Looked at before the retained flag, because the echo is not published as retained and would
    // otherwise be passed over.
    if (topic == echo_topic_) {
        if (payload != echo_word_) {
            return survey_step::going_on;
        }
        running_ = false;
        return survey_step::done;
    }
    if (!retained || payload.empty()) {
        return survey_step::going_on;
    }
    for (const std::string &filter : filters_) {
        // One matching filter is enough; a later message on the same topic replaces the earlier
        // one.
        if (mqtt_topic_matches(filter, topic)) {
            found_[std::string(topic)] = std::string(payload);
            break;
        }
    }
    return survey_step::going_on;
}

void retained_survey::unsubscribe(mqtt_link &link)
{
    link.unsubscribe(topics());
}
