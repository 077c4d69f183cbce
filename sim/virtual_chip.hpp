// The virtual chip: a register-accurate model of the sensor behind its bus
// interfaces (SPI with its pages and plain I2C, chip_addressing.cpp), with its soft reset,
// calibration, operating modes and measurements of the simulated air,
// driven lazily by a clock (virtual_chip.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "air.hpp"
#include "calibration.hpp"
#include "clock.hpp"
#include "raw_readings.hpp"

namespace sim {

// Faults of the chip itself (the board's own faults are the board's).
enum class ChipFault {
    none,
    stuck_awake,  // the mode bits of 0x74 never read back as sleep
    no_data,      // result fields are never marked new
    heater_fail,  // heater current reads 0xFF and gas is never valid
    fast_clock,   // every measurement takes a quarter of its time
    // In the scan modes every fourth measurement leaves, instead of its
    // result, a copy of the field before it (index and all).
    repeat_field,
    // Measurements 3 to 8 since power-up are not marked new: the sensor
    // gives no reading for six cycles, then reads again.
    no_data_spell,
};

struct ChipOptions {
    std::uint8_t chip_id = 0x61;
    std::uint8_t variant = 0;  // 1: the high-range gas variant
    ChipFault fault = ChipFault::none;
    Air air;
    ChipCalibration calibration = factory_calibration;
    // How long a soft reset lasts: until it is done every register reads 0
    // and writes are lost. The simulated board holds the transaction that
    // starts it until then, so the driver's wait after it suffices.
    std::uint32_t reset_us = 0;
    // Whether sleep, ending the sequential or parallel mode, clears the
    // new-data flags of the three fields (true), or leaves them marked new
    // until overwritten (false), as the fields' index goes on counting.
    bool sleep_clears_new_data = false;
};

class VirtualChip {
  public:
    explicit VirtualChip(const Clock &clock, const ChipOptions &options = {});

    // One SPI transaction: chip-select low, any number of full-duplex
    // exchanges (in place), chip-select high. The first byte is the address
    // byte; bytes exchanged outside a transaction are ignored.
    void begin();
    void exchange(std::uint8_t *bytes, std::size_t n);
    void end();

    // One I2C message addressed to the chip. A write takes the register
    // address first, then data and further addresses in turn; a read returns
    // registers from the last address written on, across all 256 registers
    // with no pages.
    void i2c_write(const std::uint8_t *bytes, std::size_t n);
    void i2c_read(std::uint8_t *bytes, std::size_t n);

    // A register as the chip holds it now, and a direct store into one:
    // neither goes through the SPI rules nor starts, stops or resets anything.
    [[nodiscard]] std::uint8_t peek(std::uint8_t reg);
    void poke(std::uint8_t reg, std::uint8_t value);

    // The register an SPI address index (bits 6:0) reaches on the page the
    // chip has selected now.
    [[nodiscard]] std::uint8_t register_of(std::uint8_t spi_index) const;

    // The time left of a soft reset under way; 0 when none is.
    [[nodiscard]] std::uint64_t reset_left_us() const;

    // Called with every register write the chip receives, before it acts on it.
    using WriteObserver = std::function<void(std::uint8_t reg, std::uint8_t value)>;
    void observe_writes(WriteObserver observer) { write_observer_ = std::move(observer); }

    [[nodiscard]] const ChipOptions &options() const { return options_; }
    [[nodiscard]] const ChipCalibration &calibration() const { return options_.calibration; }

  private:
    // A measurement from its start until its result lands in a field.
    struct Measurement {
        std::uint8_t field;
        std::uint8_t step;
        std::uint64_t end_us;
        bool temp_on;
        bool pres_on;
        bool hum_on;
        bool heater_on;
        bool gas_runs;
        bool heat_stable;
        std::uint8_t res_heat;
        double plate_c;  // reached by the end of the heating time
    };

    const Clock &clock_;
    std::uint64_t reset_done_us_ = 0;  // when the last soft reset is done
    ChipOptions options_;
    RegisterFile regs_{};
    RawReadings air_raw_;
    // When the plate last started settling: power-up, or a heater set-point
    // write that changed one.
    std::uint64_t settle_from_us_ = 0;
    std::array<std::optional<RawGas>, 256> gas_raw_by_code_{};
    WriteObserver write_observer_;

    // SPI transaction and I2C register pointer (chip_addressing.cpp).
    bool selected_ = false;
    bool in_address_ = true;
    bool reading_ = false;
    bool next_is_address_ = false;
    std::uint8_t index_ = 0;
    std::uint8_t i2c_register_ = 0;

    // Measurement state.
    std::optional<Measurement> measuring_;
    std::uint8_t running_mode_ = 0;
    std::uint8_t next_step_ = 0;
    std::uint8_t next_field_ = 0;
    std::uint8_t meas_index_ = 0;
    std::uint64_t measurements_ = 0;  // finished since power-up, never wrapping

    [[nodiscard]] bool has(ChipFault fault) const { return options_.fault == fault; }

    // Bus addressing (chip_addressing.cpp).
    std::uint8_t transfer(std::uint8_t out);

    // The measurement engine (virtual_chip.cpp).
    [[nodiscard]] std::uint8_t read_register(std::uint8_t reg);
    void write_register(std::uint8_t reg, std::uint8_t value);
    void write_meas_ctrl(std::uint8_t value);
    void reset_registers();

    void catch_up();
    void start_measurement(std::uint64_t start_us);
    void finish_measurement(const Measurement &m);
    [[nodiscard]] std::uint64_t heating_us(std::uint8_t step) const;
    [[nodiscard]] std::uint64_t tph_us() const;
    [[nodiscard]] RawGas gas_raw_for(std::uint8_t res_heat_code);
    [[nodiscard]] RawGas gas_raw_at(double plate_c) const;
    [[nodiscard]] RawGas gas_raw_at(double plate_c, const Air &air, std::uint64_t at_us) const;
};

}  // namespace sim
