// The forced-mode loop: start a measurement, wait its time, read, hand the
// record on, pause.
#include "sampling.hpp"

#include "cycle_calls.hpp"
#include "run_end.hpp"
#include "sample_log.hpp"
#include "startup.hpp"
#include "stop_signal.hpp"

#include <cstdlib>

int run_forced(bme68x_device &dev, chip_settings &settings, const program_options &options)
{
    apply_heater(dev, settings);
    sample_log log = sample_log_start(options, dev, options.count);
    const sample_log_finisher finisher(log);

    // A stop that came during start-up arrives here.
    stop_signals_open();
    stop_signals_close();
    // The only time a stop signal gets in is inside the pause's wait, so one
    // that came during the cycle, or just before the wait, ends it at once.
    const sigset_t wait_mask = stop_signals_wait_mask();
    for (bool first = true;; first = false) {
        if (!first) {
            board_pause_ms(options.interval_ms, wait_mask);
        }
        if (stop_requested() || run_ending()) {
            return run_end_status_or(EXIT_SUCCESS);
        }

        // Without forced mode no measurement ran: whatever the fields hold
        // is not this cycle's reading.
        const bool measuring = start_measurement(dev, settings);
        dev.delay_us_fn(measurement_wait_us(dev, settings, 0), dev.bus_ctx);
        const readout read = read_fields(dev, settings);
        cycle_outcome cycle{};
        cycle.data = read.fields[0];
        cycle.time = read.time;
        cycle.reading = measuring && read.count != 0;

        // Written before the pause, so a stop during it loses no reading.
        switch (sample_log_cycle(log, cycle)) {
        case log_verdict::go_on:
            break;
        case log_verdict::run_ended:
            return run_end_status_or(EXIT_SUCCESS);
        case log_verdict::count_reached:
            return EXIT_SUCCESS;
        case log_verdict::too_many_failures:
            return too_many_failures(options);
        }
    }
}
