#include "postprocessing/ReadPieceSizing.h"

#include <algorithm>
#include <limits>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr double aimSeconds = std::chrono::duration<double>(ReadPieceSizing::aim).count();
// No read may take longer than this should all of its time be transfer at the
// best pace the recent reads showed: a fit misled by noisy times, or a probe,
// still lets a stop act within seconds.
constexpr double probeSeconds = 2.0;
// Where a read takes over a second whatever its size (a share more than a
// second away), that bound leaves no read large enough to tell latency from
// transfer, and the pieces would stay at the smallest for good. A read twice
// the largest recent one takes at most twice the slowest recent read,
// whatever part of it is latency, so such a doubling is asked while that stays
// within this: a share up to 1.75 s away reaches the largest pieces, while a
// source slower than about 2.3 kB/s, whose reads of the smallest piece look
// the same, keeps it.
constexpr double doublingSeconds = 3.5;
// While nothing tells latency from transfer, the next read is this many times
// the last.
constexpr double probeGrowth = 4.0;
// No read asks for more than this many times the largest recent one, so that
// reads the page cache served at once cost at most one long read.
constexpr double growth = 8.0;
// Only reads this many times apart in size show the transfer cost above the
// timing noise.
constexpr double telling = 2.0;
// A read that takes this many times more (or less) than the read before it
// allows, at any latency and bandwidth, shows a change of pace.
constexpr double leeway = 2.0;
// Pieces smaller than this only for a source so slow that one would take
// longer than `floorSeconds`: below it the latency of each read costs more
// than a stop gains.
constexpr double usualSmallest = 16 << 10;
constexpr double floorSeconds = 1.0;
constexpr double infinite = std::numeric_limits<double>::infinity();

// Whole pages, as the page cache serves them.
std::size_t piece(double bytes) noexcept
{
    const double bounded = std::clamp(bytes, static_cast<double>(ReadPieceSizing::smallest),
                                      static_cast<double>(ReadPieceSizing::largest));
    return static_cast<std::size_t>(bounded) / 4096 * 4096;
}

// The bytes that take `aim` to transfer at `cost` seconds a byte.
double aimBytes(double cost) noexcept
{
    return cost > 0.0 ? aimSeconds / cost : infinite;
}

} // namespace

void ReadPieceSizing::measured(std::size_t bytes, std::chrono::nanoseconds took) noexcept
{
    if (bytes == 0)
        return;
    const Read read{static_cast<double>(bytes), std::max(0.0, std::chrono::duration<double>(took).count())};
    if (count > 0) {
        // A read takes latency plus bytes over bandwidth, so a larger read of
        // the same source takes no less time and at most its share more, and
        // a smaller one no more and at least its share.
        const Read& before = reads[count - 1];
        const double scaled = before.seconds * read.bytes / before.bytes;
        const double least = std::min(before.seconds, scaled);
        const double most = std::max(before.seconds, scaled);
        if (read.seconds > most * leeway) {
            // Slower: what was learnt before would make the next reads long.
            count = 0;
            cost = -1.0;
        } else if (read.seconds * leeway < least) {
            // Faster: the page cache may have served it while the source
            // stays slow. A second such read shows a faster source.
            if (!early) {
                early = read;
                return;
            }
            reads[0] = *early;
            count = 1;
            cost = -1.0;
        }
    }
    early.reset();
    if (count == reads.size()) {
        std::move(reads.begin() + 1, reads.end(), reads.begin());
        --count;
    }
    reads[count++] = read;
    size = sized();
}

std::size_t ReadPieceSizing::sized() noexcept
{
    const Read& last = reads[count - 1];
    double largestRead = 0.0;
    double slowest = 0.0;
    // All of a read's time taken as transfer gives a bandwidth the source
    // surely reaches.
    double surest = 0.0;
    // The transfer cost per byte of each telling pair of reads; the latency
    // cancels out of their difference.
    std::array<double, 8 * 7 / 2> costs{};
    std::size_t pairs = 0;
    for (std::size_t i = 0; i < count; ++i) {
        largestRead = std::max(largestRead, reads[i].bytes);
        slowest = std::max(slowest, reads[i].seconds);
        surest = std::max(surest, reads[i].seconds > 0.0 ? reads[i].bytes / reads[i].seconds : infinite);
        for (std::size_t j = i + 1; j < count; ++j) {
            const Read& a = reads[i];
            const Read& b = reads[j];
            if (std::max(a.bytes, b.bytes) < telling * std::min(a.bytes, b.bytes))
                continue;
            costs[pairs++] = std::max(0.0, (b.seconds - a.seconds) / (b.bytes - a.bytes));
        }
    }

    // A piece sized by the last read's sure bandwidth is never too long.
    const double sure = last.seconds > 0.0 ? aimSeconds * last.bytes / last.seconds : infinite;
    double probeLimit = probeSeconds * surest;
    // Judged on three reads at least: a slow source whose times vary may give
    // two fast ones in a row that make it look a far share.
    if (count >= 3 && 2.0 * slowest <= doublingSeconds)
        probeLimit = std::max(probeLimit, 2.0 * largestRead);
    double wanted = sure;
    if (pairs > 0) {
        // The median resists a noisy time; of the middle two, the higher
        // cost, as the smaller piece.
        const auto middle = costs.begin() + static_cast<std::ptrdiff_t>(pairs / 2);
        std::nth_element(costs.begin(), middle, costs.begin() + static_cast<std::ptrdiff_t>(pairs));
        cost = *middle;
        wanted = std::max(sure, aimBytes(cost));
    } else if (cost >= 0.0) {
        // The recent reads are all of a size: one twice as large checks what
        // was learnt, so that one misjudged time does not hold for good.
        wanted = 2.0 * std::max(sure, aimBytes(cost));
        // Where latency took most of them by what was learnt, so that a read
        // twice their size takes at most half as long again, that read
        // tells: noisy times of a far share may have shown a transfer cost
        // that keeps the pieces too close in size to tell it apart.
        if (last.bytes * cost <= 0.5 * last.seconds)
            wanted = std::max(wanted, telling * last.bytes);
    } else if (piece(sure) >= last.bytes) {
        // Latency may take most of each read: a larger read tells.
        wanted = std::max(sure, probeGrowth * last.bytes);
    }
    wanted = std::max(wanted, std::min(usualSmallest, wanted * floorSeconds / aimSeconds));
    return piece(std::min({wanted, growth * largestRead, probeLimit}));
}

} // namespace Libraries::Devices::Postprocessing
