// Benchmark: what the MQTT sink costs the sampler. The sample period on the
// real clock without MQTT, with a broker that is down and with one that is
// up; the system calls per record of the sampling thread and of the sink's
// thread, and the bytes it sends (strace), on virtual time and at the
// default interval on the real clock; the memory of a full in-memory queue.
#include "mqtt_broker.hpp"
#include "program_run.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Args = std::vector<std::string>;

Args with(Args args, const Args &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The mean time between records on stdout.
double mean_period_ms(const Args &args, std::size_t wanted)
{
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    RunOptions opts;
    opts.args = args;
    opts.time_limit = std::chrono::seconds(60);
    opts.done = [&](const std::string &out, const std::string &) {
        const auto lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        while (arrivals.size() < lines) {
            arrivals.push_back(std::chrono::steady_clock::now());
        }
        return arrivals.size() >= wanted;
    };
    run_program(BME68X_SAMPLE_PATH, opts);
    if (arrivals.size() < 2) {
        return 0;
    }
    const std::chrono::duration<double, std::milli> span = arrivals.back() - arrivals.front();
    return span.count() / static_cast<double>(arrivals.size() - 1);
}

struct thread_calls {
    std::size_t sampling = 0;  // the main thread's
    std::size_t sink = 0;      // every other thread's
    std::size_t sink_bytes_sent = 0;
    // The sink's calls after each record the sampling thread wrote on
    // stdout, up to the next one.
    std::vector<std::size_t> sink_after_record;
};

// Counts the system calls of a run under strace -f, by thread, on the
// simulated board's virtual time or on the real clock.
thread_calls traced(const Args &args, const std::string &dir, bool virtual_clock = true)
{
    const std::string trace = dir + "/trace.txt";
    RunOptions opts;
    opts.args = with({"-f", "-qq", "-o", trace, BME68X_SAMPLE_PATH}, args);
    if (virtual_clock) {
        opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    }
    opts.time_limit = std::chrono::seconds(120);
    run_program("/usr/bin/strace", opts);
    std::ifstream in(trace);
    thread_calls calls;
    std::string main_tid;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tid;
        words >> tid;
        if (main_tid.empty()) {
            main_tid = tid;
        }
        // A call another thread's interrupted shows twice: started, resumed.
        const bool resumed = line.find(" <... ") != std::string::npos;
        if (tid == main_tid) {
            calls.sampling += resumed ? 0 : 1;
            if (line.find(" write(1, \"{") != std::string::npos) {
                calls.sink_after_record.push_back(0);
            }
            continue;
        }
        calls.sink += resumed ? 0 : 1;
        if (!resumed && !calls.sink_after_record.empty()) {
            ++calls.sink_after_record.back();
        }
        const std::size_t equals = line.rfind(" = ");
        const bool sends = line.find(" write(") != std::string::npos ||
                           line.find(" sendto(") != std::string::npos ||
                           line.find(" sendmsg(") != std::string::npos ||
                           line.find(" <... write resumed>") != std::string::npos ||
                           line.find(" <... sendto resumed>") != std::string::npos;
        if (sends && equals != std::string::npos) {
            calls.sink_bytes_sent += std::strtoul(line.c_str() + equals + 3, nullptr, 10);
        }
    }
    return calls;
}

// The peak resident memory of one run, in KiB.
long peak_kib(const Args &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("BME68X_SIM_CLOCK", "virtual", 1);
        setenv("BME68X_LOCK_DIR", "", 1);
        std::vector<std::string> argv_s = with({BME68X_SAMPLE_PATH}, args);
        std::vector<char *> argv;
        for (auto &a : argv_s) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/bme68x-mqtt-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    test_broker broker(dir);
    if (!broker.start()) {
        std::fprintf(stderr, "mqtt_cost: no mosquitto broker could be started\n");
        return 1;
    }
    const std::string up = "mqtt://127.0.0.1:" + std::to_string(broker.port());
    const std::string down = "mqtt://127.0.0.1:" + std::to_string(free_port());

    const Args paced = {"--format", "jsonl",  "--interval", "50",
                        "--heater", "300:20", "--tag",      "sensor=hall"};
    constexpr std::size_t timed = 61;
    const double plain = mean_period_ms(paced, timed);
    const double broker_down = mean_period_ms(with(paced, {"--mqtt", down}), timed);
    const double broker_up = mean_period_ms(with(paced, {"--mqtt", up}), timed);
    std::printf("sample period, %zu records (interval 50 ms, heater 20 ms):\n", timed);
    std::printf("  no MQTT:             %.3f ms\n", plain);
    std::printf("  broker down:         %.3f ms (ratio %.4f, goal within 1 %%)\n", broker_down,
                broker_down / plain);
    std::printf("  broker up:           %.3f ms (ratio %.4f)\n", broker_up, broker_up / plain);

    constexpr std::size_t records = 2000;
    const Args counted = {"--format",    "jsonl",   "--tag",
                          "sensor=hall", "--count", std::to_string(records)};
    const thread_calls without = traced(counted, dir);
    const thread_calls with_sink = traced(with(counted, {"--mqtt", up}), dir);
    const auto per = [](std::size_t n) { return static_cast<double>(n) / records; };
    std::printf("system calls per record, %zu records on virtual time (strace -f):\n", records);
    std::printf("  sampling thread:     %.2f without MQTT, %.2f with it (%+.2f)\n",
                per(without.sampling), per(with_sink.sampling),
                per(with_sink.sampling) - per(without.sampling));
    std::printf("  sink thread:         %.2f, sending %.1f bytes per record\n", per(with_sink.sink),
                per(with_sink.sink_bytes_sent));
    // One record at a time, as a service samples: nothing waits to be
    // batched with it. The calls counted are those after each record up to
    // the next, once the connection is settled and before the run's end.
    constexpr std::size_t paced_records = 30;
    constexpr std::size_t settling = 5;
    constexpr std::size_t ending = 2;
    const Args default_interval = {"--format",    "jsonl",   "--tag",
                                   "sensor=hall", "--count", std::to_string(paced_records)};
    const thread_calls paced_run = traced(with(default_interval, {"--mqtt", up}), dir, false);
    std::size_t steady_calls = 0;
    std::size_t steady_records = 0;
    for (std::size_t i = settling; i + ending < paced_run.sink_after_record.size(); ++i) {
        steady_calls += paced_run.sink_after_record[i];
        ++steady_records;
    }
    const double paced_per_record =
        steady_records == 0 ? 0 : static_cast<double>(steady_calls) / steady_records;
    std::printf("  sink thread at the default interval, real clock: %.2f per record "
                "(goal: at most 3; %zu calls after %zu settled records, %zu in the whole run)\n",
                paced_per_record, steady_calls, steady_records, paced_run.sink);

    constexpr std::size_t full = 12000;
    const Args filling = {"--format",    "jsonl",   "--tag",
                          "sensor=hall", "--count", std::to_string(full)};
    const long plain_kib = peak_kib(filling);
    const long queue_kib = peak_kib(with(filling, {"--mqtt", down}));
    std::printf("peak memory, %zu records with the broker down (queue bound 10000):\n", full);
    std::printf("  no MQTT:             %ld KiB\n", plain_kib);
    std::printf("  full memory queue:   %ld KiB (+%ld KiB, %.0f bytes per queued record)\n",
                queue_kib, queue_kib - plain_kib,
                static_cast<double>(queue_kib - plain_kib) * 1024.0 / 10000.0);
    broker.stop();
    std::filesystem::remove_all(dir);
    return steady_records > 0 && paced_per_record <= 3.0 ? 0 : 1;
}
