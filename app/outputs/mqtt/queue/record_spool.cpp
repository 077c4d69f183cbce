// The spool of records on disk: the sampler appends each record with one
// write, the MQTT sink reads the segments through descriptors of its own
// and moves the acknowledged index on.
#include "record_spool.hpp"

#include "error_line.hpp"
#include "json_check.hpp"
#include "option_values.hpp"
#include "printable_text.hpp"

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
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t name_digits = 20;
constexpr std::string_view segment_suffix = ".jsonl";
constexpr const char *index_file = "acked";
// The index file: 20 digits and a line feed.
constexpr std::size_t index_bytes = 21;
// A full spool drops one segment: a sixteenth of the bound.
constexpr std::uint64_t segments_per_bound = 16;
constexpr std::uint64_t smallest_segment = 4096;
// Indices stay below 2^63, which a sampler does not reach in a billion
// years: an index or a name above it is damage, and a segment's first index
// plus its records never overflows.
constexpr std::uint64_t index_limit = std::uint64_t{1} << 63;
// A line longer than this is no record: it is skipped, never held whole.
constexpr std::size_t longest_record = 65536;
// Neither a link followed nor an open that waits (on a FIFO).
constexpr int cautious_open = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string segment_name(std::uint64_t first)
{
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "%020" PRIu64 "%s", first, segment_suffix.data());
    return name.data();
}

// The first index a segment's name gives; nothing for a name that is not
// 20 digits and ".jsonl" or whose number is past the indices.
std::optional<std::uint64_t> segment_index(std::string_view name)
{
    if (name.size() != name_digits + segment_suffix.size() || !name.ends_with(segment_suffix)) {
        return std::nullopt;
    }
    return decimal_value(name.substr(0, name_digits), index_limit - 1);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Opens `name` in the directory without following a link or waiting on a
// FIFO, and keeps it only if it is a regular file; -1 and why otherwise.
int open_regular(int dir_fd, const std::string &name, int flags, std::string &why, mode_t mode = 0)
{
    const int fd = openat(dir_fd, name.c_str(), flags | cautious_open, mode);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

// Writes all of `text`; false, with errno of the write that failed, when
// the file does not take it whole.
bool write_whole(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class line_found { record, bad, ended, unreadable };

// Reads one segment's lines in order through a descriptor of its own, only
// as far as the lines the spool knows to be whole.
class segment_reader {
  public:
    ~segment_reader() { close_file(); }

    segment_reader() = default;
    segment_reader(const segment_reader &) = delete;
    segment_reader &operator=(const segment_reader &) = delete;

    // Line `index` of the segment starting at `first`, within its first
    // `size` bytes: a record only when it is a JSON object.
    line_found read(int dir_fd, std::uint64_t first, std::uint64_t index, std::uint64_t size,
                    std::string &line, std::string &why)
    {
        if (fd_ < 0 || first != first_ || index < next_) {
            close_file();
            fd_ = open_regular(dir_fd, segment_name(first), O_RDONLY, why);
            if (fd_ < 0) {
                return line_found::unreadable;
            }
            first_ = first;
            next_ = first;
            offset_ = 0;
            buffer_.clear();
            start_ = 0;
            skipping_ = false;
        }
        for (;;) {
            const line_found got = next_line(size, line);
            if (got == line_found::ended) {
                return got;
            }
            if (next_++ == index) {
                return got == line_found::record && is_json_object(line) ? got : line_found::bad;
            }
        }
    }

    // The segment's lines from here on are those from `index` on: the ones
    // before it were missing.
    void resume_at(std::uint64_t first, std::uint64_t index)
    {
        if (fd_ >= 0 && first == first_) {
            next_ = index;
        }
    }

    void close_file()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

  private:
    line_found next_line(std::uint64_t size, std::string &line)
    {
        for (;;) {
            const std::size_t end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                const bool whole = !skipping_;
                if (whole) {
                    line.assign(buffer_, start_, end - start_);
                }
                start_ = end + 1;
                skipping_ = false;
                return whole ? line_found::record : line_found::bad;
            }
            if (start_ != 0) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            if (buffer_.size() > longest_record) {
                skipping_ = true;
            }
            if (skipping_) {
                buffer_.clear();
            }
            if (offset_ >= size) {
                return line_found::ended;
            }
            std::array<char, 16384> chunk;
            const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), size - offset_);
            const ssize_t n = pread(fd_, chunk.data(), static_cast<std::size_t>(want),
                                    static_cast<off_t>(offset_));
            if (n <= 0) {
                return line_found::ended;
            }
            offset_ += static_cast<std::uint64_t>(n);
            buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::uint64_t first_ = 0;
    std::uint64_t next_ = 0;  // the index of the next line
    std::uint64_t offset_ = 0;
    std::string buffer_;
    std::size_t start_ = 0;  // where the next line starts in the buffer
    bool skipping_ = false;  // within a line too long to be a record
};

struct segment {
    std::uint64_t first;  // the index of its first record
    std::uint64_t count;  // records in it, as the next segment's name says for all but the newest
    std::uint64_t bytes;  // of whole lines
};

// The part of a segment the sink reads from, copied out of the lock.
struct segment_span {
    std::uint64_t first;
    std::uint64_t end;  // the next segment's first index, or the spool's end
    std::uint64_t bytes;
};

// Records the reader skipped as lines that fail the check, said in one line
// per run of them.
struct bad_lines {
    std::uint64_t segment;
    std::uint64_t from;
    std::uint64_t to;
};

class record_spool final : public record_queue {
  public:
    record_spool(std::string dir, std::uint64_t max_bytes)
        : dir_(std::move(dir)), shown_dir_(printable_text(dir_)), max_bytes_(max_bytes),
          segment_bytes_(std::max(max_bytes / segments_per_bound, smallest_segment))
    {
    }

    ~record_spool() override
    {
        for (const int fd : {append_fd_, acked_fd_, dir_fd_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    record_spool(const record_spool &) = delete;
    record_spool &operator=(const record_spool &) = delete;

    std::string open_spool()
    {
        if (mkdir(dir_.c_str(), 0750) != 0 && errno != EEXIST) {
            return errno_text("cannot make the spool directory " + shown_dir_);
        }
        dir_fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) {
            return errno == ENOTDIR ? "the spool " + shown_dir_ + " is not a directory"
                                    : errno_text("cannot open the spool directory " + shown_dir_);
        }
        if (std::string refused = check_directory(); !refused.empty()) {
            return refused;
        }
        std::string why;
        acked_fd_ = open_regular(dir_fd_, index_file, O_RDWR | O_CREAT, why, 0640);
        if (acked_fd_ < 0) {
            return "cannot use the spool's index " + shown_dir_ + "/" + index_file + ": " + why;
        }
        if (flock(acked_fd_, LOCK_EX | LOCK_NB) != 0) {
            return "the spool directory " + shown_dir_ + " is in use by another bme68x-sample";
        }
        if (std::string error = load_segments(); !error.empty()) {
            return error;
        }
        take_index();
        return {};
    }

    void push(std::string_view record) override
    {
        std::string line(record);
        line += '\n';
        const std::lock_guard hold(lock_);
        if (end_ >= index_limit - 1) {
            // Only a segment named near the last index leads here.
            write_failed("no index is left for records past " + std::to_string(end_) +
                         ": move its segments away");
            return;
        }
        std::string refusal;
        if (segments_.empty() || append_fd_ < 0 || start_afresh_ ||
            segments_.back().first + segments_.back().count != end_ ||
            (segments_.back().bytes + line.size() > segment_bytes_ &&
             segments_.back().count != 0)) {
            refusal = start_segment();
            start_afresh_ = false;
        }
        while (total_bytes_ + line.size() > max_bytes_ && segments_.size() > 1) {
            drop_oldest();
        }
        if (append_fd_ < 0) {
            write_failed(refusal);
            return;
        }
        if (!write_whole(append_fd_, line)) {
            write_failed(std::strerror(errno));
            return;
        }
        if (refused_since_ != 0) {
            error_line("MQTT: the spool %s takes records again; it dropped %" PRIu64
                       " meanwhile.\n",
                       shown_dir_.c_str(), refused_since_);
            refused_since_ = 0;
        }
        segments_.back().count += 1;
        segments_.back().bytes += line.size();
        total_bytes_ += line.size();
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

    bool read(std::uint64_t &index, std::string &record) override
    {
        for (;;) {
            segment_span span{};
            if (!span_holding(index, span)) {
                say_bad_lines();
                return false;
            }
            std::string why;
            switch (reader_.read(dir_fd_, span.first, index, span.bytes, record, why)) {
            case line_found::record:
                say_bad_lines();
                return true;
            case line_found::bad:
                note_bad_line(span.first, index);
                ++index;
                break;
            case line_found::ended:
                say_bad_lines();
                skip_missing(span, index,
                             "the segment " + segment_name(span.first) + " ends at line " +
                                 std::to_string(index - span.first));
                reader_.resume_at(span.first, span.end);
                index = span.end;
                break;
            case line_found::unreadable:
                say_bad_lines();
                skip_missing(span, index,
                             "cannot read the segment " + segment_name(span.first) + " (" + why +
                                 ")");
                index = span.end;
                break;
            }
        }
    }

    void acknowledge(std::uint64_t index) override
    {
        std::vector<std::uint64_t> removed;
        {
            const std::lock_guard hold(lock_);
            // The broker has all before a run of damaged records: it has all
            // there is before their end.
            if (index >= skipped_from_ && index < skipped_to_) {
                index = skipped_to_;
            }
            if (index <= acked_) {
                return;
            }
            acked_ = std::min(index, end_);
            write_index();
            while (segments_.size() > 1 && segments_[1].first <= acked_) {
                removed.push_back(segments_.front().first);
                total_bytes_ -= segments_.front().bytes;
                segments_.erase(segments_.begin());
            }
        }
        for (const std::uint64_t first : removed) {
            unlinkat(dir_fd_, segment_name(first).c_str(), 0);
        }
    }

    std::uint64_t dropped() override
    {
        const std::lock_guard hold(lock_);
        return dropped_;
    }

  private:
    static std::string errno_text(const std::string &what)
    {
        return what + ": " + std::strerror(errno);
    }

    // One line on stderr about the spool.
    void say(const std::string &text) const
    {
        error_line("MQTT: the spool %s: %s.\n", shown_dir_.c_str(), text.c_str());
    }

    // The directory must be the program's user's and shut to others: anyone
    // else who may write in it could put links or files there for the
    // program to read, publish or write through.
    std::string check_directory() const
    {
        struct stat st {};
        if (fstat(dir_fd_, &st) != 0) {
            return errno_text("cannot open the spool directory " + shown_dir_);
        }
        if (st.st_uid != geteuid()) {
            return "the spool directory " + shown_dir_ + " belongs to another user (uid " +
                   std::to_string(st.st_uid) + "): use a directory of this user's own";
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            std::array<char, 8> mode{};
            std::snprintf(mode.data(), mode.size(), "%04o",
                          static_cast<unsigned>(st.st_mode & 07777));
            return "the spool directory " + shown_dir_ + " may be written by " +
                   ((st.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
                   mode.data() + "): allow only its owner to write it (chmod 750)";
        }
        return {};
    }

    // Finds the segments; a name that is not a segment's and a segment that
    // cannot be read are set aside with one line each.
    std::string load_segments()
    {
        const int listing_fd = dup(dir_fd_);
        DIR *listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
        if (listing == nullptr) {
            if (listing_fd >= 0) {
                close(listing_fd);
            }
            return errno_text("cannot read the spool directory " + shown_dir_);
        }
        std::vector<std::uint64_t> named;
        std::vector<std::string> misnamed;
        while (const dirent *entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (const auto first = segment_index(name)) {
                named.push_back(*first);
            } else if (name.ends_with(segment_suffix)) {
                misnamed.emplace_back(name);
            }
        }
        closedir(listing);
        std::sort(misnamed.begin(), misnamed.end());
        for (const std::string &name : misnamed) {
            say("\"" + printable_quoted_text(name) +
                "\" is not a segment's name (20 digits below 2^63, then .jsonl); it is set "
                "aside, unread");
        }
        std::sort(named.begin(), named.end());
        std::uint64_t past_set_aside = 0;  // the index after the newest one set aside
        for (const std::uint64_t first : named) {
            std::string why;
            const int fd = open_regular(dir_fd_, segment_name(first), O_RDONLY, why);
            struct stat st {};
            if (fd < 0 || fstat(fd, &st) != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                say("cannot read the segment " + segment_name(first) + " (" + why +
                    "); it is set aside, unread");
                past_set_aside = first + 1;
                continue;
            }
            close(fd);
            if (!segments_.empty()) {
                segments_.back().count = first - segments_.back().first;
            }
            segments_.push_back({first, 0, static_cast<std::uint64_t>(st.st_size)});
        }
        if (!segments_.empty()) {
            if (std::string error = load_newest(); !error.empty()) {
                return error;
            }
            end_ = segments_.back().first + segments_.back().count;
        }
        for (const segment &s : segments_) {
            total_bytes_ += s.bytes;
        }
        // Past a segment set aside, so that no new one takes its name.
        end_ = std::max(end_, std::min(past_set_aside, index_limit - 1));
        return {};
    }

    // Counts the newest segment's whole lines and cuts off a last one that a
    // kill left without its line feed; it is appended to when it can be.
    std::string load_newest()
    {
        segment &s = segments_.back();
        const std::string name = segment_name(s.first);
        std::string why;
        int fd = open_regular(dir_fd_, name, O_RDWR | O_APPEND, why);
        const bool writable = fd >= 0;
        if (!writable) {
            fd = open_regular(dir_fd_, name, O_RDONLY, why);
            if (fd < 0) {
                return "cannot read the spool segment " + shown_dir_ + "/" + name + ": " + why;
            }
        }
        std::uint64_t whole = 0;
        std::uint64_t offset = 0;
        std::array<char, 16384> chunk;
        for (ssize_t n;
             (n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset))) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[static_cast<std::size_t>(i)] == '\n') {
                    ++s.count;
                    whole = offset + static_cast<std::uint64_t>(i) + 1;
                }
            }
            offset += static_cast<std::uint64_t>(n);
        }
        if (writable && whole != offset && ftruncate(fd, static_cast<off_t>(whole)) != 0) {
            const std::string error =
                errno_text("cannot repair the spool segment " + shown_dir_ + "/" + name);
            close(fd);
            return error;
        }
        s.bytes = whole;
        if (writable) {
            append_fd_ = fd;
        } else {
            close(fd);
        }
        return {};
    }

    // Reads the acknowledged index: digits and a line feed, within the
    // records kept. Anything else is set aside, and the records are sent
    // from the oldest one kept: the broker may get some again, none is lost.
    void take_index()
    {
        std::array<char, 64> text{};
        const ssize_t n = pread(acked_fd_, text.data(), text.size(), 0);
        const std::string_view content(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::uint64_t oldest = segments_.empty() ? end_ : segments_.front().first;
        if (content.empty()) {
            acked_ = oldest;
            return;
        }
        std::string_view digits = content;
        if (digits.ends_with('\n')) {
            digits.remove_suffix(1);
        }
        const auto acked =
            content.size() <= index_bytes ? decimal_value(digits, index_limit - 1) : std::nullopt;
        if (!acked) {
            say("its index " + std::string(index_file) + " holds \"" +
                printable_quoted_text(content) +
                "\", not an index; it is set aside and the records are sent from the oldest "
                "one kept (" +
                std::to_string(oldest) + ")");
            acked_ = oldest;
        } else if (segments_.empty()) {
            // The records before it were all acknowledged and removed.
            end_ = std::max(end_, *acked);
            acked_ = end_;
        } else if (*acked > end_) {
            say("its index " + std::string(index_file) + " says " + std::to_string(*acked) +
                ", past the newest record (" + std::to_string(end_ - 1) +
                "); it is set aside and the records are sent from the oldest one kept (" +
                std::to_string(oldest) + ")");
            acked_ = oldest;
        } else if (*acked < oldest) {
            count_damage(*acked, oldest);
            say("it has no records " + std::to_string(*acked) + " to " +
                std::to_string(oldest - 1) +
                " (the segment that held them is gone); bme68x_mqtt_dropped_records_total "
                "counts them");
            acked_ = oldest;
        } else {
            acked_ = *acked;
        }
        if (content.size() != index_bytes || !acked || acked_ != *acked) {
            write_index();
            [[maybe_unused]] const int cut = ftruncate(acked_fd_, index_bytes);
        }
        remove_acked_segments();
    }

    // The acknowledged index, rewritten in place; a failure said once.
    void write_index()
    {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%020" PRIu64 "\n", acked_);
        if (pwrite(acked_fd_, text.data(), index_bytes, 0) != static_cast<ssize_t>(index_bytes)) {
            if (!index_write_failed_) {
                index_write_failed_ = true;
                say(errno_text("cannot write its index " + std::string(index_file)) +
                    "; after a restart the broker may get again records it has");
            }
        } else {
            index_write_failed_ = false;
        }
    }

    // A record the disk did not take whole: the segment is cut back to its
    // last whole record, so the next one starts a line of its own.
    void write_failed(const std::string &reason)
    {
        if (append_fd_ >= 0 &&
            ftruncate(append_fd_, static_cast<off_t>(segments_.back().bytes)) != 0) {
            // What is left of the record lies past the segment's records,
            // where no reader looks; the next record starts a new segment.
            close(append_fd_);
            append_fd_ = -1;
        }
        dropped_ = saturating_sum(dropped_, 1);
        if (refused_since_++ == 0) {
            error_line("MQTT: cannot write the spool %s (%s); records are dropped until it "
                       "takes them again, and bme68x_mqtt_dropped_records_total counts them.\n",
                       shown_dir_.c_str(), reason.c_str());
        }
    }

    // A new segment at the end; why not, when it cannot be made.
    std::string start_segment()
    {
        if (append_fd_ >= 0) {
            close(append_fd_);
        }
        std::string why;
        const std::string name = segment_name(end_);
        append_fd_ = open_regular(dir_fd_, name, O_WRONLY | O_APPEND | O_CREAT, why, 0640);
        struct stat st {};
        // A file of that name with lines in it is not this segment.
        if (append_fd_ >= 0 && (fstat(append_fd_, &st) != 0 || st.st_size != 0)) {
            close(append_fd_);
            append_fd_ = -1;
            why = name + " is there already";
        }
        if (!segments_.empty() && segments_.back().count == 0) {
            if (segments_.back().first != end_) {
                unlinkat(dir_fd_, segment_name(segments_.back().first).c_str(), 0);
            }
            segments_.back().first = end_;
            total_bytes_ -= segments_.back().bytes;
            segments_.back().bytes = 0;
        } else {
            segments_.push_back({end_, 0, 0});
        }
        return append_fd_ >= 0 ? std::string() : "cannot make " + name + ": " + why;
    }

    // Makes room: the oldest segment goes, and its records not yet
    // acknowledged are counted as dropped.
    void drop_oldest()
    {
        const segment oldest = segments_.front();
        segments_.erase(segments_.begin());
        total_bytes_ -= oldest.bytes;
        const std::uint64_t next = segments_.front().first;
        if (acked_ < next) {
            count_damage(acked_, next);
            acked_ = next;
            write_index();
        }
        unlinkat(dir_fd_, segment_name(oldest.first).c_str(), 0);
        if (!full_reported_) {
            full_reported_ = true;
            error_line("MQTT: the spool %s is full: its oldest records are dropped, and "
                       "bme68x_mqtt_dropped_records_total counts them.\n",
                       shown_dir_.c_str());
        }
    }

    void remove_acked_segments()
    {
        while (segments_.size() > 1 && segments_[1].first <= acked_) {
            unlinkat(dir_fd_, segment_name(segments_.front().first).c_str(), 0);
            total_bytes_ -= segments_.front().bytes;
            segments_.erase(segments_.begin());
        }
    }

    // The segment holding `index` (moved up to the oldest record kept);
    // false when it is at the end.
    bool span_holding(std::uint64_t &index, segment_span &span)
    {
        const std::lock_guard hold(lock_);
        index = std::max(index, acked_);
        if (segments_.empty() || index >= end_) {
            index = std::max(index, end_);
            return false;
        }
        index = std::max(index, segments_.front().first);
        auto holder =
            std::upper_bound(segments_.begin(), segments_.end(), index,
                             [](std::uint64_t i, const segment &s) { return i < s.first; });
        --holder;
        const auto next = holder + 1;
        span = {holder->first, next != segments_.end() ? next->first : end_, holder->bytes};
        return true;
    }

    // Counts the records from `from` to `to` (excluded) as dropped, those not
    // counted before; the number newly counted. Under the lock.
    std::uint64_t count_damage(std::uint64_t from, std::uint64_t to)
    {
        from = std::max(from, counted_until_);
        if (from >= to) {
            return 0;
        }
        counted_until_ = to;
        dropped_ = saturating_sum(dropped_, to - from);
        return to - from;
    }

    // Records from `index` to the end of the span that no line holds.
    void skip_missing(const segment_span &span, std::uint64_t index, const std::string &why)
    {
        std::uint64_t counted = 0;
        {
            const std::lock_guard hold(lock_);
            counted = count_damage(index, span.end);
            skipped(index, span.end);
            // The segment being written is gone or cut: what comes next
            // goes to a new one, where it can be read.
            if (!segments_.empty() && segments_.back().first == span.first) {
                start_afresh_ = true;
            }
        }
        if (counted != 0) {
            say(why + ": records " + std::to_string(index) + " to " + std::to_string(span.end - 1) +
                " are skipped, and bme68x_mqtt_dropped_records_total counts them");
        }
    }

    // Damaged records at the oldest not acknowledged are acknowledged with
    // it; the newest run of them is kept for the broker's next ack.
    void skipped(std::uint64_t from, std::uint64_t to)
    {
        if (from == skipped_to_) {
            skipped_to_ = to;
        } else {
            skipped_from_ = from;
            skipped_to_ = to;
        }
        if (acked_ >= skipped_from_ && acked_ < skipped_to_) {
            acked_ = std::min(skipped_to_, end_);
            write_index();
        }
    }

    void note_bad_line(std::uint64_t segment_first, std::uint64_t index)
    {
        if (bad_ && bad_->segment == segment_first && bad_->to == index) {
            bad_->to = index + 1;
            return;
        }
        say_bad_lines();
        bad_ = bad_lines{segment_first, index, index + 1};
    }

    void say_bad_lines()
    {
        if (!bad_) {
            return;
        }
        const bad_lines run = *bad_;
        bad_.reset();
        std::uint64_t counted = 0;
        {
            const std::lock_guard hold(lock_);
            counted = count_damage(run.from, run.to);
            skipped(run.from, run.to);
        }
        if (counted == 0) {
            return;
        }
        const std::string line = std::to_string(run.from - run.segment + 1);
        const std::string name = segment_name(run.segment);
        if (run.to - run.from == 1) {
            say("record " + std::to_string(run.from) + " (line " + line + " of " + name +
                ") is not a JSON object; it is skipped, and bme68x_mqtt_dropped_records_total "
                "counts it");
        } else {
            say("records " + std::to_string(run.from) + " to " + std::to_string(run.to - 1) +
                " (lines " + line + " to " + std::to_string(run.to - run.segment) + " of " + name +
                ") are not JSON objects; they are skipped, and "
                "bme68x_mqtt_dropped_records_total counts them");
        }
    }

    std::string dir_;
    std::string shown_dir_;  // as it is shown in a line
    std::uint64_t max_bytes_;
    std::uint64_t segment_bytes_;
    int dir_fd_ = -1;
    std::mutex lock_;
    std::vector<segment> segments_;  // oldest first; the last one is appended to
    std::uint64_t total_bytes_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t acked_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t counted_until_ = 0;  // damage before it is counted already
    std::uint64_t skipped_from_ = 0;   // the newest run of damaged records
    std::uint64_t skipped_to_ = 0;
    std::uint64_t refused_since_ = 0;  // records the disk has not taken since it last did
    int append_fd_ = -1;
    int acked_fd_ = -1;
    bool index_write_failed_ = false;
    bool full_reported_ = false;
    bool start_afresh_ = false;  // the next record starts a new segment
    // The sink's own.
    segment_reader reader_;
    std::optional<bad_lines> bad_;
};

}  // namespace

std::unique_ptr<record_queue> open_record_spool(const std::string &dir, std::uint64_t max_bytes,
                                                std::string &error)
{
    auto spool = std::make_unique<record_spool>(dir, max_bytes);
    error = spool->open_spool();
    if (!error.empty()) {
        return nullptr;
    }
    return spool;
}
