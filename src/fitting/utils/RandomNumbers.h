#pragma once

#include <cstdint>
#include <random>
#include <utility>

namespace KELMIRO::fitting::utils {

// Draws and shuffles of our own, so that a seeded fit gives the same result
// with every standard library (std::uniform_int_distribution and std::shuffle
// are free to differ between implementations).

// Uniform integer in [0, count) by rejection on the engine's 32-bit outputs;
// count 0 gives 0 without drawing.
inline std::uint64_t uniformIndex(std::mt19937& engine, std::uint64_t count)
{
    if (count <= 1)
        return 0;
    if (count > 0xffffffffULL) {
        // Two draws make 64 bits; the lowest 2^64 mod count values are rejected.
        const std::uint64_t reject = (0 - count) % count;
        for (;;) {
            const std::uint64_t v = (static_cast<std::uint64_t>(engine()) << 32) | engine();
            if (v >= reject)
                return v % count;
        }
    }
    const std::uint64_t range = 0x100000000ULL;
    const std::uint64_t limit = range - range % count;
    for (;;) {
        const std::uint64_t v = engine();
        if (v < limit)
            return v % count;
    }
}

// Uniform integer in [low, high]; low > high gives low.
inline std::int64_t uniformInteger(std::mt19937& engine, std::int64_t low, std::int64_t high)
{
    if (high <= low)
        return low;
    return low + static_cast<std::int64_t>(
                     uniformIndex(engine, static_cast<std::uint64_t>(high - low) + 1));
}

// Fisher-Yates from the back.
template <class RandomIt>
void shuffle(RandomIt first, RandomIt last, std::mt19937& engine)
{
    const auto n = static_cast<std::uint64_t>(last - first);
    for (std::uint64_t i = n; i > 1; --i) {
        const std::uint64_t j = uniformIndex(engine, i);
        using std::swap;
        swap(first[i - 1], first[j]);
    }
}

} // namespace KELMIRO::fitting::utils
