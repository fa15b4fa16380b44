#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace Libraries::Devices::Postprocessing {

// Sizes the reads of a copy by the source's bandwidth: a piece holds about
// `aim` of transfer, 16 KiB at least unless one would take over a second. A
// stop is looked at between reads, so it takes effect soon even from a source
// that gives a few kB/s (a failing disk, a stalled share), while a fast
// source is read in large pieces.
//
// A read takes a latency (the round trip to a far share) plus its bytes at
// the bandwidth. Reads of clearly different sizes tell the two apart (the
// median over the recent pairs, against noisy times); while none do, the
// next read is a larger probe, and now and then one checks what was learnt.
// No read is asked that would take over two seconds were all its time
// transfer, but where every read takes over a second whatever its size, one
// twice as large is, as long as it takes at most 3.5 s. A share that answers
// every read in a quarter second reaches the largest pieces in a few reads,
// one 1.5 s away in about ten; a slow source keeps small ones, as a larger
// read shows that its time grows with its size. A read slower than the ones
// before allow (a source that turns slow midway) drops what was learnt, so
// such a turn costs one long read; a faster one counts once the next read
// confirms it, as the page cache may have served it.
class ReadPieceSizing
{
public:
    // 4 KiB at 2 kB/s is two seconds: pieces below 16 KiB are what keeps a
    // stop from a source that slow within seconds.
    static constexpr std::size_t smallest = std::size_t{4} << 10;
    static constexpr std::size_t largest = std::size_t{1} << 20;
    static constexpr std::chrono::milliseconds aim{250};

    // The size of the next read: `smallest` at first, a multiple of 4 KiB.
    std::size_t next() const noexcept { return size; }
    // What the last read gave (a short read counts what it gave) and how long
    // it took. A read that gave nothing says nothing about the pace.
    void measured(std::size_t bytes, std::chrono::nanoseconds took) noexcept;

private:
    struct Read
    {
        double bytes;
        double seconds;
    };

    std::size_t sized() noexcept;

    // The recent reads at the present pace, oldest first.
    std::array<Read, 8> reads{};
    std::size_t count = 0;
    // The transfer time of a byte learnt from them in seconds; negative while
    // unknown.
    double cost = -1.0;
    // A read faster than the ones before allow, held until the next says
    // whether the source got faster.
    std::optional<Read> early;
    std::size_t size = smallest;
};

} // namespace Libraries::Devices::Postprocessing
