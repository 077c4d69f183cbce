// The self-test program: brings the sensor up as the sampler does, runs the
// driver's self-test and prints one verdict line. Exit status 0 on a pass.
#include "bme68x.hpp"
#include "console.hpp"
#include "error_line.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "run_end.hpp"
#include "startup.hpp"

#include <cstdlib>

int main(int argc, char *argv[])
{
    const option_set set = {"bme68x-selftest", false, board_has_bus_options, board_name};
    error_line_program(set.program);
    const command_line command = read_command_line(argc, argv, set);
    if (command.end_status) {
        return *command.end_status;
    }
    const program_options &options = command.options;
    if (!console_start(console_destination::standard_output)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    announce_board();

    bme68x_device dev{};
    if (!start_board(dev, options)) {
        return run_end_status_or(EXIT_FAILURE);
    }

    const std::int8_t rslt = bme68x_selftest_check(&dev);
    bme68x_check_rslt("bme68x_selftest_check", rslt);
    if (rslt == rslt_ok) {
        console_line("self-test passed\n");
        return run_end_status_or(EXIT_SUCCESS);
    }
    console_line("self-test failed (code %d)\n", rslt);
    return run_end_status_or(EXIT_FAILURE);
}
