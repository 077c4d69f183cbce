// How the virtual chip's registers are reached from the bus: SPI
// transactions, their direction bit and the page that 0x73 selects; I2C
// messages with full 8-bit register addresses.
#include "virtual_chip.hpp"

namespace sim {

namespace {

using namespace chip_reg;

constexpr std::uint8_t idle_line = 0xFF;  // what the chip drives while it listens

}  // namespace

void VirtualChip::begin()
{
    selected_ = true;
    in_address_ = true;
}

void VirtualChip::end()
{
    selected_ = false;
}

void VirtualChip::exchange(std::uint8_t *bytes, std::size_t n)
{
    if (!selected_) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = transfer(bytes[i]);
    }
}

// 0x73 answers on both pages; every other index lands in the page that bit 4
// of 0x73 selects.
std::uint8_t VirtualChip::register_of(std::uint8_t spi_index) const
{
    if (spi_index == mem_page || (regs_[mem_page] & page_bit) != 0) {
        return spi_index;
    }
    return static_cast<std::uint8_t>(spi_index | 0x80);
}

// One byte of a transaction: the address byte, then register contents
// (read, auto-incrementing) or data and address bytes in turn (write).
std::uint8_t VirtualChip::transfer(std::uint8_t out)
{
    if (in_address_) {
        in_address_ = false;
        reading_ = (out & spi_read_bit) != 0;
        index_ = out & spi_index_mask;
        next_is_address_ = false;
        return idle_line;
    }
    if (reading_) {
        const std::uint8_t value = read_register(register_of(index_));
        index_ = (index_ + 1) & spi_index_mask;
        return value;
    }
    if (next_is_address_) {
        index_ = out & spi_index_mask;
    } else {
        write_register(register_of(index_), out);
    }
    next_is_address_ = !next_is_address_;
    return idle_line;
}

void VirtualChip::i2c_write(const std::uint8_t *bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            i2c_register_ = bytes[i];
        } else {
            write_register(i2c_register_, bytes[i]);
        }
    }
}

void VirtualChip::i2c_read(std::uint8_t *bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = read_register(i2c_register_++);
    }
}

}  // namespace sim
