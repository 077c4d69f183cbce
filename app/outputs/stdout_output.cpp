// The stream on stdout: the console's lines, or the records in the data
// format, after the header the format has.
#include "console.hpp"
#include "data_stream.hpp"
#include "record_output.hpp"

namespace {

// start() writes the header, if there is one, and take() one record in the chosen format. The
// options are held by reference and must outlive the output.
class stdout_record_output final : public record_output {
  public:
    explicit stdout_record_output(const program_options &options) : options_(options) {}

    void start() override
    {
        const bool scans = options_.mode != sample_mode::forced;
        if (options_.format == output_format::console) {
            // The text is a printf format, so %% prints a single percent sign.
            console_line(scans
                             ? "Sample, Step, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas "
                               "resistance(ohm), Status\n"
                             : "Sample, Temperature(deg C), Pressure(Pa), Humidity(%%), Gas "
                               "resistance(ohm), Status\n");
        } else if (options_.format == output_format::csv && options_.header) {
            // The optional columns follow the sensor tag, the scan mode and the groups asked for,
            // all fixed by the options, so one header serves the whole run.
            text_.clear();
            append_csv_header(!options_.sensor_tag.empty(), text_, scans,
                              groups_asked(options_.readings));
            data_stream_write(text_);
        }
    }

    void take(record_texts &record, const run_counts & /*counts*/) override
    {
        const air_record &rec = record.record();
        const bme68x_field_data &data = record.data();
        text_.clear();
        switch (options_.format) {
        case output_format::console:
            // The console's sample number is 16 bits wide and wraps.
            if (rec.scan.in_scan) {
                // The measured values come from the driver's field, not from the record; only the
                // sample number and step are the record's. Sample 65537 is shown as 1.
                console_line(
                    "%u, %u, %.2f, %.2f, %.2f, %.2f, 0x%x\n",
                    static_cast<unsigned>(static_cast<std::uint16_t>(rec.sample)),
                    static_cast<unsigned>(rec.scan.step), static_cast<double>(data.temperature),
                    static_cast<double>(data.pressure), static_cast<double>(data.humidity),
                    static_cast<double>(data.gas_resistance), static_cast<unsigned>(data.status));
                return;
            }
            console_line("%u, %.2f, %.2f, %.2f, %.2f, 0x%x\n",
                         static_cast<unsigned>(static_cast<std::uint16_t>(rec.sample)),
                         static_cast<double>(data.temperature), static_cast<double>(data.pressure),
                         static_cast<double>(data.humidity),
                         static_cast<double>(data.gas_resistance),
                         static_cast<unsigned>(data.status));
            return;
        case output_format::csv:
            append_csv_row(rec, options_.sensor_tag, text_);
            break;
        case output_format::jsonl:
            // The line lives in the record's shared buffer, so an MQTT sink that asked for it
            // earlier has already paid for building it. Returning here skips the write below, as
            // text_ is empty.
            data_stream_write(record.jsonl_line());
            return;
        case output_format::influx:
            append_influx(rec, options_.sensor_tag, text_);
            break;
        }
        // CSV and Influx records arrive here, each gathered in text_ and written with one call.
        data_stream_write(text_);
    }

  private:
    const program_options &options_;
    // A member rather than a local, so that its storage can be reused from record to record; each
    // use clears it first.
    std::string text_;  // the lines being written
};

}  // namespace

std::unique_ptr<record_output> stdout_output(const program_options &options)
{
    return std::make_unique<stdout_record_output>(options);
}
