/*
 * Keeps one gas baseline per heater step alive through a run and in a file. gas_baselines_start
 * checks the file against the heater, sensor and variant in use and sets up the single keeper in
 * `running`; gas_baselines_take then passes it each record, fills in the record's gas values and
 * saves from time to time, and an exit handler writes what is left. Without a configured path or
 * after a refused start `running` stays empty and records pass unchanged. A record needs its
 * vapour pressure filled in before it comes here.
 */
#include "gas_baseline_keeper.hpp"

#include "air_corrections.hpp"
#include "atomic_file.hpp"
#include "error_line.hpp"
#include "gas_baseline.hpp"
#include "printable_text.hpp"
#include "small_file.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr double save_every_s = 5.0 * 60.0;
// Far more than ten steps' lines: a bigger file is no baseline of ours.
constexpr std::size_t max_file_bytes = 64 * 1024;

// What the options' heater is, as the file names it.
std::string heater_binding(const program_options &options)
{
    const auto step_text = [](unsigned target, unsigned time) {
        return std::to_string(target) + ":" + std::to_string(time);
    };
    if (options.mode == sample_mode::forced) {
        return "forced " + step_text(options.heater.target_c, options.heater.duration_ms);
    }
    std::string text = options.mode == sample_mode::sequential
                           ? "sequential "
                           : "parallel shared=" + std::to_string(options.profile.shared_ms) + " ";
    for (std::size_t i = 0; i < options.profile.steps; ++i) {
        text += (i == 0 ? "" : ",") +
                step_text(options.profile.target_c[i], options.profile.duration[i]);
    }
    return text;
}

// Owns the learned steps and their file. It cannot be copied, so two keepers never write the same
// state, and it is built in place inside `running`.
class keeper {
  public:
    keeper(const std::string &path, gas_baseline_binding binding,
           std::vector<gas_step_baseline> steps, double period_s)
        : path_(path), shown_(printable_text(path)), binding_(std::move(binding)),
          steps_(std::move(steps)), period_s_(period_s)
    {
    }
    keeper(const keeper &) = delete;
    keeper &operator=(const keeper &) = delete;

    // What was learned since the last write.
    void finish()
    {
        if (unsaved_s_ > 0.0) {
            save();
        }
    }

    void take(air_record &rec)
    {
        // A record outside a scan belongs to step 0; one whose step has no baseline is left
        // without gas values.
        const std::size_t step = rec.scan.in_scan ? rec.scan.step : 0;
        if (step >= steps_.size()) {
            return;
        }
        const bool have = gas_reported(rec) && std::isfinite(rec.gas_ohm);
        // The vapour measured, not a humidity the offset limited.
        const double gm3 =
            absolute_humidity_of_vapour_gm3(rec.temperature_c, rec.readings.vapour_hpa);
        // A reading without a gas value is still passed on, as NaN, so that its time counts
        // towards the warm-up.
        const gas_reading_result result =
            gas_baseline_take(steps_[step], have ? double{rec.gas_ohm} : NAN, gm3, period_s_);
        air_readings &own = rec.readings;
        own.groups.gas = true;
        own.gas_ratio = result.ratio;
        own.gas_baseline_ohm = result.baseline;
        own.gas_slope = result.slope;
        own.state = result.state;
        if (result.state != gas_state::warming_up) {
            unsaved_s_ += period_s_;
        }
        // Each step's reading adds a whole period, so the limit grows with the number of steps.
        // With 10 steps and a period of 30 s one pass adds 300 s, and 3000 s are reached after 10
        // passes, which is 5 minutes.
        if (unsaved_s_ >= save_every_s * static_cast<double>(steps_.size())) {
            save();
        }
    }

  private:
    std::string path_;
    std::string shown_;  // the path as messages show it
    gas_baseline_binding binding_;
    std::vector<gas_step_baseline> steps_;
    double period_s_;
    double unsaved_s_ = 0.0;  // settled time taken since the last write, all steps
    bool failing_ = false;

    void save()
    {
        // Reset before the outcome is known: after a failure the next try waits for another full
        // interval instead of coming with every reading. The steps stay in memory, so a later
        // write includes what this one missed.
        unsaved_s_ = 0.0;
        const int error = replace_file_atomically(path_, gas_baseline_text(binding_, steps_));
        if (error != 0 && !failing_) {
            error_line("cannot write the gas baseline %s (%s); learning goes on, "
                       "and a line says when it is written again.\n",
                       shown_.c_str(), std::strerror(error));
        } else if (error == 0 && failing_) {
            error_line("the gas baseline %s is written again.\n", shown_.c_str());
        }
        // Remembers the last outcome, so a message appears only when writing starts to fail or
        // works again, not at each failed try.
        failing_ = error != 0;
    }
};

// At file scope because an atexit handler takes no arguments and has to find the keeper by itself.
std::optional<keeper> running;

// At the program's end, whichever way it returns or exits: registered once
// the board is up, so it runs before the board's own clean-up.
void finish_at_exit()
{
    if (running) {
        running->finish();
    }
}

void keep(const std::string &path, const gas_baseline_binding &binding,
          std::vector<gas_step_baseline> steps, double period_s)
{
    running.emplace(path, binding, std::move(steps), period_s);
    // Registered after `running` was initialised, so the handler runs before its destructor. An
    // end by abort or an uncaught signal skips the handler and loses what was learned since the
    // last save.
    std::atexit(finish_at_exit);
}

}  // namespace

// False means that the file could not be read or was learned for something else; it is then left
// as it is and no keeper is set up. A missing or corrupt file is no failure, and learning starts
// from empty steps.
bool gas_baselines_start(const program_options &options, double period_s, const bme68x_device &dev)
{
    const std::string &path = options.readings.gas_baseline;
    if (path.empty()) {
        return true;
    }
    const gas_baseline_binding binding{heater_binding(options), options.sensor_tag,
                                       static_cast<unsigned>(dev.variant_id)};
    const std::size_t step_count = options.mode == sample_mode::forced ? 1 : options.profile.steps;
    std::vector<gas_step_baseline> steps(step_count);
    const std::string shown_path = printable_text(path);
    const char *shown = shown_path.c_str();

    // Temporary files of a run killed while writing it.
    remove_stale_temporaries(path);
    const bool reset = options.readings.gas_baseline_reset;
    // With a reset the old file is not read, but it stays in place until the first save replaces
    // it.
    const small_file file =
        reset ? small_file{} : read_small_file(path, max_file_bytes, file_kind::regular_only);
    if (reset || file.error == ENOENT) {
        error_line("gas baseline %s: %s; learning this sensor's clean air\n", shown,
                   reset ? "starting afresh" : "none yet");
        keep(path, binding, std::move(steps), period_s);
        return true;
    }
    if (const char *problem = small_file_problem(file)) {
        error_line("cannot read the gas baseline %s (%s)\n", shown, problem);
        return false;
    }
    const std::string &text = file.text;
    std::string error;
    std::optional<gas_baseline_parsed> parsed = parse_gas_baseline(text, error);
    // Compared only when the heater text agrees: then a different number of steps means a damaged
    // file. With another heater the refusal further down gives the better message.
    if (parsed && parsed->binding.heater == binding.heater && parsed->steps.size() != step_count) {
        error = "it holds " + std::to_string(parsed->steps.size()) + " steps for " +
                std::to_string(step_count) + " heater steps";
        parsed.reset();
    }
    if (!parsed) {
        const std::string aside = path + ".corrupt";
        // Renaming replaces an earlier ".corrupt" file. If it fails, learning still starts, and
        // the first save then overwrites the damaged file.
        const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
        const std::string where =
            moved ? "set aside as " + printable_text(aside) : "it could not be set aside";
        error_line("gas baseline %s is corrupt (%s): %s; learning afresh\n", shown, error.c_str(),
                   where.c_str());
        keep(path, binding, std::move(steps), period_s);
        return true;
    }
    const gas_baseline_binding &learned = parsed->binding;
    // Gives the caller's return value, so each mismatch ends the start with one message; the first
    // difference found is the one reported.
    const auto refuse = [&](const char *what, const std::string &file_value,
                            const std::string &now) {
        error_line("gas baseline %s was learned for %s %s, not %s: give "
                   "--gas-baseline-reset to learn afresh, or another file\n",
                   shown, what, file_value.c_str(), now.c_str());
        return false;
    };
    // The file's text and the tag shown quoted, their control bytes escaped.
    const auto quoted = [](const std::string &text) {
        return "\"" + printable_quoted_text(text) + "\"";
    };
    if (learned.heater != binding.heater) {
        return refuse("heater", quoted(learned.heater), quoted(binding.heater));
    }
    if (learned.sensor != binding.sensor) {
        return refuse("sensor", quoted(learned.sensor), quoted(binding.sensor));
    }
    if (learned.variant != binding.variant) {
        return refuse("variant", std::to_string(learned.variant), std::to_string(binding.variant));
    }
    // Step 0 exists, because the number of steps was matched above; its hours stand for the whole
    // file in this message.
    error_line("gas baseline %s: restored, %.1f hours learned\n", shown,
               parsed->steps[0].learned_s / 3600.0);
    keep(path, binding, std::move(parsed->steps), period_s);
    return true;
}

void gas_baselines_take(air_record &rec)
{
    if (running) {
        running->take(rec);
    }
}
