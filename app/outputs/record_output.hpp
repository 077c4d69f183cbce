// The one face of the sampler's outputs. The stream on stdout, the
// Prometheus file and the MQTT sink each take the run's start, each record
// (built and enriched once, before any of them sees it), each failed cycle
// and the run's end, and keep their own state. A new output is one file and
// its line in start_outputs.
#pragma once

#include "bme68x.hpp"
#include "options.hpp"
#include "prom_file.hpp"
#include "record_format.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The run's counts after a cycle.
struct run_counts {
    std::uint64_t readings = 0;       // records so far; the counter of the records
    std::uint64_t failed_cycles = 0;  // since the start
};

// One record as every output takes it. Its JSON Lines text is made once, by
// the first output that asks for it, in the caller's buffer.
class record_texts {
  public:
    record_texts(const air_record &rec, const bme68x_field_data &data, std::string_view sensor,
                 std::string &buffer)
        : rec_(rec), data_(data), sensor_(sensor), buffer_(buffer)
    {
        buffer_.clear();
    }
    [[nodiscard]] const air_record &record() const { return rec_; }
    // The driver's field the record was made of, which the console line shows.
    [[nodiscard]] const bme68x_field_data &data() const { return data_; }
    // The JSON Lines object, with its line feed, naming the run.
    [[nodiscard]] std::string_view jsonl_line();

  private:
    const air_record &rec_;
    const bme68x_field_data &data_;
    std::string_view sensor_;
    std::string &buffer_;
};

class record_output {
  public:
    virtual ~record_output() = default;
    // Before the first cycle.
    virtual void start() {}
    virtual void take(record_texts &record, const run_counts &counts) = 0;
    // A cycle that took no reading.
    virtual void failed_cycle(const run_counts & /*counts*/) {}
    // The run's end, however it came.
    virtual void finish() {}
};

using record_outputs = std::vector<std::unique_ptr<record_output>>;

// Opens what the outputs write to before the board starts: takes the lock
// of the log file on stdout, checks the MQTT sink's files, starts the
// console (on stderr when a data format owns stdout) and the data stream,
// and installs the stop signals. 0, or the status the program ends with
// after one line on stderr.
[[nodiscard]] int open_outputs(const program_options &options);

// The outputs the options ask for, in the order they take each record: the
// MQTT sink when it runs (first, so a record on stdout is in its spool too,
// also when the program is killed between the two), stdout, the Prometheus
// file. `identity` names the program, board and sensor on the page.
[[nodiscard]] record_outputs start_outputs(const program_options &options,
                                           const prom_identity &identity);

// Each output's maker, in its own file.
[[nodiscard]] std::unique_ptr<record_output> mqtt_output();
[[nodiscard]] std::unique_ptr<record_output> stdout_output(const program_options &options);
[[nodiscard]] std::unique_ptr<record_output> prom_output(const program_options &options,
                                                         const prom_identity &identity);
