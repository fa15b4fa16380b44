#include "postprocessing/ReadPieceSizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

constexpr double unlimited = std::numeric_limits<double>::infinity();
constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

// A read takes the latency plus its bytes at the bandwidth.
struct Pace
{
    double latency = 0.0;
    double bandwidth = unlimited;
};

// Each read's time is spread by up to `noise` either way. The reads from
// `turnAt` bytes on keep the pace `then`.
struct SimulatedSource
{
    SimulatedSource(Pace pace, double noise = 0.0, std::size_t mostPerRead = noLimit, std::size_t turnAt = noLimit,
                    Pace then = {})
        : pace(pace)
        , noise(noise)
        , mostPerRead(mostPerRead)
        , turnAt(turnAt)
        , then(then)
    {
    }

    Pace pace;
    double noise;
    // A read gives at most this much, as some file systems do.
    std::size_t mostPerRead;
    std::size_t turnAt;
    Pace then;
    // Of every `cachedEvery` reads, the last `cachedRun` come at once from
    // the page cache.
    std::size_t cachedEvery = 0;
    std::size_t cachedRun = 0;
};

SimulatedSource withCachedReads(SimulatedSource source, std::size_t every, std::size_t run)
{
    source.cachedEvery = every;
    source.cachedRun = run;
    return source;
}

struct Read
{
    std::size_t offset;
    std::size_t asked;
    double seconds;
};

// The reads of a copy of `fileSize` bytes as the copy step makes them, sized
// by `sizing`; the last is the one that finds the end.
template <typename Sizing>
std::vector<Read> copyReads(const SimulatedSource& source, std::size_t fileSize, Sizing&& sizing)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> spread(1.0 - source.noise, 1.0 + source.noise);
    std::vector<Read> reads;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t asked = sizing.next();
        const std::size_t got = std::min({asked, fileSize - offset, source.mostPerRead});
        const Pace& pace = offset < source.turnAt ? source.pace : source.then;
        const bool cached
            = source.cachedEvery > 0 && reads.size() % source.cachedEvery >= source.cachedEvery - source.cachedRun;
        const double seconds
            = cached ? 0.0 : (pace.latency + static_cast<double>(got) / pace.bandwidth) * spread(random);
        reads.push_back({offset, asked, seconds});
        if (got == 0)
            return reads;
        offset += got;
        sizing.measured(got, duration_cast<nanoseconds>(duration<double>(seconds)));
    }
}

std::vector<Read> sizedReads(const SimulatedSource& source, std::size_t fileSize)
{
    std::vector<Read> reads = copyReads(source, fileSize, ReadPieceSizing());
    for (const Read& read : reads) {
        EXPECT_EQ(read.asked % (4 * KiB), 0u) << read.asked;
        EXPECT_GE(read.asked, ReadPieceSizing::smallest);
        EXPECT_LE(read.asked, ReadPieceSizing::largest);
    }
    return reads;
}

// The baseline: every read asks for 1 MiB.
struct FixedPieces
{
    std::size_t next() const { return MiB; }
    void measured(std::size_t, nanoseconds) { }
};

double totalSeconds(const std::vector<Read>& reads)
{
    double total = 0.0;
    for (const Read& read : reads)
        total += read.seconds;
    return total;
}

double longestSeconds(const std::vector<Read>& reads)
{
    double longest = 0.0;
    for (const Read& read : reads)
        longest = std::max(longest, read.seconds);
    return longest;
}

TEST(ReadPieceSizingTest, CopiesFromALatencyBoundShareInAFewReads)
{
    struct Case
    {
        const char* source;
        SimulatedSource simulated;
    };
    const Case cases[] = {
        {"240 ms a read, whatever its size", {{0.240, unlimited}}},
        {"400 ms a read, whatever its size", {{0.400, unlimited}}},
        {"240 ms a read, each 10 % off", {{0.240, unlimited}, 0.1}},
        {"400 ms a read, each 10 % off", {{0.400, unlimited}, 0.1}},
        {"240 ms a read at 50 MB/s", {{0.240, 50e6}}},
        {"240 ms a read of at most 300,000 bytes", {{0.240, unlimited}, 0.0, 300'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<Read> sized = sizedReads(c.simulated, 2 * MiB);
        const std::vector<Read> fixed = copyReads(c.simulated, 2 * MiB, FixedPieces());
        // A few reads more than 1 MiB pieces need (129 reads of 16 KiB at
        // 240 ms make half a minute).
        EXPECT_LE(sized.size(), fixed.size() + 5);
        EXPECT_LE(totalSeconds(sized), 3.0 * totalSeconds(fixed));
    }
}

// Where every read takes over a second whatever its size, reads of one size
// never tell latency from transfer: a larger read must be risked.
TEST(ReadPieceSizingTest, EscapesTheSmallestPieceWhereEveryReadTakesOverASecond)
{
    struct Case
    {
        const char* source;
        SimulatedSource simulated;
        // The reads more than 1 MiB pieces need (4,096 reads of 4 KiB take
        // hours): two of the smallest piece, then a doubling each read, nine
        // in all; noisy times mislead the fit of the first pairs for a while.
        std::size_t moreReads;
    };
    const Case cases[] = {
        {"1 s a read at 50 MB/s", {{1.0, 50e6}}, 9},
        {"1.5 s a read at 50 MB/s", {{1.5, 50e6}}, 9},
        {"1.5 s a read of at most 300,000 bytes", {{1.5, 50e6}, 0.0, 300'000}, 9},
        {"1.5 s a read at 50 MB/s, each 10 % off", {{1.5, 50e6}, 0.1}, 12},
        {"1.2 s a read, whatever its size, each 10 % off", {{1.2, unlimited}, 0.1}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<Read> sized = sizedReads(c.simulated, 16 * MiB);
        const std::vector<Read> fixed = copyReads(c.simulated, 16 * MiB, FixedPieces());
        EXPECT_LE(sized.size(), fixed.size() + c.moreReads);
        EXPECT_LE(totalSeconds(sized), 1.75 * totalSeconds(fixed));
    }
}

TEST(ReadPieceSizingTest, KeepsEveryReadFromASlowSourceShortEnoughForAStop)
{
    struct Case
    {
        const char* source;
        SimulatedSource simulated;
        std::size_t fileSize;
        // A stop is looked at between reads: it waits at most the longest.
        double longestRead;
    };
    const Case cases[] = {
        {"20 kB/s", {{0.0, 20e3}}, 256 * KiB, 2.0},
        {"20 kB/s, 50 ms a read", {{0.050, 20e3}}, 256 * KiB, 2.0},
        {"20 kB/s, 240 ms a read", {{0.240, 20e3}}, 256 * KiB, 2.0},
        {"20 kB/s, 50 ms a read, each 20 % off", {{0.050, 20e3}, 0.2}, 256 * KiB, 2.0},
        {"2 kB/s", {{0.0, 2e3}}, 64 * KiB, 3.0},
        {"2 kB/s, 50 ms a read", {{0.050, 2e3}}, 64 * KiB, 3.0},
        {"2 kB/s, 50 ms a read, each 20 % off", {{0.050, 2e3}, 0.2}, 64 * KiB, 3.0},
        {"20 kB/s, one read in 8 from the cache", withCachedReads({{0.0, 20e3}}, 8, 1), 256 * KiB, 2.0},
        {"2 kB/s, one read in 8 from the cache", withCachedReads({{0.0, 2e3}}, 8, 1), 64 * KiB, 3.0},
        // Two are taken for a source that got faster: one read of eight
        // pieces before the pace is seen again.
        {"20 kB/s, two reads in a row of 8 from the cache", withCachedReads({{0.0, 20e3}}, 8, 2), 256 * KiB, 7.0},
        // Every read takes over a second, so the sizing risks reads twice as
        // large, each at most 3.5 s were the source this slow throughout.
        {"20 kB/s, 1 s a read", {{1.0, 20e3}}, 256 * KiB, 2.0},
        {"20 kB/s, 1.5 s a read", {{1.5, 20e3}}, 256 * KiB, 2.0},
        {"3 kB/s", {{0.0, 3e3}}, 64 * KiB, 3.5},
        {"2.4 kB/s", {{0.0, 2.4e3}}, 64 * KiB, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_LE(longestSeconds(sizedReads(c.simulated, c.fileSize)), c.longestRead);
    }
}

// A read twice as large that took about twice as long shows the pace: the
// pieces stay small, and later reads ask no more than they need to.
TEST(ReadPieceSizingTest, StaysSmallAtASourceWhoseReadsTakeLongerAsTheyGrow)
{
    struct Case
    {
        const char* source;
        Pace pace;
        std::size_t fileSize;
        // Reads larger than most: the larger read that showed the pace.
        std::ptrdiff_t larger;
    };
    const Case cases[] = {
        {"3 kB/s, every read over a second", {0.0, 3e3}, 256 * KiB, 1},
        {"20 kB/s", {0.0, 20e3}, 512 * KiB, 0},
        {"20 kB/s, 240 ms a read", {0.240, 20e3}, 512 * KiB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<Read> reads = sizedReads({c.pace}, c.fileSize);
        std::vector<std::size_t> asked;
        for (const Read& read : reads)
            asked.push_back(read.asked);
        std::nth_element(asked.begin(), asked.begin() + asked.size() / 2, asked.end());
        const std::size_t most = asked[asked.size() / 2];
        EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [&](const Read& read) { return read.asked > most; }),
                  c.larger);
    }
}

// A piece holds a quarter second of transfer at the source's bandwidth,
// whatever the latency adds to each read.
TEST(ReadPieceSizingTest, SizesPiecesByTheBandwidthApartFromTheLatency)
{
    struct Case
    {
        const char* source;
        Pace pace;
        std::size_t least;
        std::size_t most;
    };
    const Case cases[] = {
        {"a local disk, 1 GB/s", {50e-6, 1e9}, ReadPieceSizing::largest, ReadPieceSizing::largest},
        {"a share, 1 MB/s", {0.0, 1e6}, 240 * KiB, 250'000},
        {"a far share, 1 MB/s, 240 ms a read", {0.240, 1e6}, 240 * KiB, 250'000},
        {"a far share, 100 kB/s, 400 ms a read", {0.400, 100e3}, 20 * KiB, 25'000},
        {"a failing disk, 20 kB/s, 240 ms a read: 16 KiB, under a second", {0.240, 20e3}, 16 * KiB, 16 * KiB},
        {"a failing disk, 2 kB/s: the smallest", {0.0, 2e3}, ReadPieceSizing::smallest, ReadPieceSizing::smallest},
        {"a failing disk, 3 kB/s: the smallest, after a larger read", {0.0, 3e3}, ReadPieceSizing::smallest,
         ReadPieceSizing::smallest},
        {"a share 1.5 s away, 50 MB/s", {1.5, 50e6}, ReadPieceSizing::largest, ReadPieceSizing::largest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<Read> reads = sizedReads({c.pace}, 64 * MiB);
        // Past the first few, the pieces the copy settles at: the median
        // leaves out the odd larger read that checks the pace.
        std::vector<std::size_t> settled;
        for (std::size_t i = 4; i + 1 < std::min<std::size_t>(reads.size(), 60); ++i)
            settled.push_back(reads[i].asked);
        ASSERT_FALSE(settled.empty());
        std::nth_element(settled.begin(), settled.begin() + settled.size() / 2, settled.end());
        EXPECT_GE(settled[settled.size() / 2], c.least);
        EXPECT_LE(settled[settled.size() / 2], c.most);
    }
}

TEST(ReadPieceSizingTest, FollowsASourceThatChangesPaceMidway)
{
    const Pace farShare{0.240, unlimited};
    const Pace failingDisk{0.0, 20e3};
    struct Case
    {
        const char* why;
        SimulatedSource simulated;
        std::size_t fileSize;
        // After the first read at the new pace, no read takes longer.
        double longestAfter;
        // The reads at the new pace before one asks for the largest piece;
        // none for a source that stays slow.
        std::size_t readsToLargest;
    };
    const Case cases[] = {
        {"a far share that turns into a failing disk: one long read",
         {farShare, 0.0, noLimit, 4 * MiB, failingDisk},
         6 * MiB,
         2.0,
         0},
        {"a failing disk that turns into a far share",
         {failingDisk, 0.0, noLimit, 128 * KiB, farShare},
         4 * MiB,
         2.0,
         4},
        {"a failing disk that turns into a local disk",
         {failingDisk, 0.0, noLimit, 128 * KiB, {50e-6, 1e9}},
         8 * MiB,
         2.0,
         4},
        {"a local disk that turns into a far share",
         {{50e-6, 1e9}, 0.0, noLimit, 64 * MiB, farShare},
         68 * MiB,
         2.0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<Read> reads = sizedReads(c.simulated, c.fileSize);
        const auto turn = std::find_if(reads.begin(), reads.end(),
                                       [&](const Read& read) { return read.offset >= c.simulated.turnAt; });
        ASSERT_NE(turn, reads.end());
        const std::vector<Read> after(turn + 1, reads.end());
        EXPECT_LE(longestSeconds(after), c.longestAfter);
        if (c.readsToLargest > 0) {
            const auto largest = std::find_if(after.begin(), after.end(),
                                              [](const Read& read) { return read.asked == ReadPieceSizing::largest; });
            EXPECT_LE(largest - after.begin(), static_cast<std::ptrdiff_t>(c.readsToLargest));
        }
    }
}

// One read three times as slow as the rest leaves smaller pieces that it
// alone explains; a larger read now and then finds the pace again.
TEST(ReadPieceSizingTest, ReturnsToTheLargestPiecesAfterOneSlowReadFromAFarShare)
{
    ReadPieceSizing sizing;
    const auto timesTheLatency
        = [](double times) { return duration_cast<nanoseconds>(duration<double>(0.240 * times)); };
    for (int i = 0; i < 8; ++i)
        sizing.measured(sizing.next(), timesTheLatency(1.0));
    ASSERT_EQ(sizing.next(), ReadPieceSizing::largest);
    sizing.measured(sizing.next(), timesTheLatency(3.0));
    int reads = 0;
    do {
        ++reads;
        sizing.measured(sizing.next(), timesTheLatency(1.0));
    } while (sizing.next() < ReadPieceSizing::largest && reads < 100);
    EXPECT_LE(reads, 12);
}

// The times of the first reads from a share 1.5 s away at 50 MB/s, each read
// up to 10 % off either way, make its transfer look a third of each read;
// then every read takes 1.5 s. A fit that keeps checking itself with pieces
// too close in size to tell would hold them at 24 KiB for good.
TEST(ReadPieceSizingTest, ReachesTheLargestPiecesAfterNoisyFirstReadsFromAFarShare)
{
    ReadPieceSizing sizing;
    const auto seconds = [](double value) { return duration_cast<nanoseconds>(duration<double>(value)); };
    const double noisy[] = {1.539, 1.365, 1.377, 1.436, 1.583, 1.636, 1.592, 1.432, 1.597, 1.624,
                            1.581, 1.551, 1.500, 1.519, 1.606, 1.502, 1.382, 1.498, 1.492, 1.570};
    int reads = 0;
    for (; reads < 100 && sizing.next() < ReadPieceSizing::largest; ++reads)
        sizing.measured(sizing.next(), seconds(reads < std::ssize(noisy) ? noisy[reads] : 1.5));
    EXPECT_LE(reads, 24);
}

TEST(ReadPieceSizingTest, ReactsToAStallAnInstantReadAndTheEndOfTheFile)
{
    struct Case
    {
        const char* why;
        std::size_t bytes;
        nanoseconds took;
        // The next read, at the pace this one showed, takes no longer.
        double longestNext;
        std::size_t next;
    };
    // Each row follows reads of the largest size at 1 GB/s.
    const nanoseconds aMinute = std::chrono::seconds(60);
    const Case cases[] = {
        {"a stall of a minute: a short read", ReadPieceSizing::largest, aMinute, 2.0, 0},
        {"an instant read (a timer too coarse to see it): the largest", ReadPieceSizing::largest, nanoseconds(0), 0.0,
         ReadPieceSizing::largest},
        {"the end of the file: no pace, the size stays", 0, std::chrono::seconds(5), 0.0, ReadPieceSizing::largest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ReadPieceSizing sizing;
        for (int i = 0; i < 6; ++i)
            sizing.measured(sizing.next(), nanoseconds(sizing.next()));
        ASSERT_EQ(sizing.next(), ReadPieceSizing::largest);
        sizing.measured(c.bytes, c.took);
        if (c.next != 0) {
            EXPECT_EQ(sizing.next(), c.next);
        }
        if (c.longestNext > 0.0) {
            const double rate = static_cast<double>(c.bytes) / duration<double>(c.took).count();
            EXPECT_LE(static_cast<double>(sizing.next()) / rate, c.longestNext) << sizing.next();
        }
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
