// The records waiting for the broker: the sampling loop adds each one, the
// MQTT sink reads them in order and frees them once the broker has taken
// them. Every record has an index, counted from the queue's start and never
// reused; a full queue drops its oldest records first and counts them.
// Safe for the two threads: the sampler's push() and the sink's calls.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class record_queue {
  public:
    virtual ~record_queue() = default;

    // Adds one record (a JSON object without a line feed). Never waits for
    // the sink beyond a short lock.
    virtual void push(std::string_view record) = 0;

    // The oldest record not acknowledged, and the one after the newest.
    [[nodiscard]] virtual std::uint64_t first() = 0;
    [[nodiscard]] virtual std::uint64_t end() = 0;

    // The first record at or after `index`, with its index in `index`; false
    // when none is there yet, with `index` where the next one will be. What
    // it passes over is dropped and counted.
    [[nodiscard]] virtual bool read(std::uint64_t &index, std::string &record) = 0;

    // The broker has every record before `index`: they are freed.
    virtual void acknowledge(std::uint64_t index) = 0;

    // The records dropped unsent since the start: from a full queue, a
    // spool the disk does not take, or one that was damaged.
    [[nodiscard]] virtual std::uint64_t dropped() = 0;
};

// The queue without a spool: in memory, lost when the program ends.
class memory_queue final : public record_queue {
  public:
    explicit memory_queue(std::size_t capacity);
    void push(std::string_view record) override;
    std::uint64_t first() override;
    std::uint64_t end() override;
    bool read(std::uint64_t &index, std::string &record) override;
    void acknowledge(std::uint64_t index) override;
    std::uint64_t dropped() override;

  private:
    std::mutex lock_;
    std::size_t capacity_;
    std::deque<std::string> records_;
    std::uint64_t first_ = 0;  // the index of records_.front()
    std::uint64_t dropped_ = 0;
};
