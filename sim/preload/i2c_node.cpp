// The i2c-dev node: I2C_RDWR transactions and plain reads and writes to the
// virtual chip, which acknowledges only its own address (ENXIO, or
// EREMOTEIO, otherwise).
#include "device_node.hpp"

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace sim::preload {

namespace {

// Only the low byte is shown, so 0x76 gives "0x76" and so does 0x176. The text is for the log;
// decisions compare the full address.
std::string address_text(std::uint16_t address)
{
    const auto byte = static_cast<std::uint8_t>(address);
    return "0x" + hex_bytes(&byte, 1);
}

}  // namespace

// With no chip address set nothing matches, so every address goes unacknowledged. All 16 bits are
// compared: 0x176 does not pass for 0x76.
bool I2cNode::acknowledges(std::uint16_t address) const
{
    return chip_address_ && address == *chip_address_;
}

// Writes the log line for the whole call, so a caller returns this result at once and logs nothing
// more. The caller gets the configured errno negated.
long I2cNode::refuse_unacknowledged(const std::string &line)
{
    const bool remote = context_.i2c_no_ack_error == EREMOTEIO;
    context_.log.line(
        line + " refused: no chip acknowledges the address: " + (remote ? "EREMOTEIO" : "ENXIO"));
    return -context_.i2c_no_ack_error;
}

// Logs only on failure. After a 0 the caller still has to write `line` itself, which keeps each
// call to one log line.
long I2cNode::carried(const std::string &line, ChipLink::I2cResult result)
{
    switch (result) {
    case ChipLink::I2cResult::done:
        return 0;
    case ChipLink::I2cResult::failed:
        context_.log.line(line + " failed on the bus: EIO");
        return -EIO;
    case ChipLink::I2cResult::not_acknowledged:
        // The link can report this even after the address matched; the program then sees the same
        // answer as for a wrong address.
        return refuse_unacknowledged(line);
    }
    return 0;
}

long I2cNode::ioctl(unsigned long request, void *arg)
{
    switch (request) {
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
        // The address is the argument's own value, not something it points to.
        const auto address = reinterpret_cast<unsigned long>(arg);
        const bool force = request == I2C_SLAVE_FORCE;
        const std::string line = std::string("ioctl i2c ") + (force ? "slave-force " : "slave ") +
                                 address_text(static_cast<std::uint16_t>(address));
        // Addresses have 7 bits, so 0x7F is the highest accepted. A refusal leaves the previously
        // chosen address in place.
        if (address > 0x7F) {
            context_.log.line(line + ": EINVAL");
            return -EINVAL;
        }
        if (!force && driver_bound_ && acknowledges(static_cast<std::uint16_t>(address))) {
            context_.log.line(line + " refused: a kernel driver holds the address: EBUSY");
            return -EBUSY;
        }
        context_.log.line(line);
        // Choosing an address does not touch the bus: one where no chip answers is accepted here
        // and refused at the next read or write.
        slave_address_ = static_cast<std::uint16_t>(address);
        return 0;
    }
    case I2C_FUNCS: {
        context_.log.line("ioctl i2c funcs");
        // Only plain I2C messages are offered; an SMBus request falls to the default case and gets
        // ENOTTY.
        const unsigned long funcs = I2C_FUNC_I2C;
        std::memcpy(arg, &funcs, sizeof funcs);
        return 0;
    }
    case I2C_RDWR:
        return transaction(arg);
    default:
        context_.log.line("ioctl i2c unknown request: ENOTTY");
        return -ENOTTY;
    }
}

// The messages run in order with a repeated start between them; a message
// to an address nobody acknowledges ends the transaction. A partial one
// answers with the count of the messages done.
long I2cNode::transaction(void *arg)
{
    // Only the header is copied. The messages and their buffers stay in the caller's memory, and
    // reads fill them directly.
    i2c_rdwr_ioctl_data data;
    std::memcpy(&data, arg, sizeof data);
    std::string line = "i2c transaction:";
    if (data.nmsgs == 0 || data.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        context_.log.line(line + " " + std::to_string(data.nmsgs) + " messages: EINVAL");
        return -EINVAL;
    }
    for (std::uint32_t i = 0; i < data.nmsgs; ++i) {
        const i2c_msg &msg = data.msgs[i];
        const bool read = (msg.flags & I2C_M_RD) != 0;
        line +=
            std::string(i == 0 ? " " : ", ") + (read ? "read " : "write ") + address_text(msg.addr);
        if (read) {
            line += " " + std::to_string(msg.len) + " bytes";
        } else {
            line += " [" + hex_bytes(msg.buf, msg.len) + "]";
        }
        // The read flag is the only one accepted, and a length of exactly 8192 still passes.
        if ((msg.flags & ~I2C_M_RD) != 0 || msg.len > 8192) {
            context_.log.line(line + " refused: flags or length: EINVAL");
            return -EINVAL;
        }
        if (!acknowledges(msg.addr)) {
            return refuse_unacknowledged(line);
        }
        if (context_.link.fails_every_transfer()) {
            context_.log.line(line + " refused: bus error: EIO");
            return -EIO;
        }
        // For a register write followed by a read, i is 1 at the read: the write has been carried
        // out, the read is skipped and the caller gets 1 of 2. A lone message gives 0, which is
        // not an error.
        if (context_.link.leaves_last_message_undone() && i + 1 == data.nmsgs) {
            context_.log.line(line + " not done: " + std::to_string(i) + " of " +
                              std::to_string(data.nmsgs) + " messages");
            return static_cast<long>(i);
        }
        const long result = carried(line, read ? context_.link.i2c_read(msg.buf, msg.len)
                                               : context_.link.i2c_write(msg.buf, msg.len));
        // An error replaces the count, so the caller cannot tell from it that earlier messages
        // already reached the chip.
        if (result != 0) {
            return result;
        }
    }
    context_.log.line(line);
    return static_cast<long>(data.nmsgs);
}

// Uses the address last chosen by ioctl, or 0 if none was. Success always reports the full n,
// never a short read.
ssize_t I2cNode::read(void *buf, std::size_t n)
{
    const std::string line =
        "i2c read " + address_text(slave_address_) + " " + std::to_string(n) + " bytes";
    if (!acknowledges(slave_address_)) {
        return refuse_unacknowledged(line);
    }
    // Any nonzero result is a negative errno, already logged by the helper.
    if (const long result =
            carried(line, context_.link.i2c_read(static_cast<std::uint8_t *>(buf), n))) {
        return result;
    }
    context_.log.line(line);
    return static_cast<ssize_t>(n);
}

ssize_t I2cNode::write(const void *buf, std::size_t n)
{
    const auto *bytes = static_cast<const std::uint8_t *>(buf);
    // The bytes are put in the line before the address is checked, so a refused write still shows
    // what the program tried to send.
    const std::string line =
        "i2c write " + address_text(slave_address_) + " [" + hex_bytes(bytes, n) + "]";
    if (!acknowledges(slave_address_)) {
        return refuse_unacknowledged(line);
    }
    if (const long result = carried(line, context_.link.i2c_write(bytes, n))) {
        return result;
    }
    context_.log.line(line);
    return static_cast<ssize_t>(n);
}

}  // namespace sim::preload
