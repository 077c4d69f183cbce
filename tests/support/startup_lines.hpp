// The start-up lines of the programs on the console stream, spelled once.
#pragma once

#include <string>

// The wiringPi board's lines before the sensor's bring-up.
inline const std::string wiringpi_setup_ok = "wiringpi setup init OK!\r\n";
inline const std::string wiringpi_ready = wiringpi_setup_ok + "wiringpi spi init OK!\r\n";

// The board's bring-up of a chip whose identifier reads `id` ("0x61").
inline std::string bring_up_of(const std::string &id)
{
    return "ID:" + id + "\r\nbme680 init OK\r\n";
}

// A chip brought up by the board and identified once more by the program.
inline const std::string brought_up = bring_up_of("0x61") + "ID:0x61\r\n";

// The whole start-up of both programs on the wiringPi board.
inline const std::string wiringpi_startup = wiringpi_ready + brought_up;

// Console lines as they reach stderr when a data format owns stdout.
inline std::string on_stderr(std::string lines)
{
    for (auto at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at)) {
        lines.erase(at, 1);
    }
    return lines;
}

// The simulated board's knobs as its refusal of an unknown one lists them,
// in the order it gives them.
inline const std::string known_sim_knobs =
    "BME68X_SIM_CHIP_ID, BME68X_SIM_VARIANT, BME68X_SIM_FAULT, BME68X_SIM_CLOCK, "
    "BME68X_SIM_TRACE, BME68X_SIM_TEMPERATURE, BME68X_SIM_PRESSURE, BME68X_SIM_HUMIDITY, "
    "BME68X_SIM_GAS, BME68X_SIM_REDUCING, BME68X_SIM_OXIDIZING, BME68X_SIM_DEVICE, "
    "BME68X_SIM_I2C_ADDRESS, BME68X_SIM_LOG, BME68X_SIM_I2C_NO_ACK, BME68X_SIM_I2C_DRIVER, "
    "BME68X_SIM_RESET_MS, BME68X_SIM_SLEEP_NEW_DATA, BME68X_SIM_WARM, BME68X_SIM_GAS_HUMIDITY, "
    "BME68X_SIM_SETTLE, BME68X_SIM_HUMIDITY_SWING, BME68X_SIM_TEMPERATURE_SWING, "
    "BME68X_SIM_GAS_EVENT, BME68X_SIM_TRANSFER_US";
