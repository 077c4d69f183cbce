// What the broker holds retained under some topic filters: subscribed at a
// connection, the broker hands over every retained message at once; a word
// the sink then publishes to itself comes back after them, so the sink
// knows it has them all without waiting for a time.
#pragma once

#include "mqtt_link.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class survey_step { going_on, done };

class retained_survey {
  public:
    retained_survey() = default;
    // `filters` are the topics to learn; `echo_topic` one of the sink's own,
    // never retained.
    retained_survey(std::vector<std::string> filters, std::string echo_topic);

    // Subscribes to the filters and the echo topic, in one request.
    void subscribe(mqtt_link &link);
    // At the broker's answer to a subscription: once it is this survey's,
    // the retained messages are on their way, and the echo follows them.
    void subscribed(mqtt_link &link, int packet_id);
    // Each message that arrives: a retained one on a filter is noted (an
    // empty one is a removal and not kept), the echo ends the survey.
    survey_step take(std::string_view topic, std::string_view payload, bool retained);
    // Ends it without the echo; what was found stays.
    void give_up() { running_ = false; }
    void unsubscribe(mqtt_link &link);

    [[nodiscard]] bool running() const { return running_; }
    // The topics that hold a retained message, with it, in order.
    [[nodiscard]] const std::map<std::string, std::string> &found() const { return found_; }

  private:
    // The filters and the echo topic, as one subscription.
    [[nodiscard]] std::vector<std::string> topics() const;

    std::vector<std::string> filters_;
    std::string echo_topic_;
    std::string echo_word_;
    int packet_id_ = -1;
    bool running_ = false;
    std::map<std::string, std::string> found_;
};
