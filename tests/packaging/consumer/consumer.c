/* The C consumer: the same forced-mode reading as the C++ one, through the
 * C header, printed the same way. */
#include <stdio.h>

#include <bme68x.h>

#include "record_layout.h"
#include "scripted_chip.h"

/* Any code other than rslt_ok, positive or negative, counts as a failure and goes to stderr, so
   stdout holds nothing but the reading. */
static int failed(const char *operation, int8_t rslt)
{
    if (rslt != rslt_ok) {
        fprintf(stderr, "%s: %d\n", operation, rslt);
    }
    return rslt != rslt_ok;
}

int main(void)
{
    static struct scripted_chip chip;
    struct bme68x_device dev;
    struct bme68x_sensor_conf conf = {os_x16, os_x2, os_x1, 0, rate_none};
    struct bme68x_heater_conf heater = {0};
    struct bme68x_field_data data = {0};
    uint8_t n_fields = 0;

    scripted_chip_load(&chip);
    dev = scripted_device(&chip);
    heater.enable = 1;
    heater.target_temp = 300;
    heater.duration = 100;
    /* The || chain stops at the first call that fails, so each step runs only after the one before
       it returned rslt_ok, and data is printed only when all five did. */
    if (failed("bme68x_init", bme68x_init(&dev)) ||
        failed("bme68x_set_conf", bme68x_set_conf(&conf, &dev)) ||
        failed("bme68x_set_heatr_conf", bme68x_set_heatr_conf(mode_forced, &heater, &dev)) ||
        failed("bme68x_set_op_mode", bme68x_set_op_mode(mode_forced, &dev)) ||
        failed("bme68x_get_data", bme68x_get_data(mode_forced, &data, &n_fields, &dev))) {
        return 1;
    }
    /* The status has at least two hex digits, so a value of 5 prints as 0x05. */
    printf("%u, %.2f, %.2f, %.2f, %.2f, 0x%02x\n", (unsigned)n_fields, (double)data.temperature,
           (double)data.pressure, (double)data.humidity, (double)data.gas_resistance,
           (unsigned)data.status);
    return 0;
}
