// The Prometheus file as an output: a side output, so the records on stdout
// go on while it cannot be written, and stderr says when that starts and
// ends. It keeps the last reading, each heater step's last values in the
// scan modes, and its own pace.
#include "atomic_file.hpp"
#include "board_sleep.hpp"
#include "error_line.hpp"
#include "mqtt_sink.hpp"
#include "record_output.hpp"

#include <cinttypes>
#include <cstring>
#include <limits>

namespace {

class prom_record_output final : public record_output {
  public:
    prom_record_output(const program_options &options, const prom_identity &identity)
        : options_(options), scans_(options.mode != sample_mode::forced), identity_(identity)
    {
        step_gas_.fill(std::numeric_limits<float>::quiet_NaN());
    }

    // Temporary files that killed runs left beside it.
    void start() override { remove_stale_temporaries(options_.prom_file); }

    void take(record_texts &record, const run_counts &counts) override
    {
        last_ = record.record();
        has_last_ = true;
        const std::uint8_t step = last_.scan.step;
        if (scans_ && step < step_gas_.size()) {
            step_readings_[step] = last_.readings;
            step_gas_[step] =
                gas_reported(last_) ? last_.gas_ohm : std::numeric_limits<float>::quiet_NaN();
        }
        cycle_done(counts);
    }

    void failed_cycle(const run_counts &counts) override { cycle_done(counts); }

    // The newest reading and counts, when they changed since the file was
    // last replaced: the run's last page.
    void finish() override
    {
        if (pending_) {
            update();
            pending_ = false;
        }
    }

  private:
    const program_options &options_;
    const bool scans_;
    const prom_identity identity_;  // the labels of bme68x_info
    bool has_last_ = false;
    air_record last_{};
    step_gas_ohms step_gas_{};           // each step's last gas value, NaN for none
    step_air_readings step_readings_{};  // each step's last own values
    std::uint64_t failed_cycles_ = 0;
    std::uint64_t failed_writes_ = 0;  // since the file was last written
    // The pace: when the file was last replaced (the board's clock), and
    // whether the counts have changed since.
    bool written_ = false;
    std::uint64_t written_us_ = 0;
    bool pending_ = false;

    // Due after every cycle, failed ones too: the failure counter shows a
    // dead sensor while its last reading grows old. Replaced at most every
    // interval, it spares the card of a board whose textfile directory is
    // on one.
    void cycle_done(const run_counts &counts)
    {
        failed_cycles_ = counts.failed_cycles;
        const std::uint64_t now_us = board_now_us();
        const std::uint64_t interval_us = std::uint64_t{options_.prom_interval_s} * 1000000U;
        if (!written_ || now_us - written_us_ >= interval_us) {
            update();
            written_ = true;
            written_us_ = now_us;
            pending_ = false;
        } else {
            pending_ = true;
        }
    }

    void update()
    {
        const mqtt_link_metrics link = mqtt_sink_metrics();
        const int error =
            write_prom_file(options_.prom_file,
                            {has_last_ ? &last_ : nullptr, failed_cycles_, options_.sensor_tag,
                             scans_ ? &step_gas_ : nullptr, mqtt_sink_running() ? &link : nullptr,
                             scans_ ? &step_readings_ : nullptr, &identity_});
        if (error != 0) {
            if (failed_writes_++ == 0) {
                error_line("Failed to write the Prometheus file (%s); logging goes on, and a line "
                           "says when the file is written again.\n",
                           std::strerror(error));
            }
            return;
        }
        if (failed_writes_ != 0) {
            error_line("The Prometheus file is written again, after %" PRIu64 " failed writes.\n",
                       failed_writes_);
            failed_writes_ = 0;
        }
    }
};

}  // namespace

std::unique_ptr<record_output> prom_output(const program_options &options,
                                           const prom_identity &identity)
{
    return std::make_unique<prom_record_output>(options, identity);
}
