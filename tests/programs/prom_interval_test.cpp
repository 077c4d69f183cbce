// The Prometheus file's pace on both boards: replaced at once, then at most
// every --prom-interval seconds of the board's clock, and last with the
// run's newest reading; counted by the renames onto its name. And the
// program, board and sensor variant its page names.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Counts the files renamed onto `name` in `dir` while it lives.
class Replacements {
  public:
    Replacements(const std::string &dir, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name))
    {
        // The creations of the temporaries between them keep the renames,
        // all alike, from being merged into one event.
        inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~Replacements() { close(fd_); }
    Replacements(const Replacements &) = delete;
    Replacements &operator=(const Replacements &) = delete;

    // The renames since the last call.
    std::size_t count()
    {
        std::size_t n = 0;
        alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (ssize_t len; (len = read(fd_, buf, sizeof buf)) > 0;) {
            for (char *at = buf; at < buf + len;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                n += (event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name ? 1
                                                                                                : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return n;
    }

  private:
    int fd_;
    std::string name_;
};

// The value of `metric` in a Prometheus page; empty when it has none.
std::string value_of(const std::string &page, const std::string &metric)
{
    for (const std::string &line : lines_of(page)) {
        if (line.starts_with(metric + " ") || line.starts_with(metric + "{")) {
            return line.substr(line.rfind(' ') + 1);
        }
    }
    return {};
}

// The time of a CSV record as the page gives it: seconds since the epoch,
// with milliseconds.
std::string epoch_of_record(const std::string &record)
{
    std::tm tm{};
    const char *rest = strptime(record.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    return rest == nullptr ? std::string{}
                           : std::to_string(timegm(&tm)) + record.substr(rest - record.c_str(), 4);
}

RunOptions sampler(const Board &board, std::vector<std::string> args)
{
    RunOptions opts;
    opts.args = std::move(args);
    opts.preload = board.preload;
    opts.env = {{"BME68X_SIM_CLOCK", "virtual"}};
    return opts;
}

}  // namespace

// At the default, at a long interval and at 0: the first page at once, the
// last with the last reading, and in between at most one per interval.
TEST(PromInterval, TheFileIsReplacedAtOnceAtMostEveryIntervalAndLastAtTheEnd)
{
    struct Case {
        std::vector<std::string> interval;
        std::size_t replacements;
    };
    const Case cases[] = {
        {{}, 2},  // twenty readings take some seconds: less than the default 15
        {{"--prom-interval", "3600"}, 2},
        {{"--prom-interval", "0"}, 20},
    };
    for (const Board *board : {&sim_board, &kernel_board}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(board->name) + ", " + std::to_string(c.replacements));
            ScratchDir dir;
            const std::string prom = dir.file("air.prom");
            std::vector<std::string> args = {"--format",   "csv", "--no-header", "--count", "20",
                                             "--interval", "0",   "--prom-file", prom};
            args.insert(args.end(), c.interval.begin(), c.interval.end());
            Replacements renames(dir.path(), "air.prom");
            const RunResult run = run_program(board->program, sampler(*board, args));
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(renames.count(), c.replacements);
            const auto records = lines_of(run.out);
            ASSERT_EQ(records.size(), 20U);
            EXPECT_EQ(value_of(read_file(prom), "bme68x_last_reading_timestamp_seconds"),
                      epoch_of_record(records.back()));
        }
    }
}

// Both variants on both boards, in the forced mode and a scan: the page
// starts with the one info series, with and without a sensor label.
TEST(PromIdentity, TheInfoSeriesNamesVersionBoardAndVariant)
{
    const struct {
        const char *variant_knob;
        const char *variant;
        std::vector<std::string> args;
        const char *sensor_label;
    } cases[] = {
        {"0", "BME680", {}, ""},
        {"1", "BME688", {"--tag", "sensor=cellar"}, "sensor=\"cellar\","},
        {"1",
         "BME688",
         {"--mode", "parallel", "--profile", "200:100,300:120", "--shared-ms", "140"},
         ""},
        {"0",
         "BME680",
         {"--mode", "sequential", "--profile", "200:100,300:120", "--tag", "sensor=a\"b"},
         "sensor=\"a\\\"b\","},
    };
    for (const Board *board : {&sim_board, &kernel_board}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(board->name) + ", " + c.variant + " " +
                         ::testing::PrintToString(c.args));
            ScratchDir dir;
            const std::string prom = dir.file("air.prom");
            std::vector<std::string> args = {"--format",   "csv", "--count",     "1",
                                             "--interval", "0",   "--prom-file", prom};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunOptions opts = sampler(*board, args);
            opts.env.emplace_back("BME68X_SIM_VARIANT", c.variant_knob);
            const RunResult run = run_program(board->program, opts);
            EXPECT_EQ(run.exit_status, 0) << run.err;
            const std::string head =
                "# HELP bme68x_info Always 1: the labels name the program's version, the board "
                "and the sensor's variant.\n# TYPE bme68x_info gauge\nbme68x_info{" +
                std::string(c.sensor_label) + "version=\"" + BME68X_VERSION + "\",board=\"" +
                board->label + "\",variant=\"" + c.variant + "\"} 1\n";
            const std::string page = read_file(prom);
            EXPECT_EQ(page.substr(0, head.size()), head) << page;
            EXPECT_EQ(page.find("bme68x_info", head.size()), std::string::npos) << page;
        }
    }
}

// The pace follows the board's clock: on virtual time a hundred readings a
// second and a quarter apart span two minutes, so a page every ten seconds
// is about a dozen replacements, in no real time at all.
TEST(PromInterval, ThePaceIsTheBoardsClock)
{
    ScratchDir dir;
    const std::string prom = dir.file("air.prom");
    Replacements renames(dir.path(), "air.prom");
    const RunResult run =
        run_program(BME68X_SAMPLE_PATH,
                    sampler(sim_board, {"--format", "csv", "--count", "100", "--interval", "1000",
                                        "--prom-file", prom, "--prom-interval", "10"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::size_t n = renames.count();
    EXPECT_GE(n, 9U);
    EXPECT_LE(n, 17U);
}

// A stop signal between the replacements: the file is replaced once more,
// with the newest reading, before the program ends.
TEST(PromInterval, AStopWritesTheNewestReadingFirst)
{
    for (const Board *board : {&sim_board, &kernel_board}) {
        SCOPED_TRACE(board->name);
        ScratchDir dir;
        const std::string prom = dir.file("air.prom");
        RunOptions opts = sampler(*board, {"--format", "csv", "--no-header", "--interval", "100",
                                           "--prom-file", prom, "--prom-interval", "3600"});
        opts.env.clear();  // the real clock: the pause is where the stop comes
        opts.done = [](const std::string &out, const std::string &) {
            return lines_of(out).size() >= 3;
        };
        opts.signal_when_done = SIGTERM;
        Replacements renames(dir.path(), "air.prom");
        const RunResult run = run_program(board->program, opts);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(renames.count(), 2U);
        const auto records = lines_of(run.out);
        ASSERT_GE(records.size(), 3U);
        EXPECT_EQ(value_of(read_file(prom), "bme68x_last_reading_timestamp_seconds"),
                  epoch_of_record(records.back()));
    }
}

// The file is made as open() would make it: mode 0644 less the umask the
// program started with.
TEST(PromInterval, TheFilesModeIsTheUmasksOwn)
{
    for (const mode_t mask : {mode_t{0}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        const std::string prom = dir.file("air.prom");
        const mode_t before = umask(mask);
        const RunResult run = run_program(
            BME68X_SAMPLE_PATH,
            sampler(sim_board, {"--format", "csv", "--count", "1", "--prom-file", prom}));
        umask(before);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(stat(prom.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    }
}
