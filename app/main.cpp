// The sampling program: brings the sensor up, configures one forced-mode
// measurement with one heater step, and prints one CSV line per fresh reading,
// forever. Every driver result is reported; none stops the loop.
#include "bme68x.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "startup.hpp"

#include <cstdio>

namespace {

constexpr unsigned int pause_ms = 700;
constexpr std::uint16_t heater_target_c = 300;
constexpr std::uint16_t heater_duration_ms = 100;

}  // namespace

int main(int argc, char *argv[])
{
    const program_options options =
        options_or_exit(argc, argv, {"bme68x-sample", false, board_has_bus_options});

    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::uint16_t sample_count = 1;
    bme68x_device dev{};

    start_board(dev, options);
    bme68x_check_rslt("bme68x_init", bme68x_init(&dev));

    bme68x_sensor_conf conf{};
    conf.hum_os = os_x16;
    conf.temp_os = os_x2;
    conf.pres_os = os_x1;
    conf.filter = 0;
    conf.rate_code = rate_none;
    const std::int8_t conf_rslt = bme68x_set_conf(&conf, &dev);
    std::puts("set conf OK\r");
    bme68x_check_rslt("bme68x_set_conf", conf_rslt);

    bme68x_heater_conf heatr_conf{};
    heatr_conf.enable = 1;
    heatr_conf.target_temp = heater_target_c;
    heatr_conf.duration = heater_duration_ms;
    bme68x_check_rslt("bme68x_set_heatr_conf",
                      bme68x_set_heatr_conf(mode_forced, &heatr_conf, &dev));

    std::printf(
        "Sample, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas resistance(ohm), Status\n");

    bme68x_field_data data{};
    std::uint8_t n_fields = 0;
    for (;;) {
        bme68x_check_rslt("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev));
        const std::uint32_t wait_us = bme68x_get_meas_dur(mode_forced, &conf, &dev) +
                                      std::uint32_t{heatr_conf.duration} * 1000U;
        dev.delay_us_fn(wait_us, dev.bus_ctx);
        bme68x_check_rslt("bme68x_get_data", bme68x_get_data(mode_forced, &data, &n_fields, &dev));
        board_pause_ms(pause_ms);
        if (n_fields != 0) {
            std::printf("%u, %.2f, %.2f, %.2f, %.2f, 0x%x\n", static_cast<unsigned>(sample_count),
                        static_cast<double>(data.temperature), static_cast<double>(data.pressure),
                        static_cast<double>(data.humidity),
                        static_cast<double>(data.gas_resistance),
                        static_cast<unsigned>(data.status));
            ++sample_count;
        }
    }
}
