/*
 * Turns one reading into a line of CSV, JSON Lines or line protocol, appended to the caller's
 * string. make_air_record copies a driver field into a record, record_quantities lists the values
 * of the groups the record has, and the row writers walk that list. The CSV and JSON writers cut
 * it at own_values_of, because the flags and the scan's place go between the driver's values and
 * the sampler's own. append_csv_header and append_csv_row each spell out the column order, so a
 * change to one needs the same change in the other.
 */
#include "record_format.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using quantity = record_quantity;

// The first of the sampler's own values, after the driver's.
template <typename It> It own_values_of(It first, It last)
{
    // The split holds only while the list has its driver rows first: a driver row after another
    // group's row would land in the second part. With driver rows alone this returns last, and the
    // second part is empty.
    return std::find_if(first, last,
                        [](const record_quantity &q) { return q.group != quantity_group::driver; });
}

// The reading groups' column names in their order, gas_state last.
std::vector<const char *> group_columns(const reading_groups &groups)
{
    // A record with just its groups set lets the header ask record_has_group the same question as
    // the rows do; no value is read from it here.
    air_record shape{};
    shape.readings.groups = groups;
    std::vector<const char *> names;
    for (const quantity_info &q : all_quantities()) {
        if (q.group != quantity_group::driver && record_has_group(shape, q.group)) {
            names.push_back(q.name);
        }
    }
    // The flag and the state word are not numbers, so they are added by hand, in the order
    // append_csv_row writes them.
    if (groups.raw) {
        names.push_back("humidity_limited");
    }
    if (groups.gas) {
        names.push_back("gas_state");
    }
    return names;
}

void append_u64(std::string &out, std::uint64_t value)
{
    // The largest value has 20 digits, 21 characters with the terminating null, so the text is
    // never cut and len counts just the digits.
    std::array<char, 24> text;
    const int len = std::snprintf(text.data(), text.size(), "%" PRIu64, value);
    out.append(text.data(), static_cast<std::size_t>(len));
}

enum class scan_style { csv, json, influx_fields };

// A scan's values after the forced mode's: CSV values, JSON members or line
// protocol integer fields (where the step is a tag instead).
void append_scan_values(std::string &out, const scan_position &at, scan_style style)
{
    // Widened to 64 bits so that append_u64 can print all three. Scan 3, step 4 and target 320
    // give ",3,4,320" in CSV and ",scan=3i,heater_c=320i" in line protocol.
    const std::pair<std::string_view, std::uint64_t> values[] = {
        {"scan", at.scan}, {"step", at.step}, {"heater_c", at.heater_c}};
    for (const auto &[name, value] : values) {
        if (style == scan_style::influx_fields && name == "step") {
            continue;
        }
        // The comma comes first, so the caller must already have written a value or field.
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
        // The suffix marks an integer field; line protocol takes a bare number as a float.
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
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        // A double quote is written here and once more below, so a"b ends up as "a""b" with the
        // outer quotes.
        out += c;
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
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20; the cast keeps them out of the escape branch.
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
    // scan and readings are not named, so they take their member defaults: in_scan is false, and
    // the writers add no scan fields until a caller fills scan in.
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
    return rec.gas_measured && rec.gas_valid && rec.heat_stable;
}

std::vector<record_quantity> record_quantities(const air_record &rec)
{
    std::vector<record_quantity> list;
    for (const quantity_info &q : all_quantities()) {
        if (record_has_group(rec, q.group)) {
            const float value = q.value(rec);
            // A NaN or infinite value stays in the list with present false, so CSV can keep its
            // column and JSON its member. Only a group the record lacks shortens the list.
            list.push_back({q.name, q.unit, value, std::isfinite(value), q.group});
        }
    }
    return list;
}

const char *gas_state_of(const air_record &rec)
{
    // Depends on the group alone, not on whether this reading's gas value is present, so the CSV
    // column is filled in each row that has the group.
    return rec.readings.groups.gas ? gas_state_name(rec.readings.state) : nullptr;
}

void append_csv_header(bool sensor_column, std::string &out, bool scan_columns,
                       const reading_groups &groups)
{
    // The arguments must match the rows that follow: scan_columns their in_scan, groups their
    // readings.groups, and sensor_column whether a sensor name is passed.
    out += "time,sample";
    for (const quantity_info &q : all_quantities()) {
        if (q.group == quantity_group::driver) {
            out += ',';
            out += q.name;
        }
    }
    out += ",gas_valid,heat_stable";
    if (scan_columns) {
        out += ",scan,step,heater_c";
    }
    for (const char *name : group_columns(groups)) {
        out += ',';
        out += name;
    }
    out += sensor_column ? ",sensor\n" : "\n";
}

void append_csv_row(const air_record &rec, std::string_view sensor, std::string &out)
{
    append_iso8601_utc_ms(out, rec.time);
    out += ',';
    append_u64(out, rec.sample);
    const std::vector<quantity> quantities = record_quantities(rec);
    const auto append_csv_values = [&out](auto first, auto last) {
        for (auto q = first; q != last; ++q) {
            // The comma is written before the check, so a missing value leaves an empty field and
            // later values stay under their columns.
            out += ',';
            if (q->present) {
                append_float(out, q->value);
            }
        }
    };
    // Both iterators point into quantities, which must stay alive and unchanged until the second
    // part is written below.
    const auto own_values = own_values_of(quantities.begin(), quantities.end());
    append_csv_values(quantities.begin(), own_values);
    out += rec.gas_valid ? ",1" : ",0";
    out += rec.heat_stable ? ",1" : ",0";
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::csv);
    }
    append_csv_values(own_values, quantities.end());
    if (rec.readings.groups.raw) {
        out += rec.readings.humidity_limited ? ",1" : ",0";
    }
    if (const char *state = gas_state_of(rec)) {
        out += ',';
        out += state;
    }
    if (!sensor.empty()) {
        out += ',';
        append_csv_field(out, sensor);
    }
    out += '\n';
}

void append_jsonl(const air_record &rec, std::string_view sensor, std::string &out,
                  std::string_view run)
{
    out += "{\"time\":\"";
    append_iso8601_utc_ms(out, rec.time);
    out += "\",\"sample\":";
    append_u64(out, rec.sample);
    if (!run.empty()) {
        out += ",\"run\":";
        append_json_string(out, run);
    }
    const std::vector<quantity> quantities = record_quantities(rec);
    const auto append_members = [&out](auto first, auto last) {
        for (auto q = first; q != last; ++q) {
            out += ",\"";
            out += q->name;
            out += "\":";
            if (q->present) {
                // A missing value is written as null instead of dropped, so records with the same
                // groups have the same members.
                append_float(out, q->value);
            } else {
                out += "null";
            }
        }
    };
    const auto own_values = own_values_of(quantities.begin(), quantities.end());
    append_members(quantities.begin(), own_values);
    out += rec.gas_valid ? ",\"gas_valid\":true" : ",\"gas_valid\":false";
    out += rec.heat_stable ? ",\"heat_stable\":true" : ",\"heat_stable\":false";
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::json);
    }
    append_members(own_values, quantities.end());
    if (rec.readings.groups.raw) {
        out += rec.readings.humidity_limited ? ",\"humidity_limited\":true"
                                             : ",\"humidity_limited\":false";
    }
    if (const char *state = gas_state_of(rec)) {
        // The state is a plain word such as "ready", so it needs no escaping, unlike the sensor
        // name below.
        out += ",\"gas_state\":\"";
        out += state;
        out += '"';
    }
    if (!sensor.empty()) {
        out += ",\"sensor\":";
        append_json_string(out, sensor);
    }
    out += "}\n";
}

void append_influx(const air_record &rec, std::string_view sensor, std::string &out)
{
    // A point is measurement and tags, a space, fields, a space, then the time. Tags must
    // therefore come before " sample=": sample 12 at scan 3, step 4 and 320 starts "bme68x,step=4
    // sample=12i,scan=3i,heater_c=320i".
    out += "bme68x";
    if (!sensor.empty()) {
        out += ",sensor=";
        append_influx_tag_value(out, sensor);
    }
    if (rec.scan.in_scan) {
        out += ",step=";
        append_u64(out, rec.scan.step);
    }
    // sample is written for each record, so the field set is never empty and the fields after it
    // can all begin with a comma.
    out += " sample=";
    append_u64(out, rec.sample);
    out += 'i';
    if (rec.scan.in_scan) {
        append_scan_values(out, rec.scan, scan_style::influx_fields);
    }
    for (const quantity &q : record_quantities(rec)) {
        // Line protocol has no null, so a missing value is left out. Fields carry their names, so
        // the list needs no split here.
        if (q.present) {
            out += ',';
            out += q.name;
            out += '=';
            append_float(out, q.value);
        }
    }
    out += rec.gas_valid ? ",gas_valid=true" : ",gas_valid=false";
    out += rec.heat_stable ? ",heat_stable=true" : ",heat_stable=false";
    if (rec.readings.groups.raw) {
        out += rec.readings.humidity_limited ? ",humidity_limited=true" : ",humidity_limited=false";
    }
    if (const char *state = gas_state_of(rec)) {
        out += ",gas_state=\"";
        out += state;
        out += '"';
    }
    out += ' ';
    // A signed 64-bit number takes up to 20 characters, 22 with the line feed and the null, so it
    // fits.
    std::array<char, 24> stamp;
    const int len = std::snprintf(stamp.data(), stamp.size(), "%" PRId64 "\n",
                                  static_cast<std::int64_t>(rec.time.time_since_epoch().count()));
    out.append(stamp.data(), static_cast<std::size_t>(len));
}
