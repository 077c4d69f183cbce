#include "gas_baseline.hpp"

#include "bme68x.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>

namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();
constexpr std::string_view first_line = "bme68x-sample gas baseline 1";

float percentile_90(std::vector<float> values)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(values.size())));
    return values[rank - 1];
}

float median(const std::deque<float> &hours)
{
    std::vector<float> values(hours.begin(), hours.end());
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0F;
}

void settle(gas_step_baseline &step, double compensated_ohm)
{
    if (!step.settled && std::isfinite(compensated_ohm) && compensated_ohm > 0.0) {
        const double log_ohm = std::log(compensated_ohm);
        const double span_s = step.since_start_s - step.reference_s;
        if (step.reference_s < 0.0) {
            step.reference_s = step.since_start_s;
            step.reference_log = log_ohm;
        } else if (span_s >= gas_settle_window_s) {
            const double per_minute = std::abs(log_ohm - step.reference_log) / (span_s / 60.0);
            step.settled =
                per_minute < gas_settle_per_minute && step.since_start_s >= gas_warm_up_min_s;
            step.reference_s = step.since_start_s;
            step.reference_log = log_ohm;
        }
    }
    step.settled = step.settled || step.since_start_s >= gas_warm_up_max_s;
}

// A resistance the baseline can keep: positive and finite as a float, so
// that the file, which holds floats, reads back what it was given.
bool usable_ohm(double ohm)
{
    return std::isfinite(ohm) && ohm > 0.0 && ohm <= std::numeric_limits<float>::max();
}

std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A finite, non-negative number, the whole of `text`.
std::optional<double> number_of(const std::string &text)
{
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
    if (item.size() <= key.size() || item.compare(0, key.size(), key) != 0 ||
        item[key.size()] != '=') {
        return std::nullopt;
    }
    return item.substr(key.size() + 1);
}

std::optional<gas_step_baseline> step_of(const std::string &line, std::size_t index)
{
    std::istringstream in(line);
    std::string item;
    std::vector<std::string> items;
    while (in >> item) {
        items.push_back(item);
    }
    if (items.size() != 5 || value_of(items[0], "step") != std::to_string(index)) {
        return std::nullopt;
    }
    gas_step_baseline step;
    const auto learned = value_of(items[1], "learned");
    const auto hour = value_of(items[2], "hour");
    const auto now = value_of(items[3], "now");
    const auto hours = value_of(items[4], "hours");
    if (!learned || !hour || !now || !hours) {
        return std::nullopt;
    }
    const auto learned_s = number_of(*learned);
    const auto hour_s = number_of(*hour);
    if (!learned_s || !hour_s || *hour_s >= gas_hour_s) {
        return std::nullopt;
    }
    step.learned_s = *learned_s;
    step.hour_s = *hour_s;
    if (*now != "-") {
        const auto value = number_of(*now);
        if (!value || !usable_ohm(*value)) {
            return std::nullopt;
        }
        step.hour_values.push_back(static_cast<float>(*value));
    }
    if (*hours != "-") {
        std::istringstream list(*hours);
        for (std::string text; std::getline(list, text, ',');) {
            const auto value = number_of(text);
            if (!value || !usable_ohm(*value) || step.hours.size() == gas_hours_kept) {
                return std::nullopt;
            }
            step.hours.push_back(static_cast<float>(*value));
        }
    }
    return step;
}

}  // namespace

double humidity_compensated_ohm(double ohm, double absolute_humidity_gm3)
{
    return ohm * std::exp(gas_humidity_slope_per_gm3 * (absolute_humidity_gm3 - gas_reference_gm3));
}

float gas_baseline_ohm(const gas_step_baseline &step)
{
    if (!step.hours.empty()) {
        return median(step.hours);
    }
    return step.hour_values.empty() ? no_value : percentile_90(step.hour_values);
}

gas_reading_result gas_baseline_take(gas_step_baseline &step, double compensated_ohm,
                                     double seconds)
{
    step.since_start_s += seconds;
    settle(step, compensated_ohm);
    const bool have = usable_ohm(compensated_ohm);
    if (step.settled && have) {
        step.hour_values.push_back(static_cast<float>(compensated_ohm));
        step.hour_s += seconds;
        step.learned_s += seconds;
        if (step.hour_s >= gas_hour_s) {
            step.hours.push_back(percentile_90(step.hour_values));
            if (step.hours.size() > gas_hours_kept) {
                step.hours.pop_front();
            }
            step.hour_values.clear();
            step.hour_s = 0.0;
        }
    }
    const float baseline = gas_baseline_ohm(step);
    const gas_state state = !step.settled                        ? gas_state::warming_up
                            : step.learned_s < gas_ready_after_s ? gas_state::learning
                                                                 : gas_state::ready;
    // A settling plate reads high: its ratio would say cleaner than clean.
    const float ratio = have && step.settled && std::isfinite(baseline)
                            ? static_cast<float>(compensated_ohm / baseline)
                            : no_value;
    return {ratio, baseline, state};
}

std::string gas_baseline_text(const gas_baseline_binding &binding,
                              const std::vector<gas_step_baseline> &steps)
{
    std::string text(first_line);
    text += "\nheater=" + binding.heater + "\nsensor=" + binding.sensor +
            "\nvariant=" + std::to_string(binding.variant) + '\n';
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const gas_step_baseline &step = steps[i];
        text += "step=" + std::to_string(i) + " learned=" + number_text(step.learned_s) +
                " hour=" + number_text(step.hour_s) + " now=";
        text += step.hour_values.empty() ? "-" : number_text(percentile_90(step.hour_values));
        text += " hours=";
        for (std::size_t h = 0; h < step.hours.size(); ++h) {
            text += (h == 0 ? "" : ",") + number_text(step.hours[h]);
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
    const auto fail = [&error](std::size_t line, const char *why) {
        error = "line " + std::to_string(line + 1) + ": " + why;
        return std::nullopt;
    };
    if (text.empty() || text.back() != '\n' || lines.size() < 6 || lines.back() != "end") {
        return fail(lines.size(), "the file does not end in \"end\": cut short");
    }
    if (lines[0] != first_line) {
        return fail(0, "not a gas baseline of this program");
    }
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
    if (variant != "0" && variant != "1") {
        return fail(3, "expected variant=0 or variant=1");
    }
    parsed.binding = {*heater, lines[2].substr(sensor_key.size()),
                      static_cast<unsigned>((*variant)[0] - '0')};
    for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
        auto step = step_of(lines[i], parsed.steps.size());
        if (!step || parsed.steps.size() == max_profile_len) {
            return fail(i, "not a step of the baseline");
        }
        parsed.steps.push_back(std::move(*step));
    }
    return parsed;
}
