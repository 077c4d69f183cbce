// Start-up on the wiringPi board: board binding and first bring-up.
#include "startup.hpp"

#include "board_sleep.hpp"
#include "common.hpp"
#include "device_lock.hpp"
#include "error_line.hpp"
#include "run_end.hpp"

#include <wiringPi.h>

#include <cstdlib>

const bool board_has_bus_options = false;

#ifdef BME68X_SIMULATED_BOARD
const char *const board_name = "simulated board";
const char *const board_label = "sim";

void announce_board()
{
    error_line("simulated board: no sensor is read (build with -DBME68X_BOARD=linux for a real "
               "one)\n");
}
#else
const char *const board_name = "wiringPi board";
const char *const board_label = "wiringpi";

void announce_board() {}
#endif

bool start_board(bme68x_device &dev, const program_options & /*options*/)
{
    // wiringPi reaches the sensor on SPI channel 0, through this device.
    if (!device_lock_take("/dev/spidev0.0", false, 0)) {
        return false;
    }
    const std::int8_t rslt = bme68x_interface_init(&dev, 0);
    bme68x_check_rslt("bme68x_interface_init", rslt);
    if (rslt != rslt_ok) {
        // No hook is installed: going on would crash at the first transfer.
        error_line("The wiringPi library could not be set up; the program needs a Raspberry Pi "
                   "with wiringPi installed.\n");
        run_end_request(EXIT_FAILURE);
        return false;
    }
    // A failed bring-up has requested the end.
    return !run_ending();
}

// Not wiringPi's delay, which no signal mask can be handed to.
void board_pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    board_wait_ms(period_ms, wait_mask);
}
