// The virtual chip's measurement engine: its registers, soft reset,
// operating modes and measurements. Everything that depends on time is
// brought up to date from the clock at each register access.
#include "virtual_chip.hpp"

#include <algorithm>
#include <cmath>

#include "compensation_model.hpp"

namespace sim {

namespace {

using namespace chip_reg;

// Measurement cycles of the oversampling codes; codes above 5 count as 16.
constexpr std::array<std::uint32_t, 8> os_cycles = {0, 1, 2, 4, 8, 16, 16, 16};
constexpr std::uint64_t us_per_cycle = 1963;
constexpr std::uint64_t fixed_us = 1908 + 2385;
constexpr std::uint64_t shared_heater_step_us = 477;

// The chip plans its plate temperature for this ambient.
constexpr double heater_ambient_c = 25.0;
// The plate heats by 4 °C per millisecond from ambient; a step whose
// heating time covers that reports a stable heater (300 °C: 68.75 ms).
constexpr double heat_up_c_per_ms = 4.0;

// What a field holds for a channel whose oversampling is off.
constexpr std::uint32_t raw20_skipped = 0x80000;
constexpr std::uint16_t raw16_skipped = 0x8000;

constexpr std::uint8_t heater_current_broken = 0xFF;

// Bits 5:0 of a time code count units, bits 7:6 multiply them by 4, 16 or 64.
std::uint64_t decode_time_code(std::uint8_t code)
{
    const std::uint64_t units = field_get(code, time_code_value);
    return units << (2 * field_get(code, time_code_scale));
}

// Heater current code: rises with the plate target, never 0 or 0xFF.
std::uint8_t heater_current_for(double plate_c)
{
    const long code = std::lround(plate_c / 4.0) + 1;
    return static_cast<std::uint8_t>(std::clamp(code, 1L, 0xFEL));
}

bool preserved_by_reset(std::uint8_t reg)
{
    const auto in = [reg](std::uint8_t start, std::size_t len) {
        return reg >= start && reg < start + len;
    };
    return in(calib_a, calib_a_len) || in(calib_b, calib_b_len) || in(calib_c, calib_c_len) ||
           reg == chip_id || reg == variant_id;
}

void put_raw20(std::uint8_t *at, std::uint32_t raw)
{
    at[0] = static_cast<std::uint8_t>(raw >> 12);
    at[1] = static_cast<std::uint8_t>(raw >> 4);
    at[2] = static_cast<std::uint8_t>((raw & 0x0F) << 4);
}

}  // namespace

VirtualChip::VirtualChip(const Clock &clock, const ChipOptions &options)
    : clock_(clock), options_(options), air_raw_(raw_readings_for(options.air, options.calibration))
{
    store_calibration(options_.calibration, regs_);
    regs_[chip_id] = options_.chip_id;
    regs_[variant_id] = options_.variant;
    reset_registers();
}

std::uint8_t VirtualChip::peek(std::uint8_t reg)
{
    catch_up();
    return regs_[reg];
}

void VirtualChip::poke(std::uint8_t reg, std::uint8_t value)
{
    catch_up();
    regs_[reg] = value;
}

std::uint64_t VirtualChip::reset_left_us() const
{
    const std::uint64_t now = clock_.now_us();
    return now < reset_done_us_ ? reset_done_us_ - now : 0;
}

std::uint8_t VirtualChip::read_register(std::uint8_t reg)
{
    catch_up();
    return reset_left_us() > 0 ? 0 : regs_[reg];
}

void VirtualChip::write_register(std::uint8_t reg, std::uint8_t value)
{
    catch_up();
    if (reset_left_us() > 0) {
        return;
    }
    if (write_observer_) {
        write_observer_(reg, value);
    }
    if (!writable(reg)) {
        return;
    }
    if (reg == soft_reset) {
        if (value == soft_reset_cmd) {
            reset_registers();
            reset_done_us_ = clock_.now_us() + options_.reset_us;
        }
        return;
    }
    if (reg == meas_ctrl) {
        write_meas_ctrl(value);
        return;
    }
    if (reg >= res_heat0 && reg < res_heat0 + heater_steps && regs_[reg] != value) {
        settle_from_us_ = clock_.now_us();
    }
    regs_[reg] = value;
}

// Any mode but sleep starts measuring at once. Sleep lets a forced
// measurement under way run to its end, reporting forced until then, and
// stops the other modes at once (the field stays without new data).
void VirtualChip::write_meas_ctrl(std::uint8_t value)
{
    const std::uint8_t requested = field_get(value, mode);
    const bool forced_under_way = running_mode_ == mode_forced && measuring_.has_value();
    if (requested == mode_sleep && (has(ChipFault::stuck_awake) || forced_under_way)) {
        regs_[meas_ctrl] = field_set(value, mode, field_get(regs_[meas_ctrl], mode));
        return;
    }
    const bool scan_ends = running_mode_ == mode_parallel || running_mode_ == mode_sequential;
    if (requested == mode_sleep && scan_ends && options_.sleep_clears_new_data) {
        for (std::size_t field = 0; field < field_count; ++field) {
            std::uint8_t &status = regs_[field0 + field_len * field + field_status];
            status = static_cast<std::uint8_t>(status & ~field_new_data);
        }
    }
    regs_[meas_ctrl] = value;
    running_mode_ = requested;
    measuring_.reset();
    if (requested != mode_sleep) {
        next_step_ = 0;
        next_field_ = 0;
        start_measurement(clock_.now_us());
    }
}

void VirtualChip::reset_registers()
{
    for (std::size_t reg = 0; reg < regs_.size(); ++reg) {
        if (!preserved_by_reset(static_cast<std::uint8_t>(reg))) {
            regs_[reg] = 0;
        }
    }
    if (has(ChipFault::stuck_awake)) {
        regs_[meas_ctrl] = field_set(regs_[meas_ctrl], mode, mode_forced);
    }
    measuring_.reset();
    running_mode_ = mode_sleep;
    meas_index_ = 0;
}

// Completes every measurement whose time has come; in the parallel and
// sequential modes each completion starts the next one.
void VirtualChip::catch_up()
{
    const std::uint64_t now = clock_.now_us();
    while (measuring_ && measuring_->end_us <= now) {
        const Measurement done = *measuring_;
        measuring_.reset();
        finish_measurement(done);
        if (running_mode_ == mode_parallel || running_mode_ == mode_sequential) {
            start_measurement(done.end_us);
        } else if (!has(ChipFault::stuck_awake)) {
            regs_[meas_ctrl] = field_set(regs_[meas_ctrl], mode, mode_sleep);
        }
    }
}

void VirtualChip::start_measurement(std::uint64_t start_us)
{
    Measurement m{};
    if (running_mode_ == mode_forced) {
        m.field = 0;
        m.step = 0;
    } else {
        const std::uint8_t steps = std::clamp<std::uint8_t>(
            field_get(regs_[gas_ctrl1], step_select), 1, static_cast<std::uint8_t>(heater_steps));
        m.field = next_field_;
        m.step = static_cast<std::uint8_t>(next_step_ % steps);
        next_field_ = static_cast<std::uint8_t>((next_field_ + 1) % field_count);
        next_step_ = static_cast<std::uint8_t>((m.step + 1) % steps);
    }
    std::uint8_t &status = regs_[field0 + field_len * m.field + field_status];
    status = static_cast<std::uint8_t>(status & ~field_new_data);

    m.temp_on = field_get(regs_[meas_ctrl], temp_os) != 0;
    m.pres_on = field_get(regs_[meas_ctrl], pres_os) != 0;
    m.hum_on = field_get(regs_[hum_ctrl], hum_os) != 0;
    m.heater_on = (regs_[gas_ctrl0] & heater_off) == 0;
    m.gas_runs =
        m.heater_on && field_get(regs_[gas_ctrl1], run_gas) != 0 && !has(ChipFault::heater_fail);
    m.res_heat = regs_[res_heat0 + m.step];
    const std::uint64_t heat_us = heating_us(m.step);
    if (m.heater_on) {
        const double plate_c = plate_temperature(m.res_heat, heater_ambient_c, calibration());
        regs_[heater_current0 + m.step] =
            has(ChipFault::heater_fail) ? heater_current_broken : heater_current_for(plate_c);
        const double needed_ms = std::max(0.0, plate_c - heater_ambient_c) / heat_up_c_per_ms;
        m.heat_stable = !has(ChipFault::heater_fail) && heat_us >= needed_ms * 1000.0;
        // A step too short for the heat-up measures a plate still on its way.
        m.plate_c = m.heat_stable
                        ? plate_c
                        : std::min(plate_c, heater_ambient_c + heat_up_c_per_ms * heat_us / 1000.0);
    }
    const std::uint64_t time_us = tph_us() + heat_us;
    m.end_us = start_us + (has(ChipFault::fast_clock) ? time_us / 4 : time_us);
    measuring_ = m;
}

void VirtualChip::finish_measurement(const Measurement &m)
{
    std::uint8_t *block = &regs_[field0 + field_len * m.field];
    if (has(ChipFault::repeat_field) && running_mode_ != mode_forced && meas_index_ % 4 == 3) {
        // The measurement counts; its result is lost.
        ++meas_index_;
        const std::uint8_t *before = &regs_[field0 + field_len * ((m.field + 2) % field_count)];
        std::copy(before, before + field_len, block);
        return;
    }
    std::fill(block, block + field_len, std::uint8_t{0});
    const bool in_spell = has(ChipFault::no_data_spell) && measurements_ >= 2 && measurements_ < 8;
    ++measurements_;
    block[field_status] = static_cast<std::uint8_t>(
        (has(ChipFault::no_data) || in_spell ? 0 : field_new_data) | (m.step & field_gas_index));
    block[field_meas_index] = meas_index_++;

    // Air that changes over the day is measured as it is at the end.
    const bool air_changes = air_changes_over_time(options_.air);
    const Air air = air_changes ? air_at(options_.air, m.end_us) : options_.air;
    const RawReadings raw =
        air_changes ? raw_readings_for(air_at_die(air), calibration()) : air_raw_;
    put_raw20(block + field_temperature, m.temp_on ? raw.temperature : raw20_skipped);
    put_raw20(block + field_pressure, m.pres_on ? raw.pressure : raw20_skipped);
    const std::uint16_t humidity = m.hum_on ? raw.humidity : raw16_skipped;
    block[field_humidity] = static_cast<std::uint8_t>(humidity >> 8);
    block[field_humidity + 1] = static_cast<std::uint8_t>(humidity);

    if (m.gas_runs) {
        const double plate_c = m.heat_stable
                                   ? plate_temperature(m.res_heat, heater_ambient_c, calibration())
                                   : m.plate_c;
        const RawGas gas = air_changes     ? gas_raw_at(plate_c, air, m.end_us)
                           : m.heat_stable ? gas_raw_for(m.res_heat)
                                           : gas_raw_at(m.plate_c);
        std::uint8_t *word = block + (options_.variant == 1 ? field_gas_b : field_gas_a);
        word[0] = static_cast<std::uint8_t>(gas.value >> 2);
        word[1] = static_cast<std::uint8_t>(
            field_set(0, gas_value_low_bits, static_cast<std::uint8_t>(gas.value & 0x03)) |
            gas_valid | (m.heat_stable ? heat_stable : 0) | (gas.range & gas_range));
    }
}

std::uint64_t VirtualChip::tph_us() const
{
    const std::uint32_t cycles = os_cycles[field_get(regs_[meas_ctrl], temp_os)] +
                                 os_cycles[field_get(regs_[meas_ctrl], pres_os)] +
                                 os_cycles[field_get(regs_[hum_ctrl], hum_os)];
    return cycles * us_per_cycle + fixed_us;
}

// Forced and sequential steps carry their own time code in milliseconds;
// parallel steps a multiplier of the shared time, counted in 477 µs.
std::uint64_t VirtualChip::heating_us(std::uint8_t step) const
{
    if ((regs_[gas_ctrl0] & heater_off) != 0) {
        return 0;
    }
    const std::uint8_t wait = regs_[gas_wait0 + step];
    if (running_mode_ == mode_parallel) {
        return wait * decode_time_code(regs_[shared_heater_dur]) * shared_heater_step_us;
    }
    return decode_time_code(wait) * 1000;
}

RawGas VirtualChip::gas_raw_for(std::uint8_t res_heat_code)
{
    auto &cached = gas_raw_by_code_[res_heat_code];
    if (!cached) {
        cached = gas_raw_at(plate_temperature(res_heat_code, heater_ambient_c, calibration()));
    }
    return *cached;
}

RawGas VirtualChip::gas_raw_at(double plate_c) const
{
    return gas_raw_at(plate_c, options_.air, settle_from_us_);
}

RawGas VirtualChip::gas_raw_at(double plate_c, const Air &air, std::uint64_t at_us) const
{
    const double ohm = gas_resistance_at(air, plate_c) *
                       settling_factor(air, at_us > settle_from_us_ ? at_us - settle_from_us_ : 0);
    return options_.variant == 1 ? raw_gas_high_for(ohm) : raw_gas_low_for(ohm, calibration());
}

}  // namespace sim
