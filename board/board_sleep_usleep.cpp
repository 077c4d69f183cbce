// The delay hook's sleep on a real board.
#include "board_sleep.hpp"

#include <unistd.h>

void board_sleep_us(std::uint32_t period_us)
{
    usleep(period_us);
}
