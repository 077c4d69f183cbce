// The MQTT sink as an output: it takes each record as its JSON Lines
// object, without the line feed, with its heater step, and after each cycle
// the failures for the problem sensor, counting those in a row itself.
#include "mqtt_sink.hpp"
#include "record_output.hpp"

namespace {

class mqtt_record_output final : public record_output {
  public:
    void take(record_texts &record, const run_counts &counts) override
    {
        if (mqtt_sink_running()) {
            const scan_position &at = record.record().scan;
            const std::string_view line = record.jsonl_line();
            mqtt_sink_offer(line.substr(0, line.size() - 1), at.in_scan ? at.step : -1);
            failures_in_row_ = 0;
            mqtt_sink_health(counts.failed_cycles, failures_in_row_);
        }
    }

    void failed_cycle(const run_counts &counts) override
    {
        if (mqtt_sink_running()) {
            ++failures_in_row_;
            mqtt_sink_health(counts.failed_cycles, failures_in_row_);
        }
    }

  private:
    std::uint32_t failures_in_row_ = 0;
};

}  // namespace

std::unique_ptr<record_output> mqtt_output()
{
    return std::make_unique<mqtt_record_output>();
}
