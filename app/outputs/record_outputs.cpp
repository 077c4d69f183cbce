#include "record_output.hpp"

#include "console.hpp"
#include "data_stream.hpp"
#include "mqtt_sink.hpp"
#include "run_end.hpp"
#include "stdout_lock.hpp"
#include "stop_signal.hpp"

#include <cstdlib>

int open_outputs(const program_options &options)
{
    if (!stdout_lock_taken()) {
        return EXIT_FAILURE;
    }
    if (!mqtt_sink_open(options)) {
        return 2;
    }
    // Each line reaches a pipe or file as it is printed, so killing the
    // process loses nothing already reported. A data format owns stdout and
    // leaves the console stderr.
    const bool data_on_stdout = options.format != output_format::console;
    if (!console_start(data_on_stdout ? console_destination::standard_error
                                      : console_destination::standard_output)) {
        return run_end_status_or(EXIT_FAILURE);
    }
    data_stream_start();
    stop_signals_install();
    // A stop also ends a console line that a stalled reader does not take.
    console_set_gate(writable_unless_stopped);
    return 0;
}
#include "run_id.hpp"

std::string_view record_texts::jsonl_line()
{
    if (buffer_.empty()) {
        append_jsonl(rec_, sensor_, buffer_, run_id());
    }
    return buffer_;
}

record_outputs start_outputs(const program_options &options, const prom_identity &identity)
{
    record_outputs outputs;
    if (mqtt_sink_running()) {
        outputs.push_back(mqtt_output());
    }
    outputs.push_back(stdout_output(options));
    if (!options.prom_file.empty()) {
        outputs.push_back(prom_output(options, identity));
    }
    for (const auto &output : outputs) {
        output->start();
    }
    return outputs;
}
