#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "utils/Texture.h"

namespace KELMIRO::fitting::svbrdffitting {

// The per-texel parameter maps every step of a fit works on. A null
// pointer means the channel is not in use.
template <class T>
class ParameterMaps
{
public:
    using TexturePtr = boost::shared_ptr<KELMIRO::utils::Texture<T>>;

    // Bits of a channel mask; 0xffff selects every channel.
    enum Channel : int
    {
        CC_NORMAL = 1,
        CC_IOR = 2,
        NORMAL = 4,
        ANISOROT = 8,
        DIFFUSE = 16,
        SPECULAR = 32,
        LOBE = 64,
        FRESNEL = 128,
        SHEEN = 256,
        SHEEN_LOBE = 512,
        ERROR = 1024,
        BOUNDS = 2048,
        STATS = 4096,
        ALPHA = 8192,
    };

    TexturePtr normal;
    TexturePtr anisorot;
    TexturePtr diffuse;
    TexturePtr specular;
    TexturePtr lobe;
    TexturePtr fresnel;
    TexturePtr sheen;
    TexturePtr sheenLobe;
    // One channel; only finite, non-negative values are results.
    TexturePtr error;
    TexturePtr ccNormal;
    TexturePtr ccIor;
    TexturePtr bounds;
    TexturePtr stats;
    TexturePtr alpha;
    // The iteration of the innermost running iterating step.
    std::uint32_t iteration = 0;
    // (x, y) of pixels that get extra debug output.
    std::vector<std::pair<std::int32_t, std::int32_t>> debugPixels;

    // Copies `iteration`, then each selected channel (copyTextureMasked),
    // in the order error, normal, diffuse, specular, lobe, anisorot,
    // fresnel, sheen, sheen lobe, clear-coat normal and IOR, bounds,
    // stats, alpha. Without a mask the target gets its own copies; with
    // one, only texels whose mask value is <= threshold are copied.
    // Channels copied before a failing one stay copied.
    void copyTo(ParameterMaps& target, int channelMask, const KELMIRO::utils::Texture<T>* mask,
                float threshold) const;
    // Channel name ("cc-normal", "normal", "sheen-lobe" ...) to pointer,
    // one entry per selected channel, null pointers included.
    std::map<std::string, TexturePtr> namedTextures(int channelMask) const;
    // The pointers of namedTextures in the order of their names.
    std::vector<TexturePtr> textures(int channelMask) const;
    // Drops every texture but bounds and stats, resets the iteration and
    // the debug pixels.
    void releaseTextures();
    // Scales the normals and clear-coat normals to unit length.
    void normalizeNormals();
    // Root mean square of the valid (finite, non-negative) error values,
    // with their minimum and maximum; -1 (and both 0) when there is none.
    double rmse(double& minimum, double& maximum) const;

    // Bit index of a channel to (long name, short tag); the statistics
    // channel has no entry.
    static const std::map<int, std::pair<std::wstring, std::wstring>> channelTags;

    // Fills the textures of this set from representation `representation`
    // of the named material (the first one for an empty name) of an
    // appearance file: each texture must exist with the shape of the
    // stored map (or the map is uniform, and fills it). False, with the
    // textures read so far filled, when the file, material, representation
    // or a map is missing or does not fit. With premultiplyAlpha the
    // diffuse colour is multiplied by the alpha read.
    bool readFromYmf(const std::wstring& path, const std::wstring& materialName, int representation,
                     bool premultiplyAlpha);
};

extern template class ParameterMaps<float>;

} // namespace KELMIRO::fitting::svbrdffitting
