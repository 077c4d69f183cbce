// tools/plot-air on logs written by the CSV formatter: a whole PNG of the
// size asked for, with or without the header, with gas left out in some or
// all rows, labelled axes and no gnuplot warning whatever the log's length;
// usage and input errors leave no picture behind.
#include "record_format.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#ifndef PLOT_AIR_PATH
#error "PLOT_AIR_PATH names tools/plot-air"
#endif

namespace {

using namespace std::chrono;

// A short afternoon: a reading every 85 s, warming and drying air, the gas
// plate settling; rows whose gas fails `gas_in_row` leave it out.
std::string air_log(bool header, bool (*gas_in_row)(int))
{
    std::string log;
    if (header) {
        append_csv_header(false, log);
    }
    // The quarter second here and the 3 ms added per row make the milliseconds of the timestamps
    // change from row to row. The last row, i = 119, comes 2 h 48 min 35.357 s after the first, at
    // 15:53:52.607, so the log stays within one day.
    const reading_time start = sys_days{2026y / 12 / 22} + 13h + 5min + 17s + 250ms;
    for (int i = 0; i < 120; ++i) {
        const float x = static_cast<float>(i);
        const bool gas = gas_in_row(i);
        // Row 119 still has 72900 ohm, so the fall of 900 per row does not reach zero. A row
        // without gas keeps its gas_ohm and only clears gas_valid; its heat_stable is true on even
        // rows and false on odd ones, so the plotter meets both combinations.
        const air_record rec{.time = start + i * 85s + i * 3ms,
                             .sample = static_cast<std::uint64_t>(i) + 1,
                             .temperature_c = 19.5F + 0.02F * x + 0.3F * std::sin(x / 9.0F),
                             .pressure_pa = 100912.5F - 1.75F * x,
                             .humidity_pct = 52.0F - 0.05F * x,
                             .gas_ohm = 180000.0F - 900.0F * x,
                             .gas_valid = gas,
                             .heat_stable = gas || i % 2 == 0,
                             .gas_measured = true};
        append_csv_row(rec, "", log);
    }
    return log;
}

bool every_row(int)
{
    return true;
}
bool after_warm_up_some_rows(int i)
{
    // Leaves out rows 0 to 3 and the ten multiples of 11 from 11 to 110. 106 of the 120 rows keep
    // their gas, with gaps both at the start and between readings.
    return i >= 4 && i % 11 != 0;
}
bool no_row(int)
{
    return false;
}

std::string shell_quoted(const std::string &s)
{
    std::string q = "'";
    for (const char c : s) {
        // A single quote cannot stand inside single quotes, so it closes the string, adds an
        // escaped quote and opens the string again: it's becomes 'it'\''s'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::uint32_t be32(const std::string &bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // PNG stores its integers highest byte first: 00 00 02 80 gives 640. The cast matters
        // where char is signed, since a byte of 0x80 or more would otherwise spread its sign over
        // the upper bits. The caller must make sure that four bytes are there.
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

TEST(PlotAir, WritesAWholePngOfTheSizeAskedFor)
{
    const struct {
        const char *what;
        bool header;
        bool (*gas_in_row)(int);
        // Goes on the command line unquoted, so an empty string adds no argument at all and the
        // plotter uses its own 1200x1200.
        const char *size;  // argument, or empty for the default
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {
        {"header, every gas reading", true, every_row, "640x480", 640, 480},
        {"no header, gas left out in some rows", false, after_warm_up_some_rows, "1024x768", 1024,
         768},
        {"no gas reading at all", true, no_row, "300x900", 300, 900},
        {"default size", false, after_warm_up_some_rows, "", 1200, 1200},
    };
    for (const auto &c : cases) {
        // A directory of its own for each case, so that a picture left by the case before cannot
        // pass for this one's.
        const ScratchDir dir;
        // The space in the name needs shell_quoted below, or the shell would split the path in
        // two; it also checks that the plotter keeps the path whole.
        const std::string log = dir.write("air log.csv", air_log(c.header, c.gas_in_row));
        const std::string png = dir.file("air.png");
        const std::string command = std::string(PLOT_AIR_PATH) + " " + shell_quoted(log) + " " +
                                    shell_quoted(png) + " " + c.size;
        ASSERT_EQ(run_command(command).exit_status, 0) << c.what;
        const std::string bytes = read_file(png);
        // The signature takes 8 bytes and the IHDR chunk 25: length, type, 13 bytes of data and
        // checksum. This has to be an ASSERT, because be32 indexes the bytes without a check of
        // its own.
        ASSERT_GT(bytes.size(), 33U) << c.what;
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.what;
        EXPECT_EQ(be32(bytes, 8), 13U) << c.what;
        EXPECT_EQ(bytes.substr(12, 4), "IHDR") << c.what;
        // The IHDR data starts at byte 16, after the signature, the chunk's length and its type,
        // with the width first and the height four bytes on.
        EXPECT_EQ(be32(bytes, 16), c.width) << c.what;
        EXPECT_EQ(be32(bytes, 20), c.height) << c.what;
        // A PNG ends with the empty IEND chunk, whose last eight bytes are its type and its fixed
        // checksum. A picture cut short would end in something else.
        EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("IEND\xae\x42\x60\x82", 8)) << c.what;
    }
}

TEST(PlotAir, RefusesBadArgumentsAndLogsWithoutReadings)
{
    const ScratchDir dir;
    const std::string log = dir.write("air.csv", air_log(true, every_row));
    // A readable file with a header and no row, to tell a log without readings from a missing one.
    std::string header_only;
    append_csv_header(false, header_only);
    const std::string empty_log = dir.write("empty.csv", header_only);
    const std::string png = dir.file("air.png");
    // Status 2 stands for a wrong command line, 1 for a well-formed one that fails on its input or
    // output. The paths go in unquoted here, so they must hold nothing the shell would split.
    const struct {
        const char *what;
        std::string args;
        int exit_status;
    } cases[] = {
        {"no output named", log, 2},
        {"size without height", log + " " + png + " 640", 2},
        {"size of zero", log + " " + png + " 0x480", 2},
        {"log missing", dir.file("none.csv") + " " + png, 1},
        {"header only", empty_log + " " + png, 1},
        {"output directory missing", log + " " + dir.file("no/air.png"), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            run_command(std::string(PLOT_AIR_PATH) + " " + c.args + " 2>/dev/null").exit_status,
            c.exit_status)
            << c.what;
    }
    // Only the two logs remain: no picture, whole or partial.
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        // Going by the extension also catches a temporary file with another ending, and a
        // directory "no" made for the last case.
        EXPECT_EQ(e.path().extension(), ".csv") << e.path();
    }
}

// Logs of any length, from one reading to a year, steady or flat air:
// gnuplot says nothing on standard error, and the time axis gets between
// three and twelve labelled tics (the plotter says which step it chose).
TEST(PlotAir, LabelsTheAxesOfLogsOfAnyLengthWithoutAWarning)
{
    // The logs span (readings - 1) times the spacing: 0 s, 19.992 s, 420.657 s, 258336 s (just
    // under three days) and 31457160 s (about 364 days).
    const struct {
        const char *what;
        int readings;
        milliseconds spacing;
        // In flat air a value's minimum equals its maximum, an empty range that gnuplot warns
        // about when left to scale the axis itself.
        bool flat;
    } cases[] = {
        {"one reading", 1, 1s, true},
        {"twenty seconds of flat air", 25, 833ms, true},
        {"seven minutes", 500, 843ms, false},
        {"three days", 300, 864s, false},
        {"a year of flat air", 400, 78840s, true},
    };
    for (const auto &c : cases) {
        const ScratchDir dir;
        std::string log;
        append_csv_header(false, log);
        const reading_time start = sys_days{2026y / 3 / 1} + 8h;
        for (int i = 0; i < c.readings; ++i) {
            const float x = c.flat ? 0.0F : static_cast<float>(i);
            const air_record rec{.time = start + i * c.spacing,
                                 .sample = static_cast<std::uint64_t>(i) + 1,
                                 .temperature_c = 22.5F + 0.01F * x,
                                 .pressure_pa = 101325.05F + 0.5F * x,
                                 .humidity_pct = 45.0F - 0.01F * x,
                                 .gas_ohm = 50124.82F + 10.0F * x,
                                 .gas_valid = true,
                                 .heat_stable = true,
                                 .gas_measured = true};
            append_csv_row(rec, "hall", log);
        }
        const std::string path = dir.write("air.csv", log);
        const std::string png = dir.file("air.png");
        const CommandResult run =
            run_command(std::string(PLOT_AIR_PATH) + " " + path + " " + png + " 640x480 2>&1");
        ASSERT_EQ(run.exit_status, 0) << c.what << ": " << run.out;
        // One line, the plotter's own: nothing of gnuplot's.
        ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << c.what << ": " << run.out;
        long step = 0;
        const std::size_t at = run.out.find("a time tic every ");
        ASSERT_NE(at, std::string::npos) << run.out;
        // The text searched for is 17 characters long, so the number starts right after it. stol
        // stops at the first character that is not a digit, and throws if there is no number.
        step = std::stol(run.out.substr(at + 17));
        // One reading spans 0 s, which no tic step could divide, so the span counts as at least 10
        // s; steps of 1, 2 or 3 s then pass.
        const double span = std::max(10.0, duration<double>((c.readings - 1) * c.spacing).count());
        // The quotient keeps its fraction, as span is a double: the 19.992 s log passes with whole
        // steps from 2 to 6 s. A step of 0 would give infinity and fail the upper bound.
        EXPECT_GE(span / step, 3.0) << c.what << ": " << run.out;
        EXPECT_LE(span / step, 12.0) << c.what << ": " << run.out;
    }
}

// A scan log: three steps, every 1.2 s, the middle step sometimes unstable.
std::string scan_log(bool jsonl, bool header)
{
    std::string log;
    if (header) {
        append_csv_header(false, log, true);
    }
    const reading_time start = sys_days{2026y / 12 / 22} + 9h + 30min + 250ms;
    const std::uint16_t targets[] = {150, 250, 350};
    for (int i = 0; i < 90; ++i) {
        const auto step = static_cast<std::uint8_t>(i % 3);
        // Three rows in a row share i / 3 + 1, which runs from 1 to 30. The middle step is
        // unstable in rows 7, 28, 49 and 70, where i % 3 is 1 and i divides by 7. gas_valid stays
        // true there, so the plotter has to look at heat_stable to leave them out.
        const air_record rec{
            .time = start + i * 400ms,
            .sample = static_cast<std::uint64_t>(i) + 1,
            .temperature_c = 21.5F,
            .pressure_pa = 100912.5F,
            .humidity_pct = 48.0F,
            .gas_ohm = 400000.0F / static_cast<float>(step + 1) - 500.0F * i,
            .gas_valid = true,
            .heat_stable = step != 1 || i % 7 != 0,
            .gas_measured = true,
            .scan = {true, static_cast<std::uint64_t>(i / 3 + 1), step, targets[step]}};
        if (jsonl) {
            append_jsonl(rec, "", log);
        } else {
            append_csv_row(rec, "", log);
        }
    }
    return log;
}

TEST(PlotAir, ScanLogsInCsvAndJsonLinesGiveAWholePng)
{
    const struct {
        const char *what;
        bool jsonl;
        bool header;
        const char *size;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {
        {"CSV with header", false, true, "800x500", 800, 500},
        {"CSV without header", false, false, "", 1200, 1200},
        {"JSON lines", true, false, "640x480", 640, 480},
    };
    for (const auto &c : cases) {
        const ScratchDir dir;
        // The name has no extension and is the same in all cases, and no option names the format,
        // so the plotter has to tell CSV from JSON lines by the content.
        const std::string log = dir.write("scan log", scan_log(c.jsonl, c.header));
        const std::string png = dir.file("scan.png");
        const CommandResult run =
            run_command(std::string(PLOT_AIR_PATH) + " --scan " + shell_quoted(log) + " " +
                        shell_quoted(png) + " " + c.size);
        ASSERT_EQ(run.exit_status, 0) << c.what;
        // 90 readings, 4 of the middle step unstable.
        EXPECT_EQ(run.out, png + ": 3 heater steps (150, 250, 350 °C), 86 readings with gas\n")
            << c.what;
        const std::string bytes = read_file(png);
        ASSERT_GT(bytes.size(), 33U) << c.what;
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << c.what;
        EXPECT_EQ(be32(bytes, 16), c.width) << c.what;
        EXPECT_EQ(be32(bytes, 20), c.height) << c.what;
        EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("IEND\xae\x42\x60\x82", 8)) << c.what;
    }
    // A forced-mode log has no steps: refused, and no picture is left.
    const ScratchDir dir;
    const std::string forced = dir.write("air.csv", air_log(true, every_row));
    EXPECT_EQ(run_command(std::string(PLOT_AIR_PATH) + " --scan " + forced + " " +
                          dir.file("air.png") + " 2>/dev/null")
                  .exit_status,
              1);
    // The same log without an output name is a usage error, so the status is 2 and not the 1 given
    // above for its content.
    EXPECT_EQ(
        run_command(std::string(PLOT_AIR_PATH) + " --scan " + forced + " 2>/dev/null").exit_status,
        2);
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().extension(), ".csv") << e.path();
    }
}

}  // namespace
