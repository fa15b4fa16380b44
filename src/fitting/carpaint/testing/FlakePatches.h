/*
 * Generates reproducible flake patches from a seed and hands out plain pointers to them.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "utils/Texture.h"

// Mean-free flake patches: small noise around zero with a few sparkles,
// the kind of patch the flake stage keeps.

namespace KELMIRO::fitting::carpaint::testing {

// Each pixel takes two random draws whatever the channel count, so the same seed puts the sparkles
// in the same places for one channel or three.
inline std::deque<KELMIRO::utils::Texture<float>>
flakePatches(std::size_t count, std::uint64_t size, std::uint32_t seed, float level = 1.0f, std::uint64_t channels = 3)
{
    std::mt19937 generator(seed);
    std::deque<KELMIRO::utils::Texture<float>> patches;
    for (std::size_t i = 0; i < count; ++i) {
        KELMIRO::utils::Texture<float> patch(size, size, 1, channels);
        for (std::uint64_t p = 0; p < size * size; ++p) {
            const float noise = 0.05f * (static_cast<float>(generator() % 1000) / 1000.0f - 0.5f);
            const float sparkle = generator() % 24 == 0 ? level : 0.0f;
            // The shift of -0.05 offsets the sparkles, which add about 1/24, or 0.042, of level on
            // average to channel 0. Later channels get 0.9 and 0.8 of the sparkle.
            for (std::uint64_t c = 0; c < channels; ++c)
                patch.data()[p * channels + c] = level * (noise - 0.05f) + sparkle * (1.0f - 0.1f * c);
        }
        patches.push_back(std::move(patch));
    }
    return patches;
}

inline std::vector<const KELMIRO::utils::Texture<float>*>
pointersTo(const std::deque<KELMIRO::utils::Texture<float>>& patches)
{
    // The pointers own nothing: the deque must outlive them.
    std::vector<const KELMIRO::utils::Texture<float>*> pointers;
    for (const auto& patch : patches)
        pointers.push_back(&patch);
    return pointers;
}

} // namespace KELMIRO::fitting::carpaint::testing
