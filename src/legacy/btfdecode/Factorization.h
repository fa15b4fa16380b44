#pragma once

#include "decode/common/FactorizedBtfData.h"
#include "legacy/btfdecode/BtfFileContainer.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// What the factorised legacy decoders (BWF, DFMF, DPVF) share: the block
// reader, the component limit, texel addressing, the direction tables and
// the colour reconstruction.
namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::legacy::btfdecode {

namespace detail {
class BinaryReader;
}

// A block is at least its size byte and three counts.
inline constexpr std::uint64_t kMinFactorizationBytes = 13;

// A progress line of the loaders, at severity info on the process logger.
void logLoadStep(const std::string& text);

// Stored component count N cut by the quality fraction q: n = N q
// truncated, N when n exceeds N, and at least 1.
std::uint32_t componentLimit(std::uint32_t storedComponents, float quality);

// Reads one factorisation block of the legacy files: scalar-size byte (2, 4
// or 8), component count c, the rows of both matrices, c scale values (not
// used), then both matrices row-major. Keeps max(1, min(limit, c))
// components of every row and converts the elements to T. Throws
// std::runtime_error "Scalarsize doesnt't match (FIXME)" for another size
// byte, and the reader's error for a block without components, one larger
// than the file or one that ends early.
template <class T>
void readFactorization(std::istream& stream, decode::FactorizedBtfDataT<T>& block, std::uint32_t limit);
namespace detail {
// The same on a reader the decoder already holds.
void readHalfFactorization(BinaryReader& reader, decode::FactorizedBtfData& block, std::uint32_t limit);
} // namespace detail

extern template void readFactorization(std::istream&, decode::FactorizedBtfDataT<vk::half>&, std::uint32_t);
extern template void readFactorization(std::istream&, decode::FactorizedBtfDataT<float>&, std::uint32_t);
extern template void readFactorization(std::istream&, decode::FactorizedBtfDataT<double>&, std::uint32_t);

// Nearest texel of a repeating grid, v running downwards: returns
// floor(frac(t) size + 0.5) mod size; a coordinate that is not finite
// addresses texel 0.
inline std::uint32_t wrappedTexel(float t, std::uint32_t size) noexcept
{
    if (!std::isfinite(t) || size == 0)
        return 0;
    const double position = (static_cast<double>(t) - std::floor(static_cast<double>(t))) * size + 0.5;
    // The fraction is below 1, so only the last half texel wraps.
    const auto texel = static_cast<std::uint32_t>(position);
    return texel >= size ? texel - size : texel;
}

inline std::uint32_t texelColumn(float u, std::uint32_t width) noexcept { return wrappedTexel(u, width); }
inline std::uint32_t texelRow(float v, std::uint32_t height) noexcept { return wrappedTexel(-v, height); }

// Three sample directions and their weights.
struct LerpWeights
{
    std::array<std::uint32_t, 3> indices{};
    std::array<float, 3> weights{};
};

// Builds a table from polar-angle directions mapped onto the stereographic
// square; fewer than three directions leave it without entries.
void buildFromAngles(utils::HemisphereLerpLUT& table, const std::vector<BtfFileContainer::Direction>& directions,
                     utils::ProgressListener* progress = nullptr);

// Both tables of a decoder, the view table without fading outside the hull,
// the light table with it. The two builds run on two threads: for a small
// direction list they cost more than reading a large file.
void buildDirectionTables(utils::HemisphereLerpLUT& viewTable,
                          const std::vector<BtfFileContainer::Direction>& viewDirections,
                          utils::HemisphereLerpLUT& lightTable,
                          const std::vector<BtfFileContainer::Direction>& lightDirections);

// The entry for a direction given in `pointRepresentation` (1 a point of the
// stereographic square, anything else polar angles). A table without entries
// gives (0, 0, 0) with weights (1, 0, 0); a point off the table its default
// entry.
LerpWeights lookupDirection(const utils::HemisphereLerpLUT& table, const float parameter[2], int pointRepresentation);

// The stereographic-square point of a unit vector in the surface frame.
std::array<float, 2> stereographicPoint(const float vector[3]);

// Colour decorrelation of DFMF and DPVF files.
enum Decorrelation : std::uint32_t {
    decorrelationNone = 0,
    decorrelationYuv = 1,
    decorrelationYuvSquared = 2,
    decorrelationYuvLogY = 3,
};

inline void yuvToRgb(const float yuv[3], float rgb[3]) noexcept
{
    const float y = yuv[0], u = yuv[1], v = yuv[2];
    rgb[0] = y + 1.13983f * v;
    rgb[1] = y - 0.39465f * u - 0.5806f * v;
    rgb[2] = y + 2.03211f * u;
}

// Sums of the three bands to RGB by the decorrelation mode (modes other than
// 1 to 3 are RGB already); negative channels become 0.
void reconstructRgb(std::uint32_t decorrelation, const float sums[3], float rgb[3]) noexcept;

// Mode 3 stores Y as a square root and U, V relative to Y.
inline void expandSquaredY(float yuv[3]) noexcept
{
    const float y2 = yuv[0] * yuv[0];
    yuv[0] = y2;
    yuv[1] *= y2;
    yuv[2] *= y2;
}

// Dot product of the first `count` elements of two half-float rows. Four
// partial sums keep the table lookups of the conversions independent.
inline float halfDot(const vk::half* a, const vk::half* b, std::uint64_t count) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    std::uint64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        s0 += static_cast<float>(a[k]) * static_cast<float>(b[k]);
        s1 += static_cast<float>(a[k + 1]) * static_cast<float>(b[k + 1]);
        s2 += static_cast<float>(a[k + 2]) * static_cast<float>(b[k + 2]);
        s3 += static_cast<float>(a[k + 3]) * static_cast<float>(b[k + 3]);
    }
    for (; k < count; ++k)
        s0 += static_cast<float>(a[k]) * static_cast<float>(b[k]);
    return (s0 + s1) + (s2 + s3);
}

} // namespace KELMIRO::legacy::btfdecode
