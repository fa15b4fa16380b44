/*
 * Turns resource images, single uniform values and hemisphere lookup tables into texture entries.
 * The resource, colour and scalar writers reset the entry first, whereas lookupTexture writes only
 * level data and leaves the name and sampling state to its caller. The decoder passed in supplies
 * colour spec, origin and target system, so it must be initialised beforehand. Failures are thrown
 * as std::runtime_error, and an entry may then be left partly written.
 */
#include "decode/TextureDecoderHelpers.h"

#include "decode/TextureDecoder.h"
#include "decode/common/LerpLUT.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace KELMIRO::decode {

namespace {

using utils::TextureStruct;

// Renderers that take neither texture arrays, normalised indices nor half
// textures for lookup tables.
bool isWebOrMobileTarget(std::int32_t targetSystem)
{
    return targetSystem == v1_9::ID_WEBGL || targetSystem == v1_9::ID_IOS;
}

// Two bytes per index: anything else cannot be addressed by such a renderer.
std::int64_t checkedByteIndex(float index)
{
    // The cast drops any fraction before the range test.
    const auto value = static_cast<std::int64_t>(index);
    if (value < 0 || value > 65535)
        throw std::runtime_error("Lookup index " + std::to_string(value) +
                                 " does not fit the two bytes of an 8-bit lookup texture");
    return value;
}

} // namespace

void resetTextureEntry(TextureStruct& entry)
{
    entry = TextureStruct();
}

void textureFromResource(const TextureDecoder& decoder, TextureStruct& entry, const ymf::resource::Resource& resource,
                         const std::string& name, int format)
{
    // The branches below append a level, so without the reset a reused entry would keep its old
    // one at the front.
    resetTextureEntry(entry);
    entry.name = name;
    entry.minFilter = TextureStruct::glLinearMipmapLinear;
    entry.magFilter = TextureStruct::glLinear;
    entry.wrapS = TextureStruct::glRepeat;
    entry.wrapT = TextureStruct::glRepeat;
    entry.physicalWidth = static_cast<float>(resource.getPhysicalWidth());
    entry.physicalHeight = static_cast<float>(resource.getPhysicalHeight());

    if (format == formatOfResource)
        format = static_cast<int>(resource.getStorageType());
    // A storage type of 0 equals formatOfResource even after the lookup above, so both values lead
    // to the float branch.
    if (format == formatOfResource || format == floatFormat) {
        utils::Texture<float>& level = entry.floatLevels.emplace_back();
        const auto* read = resource.getImage(level, decoder.textureOrigin(), 0, true, std::nullopt, std::nullopt,
                                             decoder.colorSpec(), false);
        if (read == nullptr)
            throw std::runtime_error("Error retrieving texture");
        // The resource may answer with another image than the one passed in; the entry's level is
        // then rebuilt from that image.
        if (read != &level)
            level = utils::Texture<float>(vk::Image<float>(*read));
    } else if (format == halfFormat) {
        ymf::resource::Resource::Level image;
        // The pixels arrive as floats in a local buffer because the entry stores halves. Size and
        // data are taken through the returned pointer, which need not refer to that buffer.
        const auto* read = resource.getImage(image, decoder.textureOrigin(), 0, false, std::nullopt, std::nullopt,
                                             decoder.colorSpec(), false);
        if (read == nullptr)
            throw std::runtime_error("Error retrieving texture");
        utils::Texture<vk::half>& level = entry.halfLevels.emplace_back();
        level.resize(read->width(), read->height(), read->depth(), read->channels());
        std::transform(read->data(), read->data() + read->elementCount(), level.data(),
                       [](float value) { return vk::half(value); });
    }
}

void uniformColorTexture(const TextureDecoder& decoder, TextureStruct& entry,
                         const ymf::resource::UniformColor& color, const std::string& name)
{
    resetTextureEntry(entry);
    entry.name = name;
    utils::Texture<float>& texel = entry.floatLevels.emplace_back(1, 1, 1, decoder.channelCount);
    std::shared_ptr<const vk::ColorTransform> transform;
    // If either spec is absent the transform stays null and the check below throws; values are not
    // passed on untransformed.
    if (color.getColorSpec() && decoder.colorSpec())
        transform = color.getColorSpec()->transformTo(*decoder.colorSpec(), 1, 1);
    // apply works on bare spans, so the channel counts must agree first: the inputs with the
    // colour's values, the outputs with the texel allocated above.
    if (!transform || transform->inputChannels() != color.getChannelCount() ||
        transform->outputChannels() != decoder.channelCount)
        throw std::runtime_error("Cannot transform uniform color to target color space");
    const Eigen::VectorXf& values = color.getValues();
    transform->apply(std::span<const float>(values.data(), static_cast<std::size_t>(values.size())),
                     std::span<float>(texel.data(), texel.elementCount()));
}

void scalarTexture(TextureStruct& entry, float value, const std::string& name)
{
    resetTextureEntry(entry);
    entry.name = name;
    entry.floatLevels.emplace_back(1, 1, 1, 1).data()[0] = value;
}

void lookupTableArrays(const utils::HemisphereLerpLUT& table, std::vector<float>& indices,
                       std::vector<float>& weights)
{
    // Throws when a direction index has no exact float value, for example 16777217.
    lerp_lut::exportEntriesAsFloats(table, indices, weights);
}

void lookupTexture(const TextureDecoder& decoder, const utils::HemisphereLerpLUT& table, bool flip,
                   TextureStruct& entry, bool normalizedIndices, bool textureArray)
{
    // Both refusals come before the entry is touched, so a rejected call leaves it unchanged.
    const bool webOrMobile = isWebOrMobileTarget(decoder.targetSystemId());
    if (webOrMobile && normalizedIndices)
        throw std::runtime_error("Unitized lookup indices not supported for ID_WEBGL and ID_IOS");
    if (webOrMobile && textureArray)
        throw std::runtime_error("TextureArray lookup indices not supported for ID_WEBGL and ID_IOS");

    // A negative resolution becomes 0 here; cast directly to unsigned it would turn into a huge
    // size.
    const std::uint64_t n = table.resolution > 0 ? static_cast<std::uint64_t>(table.resolution) : 0;
    std::vector<float> indices;
    std::vector<float> weights;
    lookupTableArrays(table, indices, weights);
    const float directionCount = static_cast<float>(table.samples.size());
    // An empty direction list would make the normalisation below divide by zero.
    if (normalizedIndices && table.samples.empty())
        throw std::runtime_error("Normalised lookup indices need the table's directions");

    if (webOrMobile) {
        // Built from the exact indices: a half holds integers exactly only
        // up to 2048.
        const std::uint64_t height = 3 * n;
        utils::Texture<unsigned char> bytes(n, height, 1, 3);
        // Mirrors over the full height, so flipping also reverses the order of the three blocks.
        // With n = 2, row 0 of the low bytes moves to row 5 and the weights fill rows 0 and 1.
        const auto rowOf = [&](std::uint64_t row) { return flip ? height - 1 - row : row; };
        for (std::uint64_t r = 0; r < n; ++r)
            for (std::uint64_t c = 0; c < n; ++c)
                for (std::uint64_t k = 0; k < 3; ++k) {
                    // Three floats per cell, row by row: cell (1, 1) of a 2 x 2 table starts at 9.
                    const std::size_t at = 3 * (r * n + c) + k;
                    const std::int64_t index = checkedByteIndex(indices[at]);
                    // An index of 300 is stored as 44 here and 1 in the high block, since 300 = 1
                    // * 256 + 44.
                    bytes(c, rowOf(r), 0, k) = static_cast<unsigned char>(index & 0xff);
                    bytes(c, rowOf(r + n), 0, k) = static_cast<unsigned char>(index >> 8);
                    // Clamping keeps the value within a byte, and the cast then truncates: 0.5
                    // gives 127.5 and is stored as 127.
                    const float scaled = std::clamp(weights[at] * 255.0f, 0.0f, 255.0f);
                    bytes(c, rowOf(r + 2 * n), 0, k) = static_cast<unsigned char>(scaled);
                }
        // The entry changes only after the loops, so an index refused by checkedByteIndex leaves
        // its former levels in place.
        entry.byteLevels.clear();
        entry.byteLevels.push_back(std::move(bytes));
        entry.halfLevels.clear();
        return;
    }

    // An existing first level is reused, so a second call on the same entry does not append
    // another.
    if (entry.halfLevels.empty())
        entry.halfLevels.emplace_back();
    utils::Texture<vk::half>& level = entry.halfLevels.front();
    if (textureArray)
        level.resize(n, n, 2, 3);
    else
        level.resize(n, 2 * n, 1, 3);
    // This is 2n when stacked but n for an array. Flipping therefore swaps the index and weight
    // blocks in the stacked form, while in an array it mirrors each layer on its own.
    const std::uint64_t height = level.height();
    const auto rowOf = [&](std::uint64_t row) { return flip ? height - 1 - row : row; };
    for (std::uint64_t r = 0; r < n; ++r)
        for (std::uint64_t c = 0; c < n; ++c)
            for (std::uint64_t k = 0; k < 3; ++k) {
                const std::size_t at = 3 * (r * n + c) + k;
                // The added half addresses the centre of a texel in a row of directionCount
                // texels: index 11 of 20 becomes 11.5 / 20 = 0.575.
                const float index = normalizedIndices ? (indices[at] + 0.5f) / directionCount : indices[at];
                level(c, rowOf(r), 0, k) = vk::half(index);
                if (textureArray)
                    level(c, rowOf(r), 1, k) = vk::half(weights[at]);
                else
                    level(c, rowOf(r + n), 0, k) = vk::half(weights[at]);
            }
}

void transformHalfRGB(const float matrix[9], const HalfRGBRange& in, const HalfRGBOutput& out)
{
    // With a smaller stride neighbouring texels would overlap, and a stride of 0 would never end
    // the loop.
    if (in.stride < 3 || out.stride < 3)
        throw std::runtime_error("Stride of given range is too small");
    vk::half* target = out.begin;
    // The output carries no end of its own: the caller must provide room for as many texels as the
    // input range holds.
    for (const vk::half* source = in.begin; source < in.end; source += in.stride, target += out.stride) {
        // All three channels are read before any is written, so a transform in place works when
        // both sides share begin and stride.
        const float c0 = source[0];
        const float c1 = source[1];
        const float c2 = source[2];
        for (int i = 0; i < 3; ++i)
            target[i] = vk::half(c0 * matrix[i] + c1 * matrix[i + 3] + c2 * matrix[i + 6]);
    }
}

VariantType floatArrayValue(const std::vector<float>& values)
{
    return VariantType(values);
}

std::array<float, 2> difference2(const std::array<float, 2>& a, const std::array<float, 2>& b)
{
    return {a[0] - b[0], a[1] - b[1]};
}

} // namespace KELMIRO::decode
