// Brings a chip up through hooks of its own over a scripted register file
// and prints one forced-mode reading: what a program using the installed
// driver does, with nothing from the driver's source tree.
#include <bme68x.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct register_block {
    std::uint8_t start;
    std::array<std::uint8_t, 23> bytes;
    std::size_t len;
};

// Identity, calibration and one finished measurement (22.5 °C, 101325 Pa,
// 45 %, gas valid and heater stable) of a chip on a plain-addressed bus.
constexpr std::array<register_block, 6> scripted_blocks = {{
    {0x00, {0x23, 0xA5, 0x95, 0xA5, 0xE5}, 5},
    {0x1D,
     {0x80, 0x00, 0x55, 0x0F, 0x40, 0x77, 0x14, 0xD0, 0x53, 0x0F, 0x00, 0x00, 0x00, 0xAC, 0x77,
      0x00, 0x00},
     17},
    {0x8A,
     {0xBC, 0x66, 0x03, 0xA5, 0xA0, 0x8C, 0x60, 0xD7, 0x58, 0xA5, 0x20, 0x1C,
      0x88, 0xFF, 0x28, 0x1E, 0xA5, 0xA5, 0x48, 0xF4, 0x24, 0xFA, 0x1E},
     23},
    {0xD0, {0x61}, 1},
    {0xE1,
     {0x3F, 0xCC, 0x30, 0x00, 0x2D, 0x14, 0x78, 0x9C, 0x90, 0x65, 0xC4, 0xD7, 0xF6, 0x13},
     14},
    {0xF0, {0x00}, 1},
}};

struct scripted_chip {
    std::array<std::uint8_t, 256> regs{};
};

std::int8_t read_regs(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len, void *ctx)
{
    auto &chip = *static_cast<scripted_chip *>(ctx);
    if (reg_addr + len > chip.regs.size()) {
        return -1;
    }
    std::memcpy(data, &chip.regs[reg_addr], len);
    return 0;
}

// The first value goes to reg_addr; address and value pairs follow.
std::int8_t write_regs(std::uint8_t reg_addr, std::uint8_t *data, std::uint32_t len, void *ctx)
{
    auto &chip = *static_cast<scripted_chip *>(ctx);
    chip.regs[reg_addr] = data[0];
    for (std::uint32_t i = 1; i + 1 < len; i += 2) {
        chip.regs[data[i]] = data[i + 1];
    }
    return 0;
}

void no_delay(std::uint32_t, void *) {}

bool failed(const char *operation, std::int8_t rslt)
{
    if (rslt != rslt_ok) {
        std::fprintf(stderr, "%s: %d\n", operation, rslt);
    }
    return rslt != rslt_ok;
}

}  // namespace

int main()
{
    scripted_chip chip;
    for (const register_block &block : scripted_blocks) {
        std::memcpy(&chip.regs[block.start], block.bytes.data(), block.len);
    }

    bme68x_device dev{};
    dev.bus_type = bus_i2c;
    dev.bus_ctx = &chip;
    dev.read_fn = read_regs;
    dev.write_fn = write_regs;
    dev.delay_us_fn = no_delay;
    dev.ambient_temp = 25;

    bme68x_sensor_conf conf{os_x16, os_x2, os_x1, 0, rate_none};
    bme68x_heater_conf heater{};
    heater.enable = 1;
    heater.target_temp = 300;
    heater.duration = 100;
    bme68x_field_data data{};
    std::uint8_t n_fields = 0;
    if (failed("bme68x_init", bme68x_init(&dev)) ||
        failed("bme68x_set_conf", bme68x_set_conf(&conf, &dev)) ||
        failed("bme68x_set_heatr_conf", bme68x_set_heatr_conf(mode_forced, &heater, &dev)) ||
        failed("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev)) ||
        failed("bme68x_get_data", bme68x_get_data(mode_forced, &data, &n_fields, &dev))) {
        return 1;
    }
    std::printf("%u, %.2f, %.2f, %.2f, %.2f, 0x%02x\n", unsigned{n_fields}, data.temperature,
                data.pressure, data.humidity, data.gas_resistance, unsigned{data.status});
    return 0;
}
