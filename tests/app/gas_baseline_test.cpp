// The gas baseline as a unit: the humidity compensation against figures
// worked out in Python, the warm-up on a settling and on a drifting plate,
// the learning rule through a day of clean air, a gas event, oxidizing
// spikes and an ageing plate, and the file's text read back, whole or
// damaged.
#include "gas_baseline.hpp"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr double minute_s = 60.0;
constexpr double hour_s = 3600.0;

TEST(GasCompensation, BringsTheResistanceToTenGramsPerCubicMetre)
{
    struct Case {
        double ohm, gm3, compensated;
    };
    const Case cases[] = {
        {50000, 10, 50000.00}, {40000, 14.1, 49101.00},     {61000, 6, 49942.58},
        {12000, 0.5, 7462.62}, {2.5e+06, 24.2, 5084978.15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ohm << " ohm at " << c.gm3 << " g/m3");
        EXPECT_NEAR(humidity_compensated_ohm(c.ohm, c.gm3), c.compensated, 0.01);
    }
}

struct PlateRun {
    gas_step_baseline step;
    double t_s = 0.0;
    gas_reading_result last{};

    // Readings every minute for `span_s`, the compensated resistance given by
    // time; `check` sees each result with its time.
    void readings(double span_s, const std::function<double(double)> &ohm,
                  const std::function<void(double, const gas_reading_result &)> &check = {})
    {
        for (const double end = t_s + span_s; t_s < end - 1e-6;) {
            t_s += minute_s;
            last = gas_baseline_take(step, ohm(t_s), minute_s);
            if (check) {
                check(t_s, last);
            }
        }
    }
};

TEST(GasWarmUp, EndsWhenThePlateHasSettledAndNotBeforeFiveMinutes)
{
    struct Case {
        const char *name;
        std::function<double(double)> ohm;
        double earliest_s, latest_s;  // the first settled reading lies between
    };
    const Case cases[] = {
        {"steady plate", [](double) { return 50000.0; }, 5 * minute_s, 6 * minute_s},
        // Twice the resistance at power-up, settling with 3 minutes: the rate
        // falls under 0.5 %/min between 13 and 15 minutes in.
        {"settling plate", [](double t) { return 50000.0 * (1.0 + std::exp(-t / (3 * minute_s))); },
         13 * minute_s, 15 * minute_s},
        // A plate that drifts 2 %/min never settles by its rate: an hour ends
        // the warm-up.
        {"drifting plate", [](double t) { return 50000.0 * std::exp(-0.02 * t / minute_s); },
         60 * minute_s, 60 * minute_s},
        // Without gas readings nothing settles either.
        {"no gas readings", [](double) { return NAN; }, 60 * minute_s, 60 * minute_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlateRun run;
        double settled_at = -1;
        run.readings(2 * hour_s, c.ohm, [&](double t, const gas_reading_result &r) {
            if (settled_at < 0 && r.state != gas_state::warming_up) {
                settled_at = t;
            }
            if (settled_at >= 0) {
                EXPECT_NE(r.state, gas_state::warming_up) << "settled stays settled, at " << t;
            } else {
                EXPECT_TRUE(std::isnan(r.ratio)) << "a settling plate has no ratio, at " << t;
            }
        });
        EXPECT_GE(settled_at, c.earliest_s);
        EXPECT_LE(settled_at, c.latest_s);
    }
}

TEST(GasLearning, ADayOfCleanAirMakesItReadyAndGasEventsDoNotMoveIt)
{
    PlateRun run;
    const double clean = 48000.0;
    run.readings(
        24 * hour_s, [&](double) { return clean; },
        [](double t, const gas_reading_result &r) {
            if (t > 6 * minute_s) {
                EXPECT_EQ(r.state, gas_state::learning) << t;
                EXPECT_NEAR(r.ratio, 1.0, 1e-6) << t;
            }
        });
    run.readings(10 * minute_s, [&](double) { return clean; });
    EXPECT_EQ(run.last.state, gas_state::ready);
    EXPECT_FLOAT_EQ(run.last.baseline, clean);

    // A reducing gas for 2 hours: the ratio shows it, the baseline stays.
    run.readings(2 * hour_s, [&](double) { return clean * 0.6; });
    EXPECT_NEAR(run.last.ratio, 0.6, 1e-6);
    EXPECT_FLOAT_EQ(run.last.baseline, clean);
    // An oxidizing gas 5 minutes an hour raises the resistance; a tenth
    // of each hour is above its 90th percentile, so the baseline stays.
    run.readings(24 * hour_s, [&](double t) {
        return std::fmod(t, hour_s) < 5 * minute_s ? clean * 1.5 : clean;
    });
    EXPECT_FLOAT_EQ(run.last.baseline, clean);
    EXPECT_EQ(run.last.state, gas_state::ready);
}

TEST(GasLearning, AnAgeingPlateIsFollowedWithinHalfADay)
{
    PlateRun run;
    run.readings(30 * hour_s, [](double) { return 60000.0; });
    double followed_at = -1;
    const double start = run.t_s;
    run.readings(
        24 * hour_s, [](double) { return 45000.0; },
        [&](double t, const gas_reading_result &r) {
            if (followed_at < 0 && std::abs(r.ratio - 1.0) < 0.05) {
                followed_at = t - start;
            }
        });
    EXPECT_GT(followed_at, 12 * hour_s) << "a plate's change is not taken at once for clean air";
    EXPECT_LT(followed_at, 14 * hour_s);
    EXPECT_FLOAT_EQ(run.last.baseline, 45000.0F);
}

// One hour of settled readings gives its 90th percentile, the value at rank
// ceil(0.9 n) of the hour's n readings.
TEST(GasLearning, AnHourGivesItsNinetiethPercentile)
{
    struct Case {
        const char *name;
        std::vector<double> hour;  // the hour's readings, evenly spread over it
        double expected;
    };
    std::vector<double> dip(60, 52000.0);
    std::fill(dip.begin() + 20, dip.begin() + 45, 31000.0);
    std::vector<double> spikes(60, 47500.0);
    for (std::size_t i = 3; i < 60; i += 12) {
        spikes[i] = 71000.0;  // five minutes of an oxidizing gas
    }
    std::vector<double> ramp;
    for (int i = 1; i <= 40; ++i) {
        ramp.push_back(40000.0 + 250.0 * i);
    }
    const Case cases[] = {
        // Ten distinct values, out of order: rank 9 of 10.
        {"distinct values",
         {70000, 20000, 100000, 40000, 10000, 90000, 30000, 60000, 80000, 50000},
         90000},
        {"a gas event of 25 minutes", dip, 52000},
        {"oxidizing spikes", spikes, 47500},
        {"a rising plate, rank 36 of 40", ramp, 49000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gas_step_baseline step;
        step.settled = true;
        const double period_s = hour_s / static_cast<double>(c.hour.size());
        gas_reading_result last{};
        for (const double ohm : c.hour) {
            last = gas_baseline_take(step, ohm, period_s);
        }
        ASSERT_EQ(step.hours.size(), 1U);
        EXPECT_NEAR(last.baseline, c.expected, c.expected * 0.003);
        EXPECT_NEAR(gas_baseline_ohm(step), c.expected, c.expected * 0.003);
    }
}

// A restored baseline stands, but the plate of the new run reads high until
// it has settled: no ratio meanwhile, only the state.
TEST(GasWarmUp, ARestoredBaselineGivesNoRatioUntilThePlateHasSettled)
{
    PlateRun run;
    run.readings(30 * hour_s, [](double) { return 50000.0; });
    ASSERT_EQ(run.last.state, gas_state::ready);
    std::string error;
    auto restored = parse_gas_baseline(gas_baseline_text({"forced 300:100", "", 0}, {run.step}),
                                       error);
    ASSERT_TRUE(restored) << error;
    PlateRun again;
    again.step = restored->steps[0];
    bool settled = false;
    again.readings(
        hour_s, [](double t) { return 50000.0 * (1.0 + std::exp(-t / (3 * minute_s))); },
        [&settled](double t, const gas_reading_result &r) {
            EXPECT_NEAR(r.baseline, 50000.0, 50000.0 * 0.003) << t;
            settled = settled || r.state != gas_state::warming_up;
            EXPECT_EQ(std::isnan(r.ratio), !settled) << t;
        });
    EXPECT_TRUE(settled);
}

gas_step_baseline learned_step(double learned_s, std::deque<float> hours, double hour_s_now,
                               std::vector<float> now)
{
    gas_step_baseline step;
    step.learned_s = learned_s;
    step.hours = std::move(hours);
    step.hour_s = hour_s_now;
    step.hour_values = std::move(now);
    return step;
}

TEST(GasBaselineFile, ReadsBackWhatWasWritten)
{
    const gas_baseline_binding binding{"sequential 200:100,300:100", "hall 2, north", 1};
    const std::vector<gas_step_baseline> steps = {
        learned_step(90061.25, {51234.5F, 51200.125F, 0.1F + 51000.0F}, 1234.5, {51111.75F}),
        learned_step(0.0, {}, 0.0, {}),
    };
    const std::string text = gas_baseline_text(binding, steps);
    std::string error;
    const auto parsed = parse_gas_baseline(text, error);
    ASSERT_TRUE(parsed) << error << "\n" << text;
    EXPECT_EQ(parsed->binding.heater, binding.heater);
    EXPECT_EQ(parsed->binding.sensor, binding.sensor);
    EXPECT_EQ(parsed->binding.variant, 1U);
    ASSERT_EQ(parsed->steps.size(), 2U);
    EXPECT_EQ(parsed->steps[0].learned_s, 90061.25);
    EXPECT_EQ(parsed->steps[0].hours, steps[0].hours);
    EXPECT_EQ(parsed->steps[0].hour_s, 1234.5);
    EXPECT_EQ(parsed->steps[0].hour_values, std::vector<float>{51111.75F});
    EXPECT_EQ(gas_baseline_ohm(parsed->steps[0]), gas_baseline_ohm(steps[0]));
    EXPECT_TRUE(parsed->steps[1].hours.empty() && parsed->steps[1].hour_values.empty());
    EXPECT_FALSE(parsed->steps[0].settled) << "a restored plate warms up again";
}

// The file keeps the newest 24 hourly values, oldest first: the window the
// baseline is the median of, no more.
TEST(GasBaselineFile, HoldsTheNewestDayOfHourlyValues)
{
    PlateRun run;
    run.step.settled = true;
    // Each hour its own value: 40100 ohm in the first, 40200 in the second...
    run.readings(30 * hour_s + 30 * minute_s,
                 [](double t) { return 40000.0 + 100.0 * std::ceil(t / hour_s); });
    const std::string text = gas_baseline_text({"forced 300:100", "", 0}, {run.step});
    std::string error;
    const auto parsed = parse_gas_baseline(text, error);
    ASSERT_TRUE(parsed) << error;
    const std::deque<float> &hours = parsed->steps[0].hours;
    ASSERT_EQ(hours.size(), 24U) << text;
    for (std::size_t i = 0; i < hours.size(); ++i) {
        EXPECT_NEAR(hours[i], 40000.0 + 100.0 * static_cast<double>(i + 7), 40000 * 0.003) << i;
    }
    EXPECT_EQ(parsed->steps[0].hour_s, 30 * minute_s);
}

TEST(GasBaselineFile, DamagedTextIsRefusedWithItsLine)
{
    const gas_baseline_binding binding{"forced 300:100", "hall", 0};
    const std::string whole =
        gas_baseline_text(binding, {learned_step(90000.0, {50000.0F, 50100.0F}, 60.0, {50050.0F})});
    const auto replaced = [&whole](const std::string &from, const std::string &to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string many_hours = "hours=1";
    for (int i = 1; i < 25; ++i) {
        many_hours += ",1";
    }
    struct Case {
        const char *name;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"empty", "", "line 1"},
        {"cut short", whole.substr(0, whole.size() / 2), "line "},
        {"no last line feed", whole.substr(0, whole.size() - 1), "line "},
        {"another file", replaced("bme68x-sample gas baseline 1", "hello"), "line 1"},
        {"no heater", replaced("heater=", "heating="), "line 2"},
        {"variant 2", replaced("variant=0", "variant=2"), "line 4"},
        {"negative history", replaced("learned=90000", "learned=-90000"), "line 5"},
        {"not a number", replaced("50100", "5o100"), "line 5"},
        {"infinite", replaced("50100", "inf"), "line 5"},
        {"zero ohms", replaced("50100", "0"), "line 5"},
        // Kept as a float it would be written back as inf.
        {"beyond a float", replaced("50100", "1e300"), "line 5"},
        {"hour under way beyond a float", replaced("now=50050", "now=4e38"), "line 5"},
        {"hour over", replaced("hour=60", "hour=3600"), "line 5"},
        {"25 hours", replaced("hours=50000,50100", many_hours), "line 5"},
        {"wrong step", replaced("step=0", "step=1"), "line 5"},
        {"extra item", replaced(" hours=", " x=1 hours="), "line 5"},
        {"binary",
         std::string("\x7f"
                     "ELF\0\0\x01",
                     7),
         "line "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(parse_gas_baseline(c.text, error));
        EXPECT_EQ(error.rfind(c.line, 0), 0U) << error;
    }
}

}  // namespace
