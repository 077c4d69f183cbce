// The command line of the programs: one parser for the sampler and the
// self-test, for the bus the board is reached on and the sampler's logging.
#pragma once

#include "bme68x.hpp"
#include "board_bus.hpp"
#include "reading_options.hpp"

#include <array>
#include <cstdint>
#include <string>

// Which options a program offers: the self-test takes no logging options,
// and only a board that opens kernel devices takes the bus options.
struct option_set {
    const char *program;  // the name messages and the usage give
    bool logging;
    bool bus;
    const char *board = nullptr;  // the board --version names, if any
};

// The default stream prints the progress lines, the reporter lines and the
// sample lines on stdout; the others carry data only.
enum class output_format { console, csv, jsonl, influx };

struct heater_step {
    bool enabled = true;
    std::uint16_t target_c = 300;
    std::uint16_t duration_ms = 100;
};

// Forced: one measurement per cycle with one heater step. The scan modes run
// a heater profile over and over, one field per step.
enum class sample_mode { forced, sequential, parallel };

inline constexpr std::size_t max_profile_steps = 10;

// A scan's steps: target in deg C and, per step, milliseconds (sequential)
// or a multiple of `shared_ms` (parallel).
struct heater_profile {
    std::array<std::uint16_t, max_profile_steps> target_c{};
    std::array<std::uint16_t, max_profile_steps> duration{};
    std::uint8_t steps = 0;
    std::uint16_t shared_ms = 0;
};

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
    heater_step heater;
    sample_mode mode = sample_mode::forced;
    heater_profile profile;
    std::uint32_t max_failures = 0;  // 0: never stop on failures
    reading_options readings;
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

// Parses the command line and acts on --help, --version and errors: usage on
// stdout and exit 0, the version and exit 0, or the error and the usage on
// stderr and exit 2. Returns only when the program is to run.
[[nodiscard]] program_options options_or_exit(int argc, char *const argv[], const option_set &set);
