// Every way bme68x-sample ends, on the simulated board and on the kernel
// board through the preload library: the exit status, and the chip's mode
// as the last write to its mode register left it. A scan mode is put to
// sleep however the run ends; a forced measurement is waited out.
#include "program_run.hpp"
#include "sampler_run.hpp"
#include "scratch.hpp"
#include "stalled_reader.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace {

// What the last write to register 0x74 shows. `none` means no such write was found, and `scanning`
// is also the answer for a forced measurement that nothing waited for, so no row of the table
// expects it.
enum class Mode { none, sleep, forced, scanning };

// The test compares these names rather than the enumerators, so a failed check prints words. Each
// mode must keep a text of its own, or two different modes would compare equal.
std::string name_of(Mode mode)
{
    switch (mode) {
    case Mode::none:
        return "no write";
    case Mode::sleep:
        return "sleep";
    case Mode::forced:
        return "forced, waited out";
    case Mode::scanning:
        return "scanning";
    }
    return "";
}

// The mode bits of a value written to 0x74, and whether a wait came after
// that write.
Mode mode_of(std::optional<unsigned> value, bool waited_after)
{
    if (!value) {
        return Mode::none;
    }
    switch (*value & 0x03U) {
    case 0:
        return Mode::sleep;
    case 1:
        // A forced measurement with no wait after it counts as still running, so it fails a row
        // that expects `forced`.
        return waited_after ? Mode::forced : Mode::scanning;
    default:
        return Mode::scanning;
    }
}

// From the simulated board's trace: "write 0x74 0x47", "delay-us 142590".
Mode last_mode_in_trace(const std::string &trace)
{
    std::optional<unsigned> value;
    bool waited = false;
    for (const std::string &line : lines_of(trace)) {
        unsigned v = 0;
        if (std::sscanf(line.c_str(), "write 0x74 0x%x", &v) == 1) {
            value = v;
            // The last write wins, and a wait counts only if it follows that write, so each new
            // write to 0x74 clears the flag.
            waited = false;
        }
        waited = waited || line.starts_with("delay-us ");
    }
    return mode_of(value, waited);
}

// The bytes between the brackets of a log line, from `from` on.
std::vector<unsigned> bytes_in_brackets(const std::string &line, std::size_t from)
{
    std::vector<unsigned> bytes;
    // A missing "[" gives npos, and searching for "]" from npos gives npos again, so the check
    // below covers both brackets.
    const std::size_t open = line.find('[', from);
    const std::size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return bytes;
    }
    std::istringstream in(line.substr(open + 1, close - open - 1));
    // std::hex stays set on the stream, so "80 72" gives 0x80 and 0x72. Reading stops at the first
    // token that is not hexadecimal, and empty brackets give an empty result.
    for (unsigned byte = 0; in >> std::hex >> byte;) {
        bytes.push_back(byte);
    }
    return bytes;
}

// From the preload library's call log: over SPI "spi message: address 0x71,
// 9 data bytes out [80 72 05 73 10 74 44 75 00]" (the address's byte, then
// address and value in turn), over I2C "write 0x76 [71 80 74 47]" (address
// and value in turn); sleeps on virtual time "sleep 142590 us".
Mode last_mode_in_log(const std::string &log)
{
    std::optional<unsigned> value;
    bool waited = false;
    for (const std::string &line : lines_of(log)) {
        unsigned address = 0;
        // One line can carry several register writes. They are kept in the order sent, so that the
        // last one to 0x74 decides.
        std::vector<std::pair<unsigned, unsigned>> writes;
        if (std::sscanf(line.c_str(), "spi message: address 0x%x, ", &address) == 1 &&
            line.find(" data bytes out [") != std::string::npos) {
            const std::vector<unsigned> bytes = bytes_in_brackets(line, 0);
            if (!bytes.empty()) {
                // The first data byte belongs to the address named in the text, and pairs start
                // only after it. The SPI example above gives 71=80, 72=05, 73=10, 74=44, 75=00,
                // and 0x44 & 0x03 is 0, which is sleep.
                writes.emplace_back(address, bytes[0]);
            }
            for (std::size_t i = 1; i + 1 < bytes.size(); i += 2) {
                writes.emplace_back(bytes[i], bytes[i + 1]);
            }
        } else if (const std::size_t at = line.find("write 0x"); at != std::string::npos) {
            // The pairs start at the first byte here, because the address before the bracket is
            // not a register. [71 80 74 47] gives 71=80 and 74=47, and 0x47 & 0x03 is 3, which is
            // scanning. A single byte makes no pair.
            const std::vector<unsigned> bytes = bytes_in_brackets(line, at);
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                writes.emplace_back(bytes[i], bytes[i + 1]);
            }
        }
        for (const auto &[reg, v] : writes) {
            if (reg == 0x74) {
                value = v;
                waited = false;
            }
        }
        waited = waited || line.starts_with("sleep ");
    }
    return mode_of(value, waited);
}

// One row of the table: how the program is started, what ends it, and the exit status and chip
// mode expected afterwards. `ending` comes last and has a default, so rows that end by themselves
// leave it out.
struct EndCause {
    const char *what;
    Args args;
    Env env;
    int status;
    Mode mode;
    // How the run is ended from outside, if it is.
    enum {
        none,
        reader_gone,
        reader_leaving,
        stop_signal,
        stalled_reader,
        stalled_console,  // stderr's reader takes nothing, then a stop comes
    } ending = none;
};

const Args scan = {"--mode", "sequential", "--profile", "200:100,300:120"};

// Works on a copy, so `scan` stays the same for every row that builds on it.
Args with(const Args &first, const Args &more)
{
    Args args = first;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(RunEnd, EveryEndLeavesTheChipAsleepAndGivesItsStatus)
{
    // Each row must hold on both boards. Rows without an `ending` have to finish by themselves,
    // through a count or a failure; the others would go on until the loop below ends them.
    const EndCause causes[] = {
        {"scans counted", with(scan, {"--count", "2", "--format", "csv"}), {}, 0, Mode::sleep},
        {"too many failed cycles",
         with(scan, {"--max-failures", "2", "--format", "jsonl"}),
         {{"BME68X_SIM_FAULT", "no-data"}},
         1,
         Mode::sleep},
        {"the data's reader gone",
         with(scan, {"--format", "jsonl"}),
         {},
         1,
         Mode::sleep,
         EndCause::reader_gone},
        {"the data's reader leaving",
         with(scan, {"--format", "influx", "--interval", "300"}),
         {},
         1,
         Mode::sleep,
         EndCause::reader_leaving},
        {"the console's reader leaving", scan, {}, 1, Mode::sleep, EndCause::reader_leaving},
        {"a stop signal",
         with(scan, {"--format", "csv"}),
         {},
         0,
         Mode::sleep,
         EndCause::stop_signal},
        {"a stop while the reader takes nothing",
         with(scan, {"--format", "jsonl"}),
         {},
         0,
         Mode::sleep,
         EndCause::stalled_reader},
        {"a stop while the console's reader takes nothing, lost fields said on it",
         with(scan, {"--format", "csv"}),
         {{"BME68X_SIM_FAULT", "fast-clock"}},
         0,
         Mode::sleep,
         EndCause::stalled_console},
        {"no parallel mode on the chip",
         {"--mode", "parallel", "--profile", "300:2", "--shared-ms", "140"},
         {{"BME68X_SIM_VARIANT", "0"}},
         1,
         Mode::sleep},
        {"a failed start-up", scan, {{"BME68X_SIM_CHIP_ID", "0x60"}}, 1, Mode::none},
        {"forced readings counted", {"--count", "3"}, {}, 0, Mode::forced},
        {"forced, the data's reader gone",
         {"--format", "jsonl"},
         {},
         1,
         Mode::forced,
         EndCause::reader_gone},
        {"forced, a stop signal", {"--format", "csv"}, {}, 0, Mode::forced, EndCause::stop_signal},
        {"forced, a stop while the console's reader takes nothing, failed cycles reported on it",
         {"--format", "jsonl", "--interval", "0"},
         {{"BME68X_SIM_FAULT", "every-other-cycle-fails"}},
         0,
         Mode::forced,
         EndCause::stalled_console},
    };
    // Both boards run the whole table against the same expectations; only the program, the preload
    // and the log format differ.
    for (const bool kernel_board : {false, true}) {
        for (const EndCause &c : causes) {
            SCOPED_TRACE(std::string(c.what) + (kernel_board ? ", kernel board" : ""));
            ScratchDir dir;
            RunOptions opts;
            opts.args = c.args;
            opts.env = c.env;
            opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
            // The variable set here decides the format of the file, so it must match the parser
            // picked at the end of the loop.
            opts.env.emplace_back(kernel_board ? "BME68X_SIM_LOG" : "BME68X_SIM_TRACE",
                                  dir.file("trace"));
            if (kernel_board) {
                opts.preload = BME68X_PRELOAD_PATH;
            }
            opts.time_limit = std::chrono::seconds(20);
            // Holds the outside ending back until four lines are out, so that it meets a run
            // already producing data.
            const auto four_lines = [](const std::string &out, const std::string &) {
                return lines_of(out).size() >= 4;
            };
            int reader = -1;
            switch (c.ending) {
            case EndCause::none:
                break;
            case EndCause::reader_gone:
                opts.reader_gone = true;
                // By default, writing to a pipe without a reader kills the process with SIGPIPE.
                // Ignored, the write fails with EPIPE instead, and the program can reach the exit
                // status the row expects.
                opts.ignore_sigpipe = true;
                break;
            case EndCause::reader_leaving:
                opts.hang_up_when_done = true;
                opts.ignore_sigpipe = true;
                opts.done = four_lines;
                break;
            case EndCause::stop_signal:
                opts.signal_when_done = SIGTERM;
                opts.done = four_lines;
                break;
            case EndCause::stalled_reader:
            case EndCause::stalled_console:
                // The reader is opened before the program starts and held until it has ended.
                // Without it the fifo would have no reader, which is a different ending from a
                // stalled one.
                reader = open_stalled_reader(dir.file("fifo"));
                ASSERT_GE(reader, 0);
                opts.signal_when_done = SIGTERM;
                if (c.ending == EndCause::stalled_reader) {
                    opts.stdout_file = dir.file("fifo");
                    // The stop waits on the state of the fifo here, not on a count of lines.
                    opts.done = pipe_full(reader);
                } else {
                    opts.stderr_file = dir.file("fifo");
                    opts.done = pipe_without_room(reader);
                }
                break;
            }
            const RunResult run =
                run_program(kernel_board ? LINUX_BME68X_SAMPLE_PATH : BME68X_SAMPLE_PATH, opts);
            if (reader >= 0) {
                close(reader);
            }
            // An exit status means something only if the program was not killed by a signal. These
            // checks do not stop the test, so the chip's mode is compared even when one fails.
            EXPECT_TRUE(run.exited) << "signal " << run.signal;
            EXPECT_EQ(run.exit_status, c.status) << run.err;
            const std::string trace = read_file(dir.file("trace"));
            EXPECT_EQ(name_of(kernel_board ? last_mode_in_log(trace) : last_mode_in_trace(trace)),
                      name_of(c.mode));
        }
    }
}
