// The spool of records on disk: the sampler appends each record with one
// write, the MQTT sink reads the segments through descriptors of its own
// and moves the acknowledged index on.
#include "record_spool.hpp"

#include "error_line.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The largest 64-bit index, 18446744073709551615, has 20 digits, so each index fits and all
// segment names have one length, which segment_index() relies on.
constexpr std::size_t name_digits = 20;
constexpr const char *segment_suffix = ".jsonl";
// A full spool drops one segment: a sixteenth of the bound.
constexpr std::uint64_t segments_per_bound = 16;
// A floor for small bounds: 1 MiB gives segments of 65536 bytes, but 32 KiB would give 2048 and
// gets 4096 instead, so fewer than sixteen segments fit.
constexpr std::uint64_t smallest_segment = 4096;

struct segment {
    std::uint64_t first;  // the index of its first record
    std::uint64_t count;  // records in it
    std::uint64_t bytes;
};

// Index 42 gives 00000000000000000042.jsonl, 26 characters, which leaves room in the array for the
// terminator.
std::string segment_name(std::uint64_t first)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "%020" PRIu64 "%s", first, segment_suffix);
    return name.data();
}

// The index a segment's file name gives, or nothing for another file.
bool segment_index(const char *name, std::uint64_t &first)
{
    const std::size_t length = std::strlen(name);
    // The length is compared first, so that `name + name_digits` is never formed past the end of a
    // shorter name.
    if (length != name_digits + std::strlen(segment_suffix) ||
        std::strcmp(name + name_digits, segment_suffix) != 0) {
        return false;
    }
    first = 0;
    for (std::size_t i = 0; i < name_digits; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        first = first * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return true;
}

std::string errno_text(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Reads one segment's lines in order through a descriptor of its own.
class segment_reader {
  public:
    ~segment_reader() { close_file(); }

    void close_file()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

    // The record at `index` of the segment starting at `first`.
    bool read(const std::string &dir, std::uint64_t first, std::uint64_t index, std::string &line)
    {
        // Reading on costs one line per record; a step back or another segment starts over at the
        // top of a file. After record 105 of segment 100, next_ is 106: asking for 106 goes on
        // from the buffer, asking for 103 reopens and passes 100 to 102 again.
        if (fd_ < 0 || first != first_ || index < next_) {
            close_file();
            fd_ = open((dir + "/" + segment_name(first)).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                return false;
            }
            first_ = first;
            next_ = first;
            offset_ = 0;
            // What is left of the former segment must go, or its lines would be counted as the
            // first ones of this segment.
            buffer_.clear();
        }
        // Lines have no index of their own, so those before `index` are read and overwritten until
        // its turn comes. After a failure next_ keeps its place and the next call goes on from
        // there, but `line` may hold an earlier record.
        while (next_ <= index) {
            if (!next_line(line)) {
                return false;
            }
            ++next_;
        }
        return true;
    }

  private:
    bool next_line(std::string &line)
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line.assign(buffer_, 0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            std::array<char, 16384> chunk;
            // At the end of the file the descriptor, the offset and any half line in the buffer
            // are kept, so a later call picks up what has been appended since.
            const ssize_t n = pread(fd_, chunk.data(), chunk.size(), offset_);
            if (n <= 0) {
                return false;
            }
            offset_ += n;
            buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::uint64_t first_ = 0;
    std::uint64_t next_ = 0;  // the index of the next line in the buffer
    off_t offset_ = 0;
    std::string buffer_;
};

// Holds the index range [acked_, end_) over a list of segment files. open_spool() must succeed
// before the other calls. lock_ covers the list and the counters, while reading records, and
// unlinking and writing in acknowledge(), happen outside it so that push() does not wait for them.
class record_spool final : public record_queue {
  public:
    record_spool(std::string dir, std::uint64_t max_bytes)
        : dir_(std::move(dir)), max_bytes_(max_bytes),
          segment_bytes_(std::max(max_bytes / segments_per_bound, smallest_segment))
    {
    }

    ~record_spool() override
    {
        if (append_fd_ >= 0) {
            close(append_fd_);
        }
        // Closing this descriptor also gives up the lock on the spool.
        if (acked_fd_ >= 0) {
            close(acked_fd_);
        }
    }

    std::string open_spool()
    {
        if (mkdir(dir_.c_str(), 0750) != 0 && errno != EEXIST) {
            return errno_text("cannot make the spool directory " + dir_);
        }
        if (access(dir_.c_str(), W_OK | X_OK) != 0) {
            return errno_text("cannot write the spool directory " + dir_);
        }
        acked_fd_ = open((dir_ + "/acked").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        if (acked_fd_ < 0) {
            return errno_text("cannot use the spool directory " + dir_);
        }
        // The lock comes before load_segments(), which may shorten the newest segment: done to a
        // spool in use, that could cut a line being appended. LOCK_NB makes a second program fail
        // at once instead of waiting.
        if (flock(acked_fd_, LOCK_EX | LOCK_NB) != 0) {
            return "the spool directory " + dir_ + " is in use by another bme68x-sample";
        }
        if (std::string error = load_segments(); !error.empty()) {
            return error;
        }
        std::array<char, 32> text{};
        // One byte less than the zeroed array is read, so sscanf finds a terminator.
        const ssize_t n = pread(acked_fd_, text.data(), text.size() - 1, 0);
        std::uint64_t acked = 0;
        // A new, empty file or one without a number counts as 0, which the clamp below lifts to
        // the first record on disk.
        if (n <= 0 || std::sscanf(text.data(), "%" SCNu64, &acked) != 1) {
            acked = 0;
        }
        // Without segments the indices go on from the acknowledged one.
        if (segments_.empty()) {
            end_ = acked;
        }
        // The stored index may lie outside the segments. With records 100 to 249 on disk, 0
        // becomes 100 and 400 becomes 250, the end.
        acked_ = std::clamp(acked, segments_.empty() ? end_ : segments_.front().first, end_);
        remove_acked_segments();
        return {};
    }

    void push(std::string_view record) override
    {
        std::string line(record);
        line += '\n';
        const std::lock_guard hold(lock_);
        // A segment is closed before the line that would take it past its size, but never while
        // empty: a 5000-byte line with 4096-byte segments gets one to itself instead of starting
        // segments without end.
        if (segments_.empty() || (segments_.back().bytes + line.size() > segment_bytes_ &&
                                  segments_.back().count != 0)) {
            start_segment();
        }
        // Runs after start_segment(), so the segment just closed can be dropped too. The last one
        // stays, since append_fd_ writes to it.
        while (total_bytes_ + line.size() > max_bytes_ && segments_.size() > 1) {
            drop_oldest();
        }
        if (append_fd_ < 0 ||
            write(append_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            // A record the disk does not take is lost: counted, said once.
            ++dropped_;
            if (!write_failed_) {
                write_failed_ = true;
                error_line("MQTT: cannot write the spool %s (%s); records are "
                           "dropped until it takes them again.\n",
                           dir_.c_str(), std::strerror(errno));
            }
            return;
        }
        // A write that succeeds arms the message again, so each run of failures is said once.
        write_failed_ = false;
        segments_.back().count += 1;
        segments_.back().bytes += line.size();
        total_bytes_ += line.size();
        // Moves on only after the whole line was written, since read() takes each index below end_
        // as present in a file.
        ++end_;
    }

    std::uint64_t first() override
    {
        const std::lock_guard hold(lock_);
        return acked_;
    }

    std::uint64_t end() override
    {
        const std::lock_guard hold(lock_);
        return end_;
    }

    bool read(std::uint64_t index, std::string &record) override
    {
        std::uint64_t first = 0;
        {
            const std::lock_guard hold(lock_);
            if (index < acked_ || index >= end_) {
                return false;
            }
            // Searches from the newest back for the first segment starting at or before `index`:
            // with segments at 100, 200 and 300, index 250 is found in 200.
            const auto holder =
                std::find_if(segments_.rbegin(), segments_.rend(),
                             [index](const segment &s) { return s.first <= index; });
            if (holder == segments_.rend()) {
                return false;
            }
            first = holder->first;
        }
        // Outside the lock, so a slow disk does not hold up push(); reader_ is therefore for one
        // thread only. If push() drops the segment meanwhile, a descriptor already open still
        // reads it, and a fresh open fails and gives false.
        return reader_.read(dir_, first, index, record);
    }

    void acknowledge(std::uint64_t index) override
    {
        std::vector<std::uint64_t> removed;
        std::uint64_t acked = 0;
        {
            const std::lock_guard hold(lock_);
            // `index` is the first record not yet acknowledged, so 120 settles 119 and those
            // before. The cursor never goes back: a repeated index, or one that drop_oldest() has
            // already passed, changes nothing.
            if (index <= acked_) {
                return;
            }
            acked_ = std::min(index, end_);
            acked = acked_;
            // A segment is done once its successor starts at or before the cursor: with segments
            // at 100 and 200, the first goes at 200 and not at 199. The last one stays for
            // appending.
            while (segments_.size() > 1 && segments_[1].first <= acked_) {
                removed.push_back(segments_.front().first);
                total_bytes_ -= segments_.front().bytes;
                segments_.erase(segments_.begin());
            }
        }
        for (const std::uint64_t first : removed) {
            unlink((dir_ + "/" + segment_name(first)).c_str());
        }
        std::array<char, 32> text{};
        // The zero padding makes each text 21 bytes long, so it covers the former one whole and
        // the file needs no truncation.
        const int length = std::snprintf(text.data(), text.size(), "%020" PRIu64 "\n", acked);
        // A failure here is let pass, and a kill before it leaves the older index: the next start
        // then hands out some acknowledged records again, but skips none.
        [[maybe_unused]] const ssize_t n =
            pwrite(acked_fd_, text.data(), static_cast<std::size_t>(length), 0);
    }

    std::uint64_t dropped() override
    {
        const std::lock_guard hold(lock_);
        return dropped_;
    }

  private:
    std::string load_segments()
    {
        DIR *listing = opendir(dir_.c_str());
        if (listing == nullptr) {
            return errno_text("cannot read the spool directory " + dir_);
        }
        while (const dirent *entry = readdir(listing)) {
            std::uint64_t first = 0;
            if (segment_index(entry->d_name, first)) {
                // Count and size are filled in after sorting, because a count needs the segment
                // that follows.
                segments_.push_back({first, 0, 0});
            }
        }
        closedir(listing);
        std::sort(segments_.begin(), segments_.end(),
                  [](const segment &a, const segment &b) { return a.first < b.first; });
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            segment &s = segments_[i];
            struct stat st {};
            const std::string path = dir_ + "/" + segment_name(s.first);
            if (stat(path.c_str(), &st) != 0) {
                return errno_text("cannot read the spool segment " + path);
            }
            s.bytes = static_cast<std::uint64_t>(st.st_size);
            if (i + 1 < segments_.size()) {
                // Only the newest segment is read through; the others take their count from the
                // names, so 100 followed by 250 holds 150 records.
                s.count = segments_[i + 1].first - s.first;
            } else if (std::string error = load_last_segment(path, s); !error.empty()) {
                return error;
            }
            // Added after load_last_segment(), which may have lowered the size.
            total_bytes_ += s.bytes;
        }
        if (!segments_.empty()) {
            end_ = segments_.back().first + segments_.back().count;
            append_fd_ = open((dir_ + "/" + segment_name(segments_.back().first)).c_str(),
                              O_WRONLY | O_APPEND | O_CLOEXEC);
            if (append_fd_ < 0) {
                return errno_text("cannot write the spool directory " + dir_);
            }
        }
        return {};
    }

    // Counts the newest segment's lines and cuts off a last one that a kill
    // left without its line feed.
    std::string load_last_segment(const std::string &path, segment &s)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return errno_text("cannot write the spool directory " + dir_);
        }
        std::uint64_t whole = 0;
        std::uint64_t offset = 0;
        std::array<char, 16384> chunk;
        for (ssize_t n;
             (n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset))) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[static_cast<std::size_t>(i)] == '\n') {
                    ++s.count;
                    // The offset just past the last line feed seen. In a 250-byte file whose last
                    // one is byte 199 this is 200, and the 50 bytes after it are cut off; left
                    // there, they would run into the next record appended.
                    whole = offset + static_cast<std::uint64_t>(i) + 1;
                }
            }
            offset += static_cast<std::uint64_t>(n);
        }
        if (whole != s.bytes && ftruncate(fd, static_cast<off_t>(whole)) != 0) {
            // The text is made before close(), which may change errno.
            const std::string error = errno_text("cannot repair the spool segment " + path);
            close(fd);
            return error;
        }
        close(fd);
        s.bytes = whole;
        return {};
    }

    void start_segment()
    {
        if (append_fd_ >= 0) {
            close(append_fd_);
        }
        // Named by end_, the index the next record will get, as read() and load_segments() expect.
        append_fd_ = open((dir_ + "/" + segment_name(end_)).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (!segments_.empty() && segments_.back().count == 0) {
            segments_.back().first = end_;
        } else {
            segments_.push_back({end_, 0, 0});
        }
    }

    // Makes room: the oldest segment goes, and its records not yet
    // acknowledged are counted as dropped.
    void drop_oldest()
    {
        const segment oldest = segments_.front();
        segments_.erase(segments_.begin());
        total_bytes_ -= oldest.bytes;
        unlink((dir_ + "/" + segment_name(oldest.first)).c_str());
        // Needs a second segment, which push() checks before each call.
        const std::uint64_t next = segments_.front().first;
        if (acked_ < next) {
            // With segments at 100 and 200 and the cursor at 150, 50 records are lost and the
            // cursor moves to 200. `acked` is not rewritten here; at a restart the clamp in
            // open_spool() makes up for it.
            dropped_ += next - acked_;
            acked_ = next;
        }
        if (!full_reported_) {
            full_reported_ = true;
            error_line("MQTT: the spool %s is full: its oldest records are "
                       "dropped, and bme68x_mqtt_dropped_records_total counts them.\n",
                       dir_.c_str());
        }
    }

    // Takes no lock, as it runs from open_spool() before the spool is handed out. It clears
    // segments whose unlinking failed earlier.
    void remove_acked_segments()
    {
        while (segments_.size() > 1 && segments_[1].first <= acked_) {
            unlink((dir_ + "/" + segment_name(segments_.front().first)).c_str());
            total_bytes_ -= segments_.front().bytes;
            segments_.erase(segments_.begin());
        }
    }

    std::string dir_;
    std::uint64_t max_bytes_;
    std::uint64_t segment_bytes_;
    std::mutex lock_;
    std::vector<segment> segments_;  // oldest first; the last one is appended to
    std::uint64_t total_bytes_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t acked_ = 0;
    std::uint64_t dropped_ = 0;
    int append_fd_ = -1;
    int acked_fd_ = -1;
    bool write_failed_ = false;
    bool full_reported_ = false;
    segment_reader reader_;  // the sink's
};

}  // namespace

std::unique_ptr<record_queue> open_record_spool(const std::string &dir, std::uint64_t max_bytes,
                                                std::string &error)
{
    auto spool = std::make_unique<record_spool>(dir, max_bytes);
    // Empty on success, so an old text in `error` is cleared; on failure the spool is destroyed
    // here, which closes its files and frees the lock.
    error = spool->open_spool();
    if (!error.empty()) {
        return nullptr;
    }
    return spool;
}
