#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KELMIRO::utils {

// Equal-width bins over [minimum, maximum]; both ends are inside, the maximum
// counts in the last bin, and values outside (and NaN) are ignored.
class Histogram
{
public:
    void reset(std::size_t binCount, float minimum, float maximum);

    // Counts `count` values, the i-th at values[i * stride]. The histogram
    // must have bins (std::logic_error otherwise).
    void add(const float* values, std::size_t count, std::size_t stride);

    // Sets every count to 0 and keeps the range.
    void clear();

    // Sets the count of one bin (a model curve drawn as a histogram); a bin
    // past the end throws std::out_of_range.
    void setCount(std::size_t bin, std::uint64_t count) { m_bins.at(bin) = count; }

    // Text dump: minimum, maximum, bin count, then "centre count" per bin,
    // one per line, in the classic locale, written whole
    // (vk::writeWholeFile). Throws vk::FileWriteError, a std::runtime_error,
    // when the file cannot be written.
    void write(const std::wstring& path) const;

    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }
    float range() const { return m_range; }
    float binWidth() const { return m_binWidth; }
    const std::vector<std::uint64_t>& bins() const { return m_bins; }

private:
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_range = 0.0f;
    float m_binWidth = 0.0f;
    float m_inverseBinWidth = 0.0f;
    std::vector<std::uint64_t> m_bins;
};

} // namespace KELMIRO::utils
