#pragma once

#include <cstdint>

namespace KELMIRO::utils {

// How large an image the readers decode. Image files come from customers,
// and a few bytes can declare gigapixels (decompression bombs, forged
// headers), so every read is held to a number of pixels and to the memory
// free at that moment.
struct ImageReadLimits
{
    // The environment variable that sets maximumPixels for the process.
    static constexpr const char* maximumPixelsVariable = "KELMIRO_MAX_IMAGE_PIXELS";
    // 16384 x 16384, a scanner's largest map.
    static constexpr std::uint64_t defaultMaximumPixels = std::uint64_t{16384} * 16384;

    // Width times height of one image.
    std::uint64_t maximumPixels = defaultMaximumPixels;

    // maximumPixels from KELMIRO_MAX_IMAGE_PIXELS, a whole number above 0;
    // unset or any other text gives the default.
    static ImageReadLimits fromEnvironment();
};

// The memory that can be allocated now without swapping: MemAvailable of
// `meminfoPath`, normally /proc/meminfo.
std::uint64_t availableMemoryBytes(const char* meminfoPath = "/proc/meminfo");

} // namespace KELMIRO::utils
