#include "utils/TextureResampling.h"

#include "utils/detail/BilinearNeighbours.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {

namespace {

// Below this many output elements a job stays on the calling thread: waking
// the pool would cost more than the work.
constexpr std::uint64_t minElementsForThreads = 1u << 15;

void resizeUnlessEqual(Texture<float>& texture, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                       std::uint64_t channels)
{
    if (texture.width() != width || texture.height() != height || texture.depth() != depth ||
        texture.channels() != channels)
        texture.resize(width, height, depth, channels);
}

// Destination rows never depend on each other and each is computed the same
// way whichever thread takes it, so results do not depend on the thread count.
template <class RowRange>
void forEachRowRange(std::uint64_t rows, std::uint64_t elementsPerRow, const RowRange& rowRange)
{
    if (rows < 2 || rows > static_cast<std::uint64_t>(INT_MAX) || rows * elementsPerRow < minElementsForThreads) {
        rowRange(std::uint64_t{0}, rows);
        return;
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows)), [&](const cv::Range& range) {
        rowRange(static_cast<std::uint64_t>(range.start), static_cast<std::uint64_t>(range.end));
    });
}

// One source row or column that a destination footprint overlaps.
struct AreaTap
{
    float overlap;
    // Element offset of the source column (or row) in its layer; outsideSource
    // when it lies beyond a source that has no region to tile it.
    std::int64_t source;
    // Element offset in the weight texture's layer.
    std::uint64_t weight;
};
constexpr std::int64_t outsideSource = -1;

struct AreaSpan
{
    std::size_t first;
    std::size_t last;
};

// The footprints [s, e) of the destination pixels along one axis, with the
// overlap of each source pixel under them. Region extent R, source extent n,
// destination extent N; sourceStride and weightStride turn an index into an
// element offset. Float rounding can push the last footprint a sliver past
// the region; weighted taps stop at the region, since the weight texture
// need not reach further.
class AreaAxis
{
public:
    AreaAxis(std::uint64_t R, std::uint64_t n, std::uint64_t N, bool tiles, std::uint64_t sourceStride, bool weighted,
             std::uint64_t weightStride)
    {
        spans.reserve(N);
        for (std::uint64_t d = 0; d < N; ++d) {
            const float s = static_cast<float>(d * R) / static_cast<float>(N);
            const float e = static_cast<float>((d + 1) * R) / static_cast<float>(N);
            auto end = static_cast<std::int64_t>(std::ceil(e));
            if (weighted)
                end = std::min(end, static_cast<std::int64_t>(R));
            const std::size_t first = taps.size();
            for (auto i = static_cast<std::int64_t>(std::floor(s)); i < end; ++i) {
                const float overlap = std::min(static_cast<float>(i + 1), e) - std::max(static_cast<float>(i), s);
                std::int64_t sourceIndex = i;
                if (tiles)
                    sourceIndex %= static_cast<std::int64_t>(n);
                else if (sourceIndex >= static_cast<std::int64_t>(n))
                    sourceIndex = outsideSource;
                taps.push_back({overlap,
                                sourceIndex == outsideSource ? outsideSource
                                                             : sourceIndex * static_cast<std::int64_t>(sourceStride),
                                static_cast<std::uint64_t>(i) * weightStride});
            }
            spans.push_back({first, taps.size()});
        }
    }

    // True when destination pixel d covers exactly source pixels 2d and
    // 2d + 1, each whole, for every d.
    bool halves(std::int64_t sourceStride) const
    {
        for (std::size_t d = 0; d < spans.size(); ++d) {
            const AreaSpan& span = spans[d];
            if (span.last - span.first != 2)
                return false;
            const AreaTap& a = taps[span.first];
            const AreaTap& b = taps[span.first + 1];
            const auto expected = static_cast<std::int64_t>(2 * d) * sourceStride;
            if (a.overlap != 1.0f || b.overlap != 1.0f || a.source != expected || b.source != expected + sourceStride)
                return false;
        }
        return true;
    }

    std::vector<AreaTap> taps;
    std::vector<AreaSpan> spans;
};

// Each tap of a halved axis overlaps exactly one whole source pixel, so a
// destination element is the plain sum of its four pixels, in the general
// path's order (columns outer, rows inner), over the footprint area.
template <std::uint64_t fixedChannels>
void downSampleHalfRow(const float* row0, const float* row1, float* out, std::uint64_t W, std::uint64_t dynamicChannels,
                       float area)
{
    const std::uint64_t C = fixedChannels ? fixedChannels : dynamicChannels;
    for (std::uint64_t x = 0; x < W; ++x) {
        const float* p00 = row0 + 2 * x * C;
        const float* p01 = row1 + 2 * x * C;
        const float* p10 = p00 + C;
        const float* p11 = p01 + C;
        for (std::uint64_t c = 0; c < C; ++c) {
            float sum = 0.0f;
            sum += p00[c];
            sum += p01[c];
            sum += p10[c];
            sum += p11[c];
            out[c] = sum / area;
        }
        out += C;
    }
}

void downSampleAreaInto(const Texture<float>& source, std::uint64_t W, std::uint64_t H, Texture<float>& dest,
                        const Texture<float>* weights, std::optional<ResampleRegion> region)
{
    const std::uint64_t w = source.width();
    const std::uint64_t h = source.height();
    const std::uint64_t Rw = region ? region->width : w;
    const std::uint64_t Rh = region ? region->height : h;
    const std::uint64_t depth = source.depth();
    const std::uint64_t channels = source.channels();
    if (weights && W > 0 && H > 0 && depth > 0 &&
        (weights->width() < Rw || weights->height() < Rh || weights->depth() < depth))
        throw std::invalid_argument("weight texture does not cover the region");
    resizeUnlessEqual(dest, W, H, depth, channels);
    if (dest.isEmpty())
        return;
    const float constantArea = static_cast<float>(Rw * Rh) / static_cast<float>(H) / static_cast<float>(W);
    const std::uint64_t weightChannels = weights ? weights->channels() : 0;
    const std::uint64_t weightRowElements = weights ? weights->width() * weightChannels : 0;
    const std::uint64_t weightLayerElements = weights ? weights->height() * weightRowElements : 0;
    const std::uint64_t sourceRowElements = w * channels;
    const AreaAxis columns(Rw, w, W, region.has_value(), channels, weights != nullptr, weightChannels);
    const AreaAxis rows(Rh, h, H, region.has_value(), sourceRowElements, weights != nullptr, weightRowElements);
    const float* sourcePixels = source.data();
    const float* weightPixels = weights ? weights->data() : nullptr;
    float* destPixels = dest.data();
    const std::uint64_t rowElements = W * channels;
    const std::uint64_t sourceLayerElements = h * sourceRowElements;

    if (!weights && constantArea > 0 && columns.halves(static_cast<std::int64_t>(channels)) &&
        rows.halves(static_cast<std::int64_t>(sourceRowElements))) {
        forEachRowRange(depth * H, rowElements, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t r = begin; r < end; ++r) {
                const float* row0 = sourcePixels + (r / H) * sourceLayerElements + 2 * (r % H) * sourceRowElements;
                const float* row1 = row0 + sourceRowElements;
                float* out = destPixels + r * rowElements;
                switch (channels) {
                case 1: downSampleHalfRow<1>(row0, row1, out, W, 1, constantArea); break;
                case 3: downSampleHalfRow<3>(row0, row1, out, W, 3, constantArea); break;
                case 4: downSampleHalfRow<4>(row0, row1, out, W, 4, constantArea); break;
                default: downSampleHalfRow<0>(row0, row1, out, W, channels, constantArea); break;
                }
            }
        });
        return;
    }

    forEachRowRange(depth * H, rowElements, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            const std::uint64_t layer = r / H;
            const AreaSpan rowSpan = rows.spans[r % H];
            const float* sourceLayer = sourcePixels + layer * sourceLayerElements;
            const float* weightLayer = weights ? weightPixels + layer * weightLayerElements : nullptr;
            float* out = destPixels + r * rowElements;
            for (const AreaSpan& columnSpan : columns.spans) {
                float sum = weights ? 0.0f : constantArea;
                std::fill(out, out + channels, 0.0f);
                for (std::size_t ci = columnSpan.first; ci < columnSpan.last; ++ci) {
                    const AreaTap& column = columns.taps[ci];
                    for (std::size_t ri = rowSpan.first; ri < rowSpan.last; ++ri) {
                        const AreaTap& row = rows.taps[ri];
                        float o = column.overlap * row.overlap;
                        if (weights) {
                            o *= weightLayer[row.weight + column.weight];
                            sum += o;
                        }
                        if (column.source == outsideSource || row.source == outsideSource)
                            continue;
                        const float* pixel = sourceLayer + row.source + column.source;
                        for (std::uint64_t c = 0; c < channels; ++c)
                            out[c] += o * pixel[c];
                    }
                }
                for (std::uint64_t c = 0; c < channels; ++c)
                    out[c] = sum > 0 ? out[c] / sum : 0.0f;
                out += channels;
            }
        }
    });
}

// The two neighbours of a destination column (or row) and their weights;
// g = 1 - f, kept so every pixel reuses the value a single sample computes.
struct BilinearTap
{
    std::uint64_t first;
    std::uint64_t second;
    float f;
    float g;
};

template <std::uint64_t fixedChannels>
void resampleBilinearRow(const float* row0, const float* row1, float fy, float gy, float* out,
                         const BilinearTap* columns, std::uint64_t W, std::uint64_t dynamicChannels)
{
    const std::uint64_t C = fixedChannels ? fixedChannels : dynamicChannels;
    for (std::uint64_t j = 0; j < W; ++j) {
        const BilinearTap& t = columns[j];
        for (std::uint64_t c = 0; c < C; ++c)
            out[c] = (row1[t.first + c] * t.g + row1[t.second + c] * t.f) * fy +
                     (row0[t.first + c] * t.g + row0[t.second + c] * t.f) * gy;
        out += C;
    }
}

// Halving puts every centre halfway between two source pixels on both axes:
// the general blend with all weights 0.5, operands in the same order.
template <std::uint64_t fixedChannels>
void resampleBilinearHalfRow(const float* row0, const float* row1, float* out, std::uint64_t W,
                             std::uint64_t dynamicChannels)
{
    const std::uint64_t C = fixedChannels ? fixedChannels : dynamicChannels;
    for (std::uint64_t j = 0; j < W; ++j) {
        const float* a0 = row0 + 2 * j * C;
        const float* a1 = row1 + 2 * j * C;
        for (std::uint64_t c = 0; c < C; ++c)
            out[c] = (a1[c] * 0.5f + a1[C + c] * 0.5f) * 0.5f + (a0[c] * 0.5f + a0[C + c] * 0.5f) * 0.5f;
        out += C;
    }
}

// The neighbours of every destination column (or row) along one axis of n
// source pixels scaled by `scale`, as element offsets of the given stride.
std::vector<BilinearTap> bilinearAxis(float scale, std::int32_t n, std::uint64_t N, std::uint64_t stride)
{
    std::vector<BilinearTap> taps(N);
    for (std::uint64_t d = 0; d < N; ++d) {
        const auto nb = detail::bilinearNeighbours(scale * (static_cast<float>(d) + 0.5f) - 0.5f, n, false);
        taps[d] = {static_cast<std::uint64_t>(nb.i0) * stride, static_cast<std::uint64_t>(nb.i1) * stride, nb.f,
                   1 - nb.f};
    }
    return taps;
}

// True when every destination centre lies halfway between source pixels 2d
// and 2d + 1.
bool halves(const std::vector<BilinearTap>& taps, std::uint64_t stride)
{
    for (std::size_t d = 0; d < taps.size(); ++d) {
        const BilinearTap& t = taps[d];
        if (t.first != 2 * d * stride || t.second != t.first + stride || t.f != 0.5f || t.g != 0.5f)
            return false;
    }
    return true;
}

void resampleBilinearInto(const Texture<float>& source, std::uint64_t W, std::uint64_t H, Texture<float>& dest)
{
    const std::uint64_t channels = source.channels();
    resizeUnlessEqual(dest, W, H, 1, channels);
    if (dest.isEmpty())
        return;
    const auto w = static_cast<std::int32_t>(source.width());
    const auto h = static_cast<std::int32_t>(source.height());
    const float sx = static_cast<float>(w) / static_cast<float>(W);
    const float sy = static_cast<float>(h) / static_cast<float>(H);
    const std::uint64_t sourceRowElements = source.width() * channels;
    const std::uint64_t rowElements = W * channels;
    const std::vector<BilinearTap> columns = bilinearAxis(sx, w, W, channels);
    const std::vector<BilinearTap> rows = bilinearAxis(sy, h, H, sourceRowElements);
    const float* sourcePixels = source.data();
    float* destPixels = dest.data();

    if (halves(columns, channels) && halves(rows, sourceRowElements)) {
        forEachRowRange(H, rowElements, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin; i < end; ++i) {
                const float* row0 = sourcePixels + rows[i].first;
                const float* row1 = sourcePixels + rows[i].second;
                float* out = destPixels + i * rowElements;
                switch (channels) {
                case 1: resampleBilinearHalfRow<1>(row0, row1, out, W, 1); break;
                case 3: resampleBilinearHalfRow<3>(row0, row1, out, W, 3); break;
                case 4: resampleBilinearHalfRow<4>(row0, row1, out, W, 4); break;
                default: resampleBilinearHalfRow<0>(row0, row1, out, W, channels); break;
                }
            }
        });
        return;
    }

    forEachRowRange(H, rowElements, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const BilinearTap& row = rows[i];
            const float* row0 = sourcePixels + row.first;
            const float* row1 = sourcePixels + row.second;
            float* out = destPixels + i * rowElements;
            switch (channels) {
            case 1: resampleBilinearRow<1>(row0, row1, row.f, row.g, out, columns.data(), W, 1); break;
            case 3: resampleBilinearRow<3>(row0, row1, row.f, row.g, out, columns.data(), W, 3); break;
            case 4: resampleBilinearRow<4>(row0, row1, row.f, row.g, out, columns.data(), W, 4); break;
            default: resampleBilinearRow<0>(row0, row1, row.f, row.g, out, columns.data(), W, channels); break;
            }
        }
    });
}

} // namespace

// Writing straight into the source would overwrite it while it is read, so
// an aliased destination gets a temporary that replaces it afterwards.
void downSampleArea(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                    Texture<float>& destination, const Texture<float>* weights, std::optional<ResampleRegion> region)
{
    if (&source != &destination && weights != &destination) {
        downSampleAreaInto(source, width, height, destination, weights, region);
        return;
    }
    Texture<float> result;
    downSampleAreaInto(source, width, height, result, weights, region);
    destination.swap(result);
}

void resampleBilinear(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                      Texture<float>& destination)
{
    if (&source != &destination) {
        resampleBilinearInto(source, width, height, destination);
        return;
    }
    Texture<float> result;
    resampleBilinearInto(source, width, height, result);
    destination.swap(result);
}

void resample(const Texture<float>& source, std::uint64_t width, std::uint64_t height, Texture<float>& destination)
{
    const std::uint64_t w = source.width();
    const std::uint64_t h = source.height();
    if (width == w && height == h) {
        if (&source != &destination)
            destination = source;
        return;
    }
    if ((width > w && height >= h) || (width == w && height > h)) {
        resampleBilinear(source, width, height, destination);
    } else if (width <= w && height <= h) {
        downSampleArea(source, width, height, destination);
    } else if (width > w) {
        downSampleArea(source, w, height, destination);
        resampleBilinear(destination, width, height, destination);
    } else {
        downSampleArea(source, width, h, destination);
        resampleBilinear(destination, width, height, destination);
    }
}

} // namespace KELMIRO::utils
