// The spidev node: its settings ioctls and SPI messages to the virtual chip,
// refused (EIO) when they break what the chip needs.
#include "device_node.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <linux/spi/spidev.h>
#include <utility>
#include <vector>

namespace sim::preload {

namespace {

// Matched exactly in message(), so a slower clock is refused just as a faster one is; the refusal
// text there spells the number out and has to change with it.
constexpr std::uint32_t board_speed_hz = 2000000;
constexpr std::size_t spidev_bufsiz = 4096;  // the kernel module's default

// The size field of the request carries the number of transfers, so each message length is a
// different request number; comparing type, number and direction alone matches them all.
bool is_message(unsigned long request)
{
    return _IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
           _IOC_DIR(request) == _IOC_WRITE;
}

// The type of the value decides how many bytes land in the caller's memory: changing the type of
// mode_, bits_ or speed_hz_ changes what a read request writes.
template <typename T> long store(void *arg, T value)
{
    std::memcpy(arg, &value, sizeof value);
    return 0;
}

template <typename T> T load(const void *arg)
{
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

}  // namespace

long SpiNode::ioctl(unsigned long request, void *arg)
{
    if (is_message(request)) {
        // The kernel takes a message of no transfers and does nothing.
        if (_IOC_SIZE(request) == 0) {
            context_.log.line("spi message 0 transfers");
            return 0;
        }
        // One spi_ioc_transfer is 32 bytes: a size of 64 gives two transfers, while 40 is refused
        // here.
        if (_IOC_SIZE(request) % sizeof(spi_ioc_transfer) != 0) {
            context_.log.line("ioctl spi message: size not a whole number of transfers: EINVAL");
            return -EINVAL;
        }
        return message(arg, _IOC_SIZE(request) / sizeof(spi_ioc_transfer));
    }
    switch (request) {
    case SPI_IOC_WR_MODE: {
        // The single byte replaces the whole of mode_, so flags set above bit 7 by a 32-bit write
        // are cleared.
        const auto mode = load<std::uint8_t>(arg);
        return set_mode("wr-mode " + std::to_string(mode), mode);
    }
    case SPI_IOC_WR_MODE32: {
        const auto mode = load<std::uint32_t>(arg);
        return set_mode("wr-mode32 " + std::to_string(mode), mode);
    }
    case SPI_IOC_WR_LSB_FIRST: {
        // Any nonzero byte sets the flag and so ends in the refusal of set_mode(); zero passes the
        // current mode on with the flag cleared.
        const std::uint8_t lsb_first = load<std::uint8_t>(arg);
        return set_mode("wr-lsb-first " + std::to_string(lsb_first),
                        lsb_first != 0 ? mode_ | SPI_LSB_FIRST : mode_ & ~SPI_LSB_FIRST);
    }
    case SPI_IOC_RD_LSB_FIRST:
        context_.log.line("ioctl spi rd-lsb-first");
        return store(arg, static_cast<std::uint8_t>((mode_ & SPI_LSB_FIRST) != 0 ? 1 : 0));
    case SPI_IOC_WR_BITS_PER_WORD:
        // Stored unchecked: a size other than 8 is refused in message(), once a transfer leaves
        // its own word size at 0.
        bits_ = load<std::uint8_t>(arg);
        context_.log.line("ioctl spi wr-bits " + std::to_string(bits_));
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: {
        const auto speed_hz = load<std::uint32_t>(arg);
        // Fails before the assignment, so a later speed read still reports the earlier value.
        if (context_.link.fault() == BoardFault::spi_setup_fail) {
            context_.log.line("ioctl spi wr-speed " + std::to_string(speed_hz) + ": EINVAL");
            return -EINVAL;
        }
        speed_hz_ = speed_hz;
        context_.log.line("ioctl spi wr-speed " + std::to_string(speed_hz_));
        return 0;
    }
    case SPI_IOC_RD_MODE:
        context_.log.line("ioctl spi rd-mode");
        return store(arg, static_cast<std::uint8_t>(mode_));
    case SPI_IOC_RD_MODE32:
        context_.log.line("ioctl spi rd-mode32");
        return store(arg, mode_);
    case SPI_IOC_RD_BITS_PER_WORD:
        context_.log.line("ioctl spi rd-bits");
        return store(arg, bits_);
    case SPI_IOC_RD_MAX_SPEED_HZ:
        context_.log.line("ioctl spi rd-speed");
        return store(arg, speed_hz_);
    default:
        context_.log.line("ioctl spi unknown request: ENOTTY");
        return -ENOTTY;
    }
}

// The Pi's controller sends the most significant bit first only: it refuses
// SPI_LSB_FIRST, and the mode stays as it was.
long SpiNode::set_mode(const std::string &call, std::uint32_t mode)
{
    if ((mode & SPI_LSB_FIRST) != 0) {
        context_.log.line("ioctl spi " + call + " refused: least significant bit first: EINVAL");
        return -EINVAL;
    }
    // Modes 1 and 2 and other flag bits are accepted here; message() refuses them when data is to
    // be sent.
    mode_ = mode;
    context_.log.line("ioctl spi " + call);
    return 0;
}

// One chip-select transaction of these exchanges; false when one fails on
// the bus, which ends it.
bool SpiNode::transact(std::initializer_list<std::pair<std::uint8_t *, std::size_t>> exchanges)
{
    context_.link.begin();
    bool done = true;
    for (const auto &[bytes, n] : exchanges) {
        // After a failure the short circuit skips the remaining exchanges, but the loop still runs
        // out to end(), so chip-select is released on either outcome.
        done = done && context_.link.exchange(bytes, n);
    }
    context_.link.end();
    return done;
}

// A message the chip can take is one transaction of two transfers: the
// address byte, then the data, with chip-select held between them and
// released after.
long SpiNode::message(const void *transfers, std::size_t count)
{
    std::vector<spi_ioc_transfer> xfers(count);
    std::memcpy(xfers.data(), transfers, count * sizeof(spi_ioc_transfer));
    std::size_t total = 0;
    for (const auto &x : xfers) {
        total += x.len;
    }
    const std::string what = "spi message " + std::to_string(count) + " transfers";
    const auto refuse = [&](const std::string &why) {
        context_.log.line(what + " refused: " + why + ": EIO");
        return -EIO;
    };
    // The address byte counts too: 4095 data bytes make 4096 and pass, 4096 make 4097 and fail.
    // This also bounds the data buffer allocated below.
    if (total > spidev_bufsiz) {
        context_.log.line(what + ": " + std::to_string(total) + " bytes: EMSGSIZE");
        return -EMSGSIZE;
    }
    if (mode_ != SPI_MODE_0 && mode_ != SPI_MODE_3) {
        return refuse("mode " + std::to_string(mode_) + ", the chip takes mode 0 or 3");
    }
    if (count != 2) {
        return refuse("not the address byte then the data");
    }
    for (const auto &x : xfers) {
        // Zero in a transfer means the node's own setting: with speed_hz 0 and a stored 1000000,
        // the transfer is refused as 1000000 Hz.
        const std::uint32_t speed = x.speed_hz != 0 ? x.speed_hz : speed_hz_;
        const std::uint8_t bits = x.bits_per_word != 0 ? x.bits_per_word : bits_;
        if (bits != 8) {
            return refuse(std::to_string(bits) + "-bit words, the chip takes 8");
        }
        if (speed != board_speed_hz) {
            return refuse(std::to_string(speed) + " Hz, the board runs the chip at 2000000");
        }
        // Both 0 and 1 stand for a single data line.
        if (x.tx_nbits > 1 || x.rx_nbits > 1) {
            return refuse("dual or quad transfer, the chip has one data line each way");
        }
    }
    if (xfers[0].len != 1 || xfers[0].tx_buf == 0) {
        return refuse("first transfer is not one address byte");
    }
    if (xfers[0].cs_change != 0) {
        return refuse("chip-select released between address and data");
    }
    // On the last transfer cs_change has the opposite sense, asking for chip-select to stay
    // active, which transact() cannot give because it ends each transaction.
    if (xfers[1].cs_change != 0) {
        return refuse("chip-select held after the message");
    }
    // Comes after the checks, so a malformed message is logged with its own reason even while the
    // bus is failing.
    if (context_.link.fails_every_transfer()) {
        context_.log.line(what + ": bus error: EIO");
        return -EIO;
    }

    // Address and data are copied because the exchange works in place: received bytes replace
    // those sent, and the caller's transmit buffers must stay as they were.
    std::uint8_t addr = *reinterpret_cast<const std::uint8_t *>(xfers[0].tx_buf);
    // Without a transmit buffer the zeros go out, which is how a register read clocks its data in.
    std::vector<std::uint8_t> data(xfers[1].len, 0);
    if (xfers[1].tx_buf != 0) {
        std::memcpy(data.data(), reinterpret_cast<const void *>(xfers[1].tx_buf), data.size());
    }
    // Logged before the transaction, while the buffer still holds the outgoing bytes.
    context_.log.line("spi message: address 0x" + hex_bytes(&addr, 1) + ", " +
                      std::to_string(data.size()) + " data bytes out [" +
                      hex_bytes(data.data(), data.size()) + "]");
    if (!transact({{&addr, 1}, {data.data(), data.size()}})) {
        context_.log.line(what + ": failed on the bus: EIO");
        return -EIO;
    }
    // Reached only after both exchanges succeed, so a failed message leaves the caller's receive
    // buffers untouched.
    if (xfers[0].rx_buf != 0) {
        std::memcpy(reinterpret_cast<void *>(xfers[0].rx_buf), &addr, 1);
    }
    if (xfers[1].rx_buf != 0) {
        std::memcpy(reinterpret_cast<void *>(xfers[1].rx_buf), data.data(), data.size());
    }
    // Counts the address byte: one address and three data bytes return 4.
    return static_cast<long>(total);
}

// A plain read or write is a transaction of its own: the chip takes its
// first byte as an address byte.
ssize_t SpiNode::read(void *buf, std::size_t n)
{
    context_.log.line("spi read " + std::to_string(n) + " bytes: a transaction of its own");
    // Zeros are sent while reading, so the chip sees 0x00 as the address byte.
    std::vector<std::uint8_t> bytes(n, 0);
    if (!transact({{bytes.data(), n}})) {
        return -EIO;
    }
    std::memcpy(buf, bytes.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t SpiNode::write(const void *buf, std::size_t n)
{
    context_.log.line("spi write " + std::to_string(n) + " bytes: a transaction of its own");
    // The copy takes the received bytes, which are then dropped; the caller's buffer is const.
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t *>(buf),
                                    static_cast<const std::uint8_t *>(buf) + n);
    if (!transact({{bytes.data(), n}})) {
        return -EIO;
    }
    return static_cast<ssize_t>(n);
}

}  // namespace sim::preload
