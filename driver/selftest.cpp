// Self-test: brings the chip up on a private record, takes forced-mode
// readings with the heater at 350 and 150 °C and judges them against fixed
// plausibility limits.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <array>
#include <limits>

using namespace bme68x_internal;

namespace {

constexpr std::uint16_t hot_plate_c = 350;
constexpr std::uint16_t cool_plate_c = 150;
constexpr std::uint16_t first_heat_ms = 1000;
constexpr std::uint16_t heat_ms = 2000;
constexpr std::uint8_t readings = 6;

constexpr float min_temperature_c = 0.0f;
constexpr float max_temperature_c = 60.0f;
constexpr float min_pressure_pa = 90000.0f;
constexpr float max_pressure_pa = 110000.0f;
constexpr float min_humidity = 20.0f;
constexpr float max_humidity = 80.0f;
// Five times the mean gas resistance at 150 °C over that at 350 °C, in
// whole units: 6 asks for a ratio of at least 1.2.
constexpr std::uint32_t min_gas_ratio_x5 = 6;

// Truncates toward zero; not-a-number and negatives give 0, values beyond
// the 32-bit range the largest value.
std::uint32_t whole_part(float q)
{
    if (!(q > 0.0f)) {
        return 0;
    }
    if (q >= 4294967296.0f) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(q);
}

bool outside(float value, float low, float high)
{
    return value < low || value > high;
}

// One reading: heater step, settings, forced mode, a wait that covers the
// measurement and its heating time, readout.
std::int8_t take_reading(const bme68x_heater_conf &heatr, bme68x_sensor_conf &conf,
                         bme68x_field_data &data, bme68x_device &dev)
{
    std::int8_t rslt = bme68x_set_heatr_conf(mode_forced, &heatr, &dev);
    if (rslt == rslt_ok) {
        rslt = bme68x_set_conf(&conf, &dev);
    }
    if (rslt == rslt_ok) {
        rslt = bme68x_set_op_mode(mode_forced, &dev);
    }
    if (rslt == rslt_ok) {
        const std::uint32_t wait_us =
            bme68x_get_meas_dur(mode_forced, &conf, &dev) + std::uint32_t{heatr.duration} * 1000;
        dev.delay_us_fn(wait_us, dev.bus_ctx);
        std::uint8_t n_fields = 0;
        rslt = bme68x_get_data(mode_forced, &data, &n_fields, &dev);
    }
    return rslt;
}

// The caller's record still names the SPI page it last selected, and its
// next access trusts that: put the chip back there.
std::int8_t restore_callers_page(const bme68x_device &caller, bme68x_device &test_dev)
{
    // No pages on I2C; a caller's mem_page that names neither page never
    // matches, so the caller's next access switches pages by itself.
    if (caller.bus_type != bus_spi ||
        (caller.mem_page != mem_page_low && caller.mem_page != mem_page_high)) {
        return rslt_ok;
    }
    // After a failed step the private record's page may be out of step with
    // the chip: marked as neither page, 0x73 is read afresh and rewritten.
    test_dev.mem_page = static_cast<std::uint8_t>(~caller.mem_page);
    const std::uint8_t reg_in_callers_half = caller.mem_page == mem_page_high ? 0x80 : 0x00;
    return set_mem_page(reg_in_callers_half, &test_dev);
}

// Bring-up, the first reading with its heater check, the six readings and
// their evaluation; the first result that is not rslt_ok ends the run.
std::int8_t run_selftest(bme68x_device &test_dev)
{
    std::int8_t rslt = bme68x_init(&test_dev);
    if (rslt != rslt_ok) {
        return rslt;
    }

    bme68x_sensor_conf conf{};
    conf.hum_os = os_x1;
    conf.temp_os = os_x2;
    conf.pres_os = os_x16;
    conf.filter = 0;
    conf.rate_code = rate_none;
    bme68x_heater_conf heatr{};
    heatr.enable = 1;
    heatr.target_temp = hot_plate_c;
    heatr.duration = first_heat_ms;
    std::array<bme68x_field_data, readings> data{};

    // The first reading shows whether the heater and the gas measurement work.
    rslt = take_reading(heatr, conf, data[0], test_dev);
    if (rslt == rslt_ok && (data[0].heater_current == 0 || data[0].heater_current == 0xFF ||
                            (data[0].status & gas_valid) == 0)) {
        rslt = rslt_self_test_fail;
    }

    heatr.duration = heat_ms;
    for (std::uint8_t i = 0; i < readings && rslt == rslt_ok; ++i) {
        heatr.target_temp = (i % 2 == 0) ? hot_plate_c : cool_plate_c;
        rslt = take_reading(heatr, conf, data[i], test_dev);
    }
    if (rslt == rslt_ok) {
        rslt = analyze_sensor_data(data.data(), readings);
    }
    return rslt;
}

}  // namespace

std::int8_t bme68x_internal::analyze_sensor_data(const bme68x_field_data *data, std::uint8_t count)
{
    if (data == nullptr || count == 0) {
        return rslt_self_test_fail;
    }
    unsigned failures = 0;
    failures += outside(data[0].temperature, min_temperature_c, max_temperature_c);
    failures += outside(data[0].pressure, min_pressure_pa, max_pressure_pa);
    failures += outside(data[0].humidity, min_humidity, max_humidity);
    for (std::uint8_t i = 0; i < count; ++i) {
        failures += (data[i].status & gas_valid) == 0;
    }
    std::uint32_t gas_ratio_x5 = 0;
    if (count >= readings) {
        const float cool_sum_x5 = (data[3].gas_resistance + data[5].gas_resistance) * 5.0f;
        const float hot_twice = data[4].gas_resistance + data[4].gas_resistance;
        gas_ratio_x5 = whole_part(cool_sum_x5 / hot_twice);
    }
    failures += gas_ratio_x5 < min_gas_ratio_x5;
    return failures == 0 ? rslt_ok : rslt_self_test_fail;
}

std::int8_t bme68x_selftest_check(const bme68x_device *dev)
{
    const std::int8_t rslt = null_ptr_check(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    // A private record, so the caller's is never written; its bring-up
    // speaks through the caller's message hook.
    bme68x_device test_dev{};
    test_dev.read_fn = dev->read_fn;
    test_dev.write_fn = dev->write_fn;
    test_dev.delay_us_fn = dev->delay_us_fn;
    test_dev.bus_ctx = dev->bus_ctx;
    test_dev.bus_type = dev->bus_type;
    test_dev.message_fn = dev->message_fn;
    test_dev.ambient_temp = default_ambient_temp;
    const std::int8_t test_rslt = run_selftest(test_dev);
    // Whatever the outcome, the chip goes back to the caller's page. Failing
    // to get there matters only after a pass: a failed test already says so.
    const std::int8_t page_rslt = restore_callers_page(*dev, test_dev);
    return test_rslt != rslt_ok ? test_rslt : page_rslt;
}
