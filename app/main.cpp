// The sampling program: brings the sensor up on the board and reports every
// driver result on the console.
#include "bme68x.hpp"
#include "common.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bme68x_device dev{};

    const std::int8_t board_rslt = bme68x_interface_init(&dev, 0);
    bme68x_check_rslt("bme68x_interface_init", board_rslt);
    if (board_rslt != rslt_ok) {
        std::fputs("The wiringPi library could not be set up; the program needs a Raspberry Pi "
                   "with wiringPi installed.\n",
                   stderr);
        return EXIT_FAILURE;
    }
    bme68x_check_rslt("bme68x_init", bme68x_init(&dev));
    return EXIT_SUCCESS;
}
