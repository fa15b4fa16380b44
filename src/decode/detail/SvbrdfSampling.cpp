/*
 * Supplies what the SVBRDF samplers have in common: a decoder's parameter maps are pulled at its
 * pixel size, a pixel's colours become lobe weights, its normal becomes a tangent frame, and
 * sampler textures are read and looked up. SvbrdfMaps must be fetched and found complete before
 * weights or normals are asked for, because those methods dereference the maps unchecked.
 * forEachRow spreads work over threads and carries exceptions out of the parallel region.
 */
#include "decode/detail/SvbrdfSampling.h"

#include "brdf/LambertBasedBrdfModel.h"
#include "brdf/Svbrdf.h"
#include "brdf/TangentFrame.h"
#include "decode/SvbrdfCPU.h"
#include "utils/logging/Logger.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <boost/log/sources/record_ostream.hpp>

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>

namespace KELMIRO::decode::detail {

namespace {

using Severity = base::logging::ESeverity;

// round(frac(x) * size) modulo size: the nearest of `size` texels, wrapped.
std::uint64_t wrappedIndex(float x, std::uint64_t size)
{
    // Converting a NaN or infinite float to an integer is undefined, so such coordinates take
    // texel 0.
    if (!std::isfinite(x))
        return 0;
    const float fraction = x - std::floor(x);
    // The modulo folds the topmost half texel back to the start: with size 4, x = 0.9 gives 3.6 +
    // 0.5 = 4.1 and 4 % 4 = 0, while x = -0.3 has fraction 0.7 and gives 3.3, index 3.
    return static_cast<std::uint64_t>(fraction * static_cast<float>(size) + 0.5f) % size;
}

// The mean of a pixel's channels.
float mean(utils::Texture<float>& texture, std::uint64_t column, std::uint64_t row)
{
    const float* p = texture.pixelAt(column, row);
    const std::uint64_t channels = texture.channels();
    float sum = 0.0f;
    for (std::uint64_t c = 0; c < channels; ++c)
        sum += p[c];
    // Without channels the mean is 0, which avoids dividing by zero.
    return channels > 0 ? sum / static_cast<float>(channels) : 0.0f;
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
    // Since the index wraps with period 1, -v selects the same row as 1 - v: 0.25 becomes -0.25,
    // whose fraction is 0.75.
    const float v = uv ? (flipV ? -uv[1] : uv[1]) : 0.0f;
    const std::uint64_t row = wrappedIndex(v, texture.height());
    const std::uint64_t column = wrappedIndex(u, texture.width());
    // Texels lie row by row with interleaved channels. The pointer leads into the texture's own
    // storage and is good only while that storage lives.
    return texture.data() + (row * texture.width() + column) * texture.channels();
}

ShadingFrame::ShadingFrame(const float* normal, float rotation)
    : n{normal[0], normal[1], normal[2]}
{
    // The normal is copied as given and not normalised here; toLocal and toSurface undo each other
    // only while t, b and n are orthonormal.
    brdf::computeTangentFrame(n, rotation, t, b);
}

void ShadingFrame::toLocal(const float* direction, float* local) const
{
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    if (direction == nullptr)
        direction = zero;
    // The output must not overlap the input, as local[0] is written before direction is read
    // again.
    local[0] = dot(t, direction);
    local[1] = dot(b, direction);
    local[2] = dot(n, direction);
}

void ShadingFrame::toSurface(const float* local, float* direction) const
{
    // Each pass reads the whole of local, so direction must be a separate array.
    for (int i = 0; i < 3; ++i)
        direction[i] = local[0] * t[i] + local[1] * b[i] + local[2] * n[i];
}

void cosineDirection(float u1, float u2, float* local)
{
    // The square root spreads points evenly over the unit disc, and lifting them to the hemisphere
    // gives the cosine density: u1 = 0.25, u2 = 0 yields (0.5, 0, 0.866).
    const float r = std::sqrt(u1);
    const float phi = 2.0f * pi * u2;
    local[0] = r * std::cos(phi);
    local[1] = r * std::sin(phi);
    // Rounding can push the difference slightly below zero when u1 is near 1; the clamp keeps the
    // root from becoming NaN.
    local[2] = std::sqrt(std::max(0.0f, 1.0f - local[0] * local[0] - local[1] * local[1]));
}

bool readSamplerTexture(const ymf::YmfBaseNode& node, const std::string& dataset, std::uint64_t channels,
                        const char* samplerName, utils::Texture<float>& texture)
{
    hsize_t dims[3] = {0, 0, 0};
    // The tests for zero also protect the divisions below, which are evaluated only once these
    // have passed.
    bool fits = node.readDatasetDims(dataset, 3, dims) && dims[0] > 0 && dims[1] > 0 && dims[2] >= channels;
    // Whatever the file declares must be stored in it before it is
    // allocated, and the texel count must not overflow.
    fits = fits && dims[0] <= std::numeric_limits<std::uint64_t>::max() / dims[1]
        && dims[0] * dims[1] <= std::numeric_limits<std::uint64_t>::max() / dims[2]
        && node.isDeclaredSizeStored(dataset);
    if (!fits) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << samplerName << " data \"" << dataset << "\" in " << node.getName() << " does not fit its texel layout";
        return false;
    }
    // The dataset is stored height first while the texture takes its width first, hence the
    // swapped dimensions. Reading into a local is what keeps the caller's texture intact on
    // failure.
    utils::Texture<float> read(dims[1], dims[0], 1, dims[2]);
    if (!node.readFloatData(dataset, read.data(), dims[0] * dims[1] * dims[2])) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << samplerName << " data \"" << dataset << "\" in " << node.getName() << " could not be read";
        return false;
    }
    texture = std::move(read);
    return true;
}

void forEachRow(std::uint64_t count, const std::function<void(std::uint64_t)>& row)
{
    // An exception must not leave an OpenMP region, so it is kept here and rethrown after the
    // loop. The one kept is the first to take the lock, not necessarily that of the lowest row.
    std::exception_ptr first;
    std::mutex lock;
    const auto rows = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t i = 0; i < rows; ++i) {
        try {
            row(static_cast<std::uint64_t>(i));
        } catch (...) {
            const std::lock_guard<std::mutex> guard(lock);
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

bool SvbrdfMaps::fetch(const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder)
{
    const auto* svbrdfDecoder = dynamic_cast<const SvbrdfCPU*>(decoder);
    if (svbrdfDecoder == nullptr)
        return false;
    origin = svbrdfDecoder->textureOrigin();
    // A borrowed pointer: the decoder has to outlive these maps.
    model = svbrdfDecoder->svbrdf ? svbrdfDecoder->svbrdf->brdfModel.get() : nullptr;
    // The decoder type is right, so the result is still true; complete() is what turns down a
    // missing model or an empty pixel size.
    if (model == nullptr || svbrdfDecoder->widthPixels() < 1 || svbrdfDecoder->heightPixels() < 1)
        return true;
    width = static_cast<std::uint64_t>(svbrdfDecoder->widthPixels());
    height = static_cast<std::uint64_t>(svbrdfDecoder->heightPixels());
    lobeParameters = model->getNumberOfLobeParameters();
    const auto map = [&](ymf::ResourceSemantic semantic, int channels) -> Map {
        if (channels < 1)
            return nullptr;
        vk::ImageDimensions size;
        size.size = {width, height};
        size.depth = 1;
        size.channels = static_cast<std::uint64_t>(channels);
        Map texture
            = svbrdfDecoder->parameterTexture(ymf::semanticIndex(semantic), ymf::TextureOrigin::TOP_LEFT, 0, size, {});
        // Empty textures are reported as null, so complete() needs no separate test for them.
        return texture && !texture->isEmpty() ? texture : nullptr;
    };
    using S = ymf::ResourceSemantic;
    normals = map(S::Normal, 3);
    diffuse = map(S::DiffuseColor, 3);
    specular = map(S::SpecularColor, 3);
    lobes = map(S::Lobes, lobeParameters);
    rotation = map(S::AnisotropicRotation, 1);
    return true;
}

bool SvbrdfMaps::complete(bool anisotropic) const
{
    // The pixel loops index every map at the decoder's size, or read a
    // uniform one.
    const auto fits = [this](const Map& map, int channels) {
        return map && map->channels() >= static_cast<std::uint64_t>(channels)
            && ((map->width() == 1 && map->height() == 1) || (map->width() == width && map->height() == height));
    };
    // One channel is enough for the colours because the weights use channel means.
    return model && width > 0 && height > 0 && fits(normals, 3) && fits(diffuse, 1) && fits(specular, 1)
        && fits(lobes, lobeParameters) && (!anisotropic || fits(rotation, 1));
}

void SvbrdfMaps::wardWeights(std::uint64_t column, std::uint64_t row, float& dw, float& sw) const
{
    const float d = mean(*diffuse, column, row);
    const float s = mean(*specular, column, row);
    const float l = d + s;
    // Normalising after the floor can leave a weight just under 0.1: d = 0.99, s = 0.01 give 0.99
    // and 0.1, then 0.908 and 0.092. Nearly black pixels are sampled as purely diffuse.
    if (l > 1e-7f) {
        dw = std::max(d / l, 0.1f);
        sw = std::max(s / l, 0.1f);
        const float sum = dw + sw;
        dw /= sum;
        sw /= sum;
    } else {
        dw = 1.0f;
        sw = 0.0f;
    }
}

void SvbrdfMaps::ggxWeights(std::uint64_t column, std::uint64_t row, float& dw, float& sw) const
{
    const float d = mean(*diffuse, column, row);
    const float s = mean(*specular, column, row);
    // There is no floor here, so a pixel without specular colour gets a specular weight of 0. For
    // black pixels both fall back to 0.1 and normalise to 0.5.
    if (std::abs(d + s) >= 1e-8f) {
        dw = d / (d + s);
        sw = s / (d + s);
    } else {
        dw = std::max(d, 0.1f);
        sw = std::max(s, 0.1f);
        const float sum = dw + sw;
        dw /= sum;
        sw /= sum;
    }
}

void SvbrdfMaps::normal(std::uint64_t column, std::uint64_t row, float* out) const
{
    if (normals->width() == 1 && normals->height() == 1) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
        return;
    }
    const float* p = normals->pixelAt(column, row);
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
}

} // namespace KELMIRO::decode::detail
