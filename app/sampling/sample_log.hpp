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
    bool reading;  // the cycle took a fresh reading, in `data`
    bme68x_field_data data;
    reading_time time;     // the system clock right after the read
    scan_position scan{};  // the field's place in its scan, in the scan modes
};

// run_ended: an output could not be written, or a stop came while a reader
// did not take it; run_end.hpp holds the status.
enum class log_verdict { go_on, count_reached, too_many_failures, run_ended };

struct sample_log {
    const program_options *options;
    std::uint64_t readings;         // written so far; the counter of the records
    std::uint64_t failed_cycles;    // since the start
    std::uint32_t failures_in_row;  // since the last reading
    bool has_last;
    air_record last;
    step_gas_ohms step_gas;            // the scan modes: each step's last gas value, NaN for none
    std::uint64_t prom_failed_writes;  // since the Prometheus file was last written
    std::string text;                  // the lines being written
    step_air_readings step_readings;   // the scan modes: each step's last own values
    // The Prometheus file's pace: when it was last replaced (the board's
    // clock), and whether the counts have changed since.
    bool prom_written = false;
    std::uint64_t prom_written_us = 0;
    bool prom_pending = false;
    prom_identity identity{};  // the labels of bme68x_info
};

// Prints the header the format has, if any, and starts the counts. Removes
// the temporary files that killed runs left beside the Prometheus file.
// `dev` is the sensor brought up, whose variant the Prometheus file names.
[[nodiscard]] sample_log sample_log_start(const program_options &options, const bme68x_device &dev);

// The one place where both loops hand each cycle on (a new output of the
// readings is called from here): writes the cycle's reading, if it took
// one, then the Prometheus file. A cycle without a reading is a failed one, whatever its driver
// calls returned (a sensor that never has new data fails too): it adds to the failed cycles and to
// the failures in a row; a reading ends the run of failures. A Prometheus file that cannot be
// written is no reason to stop logging: one line on stderr when its writes start failing, one when
// it is written again, with the count of the writes that failed.
//
// The Prometheus file is replaced after the first cycle, then at most every
// --prom-interval seconds, each time with the newest reading and counts.
[[nodiscard]] log_verdict sample_log_cycle(sample_log &log, const cycle_outcome &cycle);

// Replaces the Prometheus file with the newest reading and counts when they
// changed since it was last replaced: the run's last page.
void sample_log_finish(sample_log &log);

// Calls sample_log_finish when the loop that holds it ends, by any return.
class sample_log_finisher {
  public:
    explicit sample_log_finisher(sample_log &log) : log_(log) {}
    ~sample_log_finisher() { sample_log_finish(log_); }
    sample_log_finisher(const sample_log_finisher &) = delete;
    sample_log_finisher &operator=(const sample_log_finisher &) = delete;

  private:
    sample_log &log_;
};
