// How start-up advice names what the user sets: on the command line the
// option (--address 0x77), inside the service the settings key and its
// file (ADDRESS=0x77 in /etc/bme68x-sample/hall.conf), which the service's
// start script names in BME68X_SETTINGS_FILE. And the status of a start-up
// refusal the user must mend: 1 on the command line, as always; 2 in the
// service, whose unit does not start again after it.
#pragma once

#include <string>

enum class user_setting { address, spi_device, i2c_device };

// The settings file the service started the program with; empty on the
// command line.
[[nodiscard]] const std::string &settings_file();

// The setting given the value, as the user would write it.
[[nodiscard]] std::string setting_with(user_setting setting, const std::string &value);

// The setting alone ("--address", "ADDRESS= in FILE").
[[nodiscard]] std::string setting_named(user_setting setting);

// The exit status of a start-up refusal that only the user can mend (no
// device, no chip, another chip, the sensor taken by another sampler).
[[nodiscard]] int user_refusal_status();
