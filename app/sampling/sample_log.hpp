// What the sampler makes of each measurement cycle: the record, built and
// enriched once and handed to each output, and the counts that end a run.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"
#include "record_format.hpp"
#include "record_output.hpp"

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
    std::uint64_t record_limit;  // records that end the run; 0 for none
    run_counts counts;
    std::uint32_t failures_in_row;  // since the last reading
    record_outputs outputs;
    std::string json;  // the record's JSON Lines text, made once for every output
};

// Starts the outputs (the header the format has, if any). `dev` is the
// sensor brought up, whose variant the Prometheus file names. The run ends
// after `record_limit` records, if not 0 (the scan modes count scans
// instead).
[[nodiscard]] sample_log sample_log_start(const program_options &options, const bme68x_device &dev,
                                          std::uint64_t record_limit);

// The one place where both loops hand each cycle on: a reading becomes one
// record, enriched with the sampler's own values, which each output takes
// in turn; a cycle without one each output takes as a failed cycle. A cycle
// without a reading is a failed one, whatever its driver calls returned (a
// sensor that never has new data fails too): it adds to the failed cycles
// and to the failures in a row; a reading ends the run of failures.
[[nodiscard]] log_verdict sample_log_cycle(sample_log &log, const cycle_outcome &cycle);

// Tells each output that the run ends.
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
