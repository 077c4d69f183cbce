// The board's faults on the way to the chip, for SPI transactions and I2C
// messages alike, and the hold of a transfer that starts a soft reset.
#include "chip_link.hpp"

#include <algorithm>

#include "chip_registers.hpp"

namespace sim {

namespace {

constexpr std::uint8_t floating_line = 0xFF;  // a data line no chip drives

}  // namespace

ChipLink::ChipLink(VirtualChip &chip, Clock &clock, BoardFault fault, std::uint32_t transfer_us)
    : chip_(chip), clock_(clock), fault_(fault), transfer_us_(transfer_us)
{
    chip_.observe_writes(
        [this](std::uint8_t reg, std::uint8_t value) { on_chip_write(reg, value); });
}

void ChipLink::on_chip_write(std::uint8_t reg, std::uint8_t value)
{
    using namespace chip_reg;
    if (observer_) {
        observer_(reg, value);
    }
    if (fault_ == BoardFault::loose_after_start && reg == gas_ctrl1 &&
        field_get(value, run_gas) != 0) {
        loose_ = true;
    }
}

// Once for the settings block and once for the heater step: the first write
// that starts in either fails.
bool ChipLink::fails_config_write(std::uint8_t reg)
{
    using namespace chip_reg;
    if (fault_ != BoardFault::config_write_fail_once) {
        return false;
    }
    bool *failed = nullptr;
    if (reg == gas_ctrl1 || reg == hum_ctrl || reg == config) {
        failed = &settings_write_failed_;
    } else if (reg >= heater_current0 && reg <= gas_ctrl0) {
        failed = &heater_write_failed_;
    }
    if (failed == nullptr || *failed) {
        return false;
    }
    *failed = true;
    return true;
}

// From the first on, every other write of forced mode into 0x74.
bool ChipLink::fails_cycle_start(std::uint8_t reg, std::uint8_t value)
{
    using namespace chip_reg;
    if (fault_ != BoardFault::every_other_cycle_fails || reg != meas_ctrl ||
        field_get(value, mode) != mode_forced) {
        return false;
    }
    return ++forced_starts_ % 2 == 1;
}

// A write that starts at `reg` with `first_value`.
bool ChipLink::fails_write(std::uint8_t reg, std::uint8_t first_value)
{
    return fails_config_write(reg) || fails_cycle_start(reg, first_value);
}

void ChipLink::hold_through_reset(bool was_in_reset)
{
    // One sleep, which a signal let in would cut short.
    if (const std::uint64_t left = chip_.reset_left_us(); left > 0 && !was_in_reset) {
        clock_.sleep_us(left);
    }
}

void ChipLink::begin()
{
    transaction_bytes_ = 0;
    chip_.begin();
}

void ChipLink::end()
{
    chip_.end();
    take_transfer_time();
}

void ChipLink::take_transfer_time()
{
    if (transfer_us_ > 0) {
        clock_.sleep_us(transfer_us_);
    }
}

bool ChipLink::exchange(std::uint8_t *bytes, std::size_t n)
{
    using namespace chip_reg;
    if (fails_every_transfer()) {
        return false;
    }
    if (transaction_bytes_ == 0 && n > 0) {
        address_byte_ = bytes[0];
    }
    // The exchange that carries the first data byte decides a failed write.
    const bool carries_first_data = transaction_bytes_ <= 1 && transaction_bytes_ + n > 1;
    const std::size_t first_data_at = 1 - std::min<std::size_t>(transaction_bytes_, 1);
    transaction_bytes_ += n;
    if (carries_first_data && (address_byte_ & spi_read_bit) == 0 &&
        fails_write(chip_.register_of(static_cast<std::uint8_t>(address_byte_ & spi_index_mask)),
                    bytes[first_data_at])) {
        return false;
    }
    const bool in_reset = chip_.reset_left_us() > 0;
    chip_.exchange(bytes, n);
    hold_through_reset(in_reset);
    if (loose_) {
        std::fill(bytes, bytes + n, floating_line);
    }
    return true;
}

ChipLink::I2cResult ChipLink::i2c_write(const std::uint8_t *bytes, std::size_t n)
{
    take_transfer_time();
    if (fails_every_transfer()) {
        return I2cResult::failed;
    }
    if (loose_) {
        return I2cResult::not_acknowledged;
    }
    if (n >= 2 && fails_write(bytes[0], bytes[1])) {
        return I2cResult::failed;
    }
    const bool in_reset = chip_.reset_left_us() > 0;
    chip_.i2c_write(bytes, n);
    hold_through_reset(in_reset);
    return I2cResult::done;
}

ChipLink::I2cResult ChipLink::i2c_read(std::uint8_t *bytes, std::size_t n)
{
    take_transfer_time();
    if (fails_every_transfer()) {
        return I2cResult::failed;
    }
    if (loose_) {
        return I2cResult::not_acknowledged;
    }
    chip_.i2c_read(bytes, n);
    return I2cResult::done;
}

}  // namespace sim
