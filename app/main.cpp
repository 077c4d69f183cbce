// The sampling program: reads the options, starts the outputs and the
// board, and runs the loop of the chosen mode.
#include "error_line.hpp"
#include "mqtt_sink.hpp"
#include "options.hpp"
#include "record_output.hpp"
#include "reporter.hpp"
#include "run_end.hpp"
#include "sampling.hpp"
#include "startup.hpp"

// Each step either succeeds or returns from here with a status, so the order below is also the
// order in which problems are reported. The outputs are opened before the board is started.
int main(int argc, char *argv[])
{
    const option_set set = {"bme68x-sample", true, board_has_bus_options, board_name,
                            mqtt_sink_lacking};
    error_line_program(set.program);
    const command_line command = read_command_line(argc, argv, set);
    // A status is present when the command line alone settles the run, and the options are then
    // not used.
    if (command.end_status) {
        return *command.end_status;
    }
    const program_options &options = command.options;
    if (const int refused = open_outputs(options); refused != 0) {
        return refused;
    }
    announce_board();

    bme68x_device dev{};
    if (!start_board(dev, options)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    bme68x_check_rslt("bme68x_init", bme68x_init(&dev));
    // Must follow bme68x_init, which reads the variant ID from the chip into dev.
    if (!mqtt_sink_start(options, dev.variant_id)) {
        return run_end_status_or(2);
    }
    chip_settings settings;
    make_chip_settings(settings, options);
    if (!prepare_measurements(dev, settings, options)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    return run_end_status_or(run_sampling(dev, settings, options));
}
