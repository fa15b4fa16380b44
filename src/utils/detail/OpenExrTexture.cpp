/*
 * Turns the bytes of an OpenEXR file into a tightly packed, interleaved float texture, or into a
 * reason why not. The declared sizes are checked before OpenEXR opens the stream; then the channel
 * list settles which samples to take, and the data window and that choice give the byte count put
 * to the caller's limit. Once that is accepted, the texture is resized and one of two readers
 * fills it: plain channels come from the file already open, luminance and chroma from a second
 * stream over the same bytes. Both readers rely on the texture already having the data window's
 * size and the chosen channel count.
 */
#include "utils/detail/OpenExrTexture.h"

#include "vk/base/SaturatingArithmetic.h"
#include "vk/imageio/ExrPositionedInput.h"
#include "vk/imageio/OpenExrDeclaredSizes.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

using vk::saturatingMultiply;

struct ChannelChoice
{
    // The file's channels read into the texture, in its channel order.
    std::vector<std::string> names;
    // Y, RY and BY, converted to R, G and B by OpenEXR's RGBA interface.
    bool luminanceChroma = false;
    // Samples per texel, which sets the strides and the byte count. For luminance and chroma it is
    // set directly, as `names` stays empty there.
    std::uint64_t channels = 0;
};

// "left.R" gives "left" and "R" gives an empty layer, so two names without a dot count as one
// layer.
std::string layerOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// OpenEXR lists channels by name: R, G, B and A lead, in that order.
int colourRank(const std::string& name)
{
    static const char* const order[] = {"R", "G", "B", "A"};
    const auto found = std::find(std::begin(order), std::end(order), name);
    // A name outside the list gets 4, so it sorts after A.
    return int(found - std::begin(order));
}

// The channel names for a refusal: the first few, control bytes shown as '?'.
std::string listed(const std::vector<std::string>& names)
{
    constexpr std::size_t shown = 8;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i != 0)
            text += ", ";
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where
        // char is signed.
        for (const char c : names[i])
            text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The order of the tests matters: R, G and B win over whatever else the file holds, and A with Y
// must be caught before the general two-channel case, which would otherwise take both.
bool choose(const Imf::ChannelList& list, bool dropAlpha, ChannelChoice& choice, std::string& refusal)
{
    std::vector<std::string> all;
    for (auto it = list.begin(); it != list.end(); ++it)
        all.emplace_back(it.name());
    const auto has = [&](const char* name) { return list.findChannel(name) != nullptr; };
    const bool alpha = has("A") && !dropAlpha;
    if (has("R") && has("G") && has("B")) {
        choice.names = {"R", "G", "B"};
        if (alpha)
            choice.names.emplace_back("A");
    } else if (has("Y") && has("RY") && has("BY")) {
        choice.luminanceChroma = true;
        choice.channels = alpha ? 4 : 3;
        return true;
    } else if (all.size() == 1) {
        choice.names = all;
    } else if (all == std::vector<std::string>{"A", "Y"}) {
        choice.names = {"Y"};
    } else if (all.size() == 2 && layerOf(all[0]) == layerOf(all[1])) {
        choice.names = all;
        // A and R have ranks 3 and 0 and become R, A; names of equal rank keep the file's order
        // because the sort is stable.
        std::stable_sort(choice.names.begin(), choice.names.end(),
                         [](const std::string& a, const std::string& b) { return colourRank(a) < colourRank(b); });
    } else if (all.empty()) {
        refusal = "its OpenEXR image has no channel";
        return false;
    } else {
        refusal = "its OpenEXR channels (" + listed(all)
            + ") are no RGB, luminance-chroma, one- or two-channel image; the layers of a multi-layer file "
              "are not read";
        return false;
    }
    // Each name here came from the list itself, so findChannel finds it.
    for (const std::string& name : choice.names)
        if (list.findChannel(name)->type == Imf::UINT) {
            refusal = "its OpenEXR channel " + listed({name}) + " holds 32-bit unsigned integers, which are not read";
            return false;
        }
    choice.channels = choice.names.size();
    return true;
}

void readChannels(Imf::InputFile& file, const ChannelChoice& choice, Texture<float>& texture)
{
    const Imath::Box2i window = file.header().dataWindow();
    const std::size_t xStride = sizeof(float) * choice.channels;
    const std::size_t yStride = xStride * texture.width();
    Imf::FrameBuffer frame;
    // Channel c starts c floats into the first texel. Three channels at width 100 give strides of
    // 12 and 1200 bytes; Make shifts the base so that the window's minimum corner lands on the
    // first texel.
    for (std::size_t c = 0; c < choice.names.size(); ++c)
        frame.insert(choice.names[c], Imf::Slice::Make(Imf::FLOAT, texture.data() + c, window, xStride, yStride));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
}

void readLuminanceChroma(const vk::PositionedFileReader& bytes, const std::string& name, const ChannelChoice& choice,
                         Texture<float>& texture)
{
    vk::ExrPositionedInput stream(bytes, name.c_str());
    Imf::RgbaInputFile file(stream);
    const Imath::Box2i window = file.dataWindow();
    const std::uint64_t width = texture.width();
    // A second full-size image in half floats, held beside the texture; the caller counts it
    // before the limit is asked.
    std::vector<Imf::Rgba> pixels(width * texture.height());
    // OpenEXR addresses the buffer by the data window's coordinates, which
    // may lie before it; the base is computed as an integer, not a pointer.
    const std::intptr_t origin = (std::intptr_t(window.min.x) + std::intptr_t(window.min.y) * std::intptr_t(width))
        * std::intptr_t(sizeof(Imf::Rgba));
    // With the window's minimum at (10, 20) and width 100, the base lies 2010 pixels before the
    // buffer, so that pixel lands on element 0. These strides count pixels, not bytes.
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::intptr_t>(pixels.data()) - origin), 1,
                        width);
    file.readPixels(window.min.y, window.max.y);
    float* out = texture.data();
    for (const Imf::Rgba& pixel : pixels) {
        *out++ = pixel.r;
        *out++ = pixel.g;
        *out++ = pixel.b;
        if (choice.channels == 4)
            *out++ = pixel.a;
    }
}

} // namespace

bool readOpenExrTexture(const vk::PositionedFileReader& bytes, const std::string& name, TextureHolder& holder,
                        bool dropAlpha, const TextureLimit& limit, std::string& refusal)
{
    // OpenEXR allocates what the header declares before it reads it.
    vk::limitExrExtents();
    try {
        vk::checkExrDeclaredSizes(bytes);
    } catch (const std::runtime_error& e) {
        refusal = e.what();
        return false;
    }
    try {
        vk::ExrPositionedInput stream(bytes, name.c_str());
        Imf::InputFile file(stream);
        ChannelChoice choice;
        if (!choose(file.header().channels(), dropAlpha, choice, refusal))
            return false;
        const auto texture = getTexture<float>(holder);
        if (!texture) {
            refusal = "it holds floating-point pixels, which a texture of the element type asked for does not take";
            return false;
        }
        const Imath::Box2i window = file.header().dataWindow();
        // Must precede the sizes below: an inverted window would give zero or wrap to a huge
        // unsigned value.
        if (window.max.x < window.min.x || window.max.y < window.min.y) {
            refusal = "its OpenEXR data window is empty";
            return false;
        }
        // Both ends are inclusive: -5 to 94 is 100 columns. The 64-bit subtraction keeps extreme
        // 32-bit coordinates from overflowing.
        const std::uint64_t width = std::uint64_t(std::int64_t(window.max.x) - window.min.x + 1);
        const std::uint64_t height = std::uint64_t(std::int64_t(window.max.y) - window.min.y + 1);
        const std::uint64_t pixels = saturatingMultiply(width, height);
        std::uint64_t bytesTaken = saturatingMultiply(pixels, choice.channels * sizeof(float));
        if (choice.luminanceChroma)
            bytesTaken = vk::saturatingAdd(bytesTaken, saturatingMultiply(pixels, sizeof(Imf::Rgba)));
        // A tiled part is read through a cache of one row of tiles across
        // the whole width, however few rows the data window has.
        if (file.header().hasTileDescription()) {
            // For one row of 100 pixels in three channels, tiles 4096 rows high add 4,915,200
            // bytes to the texture's 1200.
            const std::uint64_t tileRows = file.header().tileDescription().ySize;
            bytesTaken = vk::saturatingAdd(
                bytesTaken, saturatingMultiply(saturatingMultiply(tileRows, width), choice.channels * sizeof(float)));
        }
        // An empty answer means accepted. Asking before the resize keeps a refused image from
        // being allocated.
        refusal = limit(width, height, bytesTaken);
        if (!refusal.empty())
            return false;
        texture->resize(width, height, 1, choice.channels);
        if (choice.luminanceChroma)
            readLuminanceChroma(bytes, name, choice, *texture);
        else
            readChannels(file, choice, *texture);
        return true;
    } catch (const std::bad_alloc&) {
        // bad_alloc is a std::exception too, so this handler must come first, or running out of
        // memory would be reported as a refusal.
        throw;
    } catch (const std::exception& e) {
        refusal = std::string("OpenEXR: ") + e.what();
        return false;
    }
}

} // namespace KELMIRO::utils::detail
