// The sampling program: brings the sensor up, configures one forced-mode
// measurement with one heater step, and writes one line per fresh reading,
// until stopped. Every driver result is reported; none stops the loop.
#include "bme68x.hpp"
#include "console.hpp"
#include "cycle_calls.hpp"
#include "data_stream.hpp"
#include "gas_baseline_keeper.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "sample_log.hpp"
#include "scan_loop.hpp"
#include "startup.hpp"
#include "stop_signal.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bme68x_heater_conf heater_conf_of(const heater_step &step)
{
    bme68x_heater_conf conf{};
    conf.enable = step.enabled ? 1 : 0;
    conf.target_temp = step.target_c;
    conf.duration = step.duration_ms;
    return conf;
}

}  // namespace

int main(int argc, char *argv[])
{
    const option_set set = {"bme68x-sample", true, board_has_bus_options, board_name};
    const command_line command = read_command_line(argc, argv, set);
    if (command.end_status) {
        return *command.end_status;
    }
    const program_options &options = command.options;
    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported. A data format owns stdout and
    // leaves the console stderr.
    const bool data_on_stdout = options.format != output_format::console;
    console_start(data_on_stdout ? console_destination::standard_error
                                 : console_destination::standard_output);
    announce_board(set.program);
    if (data_on_stdout) {
        data_stream_start();
    }
    stop_signals_install();
    // A stop also ends a console line that a stalled reader does not take.
    console_set_gate(writable_unless_stopped);

    bme68x_device dev{};
    start_board(dev, options);
    bme68x_check_rslt("bme68x_init", bme68x_init(&dev));

    bme68x_sensor_conf conf{};
    conf.hum_os = os_x16;
    conf.temp_os = os_x2;
    conf.pres_os = os_x1;
    conf.filter = 0;
    conf.rate_code = rate_none;
    const std::int8_t conf_rslt = bme68x_set_conf(&conf, &dev);
    console_line("set conf OK\r\n");
    bool conf_applied = reported_ok("bme68x_set_conf", conf_rslt);
    if (!gas_baselines_start(options, conf, dev)) {
        return EXIT_FAILURE;
    }
    if (options.mode != sample_mode::forced) {
        return run_scans(dev, conf, conf_applied, options);
    }

    bme68x_heater_conf heatr_conf = heater_conf_of(options.heater);
    bool heatr_applied =
        reported_ok("bme68x_set_heatr_conf", bme68x_set_heatr_conf(mode_forced, &heatr_conf, &dev));

    sample_log log = sample_log_start(options);

    for (bool first = true;; first = false) {
        // The only time a stop signal gets in: inside the pause's wait, so
        // one that came during the cycle, or just before the wait, ends it
        // at once; then one that came during start-up.
        if (!first) {
            board_pause_ms(options.interval_ms, stop_signals_wait_mask());
        }
        stop_signals_open();
        stop_signals_close();
        if (stop_requested()) {
            return EXIT_SUCCESS;
        }

        cycle_outcome cycle{};
        // A chip left with half its configuration would measure plausible
        // but wrong values for the rest of the run.
        if (!conf_applied) {
            conf_applied = reported_ok("bme68x_set_conf", bme68x_set_conf(&conf, &dev));
        }
        if (!heatr_applied) {
            heatr_applied = reported_ok("bme68x_set_heatr_conf",
                                        bme68x_set_heatr_conf(mode_forced, &heatr_conf, &dev));
        }
        // Without forced mode no measurement ran: whatever the fields hold
        // is not this cycle's reading.
        const bool measuring =
            reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev));
        const std::uint32_t wait_us = bme68x_get_meas_dur(mode_forced, &conf, &dev) +
                                      std::uint32_t{heatr_conf.duration} * 1000U;
        dev.delay_us_fn(wait_us, dev.bus_ctx);
        std::uint8_t n_fields = 0;
        reported_ok("bme68x_get_data", bme68x_get_data(mode_forced, &cycle.data, &n_fields, &dev));
        cycle.time = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
        cycle.reading = measuring && n_fields != 0;

        // Written before the pause, so a stop during it loses no reading.
        switch (sample_log_cycle(log, cycle)) {
        case log_verdict::go_on:
            break;
        case log_verdict::count_reached:
            return EXIT_SUCCESS;
        case log_verdict::too_many_failures:
            return too_many_failures(options);
        }
    }
}
