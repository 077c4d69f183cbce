// The sampling program: brings the sensor up, configures one forced-mode
// measurement with one heater step, and prints one CSV line per fresh reading,
// forever. Every driver result is reported; none stops the loop.
#include "bme68x.hpp"
#include "console.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "startup.hpp"

namespace {

constexpr unsigned int pause_ms = 700;
constexpr std::uint16_t heater_target_c = 300;
constexpr std::uint16_t heater_duration_ms = 100;

// Hands a result to the reporter; true when the call succeeded.
bool reported_ok(const char *api_name, std::int8_t rslt)
{
    bme68x_check_rslt(api_name, rslt);
    return rslt == rslt_ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    const program_options options =
        options_or_exit(argc, argv, {"bme68x-sample", false, board_has_bus_options});

    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported.
    console_start();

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
    console_line("set conf OK\r\n");
    bool conf_applied = reported_ok("bme68x_set_conf", conf_rslt);

    bme68x_heater_conf heatr_conf{};
    heatr_conf.enable = 1;
    heatr_conf.target_temp = heater_target_c;
    heatr_conf.duration = heater_duration_ms;
    bool heatr_applied =
        reported_ok("bme68x_set_heatr_conf", bme68x_set_heatr_conf(mode_forced, &heatr_conf, &dev));

    console_line(
        "Sample, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas resistance(ohm), Status\n");

    bme68x_field_data data{};
    std::uint8_t n_fields = 0;
    for (;;) {
        // A chip left with half its configuration would measure plausible
        // but wrong values for the rest of the run.
        if (!conf_applied) {
            conf_applied = reported_ok("bme68x_set_conf", bme68x_set_conf(&conf, &dev));
        }
        if (!heatr_applied) {
            heatr_applied = reported_ok("bme68x_set_heatr_conf",
                                        bme68x_set_heatr_conf(mode_forced, &heatr_conf, &dev));
        }
        // Without forced mode no measurement ran: whatever the fields hold
        // is not this cycle's reading.
        const bool measuring =
            reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev));
        const std::uint32_t wait_us = bme68x_get_meas_dur(mode_forced, &conf, &dev) +
                                      std::uint32_t{heatr_conf.duration} * 1000U;
        dev.delay_us_fn(wait_us, dev.bus_ctx);
        bme68x_check_rslt("bme68x_get_data", bme68x_get_data(mode_forced, &data, &n_fields, &dev));
        // Printed before the pause, so a stop during it loses no reading.
        if (measuring && n_fields != 0) {
            console_line("%u, %.2f, %.2f, %.2f, %.2f, 0x%x\n", static_cast<unsigned>(sample_count),
                         static_cast<double>(data.temperature), static_cast<double>(data.pressure),
                         static_cast<double>(data.humidity),
                         static_cast<double>(data.gas_resistance),
                         static_cast<unsigned>(data.status));
            ++sample_count;
        }
        board_pause_ms(pause_ms);
    }
}
