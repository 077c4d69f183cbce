/*
 * Writes a record as a CSV row, a JSON Lines object or a line protocol point, each appended to the
 * caller's string. make_air_record fills the record from a driver field, and quantities_of gives
 * the row writers its four measured values with a mark for those that are missing. Each format
 * treats a missing value in its own way: an empty field, null, or no field at all. The CSV header
 * is a fixed text, so its columns must be kept in step with quantities_of and append_csv_row.
 */
#include "record_format.hpp"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

struct quantity {
    const char *name;
    float value;
    // When false, value must not be written: it may be NaN, or a gas resistance that does not
    // count as a reading.
    bool present;
};

// The measured values of a record, in the order every format gives them.
std::array<quantity, 4> quantities_of(const air_record &rec)
{
    // Gas has a second condition because the driver's number can be finite while the heater was
    // off or not stable. The order here is also the column order of the CSV header.
    return {{
        {"temperature_c", rec.temperature_c, std::isfinite(rec.temperature_c)},
        {"pressure_pa", rec.pressure_pa, std::isfinite(rec.pressure_pa)},
        {"humidity_pct", rec.humidity_pct, std::isfinite(rec.humidity_pct)},
        {"gas_ohm", rec.gas_ohm, gas_reported(rec) && std::isfinite(rec.gas_ohm)},
    }};
}

void append_u64(std::string &out, std::uint64_t value)
{
    // Room for the 20 digits of the largest 64-bit value and the null, so len is the number of
    // digits written.
    std::array<char, 24> text;
    const int len = std::snprintf(text.data(), text.size(), "%" PRIu64, value);
    out.append(text.data(), static_cast<std::size_t>(len));
}

enum class scan_style { csv, json, influx_fields };

// A scan's values after the forced mode's: CSV values, JSON members or line
// protocol integer fields (where the step is a tag instead).
void append_scan_values(std::string &out, const scan_position &at, scan_style style)
{
    // The order is that of the header's "scan,step,heater_c". In JSON, scan 2, step 0 and target
    // 200 give ,"scan":2,"step":0,"heater_c":200.
    const std::pair<std::string_view, std::uint64_t> values[] = {
        {"scan", at.scan}, {"step", at.step}, {"heater_c", at.heater_c}};
    for (const auto &[name, value] : values) {
        // append_influx has already written the step among the tags, before the first space.
        if (style == scan_style::influx_fields && name == "step") {
            continue;
        }
        out += ',';
        if (style == scan_style::json) {
            out += '"';
            out += name;
            out += "\":";
        } else if (style == scan_style::influx_fields) {
            out += name;
            out += '=';
        }
        append_u64(out, value);
        // Without the suffix line protocol would read the number as a float.
        if (style == scan_style::influx_fields) {
            out += 'i';
        }
    }
}

// Line protocol tag values: backslash, comma, equals sign and space are
// escaped; line breaks and tabs become two-character escapes so a point
// always stays on one line.
void append_influx_tag_value(std::string &out, std::string_view value)
{
    for (const char c : value) {
        switch (c) {
        case '\\':
        case ',':
        case '=':
        case ' ':
            // The backslash keeps the character part of the value: "a=b" becomes "a\=b". The line
            // breaks and tabs below are replaced by a backslash and a letter instead, because a
            // raw line feed would end the point.
            out += '\\';
            out += c;
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += c;
        }
    }
}

// RFC 4180: a field with a comma, a double quote or a line break is quoted,
// its double quotes doubled.
void append_csv_field(std::string &out, std::string_view value)
{
    // Text with none of these characters goes out unchanged, so an ordinary sensor name gets no
    // quotes.
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        out += c;
        // Readers take two double quotes inside a quoted field as one; a single one would close
        // the field.
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

}  // namespace

void append_json_string(std::string &out, std::string_view value)
{
    out += '"';
    for (const char c : value) {
        // The comparison with 0x20 needs an unsigned value: as a signed char, the bytes of a
        // non-ASCII letter would be negative and be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            std::array<char, 8> escaped;
            std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
            out += escaped.data();
        } else {
            out += c;
        }
    }
    out += '"';
}

air_record make_air_record(const bme68x_field_data &data, std::uint64_t sample, reading_time time,
                           bool heater_on)
{
    // The two flags are single bits of the driver's status. scan is left at its default, so the
    // record counts as forced mode until a caller sets it.
    return {
        .time = time,
        .sample = sample,
        .temperature_c = data.temperature,
        .pressure_pa = data.pressure,
        .humidity_pct = data.humidity,
        .gas_ohm = data.gas_resistance,
        .gas_valid = (data.status & ::gas_valid) != 0,
        .heat_stable = (data.status & ::heat_stable) != 0,
        .gas_measured = heater_on,
    };
}

bool gas_reported(const air_record &rec)
{
    // With the heater off the answer is false whatever the status bits say.
    return rec.gas_measured && rec.gas_valid && rec.heat_stable;
}

void append_csv_header(bool sensor_column, std::string &out, bool scan_columns)
{
    out += "time,sample,temperature_c,pressure_pa,humidity_pct,gas_ohm,gas_valid,heat_stable";
    // Must agree with in_scan of the rows, as sensor_column must with a non-empty sensor name;
    // otherwise the columns shift.
    if (scan_columns) {
        out += ",scan,step,heater_c";
    }
    out += sensor_column ? ",sensor\n" : "\n";
}

void append_csv_row(const air_record &rec, std::string_view sensor, std::string &out)
{
    append_iso8601_utc_ms(out, rec.time);
    out += ',';
    append_u64(out, rec.sample);
    for (const quantity &q : quantities_of(rec)) {
        // Written for a missing value too: without a gas reading, its comma is followed at once by
        // that of the gas_valid flag.
        out += ',';
        if (q.present) {
            append_float(out, q.value);
        }
    }
    // The flags are written even when the gas value is left out, and show whether the status was
    // the reason.
    out += rec.gas_valid ? ",1" : ",0";
    out += rec.heat_stable ? ",1" : ",0";
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::csv);
    }
    if (!sensor.empty()) {
        out += ',';
        append_csv_field(out, sensor);
    }
    out += '\n';
}

void append_jsonl(const air_record &rec, std::string_view sensor, std::string &out)
{
    out += "{\"time\":\"";
    append_iso8601_utc_ms(out, rec.time);
    out += "\",\"sample\":";
    append_u64(out, rec.sample);
    for (const quantity &q : quantities_of(rec)) {
        out += ",\"";
        out += q.name;
        out += "\":";
        if (q.present) {
            append_float(out, q.value);
        } else {
            // Keeps the member in place, so each object has all four quantities.
            out += "null";
        }
    }
    out += rec.gas_valid ? ",\"gas_valid\":true" : ",\"gas_valid\":false";
    out += rec.heat_stable ? ",\"heat_stable\":true" : ",\"heat_stable\":false";
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::json);
    }
    if (!sensor.empty()) {
        out += ",\"sensor\":";
        append_json_string(out, sensor);
    }
    out += "}\n";
}

void append_influx(const air_record &rec, std::string_view sensor, std::string &out)
{
    out += "bme68x";
    if (!sensor.empty()) {
        out += ",sensor=";
        append_influx_tag_value(out, sensor);
    }
    // The step is a tag, so it has to be written before the space that begins the fields.
    if (rec.scan.in_scan) {
        out += ",step=";
        append_u64(out, rec.scan.step);
    }
    // This integer field is always there, so the field set is never empty and later fields can
    // start with a comma.
    out += " sample=";
    append_u64(out, rec.sample);
    out += 'i';
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::influx_fields);
    }
    for (const quantity &q : quantities_of(rec)) {
        // A missing value is skipped whole, name included, since line protocol has no null.
        if (q.present) {
            out += ',';
            out += q.name;
            out += '=';
            append_float(out, q.value);
        }
    }
    out += rec.gas_valid ? ",gas_valid=true" : ",gas_valid=false";
    // The space at the end of both texts separates the fields from the time stamp.
    out += rec.heat_stable ? ",heat_stable=true " : ",heat_stable=false ";
    // Sign, digits, line feed and null take at most 22 characters.
    std::array<char, 24> stamp;
    const int len = std::snprintf(stamp.data(), stamp.size(), "%" PRId64 "\n",
                                  static_cast<std::int64_t>(rec.time.time_since_epoch().count()));
    out.append(stamp.data(), static_cast<std::size_t>(len));
}
