#pragma once

#include <chrono>
#include <cstddef>

namespace Libraries::Devices::Postprocessing {

// Sizes the reads of a copy so that each takes about `aim`: a stop is looked
// at between reads, so it takes effect soon even from a source that gives a
// few kB/s (a failing disk, a stalled share), while a fast source is read in
// large pieces. Each size follows from the rate of the read before it; a
// source that turns slow midway costs one long read.
class ReadPieceSizing
{
public:
    static constexpr std::size_t smallest = std::size_t{16} << 10;
    static constexpr std::size_t largest = std::size_t{1} << 20;
    static constexpr std::chrono::milliseconds aim{250};

    // The size of the next read: `smallest` at first, a multiple of 4 KiB.
    std::size_t next() const noexcept { return size; }
    // What the last read gave and how long it took. A read that gave nothing
    // says nothing about the rate.
    void measured(std::size_t bytes, std::chrono::nanoseconds took) noexcept;

private:
    std::size_t size = smallest;
};

} // namespace Libraries::Devices::Postprocessing
