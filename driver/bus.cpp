// Register access: the only code that calls the read and write hooks. It
// selects the SPI memory page a register needs, sets the read flag or write
// mask, builds burst writes and performs the soft reset.
#include "bme68x_internal.hpp"
#include "bme68x_regs.hpp"

#include <array>

using namespace bme68x_internal;

namespace {

// Keeps the hook's result and turns a failed transfer into rslt_comm_fail.
std::int8_t transfer_result(std::int8_t hook_result, bme68x_device *dev)
{
    dev->bus_result = hook_result;
    return hook_result == 0 ? rslt_ok : rslt_comm_fail;
}

// 0x73 answers on both pages, so it is read and written directly.
std::int8_t read_page_reg(std::uint8_t *value, bme68x_device *dev)
{
    return transfer_result(dev->read_fn(reg_mem_page | spi_read_flag, value, 1, dev->bus_ctx), dev);
}

std::int8_t write_page_reg(std::uint8_t value, bme68x_device *dev)
{
    return transfer_result(dev->write_fn(reg_mem_page, &value, 1, dev->bus_ctx), dev);
}

}  // namespace

std::int8_t bme68x_internal::null_ptr_check(const bme68x_device *dev)
{
    if (dev == nullptr || dev->read_fn == nullptr || dev->write_fn == nullptr ||
        dev->delay_us_fn == nullptr) {
        return rslt_null_ptr;
    }
    return rslt_ok;
}

std::int8_t bme68x_internal::get_mem_page(bme68x_device *dev)
{
    std::int8_t rslt = null_ptr_check(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    std::uint8_t page_reg = 0;
    rslt = read_page_reg(&page_reg, dev);
    if (rslt == rslt_ok) {
        dev->mem_page = page_reg & mem_page_msk;
    }
    return rslt;
}

std::int8_t bme68x_internal::set_mem_page(std::uint8_t reg_addr, bme68x_device *dev)
{
    std::int8_t rslt = null_ptr_check(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    const std::uint8_t wanted = (reg_addr & 0x80) ? mem_page_high : mem_page_low;
    if (dev->mem_page == wanted) {
        return rslt_ok;
    }
    std::uint8_t page_reg = 0;
    rslt = read_page_reg(&page_reg, dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    rslt = write_page_reg(field_set(page_reg, mem_page_msk, field_get(wanted, mem_page_msk)), dev);
    if (rslt == rslt_ok) {
        dev->mem_page = wanted;
    }
    return rslt;
}

std::int8_t bme68x_get_regs(std::uint8_t reg_addr, std::uint8_t *reg_data, std::uint32_t len,
                            bme68x_device *dev)
{
    if (null_ptr_check(dev) != rslt_ok || reg_data == nullptr) {
        return rslt_null_ptr;
    }
    if (dev->bus_type == bus_spi) {
        const std::int8_t rslt = set_mem_page(reg_addr, dev);
        if (rslt != rslt_ok) {
            return rslt;
        }
        reg_addr |= spi_read_flag;
    }
    return transfer_result(dev->read_fn(reg_addr, reg_data, len, dev->bus_ctx), dev);
}

std::int8_t bme68x_set_regs(const std::uint8_t *reg_addr, const std::uint8_t *reg_data,
                            std::uint32_t len, bme68x_device *dev)
{
    if (null_ptr_check(dev) != rslt_ok || reg_addr == nullptr || reg_data == nullptr) {
        return rslt_null_ptr;
    }
    if (len == 0 || len > max_burst_len) {
        return rslt_invalid_len;
    }
    // Address/value pairs; the hook takes the first address apart from the
    // data, so each later address precedes its value.
    // A burst is one transaction, so the page of its last register is the one
    // in force. A failed switch leaves mem_page as it was, so the selection
    // for a later register of the same half tries it again; only the last
    // selection decides whether the burst goes out.
    std::array<std::uint8_t, 2 * max_burst_len> burst{};
    std::int8_t rslt = rslt_ok;
    for (std::uint32_t i = 0; i < len; ++i) {
        if (dev->bus_type == bus_spi) {
            rslt = set_mem_page(reg_addr[i], dev);
            burst[2 * i] = reg_addr[i] & spi_addr_mask;
        } else {
            burst[2 * i] = reg_addr[i];
        }
        burst[2 * i + 1] = reg_data[i];
    }
    if (rslt != rslt_ok) {
        return rslt;
    }
    return transfer_result(dev->write_fn(burst[0], &burst[1], 2 * len - 1, dev->bus_ctx), dev);
}

std::int8_t bme68x_soft_reset(bme68x_device *dev)
{
    std::int8_t rslt = null_ptr_check(dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    if (dev->bus_type == bus_spi) {
        rslt = get_mem_page(dev);
        if (rslt != rslt_ok) {
            return rslt;
        }
    }
    rslt = bme68x_set_regs(&reg_soft_reset, &soft_reset_cmd, 1, dev);
    if (rslt != rslt_ok) {
        return rslt;
    }
    dev->delay_us_fn(10000, dev->bus_ctx);
    return dev->bus_type == bus_spi ? get_mem_page(dev) : rslt_ok;
}
