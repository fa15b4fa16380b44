/*
 * Works on texture buffers by flat index: the channels of a texel lie side by side and layers
 * follow one another. Size and channel checks come before the first write to a texture, so a
 * refused call leaves it unchanged. The masked mean and the uniformity test share one rule for
 * valid texels, and the masked fill uses the mask a second time as the blend weight that puts the
 * filled texels into the map.
 */
#include "fitting/svbrdffitting/TextureHelpers.h"

#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "fitting/utils/DebugDumps.h"
#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "utils/PyramidFill.h"
#include "vk/base/Utf8BoostPath.h"

namespace KELMIRO::fitting::svbrdffitting {

using KELMIRO::utils::Texture;

namespace {

// Callers walk both buffers with one index, so equal element counts are not enough: 2 × 3 and 3 ×
// 2 both have six texels but in different places.
bool sameSize(const vk::Image<float>& a, const vk::Image<float>& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.depth() == b.depth() && a.channels() == b.channels();
}

// The mask's value for texel t of a one-layer texture; every texel counts
// without a mask.
bool texelValid(const vk::Image<float>* mask, std::uint64_t t)
{
    // Only the mask's first channel is read. A NaN there fails the comparison and makes the texel
    // invalid.
    return mask == nullptr || mask->data()[t * mask->channels()] > 0.0f;
}

// Depth is not compared because one mask layer serves all layers of the texture. A mask without
// data is refused even if its width and height match, since there would be nothing to read.
void requireMaskSize(const vk::Image<float>* mask, const Texture<float>& texture)
{
    if (mask != nullptr
        && (mask->width() != texture.width() || mask->height() != texture.height()
            || (mask->isEmpty() && !texture.isEmpty())))
        throw std::runtime_error("Mask size does not match the texture size!");
}

} // namespace

void divideBy(Texture<float>& texture, const Texture<float>& divisor)
{
    if (!sameSize(texture, divisor))
        throw std::runtime_error("Texture sizes do not match!");
    float* t = texture.data();
    const float* d = divisor.data();
    // Testing before decrementing lets the unsigned index reach 0 without wrapping: three elements
    // are visited as 2, 1, 0, and none at all is fine.
    for (std::uint64_t i = texture.elementCount(); i-- > 0;)
        t[i] /= d[i];
}

void blendWith(Texture<float>& texture, Texture<float> source, Texture<float> weight)
{
    if (!sameSize(texture, source) || weight.width() != texture.width() || weight.height() != texture.height()
        || weight.depth() != texture.depth())
        throw std::runtime_error("Texture sizes do not match!");
    float* t = texture.data();
    const float* s = source.data();
    const float* w = weight.data();
    // One weight per element. With weight 0.25, source 8 and texture 4 the result is 0.75 × 8 +
    // 0.25 × 4 = 7. A one-channel texture with a one-channel weight is handled here too.
    if (weight.channels() == texture.channels()) {
        for (std::uint64_t i = 0, n = texture.elementCount(); i < n; ++i)
            t[i] = (1.0f - w[i]) * s[i] + w[i] * t[i];
        return;
    }
    if (weight.channels() != 1)
        throw std::runtime_error("Number of channels of weight texture does not match!");
    const std::uint64_t channels = texture.channels();
    for (std::uint64_t p = 0, n = texture.width() * texture.height(); p < n; ++p)
        for (std::uint64_t c = 0; c < channels; ++c) {
            // With three channels, channel 1 of texel 2 is element 7 and takes weight w[2].
            const std::uint64_t i = p * channels + c;
            t[i] = (1.0f - w[p]) * s[i] + w[p] * t[i];
        }
}

void fillTexels3(Texture<float>& texture, float a, float b, float c)
{
    const std::uint64_t channels = texture.channels();
    // A texel with fewer channels would let the writes below run into its neighbour.
    if (channels < 3)
        throw std::runtime_error("fillTexels3 needs a texture of at least three channels");
    float* texel = texture.data();
    // Stepping by the channel count leaves a fourth or later channel as it was.
    for (std::uint64_t t = 0, n = texture.width() * texture.height() * texture.depth(); t < n; ++t, texel += channels) {
        texel[0] = a;
        texel[1] = b;
        texel[2] = c;
    }
}

void maskedMean(const vk::Image<float>* mask, const Texture<float>& texture, std::vector<float>& out)
{
    requireMaskSize(mask, texture);
    const std::uint64_t channels = texture.channels();
    const std::uint64_t texels = texture.width() * texture.height() * texture.depth();
    // The mask is a parameter so that the same pass can run again without it. Each pass resets the
    // sums first.
    const auto accumulate = [&](const vk::Image<float>* m) {
        out.assign(channels, 0.0f);
        std::uint64_t count = 0;
        const float* v = texture.data();
        for (std::uint64_t t = 0; t < texels; ++t, v += channels) {
            // The remainder maps a texel of a later layer to the mask's single layer: with four
            // texels per layer, texel 5 uses mask texel 1.
            if (!texelValid(m, t % (texture.width() * texture.height())))
                continue;
            for (std::uint64_t c = 0; c < channels; ++c)
                out[c] += v[c];
            ++count;
        }
        return count;
    };
    std::uint64_t count = accumulate(mask);
    // No valid texel: the plain mean rather than a NaN map.
    if (count == 0 && mask != nullptr)
        count = accumulate(nullptr);
    // A texture without texels leaves zeros in out instead of dividing by zero.
    if (count == 0)
        return;
    for (float& v : out)
        v /= static_cast<float>(count);
}

bool isUniform(const vk::Image<float>* mask, const boost::shared_ptr<Texture<float>>& texture, std::vector<float>& out)
{
    // Cleared before any return, so a null texture cannot leave an older value behind.
    out.clear();
    if (!texture)
        return false;
    requireMaskSize(mask, *texture);
    const std::uint64_t channels = texture->channels();
    const std::uint64_t plane = texture->width() * texture->height();
    const std::uint64_t texels = plane * texture->depth();
    const float* data = texture->data();
    const float* reference = nullptr;
    for (std::uint64_t t = 0; t < texels; ++t) {
        if (!texelValid(mask, t % plane))
            continue;
        const float* v = data + t * channels;
        if (reference == nullptr) {
            reference = v;
            // Set before the comparisons, so out holds the first valid texel even when a later one
            // makes the result false.
            out.assign(v, v + channels);
            continue;
        }
        for (std::uint64_t c = 0; c < channels; ++c)
            if (!(std::fabs(v[c] - reference[c]) < 5e-5f))
                return false;
    }
    return reference != nullptr;
}

void fillMaskedTexture(const MaskedFillState& state, const std::string& name)
{
    try {
        // An unknown name makes at() throw, which ends in the handler below.
        const boost::shared_ptr<Texture<float>> texture = state.textures->at(name);
        Texture<float> filled;
        KELMIRO::utils::pyramidFill(*texture, filled, *state.mask, *state.kernel, state.levels, 0.001f, 192, 100);
        if (state.debug) {
            KELMIRO::utils::ImageHeader header;
            header.storeAsHalf = true;
            const std::wstring prefix = vk::widePath(state.debugFolder / ("fill-" + name));
            fitting::utils::writeDebugDump(
                [&] { KELMIRO::utils::saveOpenEXR(prefix + L".prefill.exr", *texture, header, true); });
            fitting::utils::writeDebugDump(
                [&] { KELMIRO::utils::saveOpenEXR(prefix + L".postfill.exr", filled, header, true); });
        }
        // The mask is the weight: 1 keeps the map's own texel and 0 takes the filled one. The
        // dumps come before this step, so the first shows the map before the blend and the second
        // the bare fill.
        blendWith(*texture, filled, *state.mask);
    } catch (...) {
        // Nothing is thrown on to the caller, so one failing map does not stop the fill of the
        // others.
        std::cerr << "    ERROR: An unexpected error occured while filling texture " << name << "!\n";
    }
}

} // namespace KELMIRO::fitting::svbrdffitting
