/*
 * Turns the program options into chip settings, applies them and runs the loop of the chosen mode.
 * The settings object carries the state from step to step: it has to be filled first, as the
 * configuration call and the period given to the gas baselines both read it. The loop comes last,
 * because its records draw on those baselines.
 */
#include "sampling.hpp"

#include "console.hpp"
#include "cycle_calls.hpp"
#include "gas_baseline_keeper.hpp"

namespace {

// The time between two readings of one heater step: a cycle, or a whole
// scan, with the pause after it.
double step_period_s(bme68x_device &dev, chip_settings &settings, const program_options &options)
{
    // Widened before multiplying: in 32 bits the product would wrap for pauses above 4294967 ms,
    // about 71 minutes.
    std::uint64_t period_us = std::uint64_t{options.interval_ms} * 1000U;
    const std::uint8_t steps = settings.mode == mode_forced ? 1 : settings.heater.profile_len;
    for (std::uint8_t step = 0; step < steps; ++step) {
        // A pause of 1000 ms and two steps of 150000 us each make 1300000 us, returned as 1.3 s.
        period_us += measurement_wait_us(dev, settings, step);
    }
    return static_cast<double>(period_us) / 1e6;
}

}  // namespace

void make_chip_settings(chip_settings &settings, const program_options &options)
{
    settings = {};
    settings.conf.hum_os = os_x16;
    settings.conf.temp_os = os_x2;
    settings.conf.pres_os = os_x1;
    settings.conf.filter = 0;
    settings.conf.rate_code = rate_none;
    if (options.mode == sample_mode::forced) {
        settings.mode = mode_forced;
        settings.heater.enable = options.heater.enabled ? 1 : 0;
        settings.heater.target_temp = options.heater.target_c;
        settings.heater.duration = options.heater.duration_ms;
        // The profile fields stay cleared, as forced mode has a single step.
        return;
    }
    settings.mode = options.mode == sample_mode::parallel ? mode_parallel : mode_sequential;
    settings.profile = options.profile;
    settings.heater.enable = 1;
    // Taken from the copy in `settings`, not from the options; a copy of `settings` would still
    // point at this object's arrays.
    settings.heater.temp_profile = settings.profile.target_c.data();
    settings.heater.dur_profile = settings.profile.duration.data();
    settings.heater.profile_len = settings.profile.steps;
    settings.heater.shared_dur = settings.profile.shared_ms;
}

bool prepare_measurements(bme68x_device &dev, chip_settings &settings,
                          const program_options &options)
{
    const std::int8_t conf_rslt = bme68x_set_conf(&settings.conf, &dev);
    console_line("set conf OK\r\n");
    // A failure is only noted here; the return value depends on the baselines alone.
    settings.conf_applied = reported_ok("bme68x_set_conf", conf_rslt);
    return gas_baselines_start(options, step_period_s(dev, settings, options), dev);
}

int run_sampling(bme68x_device &dev, chip_settings &settings, const program_options &options)
{
    // The loop's log is finished as the loop returns, so the outputs learn of the end before the
    // chip is stopped.
    const int status = options.mode == sample_mode::forced ? run_forced(dev, settings, options)
                                                           : run_scans(dev, settings, options);
    // However the run ended, the chip does not go on heating its profile.
    if (settings.scanning) {
        stop_scanning(dev, settings);
    }
    return status;
}
