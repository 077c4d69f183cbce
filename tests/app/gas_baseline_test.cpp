// The gas baseline as a unit: the humidity compensation against figures
// worked out in Python, the hour's streaming percentile against the exact
// one, the warm-up on a settling and on a drifting plate, the learning rule
// through a day of clean air, a gas event, oxidizing spikes and an ageing
// plate, the humidity slope learned from plates of other slopes, and the
// file's text read back, whole, of the first version or damaged.
#include "gas_baseline.hpp"

#include <algorithm>
#include <random>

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
        double ohm, gm3, slope, compensated;
    };
    const Case cases[] = {
        {50000, 10, 0.05, 50000.00},    {40000, 14.1, 0.05, 49101.00},
        {61000, 6, 0.05, 49942.58},     {12000, 0.5, 0.05, 7462.62},
        {2.5e+06, 24.2, 0.05, 5084978.15}, {40000, 14.1, 0.0, 40000.00},
        {40000, 14.1, 0.1, 60272.71},   {61000, 6, 0.13, 36265.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ohm << " ohm at " << c.gm3 << " g/m3, slope "
                                          << c.slope);
        EXPECT_NEAR(humidity_compensated_ohm(c.ohm, c.gm3, c.slope), c.compensated, 0.01);
    }
}

struct PlateRun {
    gas_step_baseline step;
    double t_s = 0.0;
    gas_reading_result last{};

    // Readings every minute for `span_s`, the resistance and the absolute
    // humidity given by time (the reference humidity by default, where the
    // compensation changes nothing); `check` sees each result with its time.
    void readings(double span_s, const std::function<double(double)> &ohm,
                  const std::function<void(double, const gas_reading_result &)> &check = {},
                  const std::function<double(double)> &gm3 = {})
    {
        for (const double end = t_s + span_s; t_s < end - 1e-6;) {
            t_s += minute_s;
            last = gas_baseline_take(step, ohm(t_s), gm3 ? gm3(t_s) : gas_reference_gm3,
                                     minute_s);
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
            last = gas_baseline_take(step, ohm, gas_reference_gm3, period_s);
        }
        ASSERT_EQ(step.hours.size(), 1U);
        EXPECT_NEAR(last.baseline, c.expected, c.expected * 0.003);
        EXPECT_NEAR(gas_baseline_ohm(step), c.expected, c.expected * 0.003);
    }
}

// The streaming percentile against the exact one (the value at rank
// ceil(0.9 n) of the sorted readings): within half a bin, 0.25 %, for hours
// of any length and shape.
TEST(HourPercentile, StaysWithinAQuarterPercentOfTheExactRank)
{
    std::mt19937 random(20270104);
    std::lognormal_distribution<double> clean(std::log(48000.0), 0.03);
    std::uniform_real_distribution<double> spread(20000.0, 90000.0);
    std::uniform_int_distribution<int> steps(0, 40);
    struct Case {
        const char *name;
        std::function<double(std::size_t, std::size_t)> reading;  // the i-th of n
    };
    const Case cases[] = {
        {"clean air", [&](std::size_t, std::size_t) { return clean(random); }},
        {"spread out", [&](std::size_t, std::size_t) { return spread(random); }},
        {"a gas event of a third of the hour",
         [&](std::size_t i, std::size_t n) { return clean(random) * (3 * i < n ? 0.55 : 1.0); }},
        {"few distinct values, many repeats",
         [&](std::size_t, std::size_t) { return 45000.0 + 125.0 * steps(random); }},
        {"a falling plate",
         [](std::size_t i, std::size_t n) { return 60000.0 - 20000.0 * double(i) / double(n); }},
    };
    const double half_bin = std::log(1.005) / 2.0 + 1e-9;
    for (const Case &c : cases) {
        for (const std::size_t n : {1U, 2U, 9U, 10U, 11U, 60U, 4272U, 25000U}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << n << " readings");
            hour_percentile hour;
            std::vector<double> all;
            for (std::size_t i = 0; i < n; ++i) {
                all.push_back(c.reading(i, n));
                hour.add(all.back());
                if (i % 97 == 0 || i + 1 == n) {
                    std::vector<double> sorted = all;
                    std::sort(sorted.begin(), sorted.end());
                    const double exact = sorted[(9 * sorted.size() + 9) / 10 - 1];
                    ASSERT_LE(std::abs(std::log(hour.value() / exact)), half_bin)
                        << "after " << i + 1 << ": " << hour.value() << " for " << exact;
                }
            }
            EXPECT_EQ(hour.count(), n);
        }
    }
    hour_percentile empty;
    EXPECT_TRUE(std::isnan(empty.value()));
}

// Three days of a plate whose own humidity slope is not the first one, in
// air swinging from 6 to 14 g/m³ each day (30 to 70 % at 22.5 deg C), a gas
// event from 12:00 to 14:00 every day: the slope is learned from the clean
// hours, bounded, a little each hour, and then the ratio is within 5 % of 1
// all day but for the event, which lowers it by 40 %.
TEST(GasSlope, IsLearnedFromTheCleanAirOfPlatesOfEverySlope)
{
    struct Case {
        double plate_slope;
        double learned;  // what the slope comes to
    };
    const Case cases[] = {{0.0, 0.0}, {0.03, 0.03}, {0.10, 0.10}, {0.05, 0.05},
                          {0.30, 0.15}, {-0.05, 0.0}};
    const auto day_hour = [](double t) { return std::fmod(t / hour_s, 24.0); };
    const auto gm3 = [&](double t) {
        return 10.0 - 4.0 * std::cos(2.0 * M_PI * (day_hour(t) - 4.0) / 24.0);
    };
    const auto in_event = [&](double t) { return day_hour(t) >= 12.0 && day_hour(t) < 14.0; };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "a plate of slope " << c.plate_slope);
        const auto ohm = [&](double t) {
            return 48000.0 * std::exp(-c.plate_slope * (gm3(t) - 8.0)) * (in_event(t) ? 0.6 : 1.0);
        };
        PlateRun run;
        double slope = gas_first_slope_per_gm3;
        double hour_start = 0.0;
        run.readings(
            96 * hour_s, ohm,
            [&](double t, const gas_reading_result &r) {
                if (t < 24 * hour_s) {
                    EXPECT_EQ(r.slope, static_cast<float>(gas_first_slope_per_gm3))
                        << "the first slope until a day of hours";
                }
                if (t - hour_start >= hour_s) {
                    EXPECT_LE(std::abs(r.slope - slope), 0.005 + 1e-6) << "slowly, at " << t;
                    slope = r.slope;
                    hour_start = t;
                }
                EXPECT_GE(r.slope, 0.0F);
                EXPECT_LE(r.slope, 0.15F);
                if (t < 72 * hour_s || r.state != gas_state::ready) {
                    return;
                }
                // A plate beyond the bounds keeps some humidity in the ratio.
                if (std::abs(c.learned - c.plate_slope) > 1e-9) {
                    return;
                }
                const double after_event = day_hour(t) - 14.0;
                if (in_event(t) && day_hour(t) > 12.1) {
                    EXPECT_NEAR(r.ratio, 0.6, 0.05) << "at " << t / hour_s;
                } else if (!in_event(t) && (after_event < 0 || after_event > 0.1)) {
                    EXPECT_NEAR(r.ratio, 1.0, 0.05) << "at " << t / hour_s;
                }
            },
            gm3);
        EXPECT_NEAR(run.last.slope, c.learned, 0.01);
    }
}

// Humidity that does not swing gives no slope: the first one stays, and
// with it every reading's compensation.
TEST(GasSlope, StaysAtTheFirstOneWithoutASwingOfHumidity)
{
    PlateRun run;
    run.readings(
        80 * hour_s, [](double t) { return 50000.0 + 500.0 * std::sin(t / 5000.0); },
        [](double, const gas_reading_result &r) {
            EXPECT_EQ(r.slope, static_cast<float>(gas_first_slope_per_gm3));
        },
        [](double t) { return 9.0 + 1.5 * std::sin(t / 30000.0); });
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

gas_step_baseline learned_step(double learned_s, double slope, std::deque<gas_hour> hours,
                               double hour_s_now, std::optional<gas_hour> now)
{
    gas_step_baseline step;
    step.learned_s = learned_s;
    step.slope = slope;
    step.hours = std::move(hours);
    step.hour_s = hour_s_now;
    if (now) {
        step.hour.add(now->ohm);
        step.hour_gm3_sum = now->gm3;
        step.hour_gm3_count = 1;
    }
    return step;
}

TEST(GasBaselineFile, ReadsBackWhatWasWritten)
{
    const gas_baseline_binding binding{"sequential 200:100,300:100", "hall 2, north", 1};
    std::vector<gas_step_baseline> steps;
    steps.push_back(learned_step(90061.25, 0.0725,
                                 {{51234.5F, 7.25F}, {51200.125F, NAN}, {0.1F + 51000.0F, 13.5F}},
                                 1234.5, gas_hour{51111.75F, 9.125F}));
    steps.push_back(learned_step(0.0, gas_first_slope_per_gm3, {}, 0.0, std::nullopt));
    const std::string text = gas_baseline_text(binding, steps);
    std::string error;
    const auto parsed = parse_gas_baseline(text, error);
    ASSERT_TRUE(parsed) << error << "\n" << text;
    EXPECT_TRUE(text.starts_with("bme68x-sample gas baseline 2\n")) << text;
    EXPECT_EQ(parsed->binding.heater, binding.heater);
    EXPECT_EQ(parsed->binding.sensor, binding.sensor);
    EXPECT_EQ(parsed->binding.variant, 1U);
    ASSERT_EQ(parsed->steps.size(), 2U);
    const gas_step_baseline &first = parsed->steps[0];
    EXPECT_EQ(first.learned_s, 90061.25);
    EXPECT_EQ(first.slope, 0.0725);
    ASSERT_EQ(first.hours.size(), 3U);
    EXPECT_EQ(first.hours[0], steps[0].hours[0]);
    EXPECT_TRUE(std::isnan(first.hours[1].gm3) && first.hours[1].ohm == 51200.125F);
    EXPECT_EQ(first.hours[2], steps[0].hours[2]);
    EXPECT_EQ(first.hour_s, 1234.5);
    EXPECT_EQ(first.hour.count(), 1U);
    EXPECT_EQ(first.hour.value(), steps[0].hour.value());
    EXPECT_EQ(first.hour_gm3_sum, 9.125);
    EXPECT_EQ(gas_baseline_ohm(first), 51200.125F) << "the median of the three";
    EXPECT_TRUE(parsed->steps[1].hours.empty() && parsed->steps[1].hour.count() == 0);
    EXPECT_FALSE(first.settled) << "a restored plate warms up again";
}

// A file the previous version wrote: no slope (the first one stands), hours
// of no known humidity, which the baseline takes as they are and the slope
// leaves out.
TEST(GasBaselineFile, ReadsAFileOfTheFirstVersion)
{
    const std::string text = "bme68x-sample gas baseline 1\nheater=forced 300:100\nsensor=hall\n"
                             "variant=0\nstep=0 learned=93600 hour=600 now=50050.5 "
                             "hours=50000,50100.25,49900\nend\n";
    std::string error;
    const auto parsed = parse_gas_baseline(text, error);
    ASSERT_TRUE(parsed) << error;
    const gas_step_baseline &step = parsed->steps[0];
    EXPECT_EQ(step.slope, gas_first_slope_per_gm3);
    EXPECT_EQ(step.learned_s, 93600.0);
    ASSERT_EQ(step.hours.size(), 3U);
    EXPECT_TRUE(std::all_of(step.hours.begin(), step.hours.end(),
                            [](const gas_hour &h) { return std::isnan(h.gm3); }));
    EXPECT_EQ(gas_baseline_ohm(step), 50000.0F);
    EXPECT_NEAR(step.hour.value(), 50050.5, 50050.5 * 0.0025);
    EXPECT_FALSE(gas_envelope_slope(step.hours, step.slope)) << "no humidity, no slope";
    // Written again, it is of this version and reads back the same.
    const std::string again = gas_baseline_text(parsed->binding, parsed->steps);
    EXPECT_TRUE(again.starts_with("bme68x-sample gas baseline 2\n")) << again;
    EXPECT_NE(again.find(" slope=0.050000000000000003 "), std::string::npos) << again;
    EXPECT_NE(again.find(" hours=50000,50100.25,49900\n"), std::string::npos) << again;
}

// The file keeps the newest 72 hourly values, oldest first: the window the
// slope is learned from (the baseline is the median of the newest 24), no
// more.
TEST(GasBaselineFile, HoldsTheNewestThreeDaysOfHourlyValues)
{
    PlateRun run;
    run.step.settled = true;
    // Each hour its own value: 40100 ohm in the first, 40200 in the second...
    run.readings(80 * hour_s + 30 * minute_s,
                 [](double t) { return 40000.0 + 100.0 * std::ceil(t / hour_s); });
    const std::string text = gas_baseline_text({"forced 300:100", "", 0}, {run.step});
    std::string error;
    const auto parsed = parse_gas_baseline(text, error);
    ASSERT_TRUE(parsed) << error;
    const std::deque<gas_hour> &hours = parsed->steps[0].hours;
    ASSERT_EQ(hours.size(), 72U) << text;
    for (std::size_t i = 0; i < hours.size(); ++i) {
        EXPECT_NEAR(hours[i].ohm, 40000.0 + 100.0 * static_cast<double>(i + 9), 40000 * 0.003)
            << i;
        EXPECT_EQ(hours[i].gm3, 10.0F);
    }
    EXPECT_EQ(parsed->steps[0].hour_s, 30 * minute_s);
    // The median of hours 57 to 80.
    EXPECT_NEAR(gas_baseline_ohm(parsed->steps[0]), 40000.0 + 100.0 * 68.5, 40000 * 0.003);
}

TEST(GasBaselineFile, DamagedTextIsRefusedWithItsLine)
{
    const gas_baseline_binding binding{"forced 300:100", "hall", 0};
    const std::string whole = gas_baseline_text(
        binding, {learned_step(90000.0, 0.0625, {{50000.0F, 8.5F}, {50100.0F, 11.25F}}, 60.0,
                               gas_hour{50050.0F, 9.5F})});
    const auto replaced = [&whole](const std::string &from, const std::string &to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string many_hours = "hours=1";
    for (int i = 1; i < 73; ++i) {
        many_hours += ",1@9";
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
        {"another file", replaced("bme68x-sample gas baseline 2", "hello"), "line 1"},
        {"a later version", replaced("gas baseline 2", "gas baseline 3"), "line 1"},
        {"no slope", replaced(" slope=0.0625", ""), "line 5"},
        {"slope too steep", replaced("slope=0.0625", "slope=0.25"), "line 5"},
        {"negative slope", replaced("slope=0.0625", "slope=-0.01"), "line 5"},
        {"humidity not a number", replaced("@11.25", "@x"), "line 5"},
        {"negative humidity", replaced("@11.25", "@-1"), "line 5"},
        {"humidity beyond any air", replaced("@11.25", "@2000"), "line 5"},
        {"an empty humidity", replaced("@11.25", "@"), "line 5"},
        {"no heater", replaced("heater=", "heating="), "line 2"},
        {"variant 2", replaced("variant=0", "variant=2"), "line 4"},
        {"negative history", replaced("learned=90000", "learned=-90000"), "line 5"},
        {"not a number", replaced("50100", "5o100"), "line 5"},
        {"infinite", replaced("50100", "inf"), "line 5"},
        {"zero ohms", replaced("50100", "0"), "line 5"},
        // Kept as a float it would be written back as inf.
        {"beyond a float", replaced("50100", "1e300"), "line 5"},
        {"hour under way beyond a float", replaced("now=50050@", "now=4e38@"), "line 5"},
        {"hour over", replaced("hour=60", "hour=3600"), "line 5"},
        {"73 hours", replaced("hours=50000@8.5,50100@11.25", many_hours), "line 5"},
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
