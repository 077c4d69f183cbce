// The delay hook and the first bring-up, the same on every board.
#include "bring_up.hpp"

#include "board_sleep.hpp"
#include "console.hpp"
#include "error_line.hpp"
#include "run_end.hpp"
#include "setup_advice.hpp"

#include <cstdlib>

void bme68x_delay_us(std::uint32_t period_us, void * /*ctx*/)
{
    board_sleep_us(period_us);
}

bool bme68x_first_bring_up(bme68x_device *dev, bring_up_advice advice)
{
    dev->message_fn = console_driver_message;
    const std::int8_t rslt = bme68x_init(dev);
    console_line("bme680 init OK\r\n");
    if (rslt != rslt_ok) {
        bring_up_failure_line(rslt);
        if (advice != nullptr) {
            advice(*dev, rslt);
        }
        // Another chip, or none, at the other end is the user's to mend.
        run_end_request(rslt == rslt_dev_not_found ? user_refusal_status() : EXIT_FAILURE);
        return false;
    }
    dev->ambient_temp = default_ambient_temp;
    return true;
}
