#include "postprocessing/ReadPieceSizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// The time a read of `bytes` takes at `rate` bytes per second.
nanoseconds readTime(std::size_t bytes, double rate)
{
    return duration_cast<nanoseconds>(duration<double>(static_cast<double>(bytes) / rate));
}

// The sizes of `count` reads from a source that gives `rate` bytes per second.
std::vector<std::size_t> piecesAt(double rate, int count)
{
    ReadPieceSizing sizing;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < count; ++i) {
        sizes.push_back(sizing.next());
        sizing.measured(sizes.back(), readTime(sizes.back(), rate));
    }
    return sizes;
}

TEST(ReadPieceSizingTest, KeepsEachReadShortAndGivesFastSourcesLargePieces)
{
    struct Case
    {
        const char* source;
        double rate;
        // No read takes longer: a stop waits at most this for the read under way.
        double longestRead;
        // The size the pieces settle at.
        std::size_t settledMin;
        std::size_t settledMax;
    };
    const Case cases[] = {
        {"failing disk, 20 kB/s: the smallest pieces", 20e3, 0.85, ReadPieceSizing::smallest,
         ReadPieceSizing::smallest},
        {"slow share, 1 MB/s: a quarter second each", 1e6, 0.26, 240'000, 250'000},
        {"local disk, 1 GB/s: the largest pieces", 1e9, 0.26, ReadPieceSizing::largest, ReadPieceSizing::largest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<std::size_t> sizes = piecesAt(c.rate, 20);
        for (const std::size_t size : sizes) {
            EXPECT_LE(duration<double>(readTime(size, c.rate)).count(), c.longestRead) << size;
            EXPECT_EQ(size % 4096, 0u) << size;
        }
        EXPECT_GE(sizes.back(), c.settledMin);
        EXPECT_LE(sizes.back(), c.settledMax);
        // It settles after the first read.
        EXPECT_EQ(sizes[1], sizes.back());
    }
}

TEST(ReadPieceSizingTest, FollowsASourceThatChangesPace)
{
    struct Case
    {
        const char* why;
        std::size_t bytes;
        nanoseconds took;
        std::size_t next;
    };
    // Each row follows a read of the largest size at 1 GB/s.
    const Case cases[] = {
        {"a stall of a minute: back to the smallest", ReadPieceSizing::largest, std::chrono::seconds(60),
         ReadPieceSizing::smallest},
        {"a slow-down to 1 MB/s: a quarter second's worth", ReadPieceSizing::largest,
         readTime(ReadPieceSizing::largest, 1e6), 249'856},
        {"an instant read (a timer too coarse to see it): the largest", ReadPieceSizing::largest, nanoseconds(0),
         ReadPieceSizing::largest},
        {"the end of the file: no rate, the size stays", 0, std::chrono::seconds(5), ReadPieceSizing::largest},
        {"a short read at 1 MB/s: sized from what it gave", 4096, readTime(4096, 1e6), 249'856},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ReadPieceSizing sizing;
        sizing.measured(ReadPieceSizing::smallest, readTime(ReadPieceSizing::smallest, 1e9));
        ASSERT_EQ(sizing.next(), ReadPieceSizing::largest);
        sizing.measured(c.bytes, c.took);
        EXPECT_EQ(sizing.next(), c.next);
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
