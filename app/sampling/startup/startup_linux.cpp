// Start-up on the kernel board: the bus the options choose, then the first
// bring-up.
#include "startup.hpp"

#include "linux_board.hpp"

const bool board_has_bus_options = true;
const char *const board_name = "kernel board";
const char *const board_label = "linux";

void announce_board() {}

bool start_board(bme68x_device &dev, const program_options &options)
{
    const std::string device = device_path(options);
    linux_bus_choice choice;
    choice.kind = options.bus;
    choice.device = device.c_str();
    choice.i2c_address = options.i2c_address;
    return bme68x_linux_board_init(&dev, choice);
}

void board_pause_ms(std::uint32_t period_ms, const sigset_t &wait_mask)
{
    bme68x_linux_pause_ms(period_ms, wait_mask);
}
