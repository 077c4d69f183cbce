// The binding's delay hook on the simulated board: it sleeps on the board's
// clock, so a run on virtual time takes no real time.
#include "board_sleep.hpp"

#include "board.hpp"

void board_sleep_us(std::uint32_t period_us)
{
    sim::board().sleep_us(period_us);
}
