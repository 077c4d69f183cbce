// A device node of the kernel board as the preload library serves it: the
// calls a program makes on its descriptor, answered as the kernel driver
// would (a result, or a negative errno), each recorded on one log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

#include "chip_link.hpp"

namespace sim::preload {

// One line per call, to the file BME68X_SIM_LOG names (nowhere when unset).
class CallLog {
  public:
    // Appends to `path` from now on; false when it cannot be opened.
    [[nodiscard]] bool open(const std::string &path);
    void line(const std::string &text);

  private:
    int fd_ = -1;
};

class DeviceNode {
  public:
    virtual ~DeviceNode() = default;
    virtual long ioctl(unsigned long request, void *arg) = 0;
    virtual ssize_t read(void *buf, std::size_t n) = 0;
    virtual ssize_t write(const void *buf, std::size_t n) = 0;
};

struct NodeContext {
    ChipLink &link;  // the bus to the chip, with the board's faults
    CallLog &log;
    int i2c_no_ack_error;  // ENXIO or EREMOTEIO
};

// spidev: the mode, word size and clock, and SPI messages to the chip,
// which needs the address byte and then the data in one chip-select
// transaction, mode 0 (or 3), 8-bit words and the board's 2 MHz.
class SpiNode final : public DeviceNode {
  public:
    explicit SpiNode(const NodeContext &context) : context_(context) {}
    long ioctl(unsigned long request, void *arg) override;
    ssize_t read(void *buf, std::size_t n) override;
    ssize_t write(const void *buf, std::size_t n) override;

  private:
    long set_mode(const std::string &call, std::uint32_t mode);
    long message(const void *transfers, std::size_t count);
    [[nodiscard]] bool
    transact(std::initializer_list<std::pair<std::uint8_t *, std::size_t>> exchanges);
    NodeContext context_;
    std::uint32_t mode_ = 0;
    std::uint8_t bits_ = 8;
    std::uint32_t speed_hz_ = 500000;  // the controller's default until set
};

// i2c-dev: I2C_RDWR transactions, and plain reads and writes at the address
// I2C_SLAVE chose; only the chip's address is acknowledged. I2C_SLAVE
// answers EBUSY at an address a kernel driver holds; I2C_SLAVE_FORCE takes
// it all the same.
class I2cNode final : public DeviceNode {
  public:
    I2cNode(const NodeContext &context, std::optional<std::uint8_t> chip_address, bool driver_bound)
        : context_(context), chip_address_(chip_address), driver_bound_(driver_bound)
    {
    }
    long ioctl(unsigned long request, void *arg) override;
    ssize_t read(void *buf, std::size_t n) override;
    ssize_t write(const void *buf, std::size_t n) override;

  private:
    long transaction(void *arg);
    [[nodiscard]] bool acknowledges(std::uint16_t address) const;
    long refuse_unacknowledged(const std::string &line);
    // The answer to one message the chip acknowledged: 0, or a negative errno.
    long carried(const std::string &line, ChipLink::I2cResult result);
    NodeContext context_;
    std::optional<std::uint8_t> chip_address_;
    bool driver_bound_;  // a kernel driver holds the chip's address
    std::uint16_t slave_address_ = 0;
};

// Hex bytes, for the log.
[[nodiscard]] std::string hex_bytes(const std::uint8_t *bytes, std::size_t n);

}  // namespace sim::preload
