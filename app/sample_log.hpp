// What the sampler makes of each measurement cycle: the console line or the
// data record, the Prometheus file, and the counts that end a run.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"
#include "prom_file.hpp"
#include "record_format.hpp"

#include <cstdint>
#include <string>

struct cycle_outcome {
    bool error;    // a driver call of the cycle returned an error code
    bool reading;  // the cycle took a fresh reading, in `data`
    bme68x_field_data data;
    reading_time time;     // the system clock right after the read
    scan_position scan{};  // the field's place in its scan, in the scan modes
};

enum class log_verdict { go_on, count_reached, too_many_failures };

struct sample_log {
    const program_options *options;
    std::uint64_t readings;         // written so far; the counter of the records
    std::uint64_t failed_cycles;    // since the start
    std::uint32_t failures_in_row;  // since the last reading
    bool has_last;
    air_record last;
    step_gas_ohms step_gas;  // the scan modes: each step's last gas value, NaN for none
    std::string text;        // the lines being written
};

// Prints the header the format has, if any, and starts the counts.
[[nodiscard]] sample_log sample_log_start(const program_options &options);

// Writes the cycle's reading, if it took one, then the Prometheus file.
// A cycle that failed without a reading adds to the failures in a row; a
// reading ends the run of failures; a cycle that only found no new data
// does neither. A Prometheus file that cannot be written ends the program
// with status 1 and one line on stderr.
[[nodiscard]] log_verdict sample_log_cycle(sample_log &log, const cycle_outcome &cycle);
