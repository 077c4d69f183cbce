// Every fault knob on both boards: the simulated board's sampler and the
// kernel board's, through the preload library over SPI and over I2C. A
// fault a board can show makes it report what the other boards report on
// the same bus, and something else than a clean run; one it cannot show is
// refused with status 2 and one line.
#include "program_run.hpp"
#include "sampler_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const Board &kernel_spi = kernel_board;
const Board &kernel_i2c = kernel_i2c_board;

// The board's own start-up lines before the bring-up.
std::string opened_lines(const Board &board)
{
    if (&board == &sim_board) {
        return "wiringpi setup init OK!\nwiringpi spi init OK!\n";
    }
    if (&board == &kernel_spi) {
        return "spidev /dev/spidev0.0 open OK!\nspi mode 0, 8 bits, 2000000 Hz OK!\n";
    }
    return "i2c /dev/i2c-1 open OK!\ni2c chip at 0x76 OK!\n";
}

// What a run reports (line ends as line feeds) past the board's own start-up lines: its messages,
// its records without their time, and how it ended.
std::string report_of(const Board &board, const std::vector<std::string> &args, const Env &env)
{
    const RunResult run = run_sampler_on(board, args, env);
    std::string report = run.err;
    std::erase(report, '\r');
    if (const std::string opened = opened_lines(board); report.starts_with(opened)) {
        report.erase(0, opened.size());
    }
    for (const std::string &record : lines_of(run.out)) {
        report += "record" + record.substr(record.find(',')) + "\n";
    }
    return report + ending_of(run);
}

}  // namespace

TEST(BoardFaults, EveryFaultActsAlikeOnBothBoardsOrIsRefused)
{
    const std::vector<std::string> forced = {"--format",   "csv", "--count",        "3",
                                             "--interval", "0",   "--max-failures", "4"};
    const std::vector<std::string> scans = {
        "--format", "csv", "--mode",         "sequential", "--profile", "200:30,300:30,250:30",
        "--count",  "2",   "--max-failures", "4"};
    enum Shows { everywhere, spi_alike, own_way, refused };
    struct Case {
        const char *fault;
        const std::vector<std::string> &args;
        // How the boards show it: every board alike; the simulated board and
        // the kernel board's SPI alike, I2C its own way (the kernel board
        // probes an I2C chip before the bring-up; a loose data line there
        // leaves nothing acknowledged); or each board its own way.
        Shows spi_boards;
        Shows i2c;
        bool on_sim = true;
        bool on_spi = true;
    };
    const Case cases[] = {
        {"setup-fail", forced, own_way, refused, true, false},
        {"spi-setup-fail", forced, own_way, refused},
        {"bus-error", forced, spi_alike, own_way},
        {"stuck-awake", forced, everywhere, everywhere},
        {"no-data", forced, everywhere, everywhere},
        {"heater-fail", forced, everywhere, everywhere},
        {"loose-after-start", forced, spi_alike, own_way},
        {"config-write-fail-once", forced, everywhere, everywhere},
        {"every-other-cycle-fails", forced, everywhere, everywhere},
        {"i2c-partial-transfer", forced, refused, own_way, false, false},
        {"fast-clock", scans, everywhere, everywhere},
        {"repeat-field", scans, everywhere, everywhere},
    };
    std::map<const std::vector<std::string> *, std::map<const char *, std::string>> clean;
    for (const auto *args : {&forced, &scans}) {
        for (const Board *board : {&sim_board, &kernel_spi, &kernel_i2c}) {
            clean[args][board->name] = report_of(*board, *args, {});
            ASSERT_TRUE(clean[args][board->name].ends_with("status 0")) << board->name << ":\n"
                                                                        << clean[args][board->name];
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        const Env env = {{"BME68X_SIM_FAULT", c.fault}};
        std::map<const char *, std::string> reports;
        for (const Board *board : {&sim_board, &kernel_spi, &kernel_i2c}) {
            reports[board->name] = report_of(*board, c.args, env);
        }
        const auto shown_on = [&](const Board &board, bool shows) {
            SCOPED_TRACE(board.name);
            const std::string &report = reports[board.name];
            if (shows) {
                EXPECT_NE(report, clean[&c.args][board.name]);
                EXPECT_EQ(report.find("cannot happen on"), std::string::npos) << report;
            } else {
                EXPECT_TRUE(report.starts_with("simulated board: BME68X_SIM_FAULT: " +
                                               std::string(c.fault) + " cannot happen on "))
                    << report;
                EXPECT_EQ(lines_of(report).size(), 2U) << report;  // the line and the status
                EXPECT_TRUE(report.ends_with("\nstatus 2")) << report;
            }
        };
        shown_on(sim_board, c.on_sim);
        shown_on(kernel_spi, c.on_spi);
        shown_on(kernel_i2c, c.i2c != refused);
        if (c.spi_boards == everywhere || c.spi_boards == spi_alike) {
            EXPECT_EQ(reports[sim_board.name], reports[kernel_spi.name]);
        }
        if (c.i2c == everywhere) {
            EXPECT_EQ(reports[kernel_i2c.name], reports[kernel_spi.name]);
        }
    }
}

// A soft reset that outlasts the driver's wait: the transaction that starts
// it lasts until it is done on every board, so no read lands inside it.
TEST(BoardFaults, ALongSoftResetHoldsTheTransactionThatStartsIt)
{
    const std::vector<std::string> args = {"--format", "csv", "--count", "2", "--interval", "0"};
    for (const Board *board : {&sim_board, &kernel_spi, &kernel_i2c}) {
        SCOPED_TRACE(board->name);
        EXPECT_EQ(report_of(*board, args, {{"BME68X_SIM_RESET_MS", "400"}}),
                  report_of(*board, args, {}));
    }
}
