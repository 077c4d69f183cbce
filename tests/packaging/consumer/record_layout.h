/* The layout of the driver's records on 32-bit and 64-bit Linux, checked
 * at compile time by the C and the C++ consumer alike: a program of either
 * language and the library agree on every size and offset. */
#ifndef RECORD_LAYOUT_H
#define RECORD_LAYOUT_H

#include <stddef.h>

#include <bme68x.h>

/* A compile-time check that works in C and C++ alike: the typedef names a char array of length 1
   when the value matches and of length -1, which no compiler accepts, when it does not. It takes
   no storage, and the name given shows up in the error. The pointer size picks the expected
   number, the second one where pointers have 8 bytes and the first one otherwise. The semicolon is
   part of the macro, so the uses below have none. */
#define LAYOUT_EXPECT(name, bytes32, bytes64, actual)                                              \
    typedef char name[(actual) == (sizeof(void *) == 8 ? (bytes64) : (bytes32)) ? 1 : -1];
/* The struct keyword is required in C and allowed in C++, so one spelling serves both. For
   bme68x_device the typedef is size_of_bme68x_device, and it expects 88 bytes or 120. */
#define BME68X_RECORD_SIZE(record, bytes32, bytes64)                                               \
    LAYOUT_EXPECT(size_of_##record, bytes32, bytes64, sizeof(struct record))
/* Sizes alone would not notice two fields of equal width changing places, so each field's offset
   is held too. An example is read_fn in bme68x_device: calib starts at 20 or 28 and is 48 bytes
   long, so it ends at 68 or 76; a 4-byte pointer can start at 68, while an 8-byte one has to move
   up from 76 to 80. */
#define BME68X_FIELD_OFFSET(record, field, bytes32, bytes64)                                       \
    LAYOUT_EXPECT(offset_of_##record##_##field, bytes32, bytes64, offsetof(struct record, field))

/* An enum's width is the compiler's choice, so it is held to 4 bytes by itself; a narrower one
   could move the fields that follow bus_type. In the list below, a record whose two numbers differ
   holds pointers, such as bme68x_heater_conf with its two profile pointers. */
LAYOUT_EXPECT(size_of_bme68x_bus, 4, 4, sizeof(enum bme68x_bus))
BME68X_RECORD_SIZE(bme68x_calib_data, 48, 48)
BME68X_RECORD_SIZE(bme68x_device, 88, 120)
BME68X_RECORD_SIZE(bme68x_sensor_conf, 5, 5)
BME68X_RECORD_SIZE(bme68x_heater_conf, 20, 32)
BME68X_RECORD_SIZE(bme68x_field_data, 24, 24)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h1, 0, 0)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h2, 2, 2)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h3, 4, 4)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h4, 5, 5)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h5, 6, 6)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h6, 7, 7)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_h7, 8, 8)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_g1, 9, 9)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_g2, 10, 10)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_g3, 12, 12)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_t1, 14, 14)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_t2, 16, 16)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_t3, 18, 18)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p1, 20, 20)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p2, 22, 22)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p3, 24, 24)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p4, 26, 26)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p5, 28, 28)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p6, 30, 30)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p7, 31, 31)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p8, 32, 32)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p9, 34, 34)
BME68X_FIELD_OFFSET(bme68x_calib_data, cal_p10, 36, 36)
BME68X_FIELD_OFFSET(bme68x_calib_data, fine_temp, 40, 40)
BME68X_FIELD_OFFSET(bme68x_calib_data, heat_range, 44, 44)
BME68X_FIELD_OFFSET(bme68x_calib_data, heat_value, 45, 45)
BME68X_FIELD_OFFSET(bme68x_calib_data, range_switch_error, 46, 46)
BME68X_FIELD_OFFSET(bme68x_device, chip_id, 0, 0)
BME68X_FIELD_OFFSET(bme68x_device, bus_ctx, 4, 8)
BME68X_FIELD_OFFSET(bme68x_device, variant_id, 8, 16)
BME68X_FIELD_OFFSET(bme68x_device, bus_type, 12, 20)
BME68X_FIELD_OFFSET(bme68x_device, mem_page, 16, 24)
BME68X_FIELD_OFFSET(bme68x_device, ambient_temp, 17, 25)
BME68X_FIELD_OFFSET(bme68x_device, calib, 20, 28)
BME68X_FIELD_OFFSET(bme68x_device, read_fn, 68, 80)
BME68X_FIELD_OFFSET(bme68x_device, write_fn, 72, 88)
BME68X_FIELD_OFFSET(bme68x_device, delay_us_fn, 76, 96)
BME68X_FIELD_OFFSET(bme68x_device, bus_result, 80, 104)
BME68X_FIELD_OFFSET(bme68x_device, info_flags, 81, 105)
BME68X_FIELD_OFFSET(bme68x_device, message_fn, 84, 112)
BME68X_FIELD_OFFSET(bme68x_sensor_conf, hum_os, 0, 0)
BME68X_FIELD_OFFSET(bme68x_sensor_conf, temp_os, 1, 1)
BME68X_FIELD_OFFSET(bme68x_sensor_conf, pres_os, 2, 2)
BME68X_FIELD_OFFSET(bme68x_sensor_conf, filter, 3, 3)
BME68X_FIELD_OFFSET(bme68x_sensor_conf, rate_code, 4, 4)
BME68X_FIELD_OFFSET(bme68x_heater_conf, enable, 0, 0)
BME68X_FIELD_OFFSET(bme68x_heater_conf, target_temp, 2, 2)
BME68X_FIELD_OFFSET(bme68x_heater_conf, duration, 4, 4)
BME68X_FIELD_OFFSET(bme68x_heater_conf, temp_profile, 8, 8)
BME68X_FIELD_OFFSET(bme68x_heater_conf, dur_profile, 12, 16)
BME68X_FIELD_OFFSET(bme68x_heater_conf, profile_len, 16, 24)
BME68X_FIELD_OFFSET(bme68x_heater_conf, shared_dur, 18, 26)
BME68X_FIELD_OFFSET(bme68x_field_data, status, 0, 0)
BME68X_FIELD_OFFSET(bme68x_field_data, gas_index, 1, 1)
BME68X_FIELD_OFFSET(bme68x_field_data, meas_index, 2, 2)
BME68X_FIELD_OFFSET(bme68x_field_data, res_heat, 3, 3)
BME68X_FIELD_OFFSET(bme68x_field_data, heater_current, 4, 4)
BME68X_FIELD_OFFSET(bme68x_field_data, gas_wait, 5, 5)
BME68X_FIELD_OFFSET(bme68x_field_data, temperature, 8, 8)
BME68X_FIELD_OFFSET(bme68x_field_data, pressure, 12, 12)
BME68X_FIELD_OFFSET(bme68x_field_data, humidity, 16, 16)
BME68X_FIELD_OFFSET(bme68x_field_data, gas_resistance, 20, 20)

#endif
