// Benchmark: the gas baseline's CPU time per record in the first hour of
// learning, before any hourly value exists, against the hours after it, at
// the default interval (700 ms after a 300 degC, 100 ms heater step) and at
// --interval 0 (a reading every 142.59 ms). Every reading goes through the
// humidity compensation, the hour's streaming percentile and the ratio, as
// in the sampler; the readings are a plate with noise in air whose humidity
// drifts. Also prints the streaming percentile's largest error against the
// exact 90th percentile over those hours.
#include "gas_baseline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

double cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Costs {
    double first_hour_ns;
    double later_ns;
    double worst_error;  // of an hour's percentile against the exact one
};

Costs cost_per_record(double period_s)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    const auto first_hour = static_cast<std::size_t>(3600.0 / period_s);
    Costs best{1e30, 1e30, 0.0};
    // The fastest of a few runs: a shared machine adds time, never removes it.
    for (int run = 0; run < 5; ++run) {
        gas_step_baseline step;
        std::vector<double> ohms(4 * first_hour);
        std::vector<double> gm3(ohms.size());
        for (std::size_t i = 0; i < ohms.size(); ++i) {
            const double t_s = static_cast<double>(i) * period_s;
            gm3[i] = 10.0 - 4.0 * std::cos(2.0 * M_PI * t_s / 86400.0);
            ohms[i] = 48000.0 * std::exp(-0.05 * (gm3[i] - 10.0) + noise(random));
        }
        double sink = 0.0;
        double at = cpu_ns();
        std::size_t i = 0;
        for (; i < first_hour; ++i) {
            sink += gas_baseline_take(step, ohms[i], gm3[i], period_s).ratio;
        }
        const double first = (cpu_ns() - at) / static_cast<double>(first_hour);
        at = cpu_ns();
        for (; i < ohms.size(); ++i) {
            sink += gas_baseline_take(step, ohms[i], gm3[i], period_s).ratio;
        }
        const double later = (cpu_ns() - at) / static_cast<double>(ohms.size() - first_hour);
        best.first_hour_ns = std::min(best.first_hour_ns, first);
        best.later_ns = std::min(best.later_ns, later);
        if (std::isnan(sink)) {
            std::printf(" ");
        }
    }
    // The percentile of each whole hour against the exact one.
    for (std::size_t hour = 0; hour < 3; ++hour) {
        hour_percentile estimate;
        std::vector<double> exact;
        for (std::size_t i = 0; i < first_hour; ++i) {
            const double ohm = 48000.0 * std::exp(noise(random) * (hour + 1));
            estimate.add(ohm);
            exact.push_back(ohm);
        }
        std::sort(exact.begin(), exact.end());
        const double rank_value = exact[(9 * exact.size() + 9) / 10 - 1];
        best.worst_error =
            std::max(best.worst_error, std::abs(estimate.value() / rank_value - 1.0));
    }
    return best;
}

}  // namespace

int main()
{
    std::printf("gas baseline, CPU per record (hour's 90th percentile on a log histogram of "
                "0.5 %% bins):\n");
    const struct {
        const char *name;
        double period_s;
    } intervals[] = {{"default interval (700 ms)", 0.84259}, {"--interval 0", 0.14259}};
    for (const auto &interval : intervals) {
        const Costs costs = cost_per_record(interval.period_s);
        std::printf("  %-26s first hour %6.0f ns, later %6.0f ns, first/later %.2f; "
                    "percentile error against the exact one at most %.3f %%\n",
                    interval.name, costs.first_hour_ns, costs.later_ns,
                    costs.first_hour_ns / costs.later_ns, costs.worst_error * 100.0);
    }
    return 0;
}
