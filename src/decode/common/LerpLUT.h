#pragma once

#include "decode/common/HemispherePoints.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ymf {
class YmfRepresentationNode;
}
namespace KELMIRO::utils {
class ProgressListener;
}

// Building, lookup and export of the hemisphere interpolation table. The
// record and its stored form live with the Ymf nodes; these need the
// triangulation and the representation's tables.
namespace KELMIRO::decode::lerp_lut {

using utils::HemisphereLerpLUT;

// Builds the entries of every grid cell whose centre lies inside the disc
// from sample points of the parabolic map: barycentric weights of the
// Delaunay triangle holding the centre, else the two ends of the hull edge
// covering its azimuth. Replaces entries, lines and samples; keeps
// resolution, default entry, interpolateToZero and interpolationType. With
// fewer than three points only the entries are emptied. Triangulation errors
// and "Lowinterp not completely filled" propagate, leaving the entries made
// so far.
void build(HemisphereLerpLUT& table, const std::vector<HemispherePoint>& points,
           utils::ProgressListener* progress = nullptr);

// The entry of the cell holding (u, v), or the default entry outside the
// grid and for cells without one. Safe to call from many threads; inline,
// since decoders call it for every direction of every pixel.
inline const HemisphereLerpLUT::Entry& lookup(const HemisphereLerpLUT& table, float u, float v)
{
    const float n = static_cast<float>(table.resolution);
    const float x = n * u;
    const float y = n * v;
    // Truncation toward zero: (-1, 0) still falls into column or row 0.
    if (!(x > -1.0f && x < n && y > -1.0f && y < n))
        return table.defaultEntry;
    const auto column = static_cast<std::int64_t>(x);
    const auto row = static_cast<std::size_t>(y);
    if (row >= table.lines.size())
        return table.defaultEntry;
    const HemisphereLerpLUT::Line& line = table.lines[row];
    if (line.firstColumn < 0 || column < line.firstColumn || column >= std::int64_t{line.firstColumn} + line.count)
        return table.defaultEntry;
    const std::int64_t e = std::int64_t{line.offset} + column - line.firstColumn;
    if (e < 0 || e >= static_cast<std::int64_t>(table.entries.size()))
        return table.defaultEntry;
    return table.entries[static_cast<std::size_t>(e)];
}

// N x N x 3 indices (low 8 bits) and weights, cell (row i, column j) at
// 3 * (i * N + j); cells without an entry hold 0. A table without lines gives
// indices 0 and weights 1/3 everywhere.
void exportEntries(const HemisphereLerpLUT& table, std::vector<std::uint8_t>& indices, std::vector<float>& weights);

// As exportEntries with the indices as float numbers. Throws
// std::runtime_error "Conversion from direction index to Scalar failed: ..."
// for an index a float cannot hold exactly.
void exportEntriesAsFloats(const HemisphereLerpLUT& table, std::vector<float>& indices, std::vector<float>& weights);

// Builds from the "Theta" and "Phi" float columns (radians) of the table
// `tableName` of the representation, else of its lower-cased name, else of
// `tableName` on the representation's metadata node; without such a table
// nothing changes. A column of another element type throws boost::bad_get;
// fewer "Phi" than "Theta" values throw std::runtime_error.
void buildFromTable(HemisphereLerpLUT& table, const ymf::YmfRepresentationNode& representation,
                    const std::string& tableName, utils::ProgressListener* progress = nullptr);

} // namespace KELMIRO::decode::lerp_lut
