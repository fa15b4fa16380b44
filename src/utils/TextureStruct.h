#pragma once

#include "utils/Texture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELMIRO::utils {

// One texture handed to a renderer: the sampler name, its levels (or array
// layers) in exactly one of the three lists, and the sampler state as OpenGL
// enumerants. The values are plain constants so that producers need not link
// OpenGL.
struct TextureStruct
{
    static constexpr std::uint32_t glNearest = 0x2600;
    static constexpr std::uint32_t glLinear = 0x2601;
    static constexpr std::uint32_t glLinearMipmapLinear = 0x2703;
    static constexpr std::uint32_t glRepeat = 0x2901;
    static constexpr std::uint32_t glClampToEdge = 0x812F;

    std::string name;
    std::vector<Texture<float>> floatLevels;
    std::vector<Texture<vk::half>> halfLevels;
    std::vector<Texture<unsigned char>> byteLevels;
    std::uint32_t minFilter = glNearest;
    std::uint32_t magFilter = glNearest;
    std::uint32_t wrapS = glClampToEdge;
    std::uint32_t wrapT = glClampToEdge;
    std::uint32_t wrapR = glClampToEdge;
    // The levels are the layers of a two-dimensional array texture.
    bool isArray = false;
    // In the units of the resources' physical sizes.
    float physicalWidth = 0.0f;
    float physicalHeight = 0.0f;
};

} // namespace KELMIRO::utils
