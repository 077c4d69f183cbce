/* A scripted register file behind hooks of the consumer's own, in C that
 * compiles as C++ too: identity, calibration and one finished measurement
 * (22.5 °C, 101325 Pa, 45 %, gas valid and heater stable) of a chip on a
 * plain-addressed bus. */
#ifndef SCRIPTED_CHIP_H
#define SCRIPTED_CHIP_H

#include <stdint.h>
#include <string.h>

#include <bme68x.h>

struct scripted_chip {
    uint8_t regs[256];
};

struct register_block {
    uint8_t start;
    uint8_t len;
    uint8_t bytes[23];
};

static const struct register_block scripted_blocks[] = {
    {0x00, 5, {0x23, 0xA5, 0x95, 0xA5, 0xE5}},
    {0x1D,
     17,
     {0x80, 0x00, 0x55, 0x0F, 0x40, 0x77, 0x14, 0xD0, 0x53, 0x0F, 0x00, 0x00, 0x00, 0xAC, 0x77,
      0x00, 0x00}},
    {0x8A, 23, {0xBC, 0x66, 0x03, 0xA5, 0xA0, 0x8C, 0x60, 0xD7, 0x58, 0xA5, 0x20, 0x1C,
                0x88, 0xFF, 0x28, 0x1E, 0xA5, 0xA5, 0x48, 0xF4, 0x24, 0xFA, 0x1E}},
    {0xD0, 1, {0x61}},
    {0xE1,
     14,
     {0x3F, 0xCC, 0x30, 0x00, 0x2D, 0x14, 0x78, 0x9C, 0x90, 0x65, 0xC4, 0xD7, 0xF6, 0x13}},
    {0xF0, 1, {0x00}},
};

static void scripted_chip_load(struct scripted_chip *chip)
{
    size_t i;
    memset(chip->regs, 0, sizeof chip->regs);
    for (i = 0; i < sizeof scripted_blocks / sizeof scripted_blocks[0]; ++i) {
        memcpy(&chip->regs[scripted_blocks[i].start], scripted_blocks[i].bytes,
               scripted_blocks[i].len);
    }
}

static int8_t scripted_read(uint8_t reg_addr, uint8_t *data, uint32_t len, void *ctx)
{
    struct scripted_chip *chip = (struct scripted_chip *)ctx;
    if (reg_addr + len > sizeof chip->regs) {
        return -1;
    }
    memcpy(data, &chip->regs[reg_addr], len);
    return 0;
}

/* The first value goes to reg_addr; address and value pairs follow. */
static int8_t scripted_write(uint8_t reg_addr, uint8_t *data, uint32_t len, void *ctx)
{
    struct scripted_chip *chip = (struct scripted_chip *)ctx;
    uint32_t i;
    chip->regs[reg_addr] = data[0];
    for (i = 1; i + 1 < len; i += 2) {
        chip->regs[data[i]] = data[i + 1];
    }
    return 0;
}

static void scripted_delay(uint32_t period_us, void *ctx)
{
    (void)period_us;
    (void)ctx;
}

/* A device record on a plain-addressed bus whose hooks lead to `chip`. */
static struct bme68x_device scripted_device(struct scripted_chip *chip)
{
    struct bme68x_device dev;
    memset(&dev, 0, sizeof dev);
    dev.bus_type = bus_i2c;
    dev.bus_ctx = chip;
    dev.read_fn = scripted_read;
    dev.write_fn = scripted_write;
    dev.delay_us_fn = scripted_delay;
    dev.ambient_temp = default_ambient_temp;
    return dev;
}

#endif
