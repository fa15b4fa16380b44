#include "decode/detail/SvbrdfSampling.h"

#include "brdf/TangentFrame.h"
#include "utils/Logger.h"
#include "ymf/core/YmfBaseNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace KELMIRO::decode::detail {

namespace {

using Severity = base::logging::ESeverity;

// round(frac(x) * size) modulo size: the nearest of `size` texels, wrapped.
std::uint64_t wrappedIndex(float x, std::uint64_t size)
{
    if (!std::isfinite(x))
        return 0;
    const float fraction = x - std::floor(x);
    return static_cast<std::uint64_t>(fraction * static_cast<float>(size) + 0.5f) % size;
}

float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

bool flipsV(const ymf::TextureOrigin& origin)
{
    return origin == ymf::TextureOrigin::BOTTOM_LEFT;
}

const float* nearestTexel(const utils::Texture<float>& texture, bool flipV, const float* uv)
{
    const float u = uv ? uv[0] : 0.0f;
    const float v = uv ? (flipV ? -uv[1] : uv[1]) : 0.0f;
    const std::uint64_t row = wrappedIndex(v, texture.height());
    const std::uint64_t column = wrappedIndex(u, texture.width());
    return texture.data() + (row * texture.width() + column) * texture.channels();
}

ShadingFrame::ShadingFrame(const float* normal, float rotation) : n{normal[0], normal[1], normal[2]}
{
    brdf::computeTangentFrame(n, rotation, t, b);
}

void ShadingFrame::toLocal(const float* direction, float* local) const
{
    local[0] = dot(t, direction);
    local[1] = dot(b, direction);
    local[2] = dot(n, direction);
}

void ShadingFrame::toSurface(const float* local, float* direction) const
{
    for (int i = 0; i < 3; ++i)
        direction[i] = local[0] * t[i] + local[1] * b[i] + local[2] * n[i];
}

void cosineDirection(float u1, float u2, float* local)
{
    const float r = std::sqrt(u1);
    const float phi = 2.0f * std::numbers::pi_v<float> * u2;
    local[0] = r * std::cos(phi);
    local[1] = r * std::sin(phi);
    local[2] = std::sqrt(std::max(0.0f, 1.0f - local[0] * local[0] - local[1] * local[1]));
}

bool readSamplerTexture(const ymf::YmfBaseNode& node, const std::string& dataset, std::uint64_t channels,
                        const char* samplerName, utils::Texture<float>& texture)
{
    hsize_t dims[3] = {0, 0, 0};
    bool fits = node.readDatasetDims(dataset, 3, dims) && dims[0] > 0 && dims[1] > 0 && dims[2] >= channels;
    // Whatever the file declares must be stored in it before it is
    // allocated, and the texel count must not overflow.
    fits = fits && dims[0] <= std::numeric_limits<std::uint64_t>::max() / dims[1] &&
           dims[0] * dims[1] <= std::numeric_limits<std::uint64_t>::max() / dims[2] &&
           node.isDeclaredSizeStored(dataset);
    if (!fits) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << samplerName << " data \"" << dataset << "\" in " << node.getName()
            << " does not fit its texel layout";
        return false;
    }
    utils::Texture<float> read(dims[1], dims[0], 1, dims[2]);
    if (!node.readFloatData(dataset, read.data(), dims[0] * dims[1] * dims[2])) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << samplerName << " data \"" << dataset << "\" in " << node.getName() << " could not be read";
        return false;
    }
    texture = std::move(read);
    return true;
}

} // namespace KELMIRO::decode::detail
