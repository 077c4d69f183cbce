// The scan loop: start the mode, sleep until the next field is due, read,
// write what is new, and keep the chip's three fields from being overwritten
// unread by reading each one in its own step.
#include "scan_loop.hpp"

#include "cycle_calls.hpp"
#include "sample_log.hpp"
#include "scan_fields.hpp"
#include "startup.hpp"
#include "stop_signal.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// A field not there when due is looked for again this much later, then
// once per step.
constexpr std::uint32_t late_field_retry_us = 10000;

struct scan_run {
    const program_options &options;
    bme68x_device &dev;
    bme68x_sensor_conf &conf;
    std::uint8_t mode;
    heater_profile profile;  // the driver's profile arrays point into it
    bme68x_heater_conf heater;
    bool conf_applied;
    bool heater_applied;
    std::uint64_t lost = 0;
    std::uint64_t out_of_turn = 0;
    int last_doubled = -1;  // the index of the last field the chip held twice
};

// The wait from the start of a step until its field is due.
std::uint32_t step_wait_us(scan_run &run, std::uint8_t step)
{
    const std::uint32_t heat_ms =
        run.mode == mode_parallel
            ? std::uint32_t{run.profile.duration[step]} * run.profile.shared_ms
            : run.profile.duration[step];
    return bme68x_get_meas_dur(run.mode, &run.conf, &run.dev) + heat_ms * 1000U;
}

// Sleeps with the stop signals let in; true when one asked to stop.
bool wait_or_stop(scan_run &run, std::uint32_t wait_us)
{
    stop_signals_open();
    if (!stop_requested()) {
        run.dev.delay_us_fn(wait_us, run.dev.bus_ctx);
    }
    stop_signals_close();
    return stop_requested();
}

// The signals get in only inside the pause's wait, so one that came before
// it ends it at once.
void pause_or_stop(std::uint32_t period_ms)
{
    board_pause_ms(period_ms, stop_signals_wait_mask());
}

// The device while its scan mode runs. A stop inside a write that a reader
// never takes ends the program through exit(), not through this loop; the
// chip goes to sleep then too, rather than heating its profile on and on.
bme68x_device *scanning_device = nullptr;

void sleep_at_exit()
{
    if (scanning_device != nullptr) {
        (void)bme68x_set_op_mode(mode_sleep, scanning_device);
    }
}

void put_to_sleep(bme68x_device &dev)
{
    scanning_device = nullptr;
    reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(mode_sleep, &dev));
}

int put_to_sleep(scan_run &run, int status)
{
    put_to_sleep(run.dev);
    return status;
}

// Configuration that failed earlier, then the mode: true when it runs.
bool start_mode(scan_run &run)
{
    if (!run.conf_applied) {
        run.conf_applied = reported_ok("bme68x_set_conf", bme68x_set_conf(&run.conf, &run.dev));
    }
    if (!run.heater_applied) {
        run.heater_applied = reported_ok("bme68x_set_heatr_conf",
                                         bme68x_set_heatr_conf(run.mode, &run.heater, &run.dev));
    }
    return reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(run.mode, &run.dev));
}

void report_lost(scan_run &run, const bme68x_field_data &field, std::uint32_t lost)
{
    run.lost += lost;
    std::fprintf(stderr, "Lost %u field(s) before measurement %u (step %u); %llu lost so far.\n",
                 static_cast<unsigned>(lost), static_cast<unsigned>(field.meas_index),
                 static_cast<unsigned>(field.gas_index), static_cast<unsigned long long>(run.lost));
}

void report_out_of_turn(scan_run &run, const bme68x_field_data &field)
{
    ++run.out_of_turn;
    std::fprintf(stderr,
                 "Field of measurement %u (step %u) came again out of turn and was not written; "
                 "%llu so far.\n",
                 static_cast<unsigned>(field.meas_index), static_cast<unsigned>(field.gas_index),
                 static_cast<unsigned long long>(run.out_of_turn));
}

}  // namespace

int run_scans(bme68x_device &dev, bme68x_sensor_conf &conf, bool conf_applied,
              const program_options &options)
{
    const bool parallel = options.mode == sample_mode::parallel;
    if (parallel && dev.variant_id != variant_bme688) {
        std::fprintf(stderr,
                     "This sensor is a BME680 (variant %u), which has no parallel mode: use "
                     "--mode sequential.\n",
                     static_cast<unsigned>(dev.variant_id));
        return EXIT_FAILURE;
    }
    scan_run run{options,         dev, conf,         parallel ? mode_parallel : mode_sequential,
                 options.profile, {},  conf_applied, false};
    run.heater.enable = 1;
    run.heater.temp_profile = run.profile.target_c.data();
    run.heater.dur_profile = run.profile.duration.data();
    run.heater.profile_len = run.profile.steps;
    run.heater.shared_dur = run.profile.shared_ms;
    run.heater_applied =
        reported_ok("bme68x_set_heatr_conf", bme68x_set_heatr_conf(run.mode, &run.heater, &dev));

    // The log counts records; this loop counts scans.
    program_options log_options = options;
    log_options.count = 0;
    sample_log log = sample_log_start(log_options);

    std::atexit(sleep_at_exit);
    const std::uint8_t steps = run.profile.steps;
    std::uint64_t scans_done = 0;
    std::uint64_t scans_before_run = 0;  // scans of earlier runs of the mode
    bool running = false;
    scan_tracker tracker = scan_tracker_start(steps);
    std::uint32_t wait_us = 0;
    std::uint32_t empty_polls = 0;
    for (;;) {
        if (!running) {
            if (scans_done > 0 && options.interval_ms > 0) {
                pause_or_stop(options.interval_ms);
            }
            if (stop_requested()) {
                return EXIT_SUCCESS;
            }
            running = start_mode(run);
            if (!running) {
                // A mode that does not start yields no reading: a failed cycle.
                if (sample_log_cycle(log, cycle_outcome{}) == log_verdict::too_many_failures) {
                    return too_many_failures(options);
                }
                // Tried again after a step's time, not at once.
                if (wait_or_stop(run, step_wait_us(run, 0))) {
                    return put_to_sleep(run, EXIT_SUCCESS);
                }
                continue;
            }
            scanning_device = &dev;
            tracker = scan_tracker_start(steps);
            scans_before_run = scans_done;
            empty_polls = 0;
            wait_us = step_wait_us(run, 0);
        }

        if (wait_or_stop(run, wait_us)) {
            return put_to_sleep(run, EXIT_SUCCESS);
        }
        std::array<bme68x_field_data, 3> fields{};
        std::uint8_t n_fields = 0;
        reported_ok("bme68x_get_data", bme68x_get_data(run.mode, fields.data(), &n_fields, &dev));
        const reading_time time = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());

        bool took_one = false;
        bool scan_ended = false;
        for (std::size_t i = 0; i < n_fields && !scan_ended; ++i) {
            // The readout orders the new fields by index: a chip that holds
            // one twice shows the two side by side.
            if (i > 0 && fields[i].meas_index == fields[i - 1].meas_index) {
                // Reported once, though the buffer shows it until overwritten.
                if (run.last_doubled != fields[i].meas_index) {
                    report_out_of_turn(run, fields[i]);
                }
                run.last_doubled = fields[i].meas_index;
                continue;
            }
            const field_verdict verdict = scan_tracker_take(tracker, fields[i]);
            if (verdict.out_of_turn) {
                report_out_of_turn(run, fields[i]);
            }
            if (!verdict.fresh) {
                continue;
            }
            const std::uint64_t scan = scans_before_run + verdict.position / steps + 1;
            // The last step of the last scan was lost: the run is over.
            if (options.count != 0 && scan > options.count) {
                return put_to_sleep(run, EXIT_SUCCESS);
            }
            if (verdict.lost > 0) {
                report_lost(run, fields[i], verdict.lost);
            }
            took_one = true;
            cycle_outcome record{};
            record.reading = true;
            record.data = fields[i];
            record.time = time;
            record.scan.in_scan = true;
            record.scan.scan = scan;
            record.scan.step = fields[i].gas_index;
            record.scan.heater_c = run.profile.target_c[fields[i].gas_index];
            // A reading never fails a cycle, and the log counts no scans.
            (void)sample_log_cycle(log, record);
            if (fields[i].gas_index == steps - 1) {
                scans_done = record.scan.scan;
                scan_ended =
                    options.interval_ms > 0 || (options.count != 0 && scans_done >= options.count);
            }
        }
        if (options.count != 0 && scans_done >= options.count) {
            return put_to_sleep(run, EXIT_SUCCESS);
        }
        if (scan_ended) {
            // The pause between scans: the chip sleeps, the next scan starts
            // again from its first step.
            running = false;
            put_to_sleep(dev);
            continue;
        }
        if (took_one) {
            empty_polls = 0;
            wait_us = step_wait_us(run, scan_tracker_next_step(tracker));
            continue;
        }
        // A step's cycle is its poll when due and, for a late field, the
        // one 10 ms later: it fails when neither takes a field.
        if (empty_polls++ == 0) {
            wait_us = late_field_retry_us;
            continue;
        }
        if (sample_log_cycle(log, cycle_outcome{}) == log_verdict::too_many_failures) {
            return put_to_sleep(run, too_many_failures(options));
        }
        wait_us = step_wait_us(run, scan_tracker_next_step(tracker));
    }
}
