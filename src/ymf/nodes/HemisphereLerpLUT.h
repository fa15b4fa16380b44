#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// Lives with the Ymf node classes because its stored form is written through
// them; it depends on nothing else, so the decoders that build and look it up
// can use it from here without a cycle between libraries.

namespace KELMIRO::utils {

// The interpolation table over the parabolic map of the upper hemisphere:
// per cell of an N x N grid that lies on the hemisphere, up to three sample
// directions with weights. Building, lookup and export belong to the
// decoders (decode/HemisphereLerpLUT.h).
struct HemisphereLerpLUT
{
    struct Entry
    {
        std::array<std::int32_t, 3> indices{};
        std::array<float, 3> weights{};
    };

    // One record per grid row.
    struct Line
    {
        std::int32_t firstColumn = -1; // -1 when the row has no cell on the hemisphere
        std::int32_t count = 0;
        std::int32_t offset = 0; // index of the row's first entry
    };

    std::vector<Line> lines;
    // The entries of all cells on the hemisphere, row by row.
    std::vector<Entry> entries;
    std::int32_t interpolationType = 0;
    std::int32_t resolution = 512;
    Entry defaultEntry;
    bool interpolateToZero = true;
    // The sample points (parabolic coordinates) the table was built from.
    std::vector<std::pair<float, float>> samples;
};

} // namespace KELMIRO::utils
