// The in-memory queue of records for the broker.
#include "record_queue.hpp"

#include <algorithm>

// Records sit in a deque under one mutex, and a record's index is first_ plus its position, so
// every pop from the front also steps first_. A capacity of 0 becomes 1, or push() would pop an
// empty deque.
memory_queue::memory_queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void memory_queue::push(std::string_view record)
{
    std::string copy(record);
    const std::lock_guard hold(lock_);
    if (records_.size() == capacity_) {
        records_.pop_front();
        ++first_;
        ++dropped_;
    }
    records_.push_back(std::move(copy));
}

std::uint64_t memory_queue::first()
{
    const std::lock_guard hold(lock_);
    return first_;
}

std::uint64_t memory_queue::end()
{
    const std::lock_guard hold(lock_);
    return first_ + records_.size();
}

bool memory_queue::read(std::uint64_t &index, std::string &record)
{
    const std::lock_guard hold(lock_);
    // With first_ at 5 and three records held, index 2 moves up to 5, while 8 finds nothing yet.
    index = std::max(index, first_);
    if (index >= first_ + records_.size()) {
        return false;
    }
    record = records_[static_cast<std::size_t>(index - first_)];
    return true;
}

void memory_queue::acknowledge(std::uint64_t index)
{
    const std::lock_guard hold(lock_);
    // An index past the newest record just empties the queue, so first_ never passes end().
    while (first_ < index && !records_.empty()) {
        records_.pop_front();
        ++first_;
    }
}

std::uint64_t memory_queue::dropped()
{
    const std::lock_guard hold(lock_);
    return dropped_;
}
