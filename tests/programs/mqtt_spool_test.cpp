// bme68x-sample's spool against a real mosquitto broker on loopback: a
// damaged spool of each kind, a disk that fills and frees again, the
// acknowledged index across restarts and the bound in MiB. Each ends with
// every record delivered once, or counted and said; nothing else on
// BASE/records.
#include "mqtt_broker.hpp"
#include "program_run.hpp"
#include "scratch.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The middle level, hall, is the value of the sensor tag that run_spooled passes.
const std::string records_topic = "bme68x/hall/records";

// The port comes from the broker object at each call, so a test can point the program at a broker
// that was never started and still give a well-formed address.
std::string url_of(const test_broker &broker)
{
    return "mqtt://127.0.0.1:" + std::to_string(broker.port());
}

// The sampler with a spool, publishing every record; more arguments after.
RunResult run_spooled(const test_broker &broker, const std::string &spool,
                      std::vector<std::string> more, RunOptions opts = {})
{
    // This assignment replaces whatever opts.args held, so a caller passes its own arguments
    // through more, which lands after the shared ones.
    opts.args = {"--mqtt",   url_of(broker), "--tag",   "sensor=hall",
                 "--format", "jsonl",        "--spool", spool};
    opts.args.insert(opts.args.end(), more.begin(), more.end());
    // Both fields are set on the caller's copy of the options, so a time_limit or ignore_sigpipe
    // given in opts has no effect.
    opts.time_limit = 60s;
    opts.ignore_sigpipe = true;
    return run_program(BME68X_SAMPLE_PATH, opts);
}

// Takes what has arrived so far and does not wait. A test either polls it from its done callback
// or first calls wait_until, and compares after that.
std::vector<std::string> published(test_subscriber &live)
{
    std::vector<std::string> found;
    for (const received_message &m : live.on(records_topic)) {
        found.push_back(m.payload);
    }
    return found;
}

// The lines of the program's stderr about its spool.
std::vector<std::string> spool_lines(const std::string &err)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(err)) {
        // The program words its spool messages in two ways, and both must be caught, because the
        // tests check the exact number of lines. Other stderr output passes through unnoticed.
        if (line.find("MQTT: the spool") != std::string::npos ||
            line.find("MQTT: cannot write the spool") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// seeded(10) gives {"sample":10,"sensor":"seeded"} without a newline. The sensor value differs
// from the tag given to the program, which helps to tell a seeded record from a fresh one when a
// comparison fails.
std::string seeded(int sample)
{
    return "{\"sample\":" + std::to_string(sample) + ",\"sensor\":\"seeded\"}";
}

// Each record gets its newline, the last one too, so a segment built from this ends on a whole
// record. The damage cases append raw text after it to make a torn or garbled line.
std::string seeded_lines(std::initializer_list<int> samples)
{
    std::string text;
    for (const int sample : samples) {
        text += seeded(sample) + "\n";
    }
    return text;
}

std::string segment_in(const std::string &spool, std::uint64_t first)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "/%020llu.jsonl",
                  static_cast<unsigned long long>(first));
    return spool + name.data();
}

void put(const std::string &path, const std::string &content)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program under test starts. Binary mode keeps the control bytes of the damage
    // cases as they are.
    std::ofstream(path, std::ios::binary) << content;
}

// The value of bme68x_mqtt_dropped_records_total on the Prometheus page.
std::string dropped_on(const std::string &page)
{
    for (const std::string &line : lines_of(page)) {
        // Matching from the start of the line passes over the comment lines of the page, which
        // begin with a hash sign and also name the metric.
        if (line.starts_with("bme68x_mqtt_dropped_records_total")) {
            // The value stays text, so a count as large as 8999999999999999997 is compared digit
            // by digit, with no rounding through a floating-point number.
            return line.substr(line.rfind(' ') + 1);
        }
    }
    // No number prints as this word, so a done callback that compares against a count keeps
    // waiting while the page lacks the metric.
    return "none";
}

// One row of the table below. The damage is laid out in an existing, empty spool directory before
// the program starts, and the other fields say what must come of it.
struct damage_case {
    const char *name;
    // The scratch directory is passed as well, for a case that needs a file outside the spool.
    std::function<void(const std::string &spool, const ScratchDir &dir)> damage;
    std::vector<int> delivered;  // the seeded records that reach the broker
    // Has to be 64 bits wide, since the gap case loses almost 9 * 10^18 records.
    std::uint64_t dropped;
    std::vector<std::string> said;  // a part of each line about the spool, in order
};

// Shown by its name in the test's listing.
void PrintTo(const damage_case &c, std::ostream *out)
{
    *out << c.name;
}

class MqttSpoolDamage : public testing::TestWithParam<damage_case> {};

// Lays out the damage, runs the program until it has worked through the backlog and some fresh
// records, then checks three accounts of the same run against each other: the messages at the
// broker, the drop counter and the lines on stderr.
TEST_P(MqttSpoolDamage, DeliversEveryRecordOnceOrCountsAndSaysIt)
{
    const damage_case &c = GetParam();
    ScratchDir dir;
    test_broker broker(dir.path());
    ASSERT_TRUE(broker.start());
    const std::string spool = dir.file("spool");
    // The mode matters: the program refuses a spool directory that its group or others may write,
    // as the last test here shows.
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    c.damage(spool, dir);
    // Made before the program starts, so that it is there for the seeded records, which are sent
    // first.
    test_subscriber live(broker.port(), "reader", false);
    const std::string prom = dir.file("bme68x.prom");
    RunOptions opts;
    opts.signal_when_done = SIGTERM;
    // Three records beyond the seeded ones show that sending goes on after the damaged part. With
    // three seeded records and no loss, the run is stopped once six messages have come and the
    // page says 0. The counter is part of the condition because the page may be written later than
    // the messages arrive.
    opts.done = [&](const std::string &, const std::string &) {
        return published(live).size() >= c.delivered.size() + 3 &&
               dropped_on(read_file(prom)) == std::to_string(c.dropped);
    };
    const RunResult run = run_spooled(
        broker, spool,
        {"--interval", "20", "--heater", "300:10", "--prom-file", prom, "--prom-interval", "0"},
        opts);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> expected;
    for (const int sample : c.delivered) {
        expected.push_back(seeded(sample));
    }
    const std::vector<std::string> lines = lines_of(run.out);
    // Seeded records come first because the spool is sent oldest first. Comparing the whole
    // sequence later checks loss, repetition and order in one step.
    expected.insert(expected.end(), lines.begin(), lines.end());
    live.wait_until([&](const auto &m) { return count_on(m, records_topic) >= expected.size(); });
    // The wait above ends as soon as enough messages are there, so a record sent twice could still
    // be on its way. The pause gives it time to arrive and break the equality below.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(published(live), expected);
    EXPECT_EQ(dropped_on(read_file(prom)), std::to_string(c.dropped)) << read_file(prom);
    const std::vector<std::string> said = spool_lines(run.err);
    // Must be fatal: the loop uses one index for both lists. It also makes an extra message fail
    // the case, not just a missing one.
    ASSERT_EQ(said.size(), c.said.size()) << run.err;
    for (std::size_t i = 0; i < said.size(); ++i) {
        EXPECT_NE(said[i].find(c.said[i]), std::string::npos) << said[i];
    }
}

// In nearly all rows a seeded sample is ten more than its record number, so segment 5 holds sample
// 15. A dropped count is the number of record numbers that were skipped, whether or not a file
// ever held them.
const damage_case damage_cases[] = {
    {"IndexMinusOne",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10, 11, 12}));
         // The newline is part of what the program reports, which is why the expected text ends in
         // \x0a inside the quotes.
         put(spool + "/acked", "-1\n");
     },
     {10, 11, 12},
     0,
     {"its index acked holds \"-1\\x0a\", not an index; it is set aside and the records are "
      "sent from the oldest one kept (0)"}},
    {"IndexGarbage",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10, 11, 12}));
         // Starts with a terminal control sequence. The message must show the escape byte as the
         // four characters \x1b, so that printing the file's content cannot act on the terminal.
         put(spool + "/acked", "\x1b[2Jgarbage");
     },
     {10, 11, 12},
     0,
     {"its index acked holds \"\\x1b[2Jgarbage\", not an index"}},
    {"IndexLargest",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10, 11, 12}));
         // The largest unsigned 64-bit value. It can be parsed, but adding one would wrap to zero,
         // and the program rejects it as no index at all, not as one past the end.
         put(spool + "/acked", "18446744073709551615\n");
     },
     {10, 11, 12},
     0,
     {"its index acked holds \"18446744073709551615\\x0a\", not an index"}},
    {"IndexLargestWithoutSegments",
     [](const std::string &spool, const ScratchDir &) {
         // With no segment there is no newest record to compare the index with, so the value has
         // to be refused on its own. No seeded record is due, and the run must still deliver fresh
         // ones.
         put(spool + "/acked", "18446744073709551615\n");
     },
     {},
     0,
     {"its index acked holds \"18446744073709551615\\x0a\", not an index"}},
    {"IndexPastTheEnd",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10, 11, 12, 13, 14}));
         // Well-formed but impossible: five lines from record 0 end at record 4. The records are
         // sent again and none counts as dropped, since the files are whole and only the index is
         // wrong.
         put(spool + "/acked", "00000000000000001000\n");
     },
     {10, 11, 12, 13, 14},
     0,
     {"its index acked says 1000, past the newest record (4); it is set aside"}},
    {"GapBetweenSegments",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10, 11, 12}));
         // Record 2 is the last before the gap, so 3 to 8999999999999999999 are missing:
         // 9000000000000000000 - 3 = 8999999999999999997. The first number is still below 2^63, so
         // the name is valid. The program has to subtract, as stepping through the gap would never
         // finish within the time limit.
         put(segment_in(spool, 9'000'000'000'000'000'000U), seeded_lines({13, 14}));
         put(spool + "/acked", "00000000000000000000\n");
     },
     {10, 11, 12, 13, 14},
     8'999'999'999'999'999'997U,
     {"the segment 00000000000000000000.jsonl ends at line 3: records 3 to 8999999999999999999 "
      "are skipped, and bme68x_mqtt_dropped_records_total counts them"}},
    {"SegmentCutShort",
     [](const std::string &spool, const ScratchDir &) {
         // The tail has no newline and no closing brace, so it is not a record. Record 2 is lost
         // with it and 3 and 4 were never there, which makes 5 - 2 = 3.
         put(segment_in(spool, 0), seeded_lines({10, 11}) + "{\"sample\":1");
         put(segment_in(spool, 5), seeded_lines({15}));
     },
     {10, 11, 15},
     3,
     {"the segment 00000000000000000000.jsonl ends at line 2: records 2 to 4 are skipped"}},
    {"SegmentDeleted",
     [](const std::string &spool, const ScratchDir &) {
         // Records 0 and 1 are here and the next segment starts at 4, so the missing file would
         // have held 2 and 3.
         put(segment_in(spool, 0), seeded_lines({10, 11}));
         put(segment_in(spool, 4), seeded_lines({14}));
     },
     {10, 11, 14},
     2,
     {"the segment 00000000000000000000.jsonl ends at line 2: records 2 to 3 are skipped"}},
    {"OldestSegmentDeleted",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 4), seeded_lines({14, 15}));
         // Says that one record, number 0, is acknowledged. The loss is therefore counted from 1
         // and not from 0: records 1 to 3, or 4 - 1 = 3.
         put(spool + "/acked", "00000000000000000001\n");
     },
     {14, 15},
     3,
     {"it has no records 1 to 3 (the segment that held them is gone)"}},
    {"SegmentUnreadable",
     [](const std::string &spool, const ScratchDir &dir) {
         put(segment_in(spool, 0), seeded_lines({10}));
         // Numbers 1 to 3 carry valid segment names but are a directory, a FIFO and a symbolic
         // link. A plain blocking open of the FIFO for reading would hang with no writer.
         mkdir(segment_in(spool, 1).c_str(), 0700);
         mkfifo(segment_in(spool, 2).c_str(), 0600);
         // The link's target is a well-formed record on purpose: if the program followed the link,
         // the line would be published and the comparison of messages would fail.
         const std::string secret = dir.write("secret", "{\"secret\":\"a 0600 file\"}\n");
         chmod(secret.c_str(), 0600);
         EXPECT_EQ(symlink(secret.c_str(), segment_in(spool, 3).c_str()), 0);
         put(segment_in(spool, 4), seeded_lines({14}));
     },
     {10, 14},
     3,
     {"cannot read the segment 00000000000000000001.jsonl (it is not a regular file); it is set "
      "aside, unread",
      "cannot read the segment 00000000000000000002.jsonl (it is not a regular file)",
      "cannot read the segment 00000000000000000003.jsonl (it is a symbolic link)",
      "the segment 00000000000000000000.jsonl ends at line 1: records 1 to 3 are skipped"}},
    {"GarbageBytes",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0),
             seeded_lines({10}) + "\xff\xfe\x01garbage\n{\"sample\":1" + seeded_lines({12, 13}));
     },
     {10, 13},
     2,
     {"records 1 to 2 (lines 2 to 3 of 00000000000000000000.jsonl) are not JSON objects; they "
      "are skipped, and bme68x_mqtt_dropped_records_total counts them"}},
    {"NamesOfNoSegment",
     [](const std::string &spool, const ScratchDir &) {
         put(segment_in(spool, 0), seeded_lines({10}));
         // Three ways to miss the rule for names: a number that fits 64 bits but is not below
         // 2^63, one that does not fit 64 bits, and a character that is no digit. The messages are
         // expected in name order, not in the order of creation. Samples 90 to 92 must never reach
         // the broker.
         put(spool + "/18446744073709551615.jsonl", seeded_lines({90}));
         put(spool + "/99999999999999999999.jsonl", seeded_lines({91}));
         put(spool + "/0000000000000000000x.jsonl", seeded_lines({92}));
     },
     {10},
     0,
     {"\"0000000000000000000x.jsonl\" is not a segment's name (20 digits below 2^63, then "
      ".jsonl); it is set aside, unread",
      "\"18446744073709551615.jsonl\" is not a segment's name",
      "\"99999999999999999999.jsonl\" is not a segment's name"}},
};

INSTANTIATE_TEST_SUITE_P(Spool, MqttSpoolDamage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case> &info) {
                             // GoogleTest builds the test's name from this, so each case name must
                             // be unique and hold only letters, digits and underscores.
                             return info.param.name;
                         });

// A disk that takes part of a record, then none, then room again: the limit
// on the file size, which the test lowers at start and raises once the
// program has said it cannot write.
TEST(MqttSpool, ADiskThatFillsCutsBackTheRecordItTookInPart)
{
    ScratchDir dir;
    test_broker broker(dir.path());
    ASSERT_TRUE(broker.start());
    test_subscriber live(broker.port(), "reader", false);
    const std::string spool = dir.file("spool");
    pid_t child = -1;
    bool raised = false;
    std::size_t lines_at_raise = 0;
    RunOptions opts;
    // The limit holds for each file, not for the directory. A write that crosses byte 3000 is cut
    // short there, and the next one fails with EFBIG, which is the "File too large" expected
    // below.
    opts.file_size_limit = 3000;
    // The process id is needed while the program still runs, to change its limit from outside.
    opts.started = [&child](pid_t pid) { child = pid; };
    opts.signal_when_done = SIGTERM;
    // Works in two phases on the output so far. If the first failure is seen at 12 lines, the
    // limit is raised at 15 or more; if that happens at 15, the run is stopped at 20 or more,
    // provided the program has also said that it takes records again.
    opts.done = [&](const std::string &out, const std::string &err) {
        if (!raised && err.find("cannot write the spool") != std::string::npos) {
            const std::size_t lines = lines_of(out).size();
            if (lines_at_raise == 0) {
                // Until the limit is raised this holds the number of lines at the first failure
                // seen; afterwards it is reused for the number at the raise.
                lines_at_raise = lines;
            }
            // A few records refused, then room again.
            if (lines >= lines_at_raise + 3) {
                rlimit room{};
                prlimit(child, RLIMIT_FSIZE, nullptr, &room);
                // Only the soft limit goes up, as far as the hard one, which a process may do
                // without privileges.
                room.rlim_cur = room.rlim_max;
                // If the call fails, raised stays false and the next poll tries again.
                raised = prlimit(child, RLIMIT_FSIZE, &room, nullptr) == 0;
                lines_at_raise = lines;
            }
        }
        return raised && lines_of(out).size() >= lines_at_raise + 5 &&
               err.find("takes records again") != std::string::npos;
    };
    const RunResult run =
        run_spooled(broker, spool, {"--interval", "20", "--heater", "300:10"}, opts);
    ASSERT_TRUE(raised);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> said = spool_lines(run.err);
    // One line for the failure and one for the recovery, however many records were refused in
    // between.
    ASSERT_EQ(said.size(), 2u) << run.err;
    EXPECT_EQ(said[0], "bme68x-sample: MQTT: cannot write the spool " + spool +
                           " (File too large); records are dropped until it takes them again, "
                           "and bme68x_mqtt_dropped_records_total counts them.");
    const std::string again =
        "bme68x-sample: MQTT: the spool " + spool + " takes records again; it dropped ";
    ASSERT_TRUE(said[1].starts_with(again)) << said[1];
    // The number follows the matched text directly, and stoul stops at the first character that is
    // no digit.
    const std::size_t dropped = std::stoul(said[1].substr(again.size()));
    EXPECT_GE(dropped, 3u);

    // What reached the broker: every record but the run of those dropped.
    const std::vector<std::string> lines = lines_of(run.out);
    // Written as a sum, so that no unsigned subtraction can wrap if the dropped count were larger
    // than the number of lines.
    live.wait_until(
        [&](const auto &m) { return count_on(m, records_topic) + dropped >= lines.size(); });
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> got = published(live);
    // Has to be fatal: the comparison below reads as many elements from lines as got holds, and
    // the erase relies on the dropped run fitting inside lines.
    ASSERT_EQ(got.size() + dropped, lines.size());
    // The refused records form one unbroken run, so the first difference marks its start. With
    // lines A B C D E F, three dropped and A B F received, it is 2; erasing C D E leaves A B F. If
    // the run was at the very end, there is no difference and the position is got.size().
    const auto first_lost =
        std::mismatch(got.begin(), got.end(), lines.begin()).second - lines.begin();
    std::vector<std::string> kept = lines;
    kept.erase(kept.begin() + first_lost, kept.begin() + first_lost + static_cast<long>(dropped));
    EXPECT_EQ(got, kept);
    // Each segment holds whole records only.
    for (const auto &entry : std::filesystem::directory_iterator(spool)) {
        if (entry.path().extension() != ".jsonl") {
            continue;
        }
        for (const std::string &line : lines_of(read_file(entry.path()))) {
            // A piece left over from the write that was cut short would match no line the program
            // printed.
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        }
    }
}

// The acknowledged index is rewritten in place: after many acknowledgements
// and a restart, the broker gets none of the records it has again.
TEST(MqttSpool, SendsNothingAcknowledgedAgainAfterARestart)
{
    ScratchDir dir;
    test_broker broker(dir.path());
    ASSERT_TRUE(broker.start());
    // The path is only named here; the program makes the directory itself in the first round and
    // finds it again in the second.
    const std::string spool = dir.file("spool");
    std::vector<std::string> sent;
    for (const char *count : {"40", "3"}) {
        SCOPED_TRACE(count);
        // A new subscriber with its own name for each round, so that the second one holds only
        // what arrived during the second run.
        test_subscriber live(broker.port(), std::string("reader-") + count, false);
        RunOptions opts;
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
        const RunResult run = run_spooled(broker, spool, {"--count", count}, opts);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(spool_lines(run.err), std::vector<std::string>{}) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        live.wait_until([&](const auto &m) { return count_on(m, records_topic) >= lines.size(); });
        // Records of the first run sent again would be extra messages after the expected number,
        // so there must be time for them to come in.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(published(live), lines);
        sent.insert(sent.end(), lines.begin(), lines.end());
        const std::string acked = read_file(spool + "/acked");
        std::array<char, 32> expected{};
        // The index is the number of records acknowledged over both runs, which is also the number
        // of the next record to send: 40 after the first round and 43 after the second. The fixed
        // width of 20 digits means that a rewrite in place leaves no old digits behind.
        std::snprintf(expected.data(), expected.size(), "%020zu\n", sent.size());
        EXPECT_EQ(acked, expected.data());
    }
}

// --spool-max-mb counts mebibytes: the spool holds up to 1048576 bytes of
// records before it drops any, and comes within one segment (a sixteenth)
// of that once full.
TEST(MqttSpool, HoldsItsBoundInMebibytes)
{
    ScratchDir dir;
    test_broker absent(dir.path());  // never started: everything stays spooled
    constexpr std::size_t bound = 1024 * 1024;
    auto spooled = [&](const std::string &spool, const std::string &count) {
        RunOptions opts;
        opts.env.emplace_back("BME68X_SIM_CLOCK", "virtual");
        // Each call is given its own directory, so the two runs below do not share records.
        return run_spooled(absent, spool, {"--spool-max-mb", "1", "--count", count}, opts);
    };
    auto segment_bytes = [](const std::string &spool) {
        std::uintmax_t total = 0;
        for (const auto &entry : std::filesystem::directory_iterator(spool)) {
            total += entry.path().extension() == ".jsonl" ? entry.file_size() : 0;
        }
        return total;
    };
    const RunResult full = spooled(dir.file("full"), "7000");
    ASSERT_TRUE(full.exited);
    ASSERT_EQ(full.exit_status, 0) << full.err;
    // Thousands of records may be dropped, yet this is announced once.
    EXPECT_EQ(spool_lines(full.err).size(), 1u) << full.err;
    const std::vector<std::string> lines = lines_of(full.out);
    std::size_t longest = 0;
    std::size_t fit = 0;  // how many of the first records take the bound
    std::size_t bytes = 0;
    for (const std::string &line : lines) {
        // The added byte is the newline that the spool stores after each record.
        longest = std::max(longest, line.size() + 1);
        if (bytes + line.size() + 1 <= bound) {
            bytes += line.size() + 1;
            ++fit;
        }
    }
    // Guards the test itself: if 7000 records fitted within the bound, nothing would be dropped
    // and the checks on the full spool would prove nothing.
    ASSERT_LT(fit, lines.size());
    EXPECT_LE(segment_bytes(dir.file("full")), bound);
    // Room is made by removing a whole segment, so a full spool may lie up to 1048576 / 16 = 65536
    // bytes below the bound, and one more record lower when the next did not fit.
    EXPECT_GE(segment_bytes(dir.file("full")), bound - bound / 16 - longest);

    // As many as fit: none dropped, and more bytes than a million.
    const RunResult just = spooled(dir.file("just"), std::to_string(fit));
    ASSERT_TRUE(just.exited);
    EXPECT_EQ(spool_lines(just.err), std::vector<std::string>{}) << just.err;
    EXPECT_EQ(segment_bytes(dir.file("just")), bytes);
    // Tells the two readings of the option apart: with a bound of 1000000 bytes this run would
    // have had to drop records.
    EXPECT_GT(bytes, 1'000'000u);
}

// A spool directory that others may write, or files in it that are not the
// spool's own: refused at start with one line and status 2.
TEST(MqttSpool, RefusesADirectoryOthersMayWriteAtStart)
{
    ScratchDir dir;
    test_broker absent(dir.path());
    // The content is a valid index, so the link itself is the only reason left to refuse it.
    const std::string outside = dir.write("outside", "00000000000000000000\n");
    struct refused_case {
        const char *name;
        // Called inside the loop, so each directory is made just before its own run.
        std::function<std::string()> spool;  // makes it and gives its path
        std::string line;
    };
    auto made = [&dir](const char *name, mode_t mode) {
        const std::string path = dir.file(name);
        mkdir(path.c_str(), 0700);
        // The mode given to mkdir is reduced by the umask; chmod sets exactly the bits that the
        // expected message names.
        chmod(path.c_str(), mode);
        return path;
    };
    const std::vector<refused_case> cases = {
        {"writable by its group", [&] { return made("group", 0770); },
         "the spool directory " + dir.file("group") +
             " may be written by its group (mode 0770): allow only its owner to write it (chmod "
             "750)"},
        {"writable by others", [&] { return made("others", 01777); },
         "the spool directory " + dir.file("others") + " may be written by others (mode 1777)"},
        {"another user's",
         [&] {
             const std::string path = made("theirs", 0700);
             // Only root can give a directory away. Without that right the case falls back on the
             // root directory, which normally belongs to another user.
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
                 return path;
             }
             return std::string("/");
         },
         "belongs to another user (uid "},
        {"a link as its index",
         [&] {
             const std::string path = made("linked", 0700);
             EXPECT_EQ(symlink(outside.c_str(), (path + "/acked").c_str()), 0);
             return path;
         },
         "cannot use the spool's index " + dir.file("linked") + "/acked: it is a symbolic link"},
        {"a file", [&] { return dir.write("file", "x"); },
         "the spool " + dir.file("file") + " is not a directory"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string spool = c.spool();
        if (spool == "/") {
            struct stat st {};
            ASSERT_EQ(stat("/", &st), 0);
            if (st.st_uid == geteuid()) {
                continue;  // this user owns /: no directory of another user's to try
            }
        }
        const RunResult run = run_spooled(absent, spool, {"--count", "1"});
        ASSERT_TRUE(run.exited);
        // Status 2 and an empty stdout together show that the refusal comes before the first
        // record.
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> err = lines_of(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_TRUE(err[0].starts_with("bme68x-sample: ")) << err[0];
        EXPECT_NE(err[0].find(c.line), std::string::npos) << err[0];
    }
    // The index behind the link must not have been written through it.
    EXPECT_EQ(read_file(outside), "00000000000000000000\n");
}

}  // namespace
