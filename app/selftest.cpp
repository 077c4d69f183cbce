// The self-test program: brings the sensor up as the sampler does, runs the
// driver's self-test and prints one verdict line. Exit status 0 on a pass.
#include "bme68x.hpp"
#include "common.hpp"
#include "console.hpp"
#include "options.hpp"
#include "startup.hpp"

#include <cstdlib>

int main(int argc, char *argv[])
{
    console_start();
    static_cast<void>(options_or_exit(argc, argv, {"bme68x-selftest", false, false}));

    bme68x_device dev{};
    start_board(dev);

    const std::int8_t rslt = bme68x_selftest_check(&dev);
    bme68x_check_rslt("bme68x_selftest_check", rslt);
    if (rslt == rslt_ok) {
        console_line("self-test passed\n");
        return EXIT_SUCCESS;
    }
    console_line("self-test failed (code %d)\n", rslt);
    return EXIT_FAILURE;
}
