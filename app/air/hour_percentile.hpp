// The 90th percentile of an hour's readings at a constant cost per reading,
// whatever the number of readings: a histogram on a log scale in place of
// the readings themselves.
//
// The bins are 0.5 % wide (ln 1.005), 2048 of them around the hour's first
// value, which covers a factor of 164 either way; a value beyond falls in
// the end bin on its side. The estimate is the geometric middle of the bin
// that holds the value at rank ceil(0.9 n) of the n readings, so it is
// within 0.25 % of that value (the exact 90th percentile by that rank)
// unless more than a tenth of the hour lies 164 times above or below its
// first reading. A marker bin follows the rank as readings come, so a
// reading costs an insert and a few steps of the marker, never a sort.
#pragma once

#include <array>
#include <cstdint>

class hour_percentile {
  public:
    void add(double value);
    // The estimate; NaN with no reading yet.
    [[nodiscard]] double value() const;
    [[nodiscard]] std::uint64_t count() const { return count_; }
    void clear();

  private:
    static constexpr std::size_t bins = 2048;
    std::array<std::uint32_t, bins> counts_{};
    double origin_log_ = 0.0;  // ln of the lower edge of bin 0
    std::uint64_t count_ = 0;
    std::size_t marker_ = 0;      // the bin holding the rank's value
    std::uint64_t below_ = 0;     // readings in the bins below the marker

    [[nodiscard]] std::size_t bin_of(double value) const;
};
