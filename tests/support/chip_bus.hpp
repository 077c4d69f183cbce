// Binds a driver device record straight to a virtual chip on a virtual
// clock: each read or write hook call is one SPI transaction (address byte,
// then the data, exchanged in place) as the board binding makes it, and the
// delay hook advances the clock instead of sleeping, recording each wait.
// A test may make chosen hook calls fail before they reach the chip.
#pragma once

#include "bme68x.hpp"
#include "bus_address.hpp"
#include "clock.hpp"
#include "virtual_chip.hpp"

#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

class ChipBus {
  public:
    sim::VirtualClock clock;
    sim::VirtualChip chip;
    std::vector<std::uint32_t> waits_us;  // every delay hook call, in order

    // Decides from its address byte whether a read or write hook call fails
    // (result -1, nothing exchanged); by default none does.
    std::function<bool(std::uint8_t addr_byte)> fails = [](std::uint8_t) { return false; };

    explicit ChipBus(const sim::ChipOptions &options = {}) : chip(clock, options) {}

    ChipBus(const ChipBus &) = delete;
    ChipBus &operator=(const ChipBus &) = delete;

    // A device record on SPI whose hooks and bus_ctx lead to this chip.
    bme68x_device device()
    {
        bme68x_device dev{};
        dev.bus_type = bus_spi;
        dev.bus_ctx = this;
        dev.read_fn = &ChipBus::transfer_hook;
        dev.write_fn = &ChipBus::transfer_hook;
        dev.delay_us_fn = &ChipBus::delay_hook;
        return dev;
    }

    // One raw SPI transaction: the bytes go out as they are (address byte
    // first) and the bytes that came back are returned.
    std::vector<std::uint8_t> transact(std::vector<std::uint8_t> bytes)
    {
        chip.begin();
        chip.exchange(bytes.data(), bytes.size());
        chip.end();
        return bytes;
    }

    std::uint64_t total_wait_us() const
    {
        return std::accumulate(waits_us.begin(), waits_us.end(), std::uint64_t{0});
    }

  private:
    // Reads and writes are the same full-duplex transaction on SPI.
    static std::int8_t transfer_hook(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len,
                                     void *ctx)
    {
        auto &bus = *static_cast<ChipBus *>(ctx);
        if (bus.fails(reg_addr)) {
            return -1;
        }
        std::uint8_t addr = reg_addr;
        bus.chip.begin();
        bus.chip.exchange(&addr, 1);
        bus.chip.exchange(data, len);
        bus.chip.end();
        return 0;
    }

    static void delay_hook(std::uint32_t period_us, void *ctx)
    {
        auto &bus = *static_cast<ChipBus *>(ctx);
        bus.waits_us.push_back(period_us);
        bus.clock.advance_us(period_us);
    }
};
