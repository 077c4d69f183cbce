// The SPI calls of the wiringPi library that the board binding makes, with
// the library's own signatures, served on a PC by the simulated board.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int wiringPiSPISetup(int channel, int speed);
int wiringPiSPIDataRW(int channel, unsigned char *data, int len);

#ifdef __cplusplus
}
#endif
