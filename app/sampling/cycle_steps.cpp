// The shared steps of a measurement cycle.
#include "cycle_steps.hpp"

#include "board_sleep.hpp"
#include "cycle_calls.hpp"

#include <chrono>

// Makes the driver calls of a measurement cycle and notes in chip_settings what has reached the
// chip. A caller runs start_measurement, waits for measurement_wait_us, then calls read_fields;
// stop_scanning ends a scan mode. A setting whose call failed keeps its flag false, so the next
// start applies it again.
void apply_heater(bme68x_device &dev, chip_settings &settings)
{
    settings.heater_applied = reported_ok(
        "bme68x_set_heatr_conf", bme68x_set_heatr_conf(settings.mode, &settings.heater, &dev));
}

bool start_measurement(bme68x_device &dev, chip_settings &settings)
{
    if (!settings.conf_applied) {
        settings.conf_applied =
            reported_ok("bme68x_set_conf", bme68x_set_conf(&settings.conf, &dev));
    }
    if (!settings.heater_applied) {
        apply_heater(dev, settings);
    }
    const bool started = reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(settings.mode, &dev));
    // Stays false in forced mode, and when the mode did not start.
    settings.scanning = started && settings.mode != mode_forced;
    return started;
}

void stop_scanning(bme68x_device &dev, chip_settings &settings)
{
    settings.scanning = false;
    reported_ok("bme68x_set_op_mode", bme68x_set_op_mode(mode_sleep, &dev));
}

std::uint32_t measurement_wait_us(bme68x_device &dev, chip_settings &settings, std::uint8_t step)
{
    const bme68x_heater_conf &heater = settings.heater;
    std::uint32_t heat_ms = heater.duration;
    if (settings.mode == mode_sequential) {
        heat_ms = heater.dur_profile[step];
    } else if (settings.mode == mode_parallel) {
        // In parallel mode the profile counts multiples of shared_dur: 5 with a shared_dur of 140
        // gives 700 ms, added below as 700000 us.
        heat_ms = std::uint32_t{heater.dur_profile[step]} * heater.shared_dur;
    }
    return bme68x_get_meas_dur(settings.mode, &settings.conf, &dev) + heat_ms * 1000U;
}

readout read_fields(bme68x_device &dev, const chip_settings &settings)
{
    // Zeroed, so count starts at 0 before the driver call.
    readout read{};
    reported_ok("bme68x_get_data",
                bme68x_get_data(settings.mode, read.fields.data(), &read.count, &dev));
    read.time = std::chrono::time_point_cast<std::chrono::nanoseconds>(board_wall_time());
    return read;
}
