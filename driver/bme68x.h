/* Interface of the BME68x driver for C (C99) and C++: records, hook types,
 * constants and operations. The driver reaches the chip only through the
 * three hooks stored in the device record, keeps no state outside it and
 * allocates nothing. One forced reading, in this order:
 *
 *     struct bme68x_device dev = {0};        (bus_type, bus_ctx, the hooks)
 *     bme68x_init(&dev);                     reset, identifier, calibration
 *     dev.ambient_temp = default_ambient_temp;   before the heater is set
 *     struct bme68x_sensor_conf conf = {os_x16, os_x2, os_x1, 0, rate_none};
 *     bme68x_set_conf(&conf, &dev);
 *     struct bme68x_heater_conf heater = {0};
 *     heater.enable = 1; heater.target_temp = 300; heater.duration = 100;
 *     bme68x_set_heatr_conf(mode_forced, &heater, &dev);
 *     bme68x_set_op_mode(mode_forced, &dev);  starts the measurement
 *     dev.delay_us_fn(bme68x_get_meas_dur(mode_forced, &conf, &dev) +
 *                     heater.duration * 1000u, dev.bus_ctx);
 *     struct bme68x_field_data data;
 *     uint8_t n_data = 0;
 *     bme68x_get_data(mode_forced, &data, &n_data, &dev);   n_data 1: new
 *
 * Each call returns rslt_ok or a result code; check it before the next. */
#ifndef BME68X_H
#define BME68X_H

#include <stdint.h>

/* Marks the public functions: results to be checked, and the names the
 * library exports (it is built with every other name hidden). */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define BME68X_NODISCARD [[nodiscard]]
#else
#define BME68X_NODISCARD
#endif
#if defined(__GNUC__)
#define BME68X_API BME68X_NODISCARD __attribute__((visibility("default")))
#else
#define BME68X_API BME68X_NODISCARD
#endif

/* Constants: constexpr values of the named type in C++, enumeration
 * constants in C. */
#ifdef __cplusplus
#define BME68X_CONSTANT(type, name, value) constexpr type name = value;
#else
#define BME68X_CONSTANT(type, name, value) enum { name = value };
#endif

/* Result codes: 0 success, negative errors, positive warnings. */
BME68X_CONSTANT(int8_t, rslt_ok, 0)
BME68X_CONSTANT(int8_t, rslt_null_ptr, -1)
BME68X_CONSTANT(int8_t, rslt_comm_fail, -2)
BME68X_CONSTANT(int8_t, rslt_dev_not_found, -3)
BME68X_CONSTANT(int8_t, rslt_invalid_len, -4)
BME68X_CONSTANT(int8_t, rslt_self_test_fail, -5)
BME68X_CONSTANT(int8_t, rslt_undefined_mode, 1)
BME68X_CONSTANT(int8_t, rslt_no_new_data, 2)
BME68X_CONSTANT(int8_t, rslt_undefined_shared_dur, 3)

/* Operating modes, bits 1:0 of the measurement control register. */
BME68X_CONSTANT(uint8_t, mode_sleep, 0)
BME68X_CONSTANT(uint8_t, mode_forced, 1)
BME68X_CONSTANT(uint8_t, mode_parallel, 2)
BME68X_CONSTANT(uint8_t, mode_sequential, 3)

/* Oversampling codes. */
BME68X_CONSTANT(uint8_t, os_off, 0)
BME68X_CONSTANT(uint8_t, os_x1, 1)
BME68X_CONSTANT(uint8_t, os_x2, 2)
BME68X_CONSTANT(uint8_t, os_x4, 3)
BME68X_CONSTANT(uint8_t, os_x8, 4)
BME68X_CONSTANT(uint8_t, os_x16, 5)

/* Rate code meaning "no rate"; codes 0..7 are passed to the chip as they are. */
BME68X_CONSTANT(uint8_t, rate_none, 8)

/* Bits of bme68x_device::info_flags. */
BME68X_CONSTANT(uint8_t, info_param_clamped, 0x01)

/* Bits of bme68x_field_data::status. */
BME68X_CONSTANT(uint8_t, new_data, 0x80)
BME68X_CONSTANT(uint8_t, gas_valid, 0x20)
BME68X_CONSTANT(uint8_t, heat_stable, 0x10)

/* Heater limits: a hotter target is set as this one, a longer step time is
 * written as the code "beyond range". */
BME68X_CONSTANT(uint16_t, max_heater_temp, 400)
BME68X_CONSTANT(uint16_t, max_heater_dur, 4031)

/* Heater profiles of the sequential and parallel modes: the chip holds this
 * many steps. In parallel mode each step heats for a one-byte multiple of
 * the shared time, which the chip counts only up to max_shared_dur
 * milliseconds. */
BME68X_CONSTANT(uint8_t, max_profile_len, 10)
BME68X_CONSTANT(uint8_t, max_dur_multiple, 255)
BME68X_CONSTANT(uint16_t, max_shared_dur, 1922)

/* bme68x_device::variant_id of the BME688, the variant with the parallel
 * mode and the high gas range; the BME680 reads 0. */
BME68X_CONSTANT(uint32_t, variant_bme688, 1)

/* The chip's I2C addresses: SDO to ground, SDO to the supply. */
BME68X_CONSTANT(uint8_t, i2c_addr_low, 0x76)
BME68X_CONSTANT(uint8_t, i2c_addr_high, 0x77)

/* The ambient temperature, in degrees Celsius, to assume where none is
 * measured. */
BME68X_CONSTANT(int8_t, default_ambient_temp, 25)

#undef BME68X_CONSTANT

/* Bus kinds, stored in 32 bits. Anything but bus_spi gets plain addressing
 * without pages; C++ fixes the underlying type so that every such value is
 * one the field may hold, as C's enumeration already allows. */
#ifdef __cplusplus
enum bme68x_bus : uint32_t { bus_spi = 0, bus_i2c = 1 };
#else
enum bme68x_bus { bus_spi = 0, bus_i2c = 1 };
#endif
typedef enum bme68x_bus bme68x_bus;

#ifdef __cplusplus
extern "C" {
#endif

/* Hooks. Each receives the record's bus_ctx as `ctx`. A read or write hook
 * returns 0 for a transfer that took place; any other value is a failed
 * transfer, which the driver keeps in bus_result and reports as
 * rslt_comm_fail.
 *
 * Read: `reg_addr` is the address byte as it goes on the bus (on SPI bit 7
 * set and bits 6:0 the register within the page in force, on I2C the
 * register); `len` bytes from that register on go into `data`.
 *
 * Write: `reg_addr` is the address byte of the first register (on SPI bit 7
 * clear), `data[0]` its value, and then address byte, value, address byte,
 * value... for the later registers of the burst: `len` is 2n - 1 for n
 * registers. The hook may overwrite `data` (an in-place exchange); the
 * driver passes it scratch copies only.
 *
 * Delay: waits at least `period_us` microseconds. */
typedef int8_t (*bme68x_read_fn)(uint8_t reg_addr, uint8_t *data, uint32_t len, void *ctx);
typedef int8_t (*bme68x_write_fn)(uint8_t reg_addr, uint8_t *data, uint32_t len, void *ctx);
typedef void (*bme68x_delay_fn)(uint32_t period_us, void *ctx);

/* Message hook: receives one line of text for the console, without its line
 * end, and bus_ctx. */
typedef void (*bme68x_message_fn)(const char *line, void *ctx);

/* Calibration coefficients read at bring-up, and the fine temperature that
 * temperature compensation leaves for pressure and humidity. Filled by the
 * driver; the caller only keeps them. */
struct bme68x_calib_data {
    uint16_t cal_h1;
    uint16_t cal_h2;
    int8_t cal_h3;
    int8_t cal_h4;
    int8_t cal_h5;
    uint8_t cal_h6;
    int8_t cal_h7;
    int8_t cal_g1;
    int16_t cal_g2;
    int8_t cal_g3;
    uint16_t cal_t1;
    int16_t cal_t2;
    int8_t cal_t3;
    uint16_t cal_p1;
    int16_t cal_p2;
    int8_t cal_p3;
    int16_t cal_p4;
    int16_t cal_p5;
    int8_t cal_p6;
    int8_t cal_p7;
    int16_t cal_p8;
    int16_t cal_p9;
    uint8_t cal_p10;
    float fine_temp;           /* t_fine of the last temperature */
    uint8_t heat_range;        /* 0..3 */
    int8_t heat_value;         /* heater resistance correction */
    int8_t range_switch_error; /* -8..7 */
};
typedef struct bme68x_calib_data bme68x_calib_data;

/* One record per chip, owned by the caller. Zero it, then set bus_type,
 * bus_ctx and the three hooks before bme68x_init. */
struct bme68x_device {
    uint8_t chip_id;         /* set by bme68x_init: 0x61 for a BME68x */
    void *bus_ctx;           /* handed to every hook as it is */
    uint32_t variant_id;     /* set by bme68x_init: 0 low-range gas, variant_bme688 high-range */
    bme68x_bus bus_type;     /* bus_spi: SPI with memory pages; bus_i2c: plain */
    uint8_t mem_page;        /* the driver's SPI page: 0x10 low, 0x00 high */
    int8_t ambient_temp;     /* degrees Celsius, set before bme68x_set_heatr_conf */
    bme68x_calib_data calib; /* set by bme68x_init */
    bme68x_read_fn read_fn;
    bme68x_write_fn write_fn;
    bme68x_delay_fn delay_us_fn;
    int8_t bus_result;  /* result of the last read or write hook call */
    uint8_t info_flags; /* info_param_clamped after a clamping bme68x_set_conf */
    /* Receives the identifier line of bme68x_init ("ID:0x61"); when null,
     * the line is printed on standard output with "\r\n". */
    bme68x_message_fn message_fn;
};
typedef struct bme68x_device bme68x_device;

/* Measurement settings; out-of-range values are clamped in place (and
 * info_param_clamped set). */
struct bme68x_sensor_conf {
    uint8_t hum_os;    /* os_off..os_x16 */
    uint8_t temp_os;   /* os_off..os_x16 */
    uint8_t pres_os;   /* os_off..os_x16 */
    uint8_t filter;    /* IIR filter code 0 (off)..7 */
    uint8_t rate_code; /* 0..7, or rate_none */
};
typedef struct bme68x_sensor_conf bme68x_sensor_conf;

/* Heater settings: one step for forced mode, a profile for the other modes. */
struct bme68x_heater_conf {
    uint8_t enable;         /* 1: heater and gas measurement on; else off */
    uint16_t target_temp;   /* forced mode: degrees Celsius, up to max_heater_temp */
    uint16_t duration;      /* forced mode: milliseconds, up to max_heater_dur */
    uint16_t *temp_profile; /* other modes: degrees Celsius per step */
    uint16_t *dur_profile;  /* sequential: milliseconds; parallel: multiples of shared_dur */
    uint8_t profile_len;    /* steps in the profiles, 1..max_profile_len */
    uint16_t shared_dur;    /* parallel: milliseconds, up to max_shared_dur */
};
typedef struct bme68x_heater_conf bme68x_heater_conf;

/* One compensated reading with its status bits and heater step. */
struct bme68x_field_data {
    uint8_t status;         /* new_data, gas_valid, heat_stable */
    uint8_t gas_index;      /* heater step 0..9 the gas reading used */
    uint8_t meas_index;     /* measurement counter, 0..255 and round */
    uint8_t res_heat;       /* resistance code of that heater step */
    uint8_t heater_current; /* current code of that heater step */
    uint8_t gas_wait;       /* time code of that heater step */
    float temperature;      /* degrees Celsius */
    float pressure;         /* pascals */
    float humidity;         /* percent relative humidity, 0..100 */
    float gas_resistance;   /* ohms */
};
typedef struct bme68x_field_data bme68x_field_data;

/* Register access. */
BME68X_API int8_t bme68x_set_regs(const uint8_t *reg_addr, const uint8_t *reg_data, uint32_t len,
                                  bme68x_device *dev);
BME68X_API int8_t bme68x_get_regs(uint8_t reg_addr, uint8_t *reg_data, uint32_t len,
                                  bme68x_device *dev);
BME68X_API int8_t bme68x_soft_reset(bme68x_device *dev);

/* Bring-up: reset, identification, variant and calibration. Passes the
 * identifier line "ID:0x61" (the chip identifier read, whatever it is) to
 * message_fn, or prints it on standard output. */
BME68X_API int8_t bme68x_init(bme68x_device *dev);

/* Measurement settings, operating modes and measurement duration. */
BME68X_API int8_t bme68x_set_conf(bme68x_sensor_conf *conf, bme68x_device *dev);
BME68X_API int8_t bme68x_get_conf(bme68x_sensor_conf *conf, bme68x_device *dev);
BME68X_API int8_t bme68x_set_op_mode(uint8_t op_mode, bme68x_device *dev);
BME68X_API int8_t bme68x_get_op_mode(uint8_t *op_mode, bme68x_device *dev);
/* Microseconds one measurement takes with these settings, heater time not
 * included; 0 on failure. */
BME68X_API uint32_t bme68x_get_meas_dur(uint8_t op_mode, bme68x_sensor_conf *conf,
                                        bme68x_device *dev);

/* Heater configuration. Uses ambient_temp and the calibration. */
BME68X_API int8_t bme68x_set_heatr_conf(uint8_t op_mode, const bme68x_heater_conf *conf,
                                        bme68x_device *dev);
BME68X_API int8_t bme68x_get_heatr_conf(const bme68x_heater_conf *conf, bme68x_device *dev);

/* Data readout: one record in forced mode, three in parallel and sequential;
 * *n_data is the number of new ones (rslt_no_new_data when there is none).
 * In forced mode call it once bme68x_get_meas_dur plus the heater duration
 * has passed since bme68x_set_op_mode. */
BME68X_API int8_t bme68x_get_data(uint8_t op_mode, bme68x_field_data *data, uint8_t *n_data,
                                  bme68x_device *dev);

/* Self-test on a private copy of the caller's bus binding; the chip is left
 * on the SPI page that the caller's record names. */
BME68X_API int8_t bme68x_selftest_check(const bme68x_device *dev);

#ifdef __cplusplus
}
#endif

#endif
