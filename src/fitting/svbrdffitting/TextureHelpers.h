#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "utils/Texture.h"

// Operations on the parameter maps of an SVBRDF fit that its final stage
// uses: element-wise division and blending, constant fills, masked means,
// uniformity tests and the fill of masked pixels from their surroundings.
namespace KELMIRO::fitting::svbrdffitting {

// Element-wise texture /= divisor (a zero divisor gives infinity or NaN).
// std::runtime_error "Texture sizes do not match!" unless width, height,
// depth and channels agree; the texture is then unchanged.
void divideBy(KELMIRO::utils::Texture<float>& texture, const KELMIRO::utils::Texture<float>& divisor);

// texture = (1 - weight) × source + weight × texture. The weight has the
// texture's channel count or one channel (then shared by a texel's channels,
// first layer only). std::runtime_error "Texture sizes do not match!" for a
// source of another size or a weight of another width, height or depth,
// "Number of channels of weight texture does not match!" for a weight of
// another channel count than 1 or the texture's.
void blendWith(KELMIRO::utils::Texture<float>& texture, KELMIRO::utils::Texture<float> source,
               KELMIRO::utils::Texture<float> weight);

// The first three channels of every texel set to (a, b, c).
void fillTexels3(KELMIRO::utils::Texture<float>& texture, float a, float b, float c);

// Per channel, the mean of the texels whose mask value is above 0 (all
// texels without a mask); without any such texel the plain mean. A mask of
// another width or height than the texture is refused (std::runtime_error).
void maskedMean(const vk::Image<float>* mask, const KELMIRO::utils::Texture<float>& texture, std::vector<float>& out);

// True when every valid texel (mask value above 0; every texel without a
// mask) equals the first valid one within 5e-5 in every channel; out
// receives the first valid texel. False, out empty, without a valid texel.
bool isUniform(const vk::Image<float>* mask, const boost::shared_ptr<KELMIRO::utils::Texture<float>>& texture,
               std::vector<float>& out);

// What every iteration of the run's masked-pixel fill shares (read only).
struct MaskedFillState
{
    const std::map<std::string, boost::shared_ptr<KELMIRO::utils::Texture<float>>>* textures = nullptr;
    // One channel, the input's width and height; above 0 is valid.
    const KELMIRO::utils::Texture<float>* mask = nullptr;
    const KELMIRO::utils::Texture<float>* kernel = nullptr;
    int levels = 0;
    // Writes "<debugFolder>/fill-<name>.prefill.exr" and ".postfill.exr".
    bool debug = false;
    boost::filesystem::path debugFolder;
};

// Fills the masked texels of the named map from the valid ones (pyramid
// fill) and keeps the valid texels as they were. Errors are reported on the
// error stream; the map then keeps the state it reached.
void fillMaskedTexture(const MaskedFillState& state, const std::string& name);

} // namespace KELMIRO::fitting::svbrdffitting
