#include "retained_survey.hpp"

#include <chrono>
#include <string_view>

retained_survey::retained_survey(std::vector<std::string> filters, std::string echo_topic)
    : filters_(std::move(filters)), echo_topic_(std::move(echo_topic))
{
    // Another connection's echo on the same topic is not this one's.
    echo_word_ = "survey " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void retained_survey::subscribe(mosquitto *client)
{
    std::vector<char *> topics;
    for (std::string &filter : filters_) {
        topics.push_back(filter.data());
    }
    topics.push_back(echo_topic_.data());
    running_ = mosquitto_subscribe_multiple(client, &mid_, static_cast<int>(topics.size()),
                                            topics.data(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS;
}

void retained_survey::subscribed(mosquitto *client, int mid)
{
    if (running_ && mid == mid_) {
        mosquitto_publish(client, nullptr, echo_topic_.c_str(),
                          static_cast<int>(echo_word_.size()), echo_word_.data(), 1, false);
    }
}

survey_step retained_survey::take(const mosquitto_message &message)
{
    if (!running_) {
        return survey_step::going_on;
    }
    const std::string_view payload(static_cast<const char *>(message.payload),
                                   static_cast<std::size_t>(message.payloadlen));
    if (echo_topic_ == message.topic) {
        if (payload != echo_word_) {
            return survey_step::going_on;
        }
        running_ = false;
        return survey_step::done;
    }
    if (!message.retain || payload.empty()) {
        return survey_step::going_on;
    }
    for (const std::string &filter : filters_) {
        bool matches = false;
        if (mosquitto_topic_matches_sub(filter.c_str(), message.topic, &matches) ==
                MOSQ_ERR_SUCCESS &&
            matches) {
            found_[message.topic] = std::string(payload);
            break;
        }
    }
    return survey_step::going_on;
}

void retained_survey::unsubscribe(mosquitto *client)
{
    std::vector<char *> topics;
    for (std::string &filter : filters_) {
        topics.push_back(filter.data());
    }
    topics.push_back(echo_topic_.data());
    mosquitto_unsubscribe_multiple(client, nullptr, static_cast<int>(topics.size()),
                                   topics.data(), nullptr);
}
