#include "record_output.hpp"

#include "mqtt_sink.hpp"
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
