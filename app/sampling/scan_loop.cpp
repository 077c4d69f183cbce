// The scan loop: start the mode, sleep until the next field is due, read,
// write what is new, and keep the chip's three fields from being overwritten
// unread by reading each one in its own step. The steps' deadlines follow
// one another from the mode's start, so the time spent reading and writing
// does not add up over a scan.
#include "sampling.hpp"

#include "board_sleep.hpp"
#include "cycle_calls.hpp"
#include "error_line.hpp"
#include "run_end.hpp"
#include "scan_fields.hpp"
#include "startup.hpp"
#include "stop_signal.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

// A field not there when due is looked for again this much later, then
// once per step.
constexpr std::uint32_t late_field_retry_us = 10000;

struct scan_run {
    const program_options &options;
    bme68x_device &dev;
    chip_settings &settings;
    sigset_t wait_mask;  // the stop signals let in
    std::uint64_t lost = 0;
    std::uint64_t repeated = 0;
    int last_repeated = -1;  // the index of the last field reported as repeated
};

// A stop, or an output that could not be written.
bool run_over()
{
    return stop_requested() || run_ending();
}

// Sleeps until `deadline_us` with the stop signals let in, in the same step
// as the sleep starts; true when the run is over.
bool wait_or_stop(const scan_run &run, std::uint64_t deadline_us)
{
    board_wait_until_us(deadline_us, run.wait_mask);
    return run_over();
}

void report_lost(scan_run &run, const bme68x_field_data &field, std::uint32_t lost)
{
    run.lost += lost;
    error_line("Lost %u field(s) before measurement %u (step %u); %llu lost so far.\n",
               static_cast<unsigned>(lost), static_cast<unsigned>(field.meas_index),
               static_cast<unsigned>(field.gas_index), static_cast<unsigned long long>(run.lost));
}

// Once per field, though the buffer shows it until it is overwritten.
void report_repeated(scan_run &run, const bme68x_field_data &field)
{
    if (run.last_repeated == field.meas_index) {
        return;
    }
    run.last_repeated = field.meas_index;
    ++run.repeated;
    error_line("Field of measurement %u (step %u) came again out of turn and was not written; "
               "%llu so far.\n",
               static_cast<unsigned>(field.meas_index), static_cast<unsigned>(field.gas_index),
               static_cast<unsigned long long>(run.repeated));
}

// The buffer holds the fields of consecutive measurements, ordered by index
// in the readout: a field taken before and followed by the index after next
// is a copy the chip left in place of a result, seen after the field it
// copies was overwritten.
bool repeated_in_readout(const readout &read, std::size_t i)
{
    return i + 1 < read.count && read.fields[i + 1].meas_index ==
                                     static_cast<std::uint8_t>(read.fields[i].meas_index + 2);
}

// A cycle that took no field: the status that ends the run, or go_on.
constexpr int go_on = -1;
int failed_cycle(sample_log &log, const program_options &options)
{
    switch (sample_log_cycle(log, cycle_outcome{})) {
    case log_verdict::too_many_failures:
        return too_many_failures(options);
    case log_verdict::run_ended:
        return run_end_status_or(EXIT_SUCCESS);
    default:
        return go_on;
    }
}

}  // namespace

int run_scans(bme68x_device &dev, chip_settings &settings, const program_options &options)
{
    const bool parallel = options.mode == sample_mode::parallel;
    if (parallel && dev.variant_id != variant_bme688) {
        error_line("This sensor is a BME680 (variant %u), which has no parallel mode: use "
                   "--mode sequential.\n",
                   static_cast<unsigned>(dev.variant_id));
        return EXIT_FAILURE;
    }
    scan_run run{options, dev, settings, {}};
    apply_heater(dev, settings);

    // This loop counts scans, not records.
    sample_log log = sample_log_start(options, dev, 0);
    const sample_log_finisher finisher(log);

    // A stop that came during start-up arrives here.
    stop_signals_open();
    stop_signals_close();
    run.wait_mask = stop_signals_wait_mask();
    const std::uint8_t steps = settings.profile.steps;
    const bool one_scan_per_run = options.interval_ms > 0;
    std::uint64_t scans_done = 0;
    std::uint64_t scans_before_run = 0;  // scans of earlier runs of the mode
    bool running = false;
    scan_tracker tracker = scan_tracker_start(steps);
    std::uint64_t deadline_us = 0;
    std::uint32_t empty_polls = 0;
    for (;;) {
        if (!running) {
            if (scans_done > 0 && one_scan_per_run) {
                board_pause_ms(options.interval_ms, run.wait_mask);
            }
            if (run_over()) {
                return run_end_status_or(EXIT_SUCCESS);
            }
            running = start_measurement(dev, settings);
            deadline_us = board_now_us() + measurement_wait_us(dev, settings, 0);
            if (!running) {
                // A mode that does not start yields no reading: a failed cycle.
                if (const int status = failed_cycle(log, options); status != go_on) {
                    return status;
                }
                // Tried again after a step's time, not at once.
                if (wait_or_stop(run, deadline_us)) {
                    return run_end_status_or(EXIT_SUCCESS);
                }
                continue;
            }
            scan_tracker_restart(tracker);
            scans_before_run = scans_done;
            empty_polls = 0;
        }

        if (wait_or_stop(run, deadline_us)) {
            return run_end_status_or(EXIT_SUCCESS);
        }
        const readout read = read_fields(dev, settings);

        bool took_one = false;
        bool scan_ended = false;
        for (std::size_t i = 0; i < read.count; ++i) {
            const bme68x_field_data &field = read.fields[i];
            if (i > 0 && read.fields[i - 1].meas_index == field.meas_index) {
                report_repeated(run, field);
                continue;
            }
            const field_verdict verdict = scan_tracker_take(tracker, field);
            if (verdict.out_of_turn || (!verdict.fresh && repeated_in_readout(read, i))) {
                report_repeated(run, field);
            }
            // After the scan's end, fields are only taken note of.
            if (!verdict.fresh || scan_ended) {
                continue;
            }
            took_one = true;
            const std::uint64_t scan_of_run = verdict.position / steps;
            // With a pause between scans a run of the mode is one scan: a
            // field past it means the scan's last steps were lost.
            if (one_scan_per_run && scan_of_run > 0) {
                scan_ended = true;
                scans_done = scans_before_run + 1;
                continue;
            }
            const std::uint64_t scan = scans_before_run + scan_of_run + 1;
            // The last step of the last scan was lost: the run is over.
            if (options.count != 0 && scan > options.count) {
                return EXIT_SUCCESS;
            }
            if (verdict.lost > 0) {
                report_lost(run, field, verdict.lost);
            }
            cycle_outcome record{};
            record.reading = true;
            record.data = field;
            record.time = read.time;
            record.scan.in_scan = true;
            record.scan.scan = scan;
            record.scan.step = field.gas_index;
            record.scan.heater_c = settings.profile.target_c[field.gas_index];
            // A reading never fails a cycle, and the log counts no scans.
            if (sample_log_cycle(log, record) == log_verdict::run_ended) {
                return run_end_status_or(EXIT_SUCCESS);
            }
            if (field.gas_index == steps - 1) {
                scans_done = scan;
                scan_ended =
                    one_scan_per_run || (options.count != 0 && scans_done >= options.count);
            }
        }
        if (options.count != 0 && scans_done >= options.count) {
            return EXIT_SUCCESS;
        }
        if (scan_ended) {
            // The pause between scans: the chip sleeps, the next scan starts
            // again from its first step.
            running = false;
            stop_scanning(dev, settings);
            continue;
        }
        if (took_one) {
            empty_polls = 0;
            deadline_us += measurement_wait_us(dev, settings, scan_tracker_next_step(tracker));
            continue;
        }
        // A step's cycle is its poll when due and, for a late field, the
        // one 10 ms later: it fails when neither takes a field.
        if (empty_polls++ == 0) {
            deadline_us += late_field_retry_us;
            continue;
        }
        if (const int status = failed_cycle(log, options); status != go_on) {
            return status;
        }
        deadline_us += measurement_wait_us(dev, settings, scan_tracker_next_step(tracker));
    }
}
