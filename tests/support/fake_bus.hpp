// A scripted fake bus for driver tests: a register image behind the driver's
// three hooks, with the chip's SPI paging, a log of every hook call exactly
// as the driver made it, scripted read replies and injected failures.
#pragma once

#include "bme68x.hpp"
#include "bus_address.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

struct HookCall {
    enum Kind { read, write, delay };
    Kind kind;
    std::uint8_t addr = 0;           // address byte as the hook received it
    std::vector<std::uint8_t> data;  // write: bytes sent; read: bytes returned
    std::uint32_t len = 0;           // length argument (read and write)
    std::uint32_t period_us = 0;     // delay only

    bool operator==(const HookCall &) const = default;
};

inline HookCall read_call(std::uint8_t addr, std::uint32_t len)
{
    return {HookCall::read, addr, {}, len, 0};
}
inline HookCall write_call(std::uint8_t addr, std::vector<std::uint8_t> data)
{
    const auto len = static_cast<std::uint32_t>(data.size());
    return {HookCall::write, addr, std::move(data), len, 0};
}
inline HookCall delay_call(std::uint32_t period_us)
{
    return {HookCall::delay, 0, {}, 0, period_us};
}

// Hook calls named by the register they reach.
inline HookCall spi_read(std::uint8_t reg, std::uint32_t len)
{
    return read_call(spi_read_byte(reg), len);
}
inline HookCall spi_write(std::uint8_t reg, std::vector<std::uint8_t> data)
{
    return write_call(spi_write_byte(reg), std::move(data));
}
inline HookCall i2c_read(std::uint8_t reg, std::uint32_t len)
{
    return read_call(reg, len);
}
inline HookCall i2c_write(std::uint8_t reg, std::vector<std::uint8_t> data)
{
    return write_call(reg, std::move(data));
}
inline HookCall bus_read(bme68x_bus bus, std::uint8_t reg, std::uint32_t len)
{
    return bus == bus_spi ? spi_read(reg, len) : i2c_read(reg, len);
}

inline std::ostream &operator<<(std::ostream &os, const HookCall &c)
{
    static constexpr const char *kinds[] = {"read", "write", "delay"};
    os << kinds[c.kind];
    if (c.kind == HookCall::delay) {
        return os << "(" << c.period_us << " us)";
    }
    os << "(0x" << std::hex << int(c.addr) << std::dec << ", len " << c.len;
    if (c.kind == HookCall::write) {
        os << ", data";
        for (auto b : c.data) {
            os << " 0x" << std::hex << int(b) << std::dec;
        }
    }
    return os << ")";
}

class FakeBus {
  public:
    // Register contents by chip address. On SPI the fake keeps bit 4 of 0x73
    // as the page and maps address bytes to registers as the chip does.
    std::array<std::uint8_t, 256> regs{};

    // Every hook call in order. Read entries leave `data` empty so that
    // expected sequences can be written with read_call().
    std::vector<HookCall> log;

    // Decides the result of each read or write call before it takes effect;
    // a non-zero result makes the call fail and leaves buffers and registers
    // untouched. Default: every call succeeds.
    std::function<std::int8_t(const HookCall &)> result_of = [](const HookCall &) {
        return std::int8_t{0};
    };

    explicit FakeBus(bme68x_bus bus = bus_spi) : bus_(bus) { regs[0x73] = 0x10; }

    // A device record whose hooks and bus_ctx lead to this bus.
    bme68x_device device()
    {
        bme68x_device dev{};
        dev.bus_type = bus_;
        dev.bus_ctx = this;
        dev.read_fn = &FakeBus::read_hook;
        dev.write_fn = &FakeBus::write_hook;
        dev.delay_us_fn = &FakeBus::delay_hook;
        return dev;
    }

    // Replies for the next reads that start at register `reg`, one reply per
    // read, before the register image answers again.
    void script_read(std::uint8_t reg, std::vector<std::uint8_t> reply)
    {
        scripted_[reg].push_back(std::move(reply));
    }

    // Fail the n-th (0-based) read or write call from now with `result`.
    void fail_call(std::size_t n, std::int8_t result = -1)
    {
        const std::size_t target = transfers_ + n;
        result_of = [this, target, result](const HookCall &) {
            return transfers_ == target ? result : std::int8_t{0};
        };
    }

    std::uint32_t total_delay_us() const
    {
        std::uint32_t total = 0;
        for (const auto &c : log) {
            total += c.kind == HookCall::delay ? c.period_us : 0;
        }
        return total;
    }

    std::vector<HookCall> transfers() const
    {
        std::vector<HookCall> out;
        for (const auto &c : log) {
            if (c.kind != HookCall::delay) {
                out.push_back(c);
            }
        }
        return out;
    }

  private:
    bme68x_bus bus_;
    std::size_t transfers_ = 0;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> scripted_;

    std::uint8_t reg_of(std::uint8_t addr) const
    {
        if (bus_ != bus_spi) {
            return addr;
        }
        const std::uint8_t reg = addr & 0x7F;
        if (reg == 0x73) {
            return reg;
        }
        return (regs[0x73] & 0x10) ? reg : static_cast<std::uint8_t>(reg | 0x80);
    }

    std::int8_t decide(const HookCall &call)
    {
        const std::int8_t result = result_of(call);
        ++transfers_;
        return result;
    }

    static std::int8_t read_hook(std::uint8_t addr, std::uint8_t *data, std::uint32_t len,
                                 void *ctx)
    {
        auto &bus = *static_cast<FakeBus *>(ctx);
        const HookCall call = read_call(addr, len);
        bus.log.push_back(call);
        const std::int8_t result = bus.decide(call);
        if (result != 0) {
            return result;
        }
        const std::uint8_t start = bus.reg_of(addr);
        auto scripted = bus.scripted_.find(start);
        if (scripted != bus.scripted_.end() && !scripted->second.empty()) {
            const auto reply = scripted->second.front();
            scripted->second.pop_front();
            for (std::uint32_t i = 0; i < len; ++i) {
                data[i] = i < reply.size() ? reply[i] : 0;
            }
            return 0;
        }
        for (std::uint32_t i = 0; i < len; ++i) {
            data[i] = bus.regs[static_cast<std::uint8_t>(start + i)];
        }
        return 0;
    }

    static std::int8_t write_hook(std::uint8_t addr, std::uint8_t *data, std::uint32_t len,
                                  void *ctx)
    {
        auto &bus = *static_cast<FakeBus *>(ctx);
        const HookCall call = write_call(addr, std::vector<std::uint8_t>(data, data + len));
        bus.log.push_back(call);
        const std::int8_t result = bus.decide(call);
        if (result != 0) {
            return result;
        }
        // Address/value pairs: the first address is the hook's, later ones
        // precede their values in the data. Pages apply as the burst began.
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
        std::uint8_t reg = bus.reg_of(addr);
        for (std::uint32_t i = 0; i < len; i += 2) {
            pairs.emplace_back(reg, data[i]);
            if (i + 1 < len) {
                reg = bus.reg_of(data[i + 1]);
            }
        }
        for (auto [r, v] : pairs) {
            bus.regs[r] = v;
        }
        // The exchange is in place: the hook hands back what the chip sent.
        for (std::uint32_t i = 0; i < len; ++i) {
            data[i] = 0xFF;
        }
        return 0;
    }

    static void delay_hook(std::uint32_t period_us, void *ctx)
    {
        static_cast<FakeBus *>(ctx)->log.push_back(delay_call(period_us));
    }
};
