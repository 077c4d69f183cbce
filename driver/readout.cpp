// Data readout: reads the result field blocks, decodes raw values and status
// bits, attaches the heater codes of the step used, compensates, and puts
// multi-field results in measurement order.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

using namespace bme68x_internal;

namespace {

constexpr std::uint8_t forced_read_attempts = 5;
constexpr std::uint32_t poll_interval_us = 10000;

// Measurement index gaps of one or two read as plain order; anything wider
// is the 8-bit index having wrapped past 255.
constexpr int max_plain_gap = 2;

// Raw readings of one block, with the gas word that the variant uses.
struct raw_field {
    std::uint32_t temperature;
    std::uint32_t pressure;
    std::uint16_t humidity;
    std::uint16_t gas;
    std::uint8_t gas_range;
};

bool high_range(const bme68x_device *dev)
{
    return dev->variant_id == variant_high_range;
}

std::uint32_t raw_20bit(const std::uint8_t *bytes)
{
    return (std::uint32_t{bytes[0]} << 12) | (std::uint32_t{bytes[1]} << 4) |
           field_get(bytes[2], adc_xlsb_msk);
}

// Status, indexes and raw values of one 17-byte block. Only the gas word in
// use feeds gas_valid, heat_stable, the raw gas value and its range.
raw_field decode_field(const std::uint8_t *block, bme68x_field_data *data, const bme68x_device *dev)
{
    const std::uint8_t *gas_word = block + (high_range(dev) ? field_gas_b_byte : field_gas_a_byte);
    const std::uint8_t gas_lsb = gas_word[1];
    const std::uint8_t head = block[field_status_byte];

    std::uint8_t status = 0;
    status |= field_get(head, new_data_msk) != 0 ? new_data : 0;
    status |= field_get(gas_lsb, gas_valid_msk) != 0 ? gas_valid : 0;
    status |= field_get(gas_lsb, heat_stable_msk) != 0 ? heat_stable : 0;
    data->status = status;
    data->gas_index = field_get(head, gas_index_msk);
    data->meas_index = block[field_meas_index_byte];

    raw_field raw{};
    raw.pressure = raw_20bit(block + field_pres_byte);
    raw.temperature = raw_20bit(block + field_temp_byte);
    raw.humidity =
        static_cast<std::uint16_t>((block[field_hum_byte] << 8) | block[field_hum_byte + 1]);
    raw.gas = static_cast<std::uint16_t>((gas_word[0] << 2) | field_get(gas_lsb, gas_lsb_msk));
    raw.gas_range = field_get(gas_lsb, gas_range_msk);
    return raw;
}

// Temperature first: it leaves fine_temp, which pressure and humidity use.
void compensate(const raw_field &raw, bme68x_field_data *data, bme68x_device *dev)
{
    data->temperature = calc_temperature(raw.temperature, dev);
    data->pressure = calc_pressure(raw.pressure, dev);
    data->humidity = calc_humidity(raw.humidity, dev);
    data->gas_resistance = high_range(dev) ? calc_gas_resistance_high(raw.gas, raw.gas_range)
                                           : calc_gas_resistance_low(raw.gas, raw.gas_range, dev);
}

bool is_new(const bme68x_field_data *data)
{
    return (data->status & new_data) != 0;
}

std::int8_t read_forced(bme68x_field_data *data, std::uint8_t *new_fields, bme68x_device *dev)
{
    const std::int8_t rslt = read_field_data(0, data, dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    if (!is_new(data)) {
        return rslt_no_new_data;
    }
    *new_fields = 1;
    return rslt_ok;
}

// Reads into scratch records and copies all three, oldest new one first,
// only once the reads have succeeded.
std::int8_t read_multi(bme68x_field_data *data, std::uint8_t *new_fields, bme68x_device *dev)
{
    std::array<bme68x_field_data, field_count> scratch{};
    std::array<bme68x_field_data *, field_count> order{};
    for (std::size_t i = 0; i < std::size(scratch); ++i) {
        order[i] = &scratch[i];
    }
    const std::int8_t rslt = read_all_field_data(order.data(), dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    const auto count = std::count_if(order.begin(), order.end(), is_new);
    sort_sensor_data(0, 1, order.data());
    sort_sensor_data(0, 2, order.data());
    sort_sensor_data(1, 2, order.data());
    for (std::size_t i = 0; i < std::size(order); ++i) {
        data[i] = *order[i];
    }
    *new_fields = static_cast<std::uint8_t>(count);
    return count == 0 ? rslt_no_new_data : rslt_ok;
}

}  // namespace

std::int8_t bme68x_get_data(std::uint8_t op_mode, bme68x_field_data *data, std::uint8_t *n_data,
                            bme68x_device *dev)
{
    if (null_ptr_check(dev) != rslt_ok || data == nullptr) {
        return rslt_null_ptr;
    }
    std::uint8_t new_fields = 0;
    std::int8_t rslt = rslt_undefined_mode;
    switch (op_mode) {
    case mode_forced:
        rslt = read_forced(data, &new_fields, dev);
        break;
    case mode_parallel:
    case mode_sequential:
        rslt = read_multi(data, &new_fields, dev);
        break;
    default:
        break;
    }
    // The reads have been made; a missing count still makes the call fail.
    if (n_data == nullptr) {
        return rslt_null_ptr;
    }
    *n_data = new_fields;
    return rslt;
}

std::int8_t bme68x_internal::read_field_data(std::uint8_t field, bme68x_field_data *data,
                                             bme68x_device *dev)
{
    const auto field_reg = static_cast<std::uint8_t>(reg_field0 + field_len * field);
    std::array<std::uint8_t, field_len> block{};
    for (std::uint8_t attempt = 0; attempt < forced_read_attempts; ++attempt) {
        std::int8_t rslt = bme68x_get_regs(field_reg, block.data(), std::size(block), dev);
        if (data == nullptr) {
            return rslt_null_ptr;
        }
        if (rslt != rslt_ok) {
            return rslt;
        }
        const raw_field raw = decode_field(block.data(), data, dev);
        if (is_new(data)) {
            // Steps 10..15 name no heater registers; read where they point
            // all the same.
            const std::uint8_t step = data->gas_index;
            rslt = bme68x_get_regs(static_cast<std::uint8_t>(reg_res_heat0 + step), &data->res_heat,
                                   1, dev);
            if (rslt == rslt_ok) {
                rslt = bme68x_get_regs(static_cast<std::uint8_t>(reg_heater_current0 + step),
                                       &data->heater_current, 1, dev);
            }
            if (rslt == rslt_ok) {
                rslt = bme68x_get_regs(static_cast<std::uint8_t>(reg_gas_wait0 + step),
                                       &data->gas_wait, 1, dev);
            }
            if (rslt != rslt_ok) {
                return rslt;
            }
            compensate(raw, data, dev);
            return rslt_ok;
        }
        dev->delay_us_fn(poll_interval_us, dev->bus_ctx);
    }
    // Not new after every attempt: the caller sees new_data clear.
    return rslt_ok;
}

std::int8_t bme68x_internal::read_all_field_data(bme68x_field_data *const fields[],
                                                 bme68x_device *dev)
{
    if (fields == nullptr || std::any_of(fields, fields + field_count,
                                         [](const bme68x_field_data *f) { return f == nullptr; })) {
        return rslt_null_ptr;
    }
    std::array<std::uint8_t, field_len * field_count> blocks{};
    std::array<std::uint8_t, heater_block_len> heater_codes{};
    std::int8_t rslt = bme68x_get_regs(reg_field0, blocks.data(), std::size(blocks), dev);
    if (rslt == rslt_ok) {
        rslt =
            bme68x_get_regs(reg_heater_current0, heater_codes.data(), std::size(heater_codes), dev);
    }
    if (rslt != rslt_ok) {
        return rslt;
    }
    for (std::size_t n = 0; n < field_count; ++n) {
        bme68x_field_data *data = fields[n];
        const raw_field raw = decode_field(blocks.data() + field_len * n, data, dev);
        // Steps 10..15 have no heater registers: their codes read as 0.
        const std::size_t step = data->gas_index;
        const bool known_step = step < heater_steps;
        data->heater_current = known_step ? heater_codes[step] : 0;
        data->res_heat = known_step ? heater_codes[heater_steps + step] : 0;
        data->gas_wait = known_step ? heater_codes[2 * heater_steps + step] : 0;
        compensate(raw, data, dev);
    }
    return rslt_ok;
}

void bme68x_internal::sort_sensor_data(std::uint8_t low, std::uint8_t high,
                                       bme68x_field_data *fields[])
{
    const bool low_new = is_new(fields[low]);
    const bool high_new = is_new(fields[high]);
    if (low_new && high_new) {
        const int gap = int{fields[high]->meas_index} - int{fields[low]->meas_index};
        const bool earlier = gap < 0 && gap >= -max_plain_gap;
        const bool wrapped = gap > max_plain_gap;
        if (earlier || wrapped) {
            swap_fields(low, high, fields);
        }
    } else if (high_new) {
        swap_fields(low, high, fields);
    }
}

void bme68x_internal::swap_fields(std::uint8_t a, std::uint8_t b, bme68x_field_data *fields[])
{
    std::swap(fields[a], fields[b]);
}
