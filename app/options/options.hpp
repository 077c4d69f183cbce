// The command line of the programs: one parser for the sampler and the
// self-test, for the bus the board is reached on and the sampler's logging.
#pragma once

#include "bme68x.hpp"
#include "board_bus.hpp"
#include "option_values.hpp"
#include "reading_options.hpp"
#include "mqtt_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which options a program offers: the self-test takes no logging options,
// and only a board that opens kernel devices takes the bus options.
struct option_set {
    const char *program;  // the name messages and the usage give
    bool logging;
    bool bus;
    const char *board = nullptr;  // the board --version names, if any
    const char *lacks = nullptr;  // a second line of --version: what the build lacks
};

// The default stream prints the progress lines, the reporter lines and the
// sample lines on stdout; the others carry data only.
enum class output_format { console, csv, jsonl, influx };

// Forced: one measurement per cycle with one heater step. The scan modes run
// a heater profile over and over, one field per step.
enum class sample_mode { forced, sequential, parallel };

struct program_options {
    // Bus: SPI on /dev/spidev0.0 unless told otherwise.
    bus_kind bus = bus_kind::spi;
    std::string device;  // empty: default_spi_device or default_i2c_device
    std::uint8_t i2c_address = i2c_addr_low;

    // Sampling and logging.
    output_format format = output_format::console;
    bool header = true;
    std::string sensor_tag;           // the `sensor` of every record and metric; empty: none
    std::string prom_file;            // empty: none
    std::uint64_t count = 0;          // 0: for ever; samples, or scans in the scan modes
    std::uint32_t interval_ms = 700;  // between scans in the scan modes (default 0)
    // The Prometheus file replaced at most this often; 0: after every reading.
    std::uint32_t prom_interval_s = 15;
    heater_step heater;
    sample_mode mode = sample_mode::forced;
    heater_profile profile;
    std::uint32_t max_failures = 0;  // 0: never stop on failures
    reading_options readings;
    mqtt_settings mqtt;              // the MQTT sink, when enabled
};

// The device the options name, or the default for their bus.
[[nodiscard]] std::string device_path(const program_options &options);

enum class parse_outcome { run, help, version, usage_error };

struct parse_result {
    parse_outcome outcome = parse_outcome::run;
    program_options options;
    std::string error;  // for usage_error: one line saying what is wrong
};

// Reads argv; prints nothing.
[[nodiscard]] parse_result parse_options(int argc, char *const argv[], const option_set &set);

// The usage text, several lines, each ending in '\n'.
[[nodiscard]] std::string usage_text(const option_set &set);

// The options `set` offers, each as "--name", in the order --help lists
// them.
[[nodiscard]] std::vector<std::string> offered_options(const option_set &set);

// What the command line asks of a program: to run with `options`, or to end
// at once with `end_status`: 0 once the usage or the version is printed on
// stdout (1, with one line on stderr, when stdout cannot take it), 2 once
// a refusal and the short usage are printed on stderr.
struct command_line {
    std::optional<int> end_status;
    program_options options;
};
[[nodiscard]] command_line read_command_line(int argc, char *const argv[], const option_set &set);
