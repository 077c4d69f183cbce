// The MQTT sink as an output: it takes each record as its JSON Lines
// object, without the line feed.
#include "mqtt_sink.hpp"
#include "record_output.hpp"

namespace {

class mqtt_record_output final : public record_output {
  public:
    void take(record_texts &record, const run_counts & /*counts*/) override
    {
        if (mqtt_sink_running()) {
            const std::string_view line = record.jsonl_line();
            mqtt_sink_offer(line.substr(0, line.size() - 1));
        }
    }
};

}  // namespace

std::unique_ptr<record_output> mqtt_output()
{
    return std::make_unique<mqtt_record_output>();
}
