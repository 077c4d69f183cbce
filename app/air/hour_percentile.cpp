/*
 * Counts readings into log-scale bins and keeps a marker on the bin of the rank, so value() reads
 * the estimate off the marker alone. add() does all the updating. clear() zeroes only the counts;
 * the next add() then centres a new scale.
 */
#include "hour_percentile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const double bin_width = std::log(1.005);

std::uint64_t rank_of(std::uint64_t count)
{
    // For n = 11 this gives 108 / 10 = 10.
    return (9 * count + 9) / 10;  // ceil(0.9 n)
}

}  // namespace

std::size_t hour_percentile::bin_of(double value) const
{
    const double at = std::floor((std::log(value) - origin_log_) / bin_width);
    return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(bins - 1)));
}

void hour_percentile::add(double value)
{
    if (count_ == 0) {
        // The extra half bin puts the first value mid-bin at 1024.5, so rounding cannot tip it
        // into bin 1023.
        origin_log_ = std::log(value) - bin_width * (static_cast<double>(bins / 2) + 0.5);
        marker_ = bins / 2;
        below_ = 0;
    }
    const std::size_t bin = bin_of(value);
    ++counts_[bin];
    ++count_;
    if (bin < marker_) {
        ++below_;
    }
    // Move the marker to the bin of the rank: below_ < rank <= below_ + its count.
    const std::uint64_t rank = rank_of(count_);
    while (below_ + counts_[marker_] < rank) {
        below_ += counts_[marker_];
        ++marker_;
    }
    while (below_ >= rank) {
        --marker_;
        below_ -= counts_[marker_];
    }
}

double hour_percentile::value() const
{
    if (count_ == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::exp(origin_log_ + bin_width * (static_cast<double>(marker_) + 0.5));
}

void hour_percentile::clear()
{
    counts_.fill(0);
    count_ = 0;
}
