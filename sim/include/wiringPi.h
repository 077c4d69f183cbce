// The few GPIO and timing calls of the wiringPi library that the board
// binding makes, with the library's own signatures, served on a PC by the
// simulated board.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSetup(void);
void pinMode(int pin, int mode);
void digitalWrite(int pin, int value);
void delay(unsigned int how_long_ms);

#ifdef __cplusplus
}
#endif
