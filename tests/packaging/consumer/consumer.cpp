// Brings a chip up through hooks of its own over a scripted register file
// and prints one forced-mode reading: what a program using the installed
// driver does, with nothing from the driver's source tree.
#include <bme68x.hpp>

#include "record_layout.h"
#include "scripted_chip.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

// Any 32-bit value stored in bus_type is one of the enumeration's values.
static_assert(std::is_same<std::underlying_type<bme68x_bus>::type, std::uint32_t>::value,
              "bme68x_bus is 32 bits wide");

namespace {

bool failed(const char *operation, std::int8_t rslt)
{
    if (rslt != rslt_ok) {
        std::fprintf(stderr, "%s: %d\n", operation, rslt);
    }
    return rslt != rslt_ok;
}

}  // namespace

int main()
{
    scripted_chip chip;
    scripted_chip_load(&chip);

    bme68x_device dev = scripted_device(&chip);

    bme68x_sensor_conf conf{os_x16, os_x2, os_x1, 0, rate_none};
    bme68x_heater_conf heater{};
    heater.enable = 1;
    heater.target_temp = 300;
    heater.duration = 100;
    bme68x_field_data data{};
    std::uint8_t n_fields = 0;
    if (failed("bme68x_init", bme68x_init(&dev)) ||
        failed("bme68x_set_conf", bme68x_set_conf(&conf, &dev)) ||
        failed("bme68x_set_heatr_conf", bme68x_set_heatr_conf(mode_forced, &heater, &dev)) ||
        failed("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev)) ||
        failed("bme68x_get_data", bme68x_get_data(mode_forced, &data, &n_fields, &dev))) {
        return 1;
    }
    std::printf("%u, %.2f, %.2f, %.2f, %.2f, 0x%02x\n", unsigned{n_fields}, data.temperature,
                data.pressure, data.humidity, data.gas_resistance, unsigned{data.status});
    return 0;
}
