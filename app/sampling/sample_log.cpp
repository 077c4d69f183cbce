// The sampler's output of each cycle and the counts that end a run.
#include "sample_log.hpp"

#include "air_corrections.hpp"
#include "atomic_file.hpp"
#include "board_sleep.hpp"
#include "console.hpp"
#include "data_stream.hpp"
#include "error_line.hpp"
#include "gas_baseline_keeper.hpp"
#include "mqtt_sink.hpp"
#include "prom_file.hpp"
#include "run_end.hpp"
#include "startup.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

void write_reading(sample_log &log, const bme68x_field_data &data, const air_record &rec)
{
    const program_options &options = *log.options;
    log.text.clear();
    switch (options.format) {
    case output_format::console:
        // The console's sample number is 16 bits wide and wraps.
        if (rec.scan.in_scan) {
            console_line(
                "%u, %u, %.2f, %.2f, %.2f, %.2f, 0x%x\n",
                static_cast<unsigned>(static_cast<std::uint16_t>(rec.sample)),
                static_cast<unsigned>(rec.scan.step), static_cast<double>(data.temperature),
                static_cast<double>(data.pressure), static_cast<double>(data.humidity),
                static_cast<double>(data.gas_resistance), static_cast<unsigned>(data.status));
            return;
        }
        console_line("%u, %.2f, %.2f, %.2f, %.2f, 0x%x\n",
                     static_cast<unsigned>(static_cast<std::uint16_t>(rec.sample)),
                     static_cast<double>(data.temperature), static_cast<double>(data.pressure),
                     static_cast<double>(data.humidity), static_cast<double>(data.gas_resistance),
                     static_cast<unsigned>(data.status));
        return;
    case output_format::csv:
        append_csv_row(rec, options.sensor_tag, log.text);
        break;
    case output_format::jsonl:
        append_jsonl(rec, options.sensor_tag, log.text);
        break;
    case output_format::influx:
        append_influx(rec, options.sensor_tag, log.text);
        break;
    }
    data_stream_write(log.text);
}

// The MQTT sink takes the record as a JSON Lines object, without its line
// feed; before stdout, so a record on stdout is in the spool too, also when
// the program is killed between the two.
void offer_to_mqtt(const sample_log &log, const air_record &rec)
{
    static std::string object;
    object.clear();
    append_jsonl(rec, log.options->sensor_tag, object);
    object.pop_back();
    mqtt_sink_offer(object);
}

// The Prometheus file is a side output: the records on stdout go on while
// it cannot be written, and stderr says when that starts and ends.
void update_prom_file(sample_log &log)
{
    const program_options &options = *log.options;
    const mqtt_link_metrics link = mqtt_sink_metrics();
    const int error = write_prom_file(
        options.prom_file, log.has_last ? &log.last : nullptr, log.failed_cycles,
        options.sensor_tag, options.mode != sample_mode::forced ? &log.step_gas : nullptr,
        mqtt_sink_running() ? &link : nullptr,
        options.mode != sample_mode::forced ? &log.step_readings : nullptr, &log.identity);
    if (error != 0) {
        if (log.prom_failed_writes++ == 0) {
            error_line("Failed to write the Prometheus file (%s); logging goes on, and a line "
                       "says when the file is written again.\n",
                       std::strerror(error));
        }
        return;
    }
    if (log.prom_failed_writes != 0) {
        error_line("The Prometheus file is written again, after %" PRIu64 " failed writes.\n",
                   log.prom_failed_writes);
        log.prom_failed_writes = 0;
    }
}

}  // namespace

void sample_log_finish(sample_log &log)
{
    if (log.prom_pending) {
        update_prom_file(log);
        log.prom_pending = false;
    }
}

sample_log sample_log_start(const program_options &options, const bme68x_device &dev)
{
    sample_log log{&options, 0, 0, 0, false, {}, {}, 0, {}, {}};
    log.identity = {BME68X_VERSION, board_label,
                    dev.variant_id == variant_bme688 ? "BME688" : "BME680"};
    log.step_gas.fill(std::numeric_limits<float>::quiet_NaN());
    const bool scans = options.mode != sample_mode::forced;
    if (!options.prom_file.empty()) {
        remove_stale_temporaries(options.prom_file);
    }
    if (options.format == output_format::console) {
        console_line(scans ? "Sample, Step, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas "
                             "resistance(ohm), Status\n"
                           : "Sample, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas "
                             "resistance(ohm), Status\n");
    } else if (options.format == output_format::csv && options.header) {
        append_csv_header(!options.sensor_tag.empty(), log.text, scans,
                          groups_asked(options.readings));
        data_stream_write(log.text);
    }
    return log;
}

log_verdict sample_log_cycle(sample_log &log, const cycle_outcome &cycle)
{
    const program_options &options = *log.options;
    if (cycle.reading) {
        ++log.readings;
        log.failures_in_row = 0;
        const bool scans = options.mode != sample_mode::forced;
        log.last =
            make_air_record(cycle.data, log.readings, cycle.time, scans || options.heater.enabled);
        log.last.scan = cycle.scan;
        add_air_corrections(log.last, options.readings);
        gas_baselines_take(log.last);
        if (scans && cycle.scan.step < log.step_readings.size()) {
            log.step_readings[cycle.scan.step] = log.last.readings;
        }
        log.has_last = true;
        if (scans && cycle.scan.step < log.step_gas.size()) {
            log.step_gas[cycle.scan.step] =
                gas_reported(log.last) ? log.last.gas_ohm : std::numeric_limits<float>::quiet_NaN();
        }
        if (mqtt_sink_running()) {
            offer_to_mqtt(log, log.last);
        }
        write_reading(log, cycle.data, log.last);
    } else {
        ++log.failed_cycles;
        ++log.failures_in_row;
    }
    // Due after every cycle, failed ones too: the failure counter shows a
    // dead sensor while its last reading grows old. Replaced at most every
    // interval, it spares the card of a board whose textfile directory is on
    // one.
    if (!options.prom_file.empty()) {
        const std::uint64_t now_us = board_now_us();
        const std::uint64_t interval_us = std::uint64_t{options.prom_interval_s} * 1000000U;
        if (!log.prom_written || now_us - log.prom_written_us >= interval_us) {
            update_prom_file(log);
            log.prom_written = true;
            log.prom_written_us = now_us;
            log.prom_pending = false;
        } else {
            log.prom_pending = true;
        }
    }
    if (run_ending()) {
        return log_verdict::run_ended;
    }
    if (options.count != 0 && log.readings == options.count) {
        return log_verdict::count_reached;
    }
    if (options.max_failures != 0 && log.failures_in_row >= options.max_failures) {
        return log_verdict::too_many_failures;
    }
    return log_verdict::go_on;
}
