// The sampling program: reads the options, brings the sensor up with its
// measurement settings and runs the loop of the chosen mode.
#include "bme68x.hpp"
#include "console.hpp"
#include "cycle_calls.hpp"
#include "cycle_steps.hpp"
#include "data_stream.hpp"
#include "error_line.hpp"
#include "forced_loop.hpp"
#include "gas_baseline_keeper.hpp"
#include "mqtt_sink.hpp"
#include "options.hpp"
#include "run_end.hpp"
#include "scan_loop.hpp"
#include "startup.hpp"
#include "stdout_lock.hpp"
#include "stop_signal.hpp"

int main(int argc, char *argv[])
{
    const option_set set = {"bme68x-sample", true, board_has_bus_options, board_name,
                            mqtt_sink_lacking};
    error_line_program(set.program);
    const command_line command = read_command_line(argc, argv, set);
    if (command.end_status) {
        return *command.end_status;
    }
    const program_options &options = command.options;
    if (!stdout_lock_taken()) {
        return EXIT_FAILURE;
    }
    if (!mqtt_sink_open(options)) {
        return 2;
    }
    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported. A data format owns stdout and
    // leaves the console stderr.
    const bool data_on_stdout = options.format != output_format::console;
    if (!console_start(data_on_stdout ? console_destination::standard_error
                                      : console_destination::standard_output)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    announce_board(set.program);
    data_stream_start();
    stop_signals_install();
    // A stop also ends a console line that a stalled reader does not take.
    console_set_gate(writable_unless_stopped);

    bme68x_device dev{};
    if (!start_board(dev, options)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    bme68x_check_rslt("bme68x_init", bme68x_init(&dev));
    if (!mqtt_sink_start(options, dev.variant_id)) {
        return run_end_status_or(2);
    }

    chip_settings settings{};
    settings.conf.hum_os = os_x16;
    settings.conf.temp_os = os_x2;
    settings.conf.pres_os = os_x1;
    settings.conf.filter = 0;
    settings.conf.rate_code = rate_none;
    const std::int8_t conf_rslt = bme68x_set_conf(&settings.conf, &dev);
    console_line("set conf OK\r\n");
    settings.conf_applied = reported_ok("bme68x_set_conf", conf_rslt);
    if (!gas_baselines_start(options, settings.conf, dev)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    settings.mode = mode_forced;
    settings.heater.enable = options.heater.enabled ? 1 : 0;
    settings.heater.target_temp = options.heater.target_c;
    settings.heater.duration = options.heater.duration_ms;
    const int status = options.mode == sample_mode::forced ? run_forced(dev, settings, options)
                                                           : run_scans(dev, settings, options);
    // However the run ended, the chip does not go on heating its profile.
    if (settings.scanning) {
        stop_scanning(dev, settings);
    }
    return run_end_status_or(status);
}
