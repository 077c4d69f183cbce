/*
 * Learns what a gas plate reads in clean air and rates each new reading against it.
 * gas_baseline_take is the way in: it compensates the resistance for humidity, lets settle decide
 * whether the warm-up is over, gathers settled readings into the hour under way and, when that is
 * full, has end_hour add it to the history and adjust the slope. The state of a heater step sits
 * in its gas_step_baseline, which the caller owns. Stored hourly values are kept at the step's
 * current slope, so the slope has to be changed through set_slope once there is a history. The
 * text functions write and read back the lasting part of that state; the warm-up is left out and
 * starts anew after a restore.
 */
#include "gas_baseline.hpp"

#include "bme68x.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>

namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();
// The first line selects the step format on reading: version 1 has no slope item. Writing uses
// version 2.
constexpr std::string_view first_line_v1 = "bme68x-sample gas baseline 1";
constexpr std::string_view first_line = "bme68x-sample gas baseline 2";

// The slope's learning: how many hourly values with their humidity it
// needs, over how wide a humidity and how many bins, and how fast it moves.
constexpr std::size_t slope_min_hours = 24;
constexpr double slope_bin_gm3 = 1.0;
// Bins 0 to 62 are 1 g/m³ wide; the last one takes everything from 63 g/m³ up.
constexpr std::size_t slope_bins = 64;
constexpr std::size_t slope_min_bins = 4;
constexpr double slope_min_span_gm3 = 4.0;
// With a quarter of the distance per hour, the step limit takes hold once the fitted slope is more
// than 0.02 away.
constexpr double slope_gain = 0.25;
constexpr double slope_max_step = 0.005;
// Upper bound for a humidity read from a file; a larger one makes the step line invalid.
constexpr double max_gm3 = 1000.0;

// A resistance the baseline can keep: positive and finite as a float, so
// that the file, which holds floats, reads back what it was given.
bool usable_ohm(double ohm)
{
    return std::isfinite(ohm) && ohm > 0.0 && ohm <= std::numeric_limits<float>::max();
}

// Has to run after every change to the hours, because gas_baseline_ohm returns the stored median
// without checking it.
void refresh_median(gas_step_baseline &step)
{
    if (step.hours.empty()) {
        step.hours_median = no_value;
        return;
    }
    const std::size_t n = std::min(step.hours.size(), gas_baseline_hours);
    // Sorted in a copy, since the deque has to stay in order of time. With 24 values the median is
    // the mean of the sorted values 11 and 12, counted from 0.
    std::array<float, gas_baseline_hours> values{};
    std::transform(step.hours.end() - static_cast<std::ptrdiff_t>(n), step.hours.end(),
                   values.begin(), [](const gas_hour &h) { return h.ohm; });
    std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t mid = n / 2;
    step.hours_median = n % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0F;
}

// A new slope: the hourly values of known humidity brought to it.
void set_slope(gas_step_baseline &step, double slope)
{
    for (gas_hour &h : step.hours) {
        if (std::isfinite(h.gm3)) {
            h.ohm = static_cast<float>(h.ohm * std::exp((slope - step.slope) *
                                                        (h.gm3 - gas_reference_gm3)));
        }
    }
    // Assigned only after the loop, which needs the old slope for its ratio.
    step.slope = slope;
    refresh_median(step);
}

// Compares the log resistance over windows of at least two minutes, which makes the limit relative
// to the plate's own level. From 50000 to 50400 ohm in 120 s is 0.0040 per minute and passes; to
// 51000 ohm it is 0.0099 and does not.
void settle(gas_step_baseline &step, double compensated_ohm)
{
    if (!step.settled && usable_ohm(compensated_ohm)) {
        const double log_ohm = std::log(compensated_ohm);
        const double span_s = step.since_start_s - step.reference_s;
        if (step.reference_s < 0.0) {
            step.reference_s = step.since_start_s;
            step.reference_log = log_ohm;
        } else if (span_s >= gas_settle_window_s) {
            const double per_minute = std::abs(log_ohm - step.reference_log) / (span_s / 60.0);
            step.settled =
                per_minute < gas_settle_per_minute && step.since_start_s >= gas_warm_up_min_s;
            // The reference moves on whether or not the plate passed, so each window is judged by
            // itself. A quiet window that ends before five minutes does not count: with a reading
            // every 3 s the checks fall at 123, 243 and 363 s, and the third is the first that can
            // settle the plate.
            step.reference_s = step.since_start_s;
            step.reference_log = log_ohm;
        }
    }
    // Once set, settled stays set for the run. The one-hour limit applies even when no reading was
    // usable.
    step.settled = step.settled || step.since_start_s >= gas_warm_up_max_s;
}

// The hour under way is full: its value joins the hours, and the slope
// takes a step towards the one they give.
void end_hour(gas_step_baseline &step)
{
    const double gm3 = step.hour_gm3_count == 0
                           ? NAN
                           : step.hour_gm3_sum / static_cast<double>(step.hour_gm3_count);
    step.hours.push_back({static_cast<float>(step.hour.value()), static_cast<float>(gm3)});
    if (step.hours.size() > gas_hours_kept) {
        step.hours.pop_front();
    }
    // Cleared before the slope changes: the samples in the hour were compensated with the old
    // slope, and set_slope brings only the finished hours to the new one.
    step.hour.clear();
    step.hour_s = 0.0;
    step.hour_gm3_sum = 0.0;
    step.hour_gm3_count = 0;
    if (const auto fitted = gas_envelope_slope(step.hours, step.slope)) {
        // From slope 0.05, a fitted 0.06 moves it by 0.0025 to 0.0525; a fitted 0.09 would move it
        // by 0.01 and is held to 0.005, giving 0.055.
        const double move =
            std::clamp((*fitted - step.slope) * slope_gain, -slope_max_step, slope_max_step);
        set_slope(step, std::clamp(step.slope + move, gas_min_slope_per_gm3,
                                   gas_max_slope_per_gm3));
    } else {
        // set_slope refreshes the median itself; without a new slope the added hour still has to
        // enter it.
        refresh_median(step);
    }
}

std::string number_text(double value)
{
    char text[32];
    // 17 significant digits bring a double back exactly; the longest such text is 24 characters,
    // so 32 bytes hold it.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A finite, non-negative number, the whole of `text`.
std::optional<double> number_of(const std::string &text)
{
    // The character filter keeps out what strtod would take beyond plain decimals: leading blanks,
    // hexadecimal, "inf" and "nan". The checks after the conversion catch the rest, such as "1e",
    // "1e999" and "-5".
    if (text.empty() || text.find_first_not_of("0123456789.e+-") != std::string::npos) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value < 0.0) {
        return std::nullopt;
    }
    return value;
}

// "key=value" with the key given; the value.
std::optional<std::string> value_of(const std::string &item, std::string_view key)
{
    // The size test comes first so that the character after the key exists. "hour=" gives an empty
    // value, "hour" gives none.
    if (item.size() <= key.size() || item.compare(0, key.size(), key) != 0 ||
        item[key.size()] != '=') {
        return std::nullopt;
    }
    return item.substr(key.size() + 1);
}

// "OHM" or "OHM@GM3": an hourly value, with its humidity when known.
std::optional<gas_hour> hour_of(const std::string &text)
{
    const std::size_t at = text.find('@');
    // Without an "@" the position is npos and substr takes the whole text. "52000@" is refused,
    // because an empty humidity is no number.
    const auto ohm = number_of(text.substr(0, at));
    if (!ohm || !usable_ohm(*ohm)) {
        return std::nullopt;
    }
    if (at == std::string::npos) {
        return gas_hour{static_cast<float>(*ohm), no_value};
    }
    const auto gm3 = number_of(text.substr(at + 1));
    if (!gm3 || *gm3 > max_gm3) {
        return std::nullopt;
    }
    return gas_hour{static_cast<float>(*ohm), static_cast<float>(*gm3)};
}

std::string hour_text(const gas_hour &h)
{
    return number_text(h.ohm) + (std::isfinite(h.gm3) ? "@" + number_text(h.gm3) : "");
}

// A step line: "step=N learned=S hour=S now=HOUR|- hours=HOUR,...|-", with
// "slope=X" after learned= from the second version on.
std::optional<gas_step_baseline> step_of(const std::string &line, std::size_t index,
                                         bool with_slope)
{
    std::istringstream in(line);
    std::string item;
    std::vector<std::string> items;
    while (in >> item) {
        items.push_back(item);
    }
    const std::size_t slope_items = with_slope ? 1 : 0;
    // The item count has to match exactly and the number has to be the line's own position, so a
    // missing, repeated or reordered step is refused. value_of's empty result compares unequal to
    // any text.
    if (items.size() != 5 + slope_items || value_of(items[0], "step") != std::to_string(index)) {
        return std::nullopt;
    }
    gas_step_baseline step;
    const auto learned = value_of(items[1], "learned");
    const auto hour = value_of(items[2 + slope_items], "hour");
    const auto now = value_of(items[3 + slope_items], "now");
    const auto hours = value_of(items[4 + slope_items], "hours");
    if (!learned || !hour || !now || !hours) {
        return std::nullopt;
    }
    const auto learned_s = number_of(*learned);
    const auto hour_s = number_of(*hour);
    // A full hour is closed as soon as it is reached, so the hour under way is shorter than 3600 s
    // whenever it is saved.
    if (!learned_s || !hour_s || *hour_s >= gas_hour_s) {
        return std::nullopt;
    }
    if (with_slope) {
        const auto slope_text = value_of(items[2], "slope");
        const auto slope = slope_text ? number_of(*slope_text) : std::nullopt;
        // number_of has already refused negative values, which covers the lower bound of 0.
        if (!slope || *slope > gas_max_slope_per_gm3) {
            return std::nullopt;
        }
        step.slope = *slope;
    }
    step.learned_s = *learned_s;
    step.hour_s = *hour_s;
    if (*now != "-") {
        const auto value = hour_of(*now);
        if (!value) {
            return std::nullopt;
        }
        // The hour under way was saved as one value and one mean humidity, so it comes back as a
        // single sample, while hour_s keeps its full length.
        step.hour.add(value->ohm);
        if (std::isfinite(value->gm3)) {
            step.hour_gm3_sum = value->gm3;
            step.hour_gm3_count = 1;
        }
    }
    if (*hours != "-") {
        std::istringstream list(*hours);
        for (std::string text; std::getline(list, text, ',');) {
            const auto value = hour_of(text);
            if (!value || step.hours.size() == gas_hours_kept) {
                return std::nullopt;
            }
            step.hours.push_back(*value);
        }
    }
    // The median is not in the file and has to be rebuilt from the hours.
    refresh_median(step);
    return step;
}

}  // namespace

// At 15 g/m³ and slope 0.05 the factor is e^0.25, so 100000 ohm becomes about 128400; at 10 g/m³
// the value is unchanged.
double humidity_compensated_ohm(double ohm, double absolute_humidity_gm3, double slope_per_gm3)
{
    return ohm * std::exp(slope_per_gm3 * (absolute_humidity_gm3 - gas_reference_gm3));
}

std::optional<double> gas_envelope_slope(const std::deque<gas_hour> &hours, double slope)
{
    // Each bin's cleanest hour: its humidity and the log of the plate's
    // resistance at that humidity, the compensation taken off.
    struct point {
        double gm3 = 0.0;
        // Minus infinity marks an empty bin: any finite log replaces it, and the sums below skip
        // bins that still hold it.
        double log_ohm = -std::numeric_limits<double>::infinity();
    };
    std::array<point, slope_bins> top{};
    std::size_t with_humidity = 0;
    for (const gas_hour &h : hours) {
        if (!std::isfinite(h.gm3)) {
            continue;
        }
        ++with_humidity;
        // Limited as a double before the cast, so a very high humidity lands in the last bin
        // instead of outside the array: 7.4 goes to bin 7, 80 to bin 63.
        const auto bin = static_cast<std::size_t>(
            std::min(static_cast<double>(slope_bins - 1), std::floor(h.gm3 / slope_bin_gm3)));
        // Has to be given the slope the hours are stored at, or the compensation is not fully
        // undone and the fit comes out shifted.
        const double log_ohm = std::log(double{h.ohm}) - slope * (h.gm3 - gas_reference_gm3);
        if (log_ohm > top[bin].log_ohm) {
            top[bin] = {h.gm3, log_ohm};
        }
    }
    if (with_humidity < slope_min_hours) {
        return std::nullopt;
    }
    std::size_t n = 0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const point &p : top) {
        if (std::isfinite(p.log_ohm)) {
            ++n;
            sum_x += p.gm3;
            sum_y += p.log_ohm;
            low = std::min(low, p.gm3);
            high = std::max(high, p.gm3);
        }
    }
    // Four neighbouring bins can span less than 4 g/m³, so both tests are needed. The span also
    // keeps sxx above zero for the division at the end.
    if (n < slope_min_bins || high - low < slope_min_span_gm3) {
        return std::nullopt;
    }
    const double mean_x = sum_x / static_cast<double>(n);
    const double mean_y = sum_y / static_cast<double>(n);
    double sxy = 0.0;
    double sxx = 0.0;
    for (const point &p : top) {
        if (std::isfinite(p.log_ohm)) {
            sxy += (p.gm3 - mean_x) * (p.log_ohm - mean_y);
            sxx += (p.gm3 - mean_x) * (p.gm3 - mean_x);
        }
    }
    // The log falls with the humidity: the slope is the line's fall.
    return -sxy / sxx;
}

float gas_baseline_ohm(const gas_step_baseline &step)
{
    if (!step.hours.empty()) {
        return step.hours_median;
    }
    return step.hour.count() == 0 ? no_value : static_cast<float>(step.hour.value());
}

gas_reading_result gas_baseline_take(gas_step_baseline &step, double ohm, double gm3,
                                     double seconds)
{
    // Time counts towards the warm-up even when the reading has no gas value.
    step.since_start_s += seconds;
    const double compensated = humidity_compensated_ohm(ohm, gm3, step.slope);
    settle(step, compensated);
    // This covers the humidity too: a gm3 that is not finite makes the compensated value unusable,
    // so it cannot get into the hour's sum.
    const bool have = usable_ohm(compensated);
    if (step.settled && have) {
        step.hour.add(compensated);
        step.hour_gm3_sum += gm3;
        ++step.hour_gm3_count;
        step.hour_s += seconds;
        step.learned_s += seconds;
        if (step.hour_s >= gas_hour_s) {
            end_hour(step);
        }
    }
    const float baseline = gas_baseline_ohm(step);
    // The warm-up goes first: a restored step with more than 24 hours learned still reports
    // warming_up until the plate has settled in this run.
    const gas_state state = !step.settled                        ? gas_state::warming_up
                            : step.learned_s < gas_ready_after_s ? gas_state::learning
                                                                 : gas_state::ready;
    // A settling plate reads high: its ratio would say cleaner than clean.
    const float ratio = have && step.settled && std::isfinite(baseline)
                            ? static_cast<float>(compensated / baseline)
                            : no_value;
    return {ratio, baseline, static_cast<float>(step.slope), state};
}

// The median and the warm-up are not written: step_of rebuilds the one, and the other belongs to a
// single run. An empty hour or history is written as "-", so each step line keeps its number of
// items.
std::string gas_baseline_text(const gas_baseline_binding &binding,
                              const std::vector<gas_step_baseline> &steps)
{
    std::string text(first_line);
    text += "\nheater=" + binding.heater + "\nsensor=" + binding.sensor +
            "\nvariant=" + std::to_string(binding.variant) + '\n';
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const gas_step_baseline &step = steps[i];
        text += "step=" + std::to_string(i) + " learned=" + number_text(step.learned_s) +
                " slope=" + number_text(step.slope) + " hour=" + number_text(step.hour_s) +
                " now=";
        if (step.hour.count() == 0) {
            text += "-";
        } else {
            const double gm3 = step.hour_gm3_count == 0
                                   ? NAN
                                   : step.hour_gm3_sum / static_cast<double>(step.hour_gm3_count);
            text += hour_text({static_cast<float>(step.hour.value()), static_cast<float>(gm3)});
        }
        text += " hours=";
        for (std::size_t h = 0; h < step.hours.size(); ++h) {
            text += (h == 0 ? "" : ",") + hour_text(step.hours[h]);
        }
        text += step.hours.empty() ? "-\n" : "\n";
    }
    return text + "end\n";
}

std::optional<gas_baseline_parsed> parse_gas_baseline(const std::string &text, std::string &error)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Takes an index into the lines counted from 0 and reports it counted from 1.
    const auto fail = [&error](std::size_t line, const char *why) {
        error = "line " + std::to_string(line + 1) + ": " + why;
        return std::nullopt;
    };
    // Six lines are the least: the title, three of binding, one step and "end". The last newline
    // is tested on the text itself, because getline drops it. A successful result therefore holds
    // at least one step.
    if (text.empty() || text.back() != '\n' || lines.size() < 6 || lines.back() != "end") {
        return fail(lines.size(), "the file does not end in \"end\": cut short");
    }
    if (lines[0] != first_line && lines[0] != first_line_v1) {
        return fail(0, "not a gas baseline of this program");
    }
    const bool with_slope = lines[0] == first_line;
    gas_baseline_parsed parsed;
    const auto heater = value_of(lines[1], "heater");
    const std::string sensor_key = "sensor=";
    const auto variant = value_of(lines[3], "variant");
    if (!heater) {
        return fail(1, "expected heater=...");
    }
    if (lines[2].rfind(sensor_key, 0) != 0) {
        return fail(2, "expected sensor=...");
    }
    // A missing variant differs from both texts and fails here too, so the value can be read
    // without a further check.
    if (variant != "0" && variant != "1") {
        return fail(3, "expected variant=0 or variant=1");
    }
    parsed.binding = {*heater, lines[2].substr(sensor_key.size()),
                      static_cast<unsigned>((*variant)[0] - '0')};
    // Stops before the closing "end". The number of steps read so far is the index the next line
    // has to carry.
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
        auto step = step_of(lines[i], parsed.steps.size(), with_slope);
        if (!step || parsed.steps.size() == max_profile_len) {
            return fail(i, "not a step of the baseline");
        }
        parsed.steps.push_back(std::move(*step));
    }
    return parsed;
}
