// The six wiringPi calls of the board binding, served by the simulated
// board. The first call makes the board from the environment's knobs.
#include <wiringPi.h>
#include <wiringPiSPI.h>

#include "board.hpp"

extern "C" {

int wiringPiSetup(void)
{
    return sim::board().setup();
}

void pinMode(int pin, int mode)
{
    sim::board().pin_mode(pin, mode);
}

void digitalWrite(int pin, int value)
{
    sim::board().digital_write(pin, value);
}

void delay(unsigned int how_long_ms)
{
    sim::board().delay_ms(how_long_ms);
}

int wiringPiSPISetup(int channel, int speed)
{
    return sim::board().spi_setup(channel, speed);
}

int wiringPiSPIDataRW(int channel, unsigned char *data, int len)
{
    return sim::board().spi_data_rw(channel, data, len);
}

}  // extern "C"
