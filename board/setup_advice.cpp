// Advice in the words of where the program was started from.
#include "setup_advice.hpp"

#include "printable_text.hpp"

#include <cstdlib>

// Words advice for either the command line or the service, and picks the matching exit status. An
// empty settings_file means the command line; it reads the environment once, on first use, and the
// other functions branch on it.
const std::string &settings_file()
{
    static const std::string file = [] {
        const char *given = std::getenv("BME68X_SETTINGS_FILE");
        return given != nullptr ? printable_text(given) : std::string();
    }();
    return file;
}

namespace {

const char *option_of(user_setting setting)
{
    switch (setting) {
    case user_setting::address:
        return "--address";
    case user_setting::spi_device:
        return "--spi";
    case user_setting::i2c_device:
        return "--i2c";
    }
    return "";
}

const char *key_of(user_setting setting)
{
    // Both device settings share one key, unlike the options.
    return setting == user_setting::address ? "ADDRESS=" : "DEVICE=";
}

}  // namespace

std::string setting_with(user_setting setting, const std::string &value)
{
    // Address 0x77 gives "--address 0x77" here, "ADDRESS=0x77 in FILE" below.
    if (settings_file().empty()) {
        return std::string(option_of(setting)) + " " + value;
    }
    return key_of(setting) + value + " in " + settings_file();
}

std::string setting_named(user_setting setting)
{
    if (settings_file().empty()) {
        return option_of(setting);
    }
    return key_of(setting) + std::string(" in ") + settings_file();
}

int user_refusal_status()
{
    return settings_file().empty() ? EXIT_FAILURE : 2;
}
