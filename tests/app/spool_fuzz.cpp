// A fuzzer of the spool's files: each run makes a spool directory from a
// seed (segments with good, cut, glued and garbage lines, names that are and
// are not a segment's, an index of any bytes, FIFOs, directories and links
// in files' places), then opens it, reads it as the sink does, adds records,
// acknowledges some and opens it again. A run that breaks a promise of the
// spool is a finding: a record that is not a whole line of a segment, an
// index out of order, a read that does not end, a record added and not
// acknowledged that does not come back, a file outside written to. Built
// with the sanitizers, a crash or undefined behaviour is one too.
//
//   spool_fuzz [RUNS [FIRST_SEED [JOBS]]]   (default 2000 runs from seed 1, one job)
#include "json_check.hpp"
#include "record_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

// The sanitizers' reports go to the real stderr while the spool's own
// lines go nowhere; absent without the sanitizers.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

constexpr std::uint64_t index_limit = std::uint64_t{1} << 63;

class fuzz_run {
  public:
    fuzz_run(std::uint64_t seed, const std::string &root)
        : seed_(seed), random_(seed), dir_(root + "/run"), spool_(dir_ + "/spool"),
          outside_(dir_ + "/outside")
    {
    }

    // Empty when the spool kept its promises; what it broke otherwise.
    std::string check()
    {
        std::filesystem::create_directory(dir_);
        write_file(outside_, outside_text);
        make_spool();
        std::string finding = exercise();
        if (finding.empty() && read_text(outside_) != outside_text) {
            finding = "a file outside the spool was written to";
        }
        std::error_code ignored;
        chmod(spool_.c_str(), 0700);
        std::filesystem::remove_all(dir_, ignored);
        return finding;
    }

  private:
    static constexpr const char *outside_text = "{\"outside\":\"not the spool's\"}\n";

    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

    static void write_file(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string read_text(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string record(const char *kind)
    {
        return "{\"time\":\"2027-01-04T06:30:22.863Z\",\"sample\":" + std::to_string(++made_) +
               ",\"run\":" + std::to_string(seed_) + ",\"" + kind +
               "\":\"K\xc3\xbc"
               "che\"}";
    }

    std::uint64_t some_index()
    {
        static constexpr std::array<std::uint64_t, 10> edges = {0,
                                                                1,
                                                                2,
                                                                3,
                                                                7,
                                                                100,
                                                                9'000'000'000'000'000'000U,
                                                                index_limit - 1,
                                                                index_limit - 3,
                                                                index_limit};
        switch (below(4)) {
        case 0:
            return edges[below(edges.size())];
        case 1:
            return random_();
        default:
            return below(24);
        }
    }

    // A segment's name, or one close to it that is not.
    std::string some_name()
    {
        std::array<char, 40> text{};
        std::snprintf(text.data(), text.size(), "%020" PRIu64 ".jsonl", some_index());
        std::string name = text.data();
        if (chance(15)) {
            switch (below(5)) {
            case 0:
                name[below(20)] = static_cast<char>(below(256));
                break;
            case 1:
                name.erase(below(20), 1);
                break;
            case 2:
                name.insert(below(20), 1, static_cast<char>('0' + below(10)));
                break;
            case 3:
                name = "99999999999999999999.jsonl";
                break;
            default:
                name = "18446744073709551615.jsonl";
                break;
            }
        }
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
            name = "0.jsonl";
        }
        return name;
    }

    // 20 digits below 2^63, then ".jsonl".
    static bool names_a_segment(const std::string &name)
    {
        if (name.size() != 26 || !name.ends_with(".jsonl")) {
            return false;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 20; ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return false;
            }
            const auto digit = static_cast<std::uint64_t>(name[i] - '0');
            if (value > (index_limit - 1 - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
        }
        return true;
    }

    // A line as a spool may hold it: whole, or damaged in one of the ways a
    // disk, a kill or a hand does it.
    std::string some_line()
    {
        std::string line = record("k");
        switch (below(12)) {
        case 0:
            line.resize(below(line.size()));
            break;
        case 1:
            line[below(line.size())] = static_cast<char>(below(256));
            break;
        case 2:
            line.insert(below(line.size()), 1, static_cast<char>(below(256)));
            break;
        case 3:
            line.resize(below(line.size()));
            line += record("glued");
            break;
        case 4:
            line.clear();
            break;
        case 5:
            if (chance(10)) {
                line = "{\"long\":\"" + std::string(70000, 'x') + "\"}";
            }
            break;
        case 6:
            line = "[1,2]";
            break;
        default:
            break;
        }
        return line;
    }

    void make_spool()
    {
        mkdir(spool_.c_str(), 0700);
        const std::uint64_t files = below(5);
        std::set<std::string> names;
        for (std::uint64_t f = 0; f < files; ++f) {
            const std::string name = some_name();
            if (!names.insert(name).second) {
                continue;  // one file a name (a FIFO there would hold the writer up)
            }
            const std::string path = spool_ + "/" + name;
            switch (below(14)) {
            case 0:
                mkfifo(path.c_str(), 0600);
                continue;
            case 1:
                mkdir(path.c_str(), 0700);
                continue;
            case 2:
                [[maybe_unused]] const int linked = symlink(outside_.c_str(), path.c_str());
                continue;
            }
            std::string text;
            const std::uint64_t lines = below(9);
            for (std::uint64_t l = 0; l < lines; ++l) {
                text += some_line() + "\n";
            }
            // The whole lines a segment's name may give out; none of a file
            // whose name is not a segment's.
            if (names_a_segment(name)) {
                for (std::size_t start = 0, end;
                     (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                    lines_.insert(text.substr(start, end - start));
                }
            }
            if (chance(20) && !text.empty()) {
                text.resize(below(text.size()));
            }
            write_file(path, text);
        }
        const std::string acked = spool_ + "/acked";
        switch (below(6)) {
        case 0:
            break;
        case 1: {
            std::string bytes;
            for (std::uint64_t i = below(30); i > 0; --i) {
                bytes += static_cast<char>(below(256));
            }
            write_file(acked, bytes);
            break;
        }
        case 2:
            if (chance(10)) {
                [[maybe_unused]] const int linked = symlink(outside_.c_str(), acked.c_str());
            } else if (chance(10)) {
                mkfifo(acked.c_str(), 0600);
            } else {
                write_file(acked, "-1\n");
            }
            break;
        default:
            write_file(acked, std::to_string(some_index()) + (chance(80) ? "\n" : ""));
            break;
        }
        if (chance(3)) {
            chmod(spool_.c_str(), 0770);
        }
    }

    // Reads all the spool gives, in order; a finding when it breaks a promise.
    std::string read_all(record_queue &spool,
                         std::vector<std::pair<std::uint64_t, std::string>> &got)
    {
        got.clear();
        std::string text;
        std::uint64_t index = spool.first();
        const std::uint64_t first = index;
        for (int reads = 0; spool.read(index, text); ++index) {
            if (++reads > 100000) {
                return "reading does not end";
            }
            if (index < first || index >= spool.end() ||
                (!got.empty() && index <= got.back().first)) {
                return "record " + std::to_string(index) + " out of order";
            }
            if (!is_json_object(text)) {
                return "a record that is not a JSON object: " + text.substr(0, 80);
            }
            if (lines_.count(text) == 0 && pushed_.count(text) == 0) {
                return "a record that is no whole line of a segment: " + text.substr(0, 80);
            }
            got.emplace_back(index, text);
        }
        if (index > spool.end() || spool.first() > spool.end()) {
            return "the reading ended past the spool's end";
        }
        return {};
    }

    std::string exercise()
    {
        const std::uint64_t bound = std::array<std::uint64_t, 3>{4096, 16384, 1 << 20}[below(3)];
        std::string error;
        auto spool = open_record_spool(spool_, bound, error);
        if (!spool) {
            return error.empty() || error.find('\n') != std::string::npos
                       ? "a refusal that is not one line: " + error
                       : std::string();
        }
        std::vector<std::pair<std::uint64_t, std::string>> first_pass;
        std::vector<std::pair<std::uint64_t, std::string>> pass;
        if (std::string finding = read_all(*spool, first_pass); !finding.empty()) {
            return finding;
        }
        if (std::string finding = read_all(*spool, pass); !finding.empty()) {
            return "again: " + finding;
        }
        if (pass != first_pass) {
            return "a second reading gives other records";
        }
        // Records added, some acknowledged, the spool opened again: those
        // not acknowledged nor dropped for room come back where they were.
        const std::uint64_t dropped_before = spool->dropped();
        std::vector<std::pair<std::uint64_t, std::string>> added;
        for (std::uint64_t n = below(6); n > 0; --n) {
            const std::string r = record("added");
            pushed_.insert(r);
            added.emplace_back(spool->end(), r);
            spool->push(r);
        }
        const std::uint64_t span = spool->end() - spool->first();
        spool->acknowledge(spool->first() + below(span + 1));
        // Records dropped for room or refused by the disk.
        const bool none_dropped = spool->dropped() == dropped_before;
        spool.reset();
        spool = open_record_spool(spool_, bound, error);
        if (!spool) {
            return "a spool it wrote cannot be opened again: " + error;
        }
        if (std::string finding = read_all(*spool, pass); !finding.empty()) {
            return "after a restart: " + finding;
        }
        for (const auto &[index, r] : added) {
            if (index < spool->first()) {
                continue;
            }
            if (none_dropped &&
                std::find(pass.begin(), pass.end(), std::make_pair(index, r)) == pass.end()) {
                return "record " + std::to_string(index) + " added and not acknowledged is lost";
            }
        }
        return {};
    }

    std::uint64_t seed_;
    std::mt19937_64 random_;
    std::string dir_;
    std::string spool_;
    std::string outside_;
    std::uint64_t made_ = 0;
    std::set<std::string> lines_;   // whole lines of the files made
    std::set<std::string> pushed_;  // records added
};

}  // namespace

namespace {

// Runs `runs` seeds from `first_seed` in a scratch directory of its own;
// the number of findings.
std::uint64_t fuzz(std::uint64_t runs, std::uint64_t first_seed, FILE *report)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/spool-fuzz-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        std::fprintf(report, "spool_fuzz: cannot make %s: %s\n", root.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::uint64_t findings = 0;
    for (std::uint64_t run = 0; run < runs; ++run) {
        const std::uint64_t seed = first_seed + run;
        const std::string finding = fuzz_run(seed, root).check();
        if (!finding.empty()) {
            ++findings;
            std::fprintf(report, "spool_fuzz: seed %" PRIu64 ": %s\n", seed, finding.c_str());
        }
    }
    std::filesystem::remove_all(root);
    return findings;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::uint64_t runs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
    const std::uint64_t first_seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::uint64_t jobs =
        argc > 3 ? std::max<std::uint64_t>(1, std::strtoull(argv[3], nullptr, 10)) : 1;
    const int real_stderr = dup(STDERR_FILENO);
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(
            reinterpret_cast<void *>(static_cast<std::intptr_t>(real_stderr)));
    }
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(nowhere, STDERR_FILENO);
    FILE *report = fdopen(real_stderr, "w");
    std::setvbuf(report, nullptr, _IOLBF, 0);
    const auto started = std::chrono::steady_clock::now();
    // Each job its own share of the seeds, in a process of its own.
    std::uint64_t findings = 0;
    std::vector<pid_t> workers;
    const std::uint64_t share = (runs + jobs - 1) / jobs;
    for (std::uint64_t job = 0; job < jobs && job * share < runs; ++job) {
        const std::uint64_t count = std::min(share, runs - job * share);
        const pid_t pid = jobs == 1 ? 0 : fork();
        if (pid == 0) {
            const std::uint64_t found = fuzz(count, first_seed + job * share, report);
            if (jobs == 1) {
                findings = found;
                break;
            }
            std::fflush(report);
            _exit(found == 0 ? 0 : 1);
        }
        workers.push_back(pid);
    }
    for (const pid_t pid : workers) {
        int status = 0;
        waitpid(pid, &status, 0);
        findings += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(report,
                 "spool_fuzz: %" PRIu64 " runs from seed %" PRIu64 " in %" PRIu64
                 " jobs, %.1f s (%.0f a second), %s\n",
                 runs, first_seed, jobs, seconds, static_cast<double>(runs) / seconds,
                 findings == 0 ? "0 findings" : "findings above");
    return findings == 0 ? 0 : 1;
}
