// Benchmark: runs bme68x-sample on the simulated board, timestamps each sample
// line as it arrives and prints the mean sample period against the ideal of
// the loop's own waits (measurement and heater time plus the 700 ms pause).
#include "program_run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double ideal_period_ms = 142.590 + 700.0;

std::size_t sample_lines(const std::string &out)
{
    const auto at = out.find("Status\n");
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t lines = 0;
    for (auto i = at + 7; i < out.size(); ++i) {
        lines += out[i] == '\n';
    }
    return lines;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::size_t wanted = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 21;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    RunOptions opts;
    opts.time_limit = std::chrono::milliseconds(static_cast<long>(wanted * 1000 + 5000));
    opts.done = [&](const std::string &out, const std::string &) {
        while (arrivals.size() < sample_lines(out)) {
            arrivals.push_back(std::chrono::steady_clock::now());
        }
        return arrivals.size() >= wanted;
    };
    run_program(BME68X_SAMPLE_PATH, opts);
    if (arrivals.size() < 2) {
        std::fprintf(stderr, "sample_period: fewer than two sample lines arrived\n");
        return 1;
    }
    const std::chrono::duration<double, std::milli> span = arrivals.back() - arrivals.front();
    const double mean_ms = span.count() / static_cast<double>(arrivals.size() - 1);
    std::printf("samples timed:        %zu\n", arrivals.size());
    std::printf("mean sample period:   %.3f ms\n", mean_ms);
    std::printf("ideal (waits only):   %.3f ms\n", ideal_period_ms);
    std::printf("overhead per cycle:   %.3f ms (goal: under 2 ms)\n", mean_ms - ideal_period_ms);
    return 0;
}
