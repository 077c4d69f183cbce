// The sampler's record of each cycle, handed to each output, and the
// counts that end a run.
#include "sample_log.hpp"

#include "air_corrections.hpp"
#include "board_sleep.hpp"
#include "gas_baseline_keeper.hpp"
#include "run_end.hpp"
#include "sensor_variant.hpp"
#include "startup.hpp"

void sample_log_finish(sample_log &log)
{
    for (const auto &output : log.outputs) {
        output->finish();
    }
}

// The log keeps a pointer to `options`, so they must outlive it. Both counts start at zero.
sample_log sample_log_start(const program_options &options, const bme68x_device &dev,
                            std::uint64_t record_limit)
{
    const prom_identity identity{BME68X_VERSION, board_label, variant_name(dev.variant_id)};
    return {&options, record_limit, {}, 0, start_outputs(options, identity), {}};
}

log_verdict sample_log_cycle(sample_log &log, const cycle_outcome &cycle)
{
    const program_options &options = *log.options;
    if (cycle.reading) {
        ++log.counts.readings;
        log.failures_in_row = 0;
        // A scan heats on every step, so the forced-mode heater switch counts only in forced mode.
        const bool scans = options.mode != sample_mode::forced;
        // The count was raised just above, so the first record gets number 1.
        air_record rec = make_air_record(cycle.data, log.counts.readings, cycle.time,
                                         scans || options.heater.enabled);
        rec.scan = cycle.scan;
        // Static, so what one reading leaves here is there for the next.
        static air_memory air;
        add_air_corrections(rec, options.readings, air, static_cast<double>(board_now_us()) / 1e6);
        gas_baselines_take(rec);
        record_texts texts(rec, cycle.data, options.sensor_tag, log.json);
        for (const auto &output : log.outputs) {
            output->take(texts, log.counts);
        }
    } else {
        ++log.counts.failed_cycles;
        ++log.failures_in_row;
        for (const auto &output : log.outputs) {
            output->failed_cycle(log.counts);
        }
    }
    // Asked first: if an output fails on the very record that reaches the limit, the run ends with
    // the requested status, not as a plain success.
    if (run_ending()) {
        return log_verdict::run_ended;
    }
    if (log.record_limit != 0 && log.counts.readings == log.record_limit) {
        return log_verdict::count_reached;
    }
    // With a limit of 3, two failures, a reading and another failure leave the streak at 1, so the
    // run goes on.
    if (options.max_failures != 0 && log.failures_in_row >= options.max_failures) {
        return log_verdict::too_many_failures;
    }
    return log_verdict::go_on;
}
