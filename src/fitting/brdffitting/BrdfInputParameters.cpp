/*
 * Provides each sample record with a block of start parameters, either one block shared by all
 * records or one block per texel read from parameter maps. Both kinds hold the diffuse and
 * specular integrals, then Fresnel, specular lobe and rotation values, and with sheen the sheen
 * lobe values followed by the sheen integral. The setters allocate and fill the blocks, and
 * parameters then returns a pointer into them by record index. The texel map and the record list
 * point into the texel allocation, so they are dropped together with it.
 */
#include "fitting/brdffitting/BrdfInputParameters.h"

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/ParameterMaps.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

namespace KELMIRO::fitting::brdffitting {

template <class T>
BrdfInputParameters<T>::~BrdfInputParameters()
{
    clear();
}

// Setting the pointers to null makes a repeated call harmless, since free ignores null. Pointers
// obtained earlier from parameters are invalid after this.
template <class T>
void BrdfInputParameters<T>::clear()
{
    recordBlocks.clear();
    texelMap.clear();
    std::free(texelBlocks);
    std::free(uniformBlock);
    texelBlocks = nullptr;
    uniformBlock = nullptr;
    numFresnel = numSpecular = numRotation = numSheen = 0;
}

template <class T>
void BrdfInputParameters<T>::setFromFittingData(const data::FittingData<T>& data, std::uint64_t specular,
                                                std::uint64_t fresnel, std::uint64_t sheen)
{
    std::free(uniformBlock);
    // Cleared before the new allocation, so that if calloc fails and the exception leaves, the
    // destructor does not free the old block a second time.
    uniformBlock = nullptr;
    numFresnel = fresnel;
    numSpecular = specular;
    numRotation = 1;
    numSheen = sheen;
    // One Fresnel and one specular value without sheen need 2 + 1 + 1 + 1 = 5 entries; one sheen
    // value adds itself and the sheen integral, giving 7.
    const std::uint64_t length = 2 + fresnel + specular + 1 + (sheen > 0 ? sheen + 1 : 0);
    // The zeroed memory matters: a group whose source pointer is null is skipped below, keeps its
    // place in the layout and reads as 0.
    uniformBlock = static_cast<T*>(std::calloc(length, sizeof(T)));
    if (uniformBlock == nullptr)
        throw std::bad_alloc();
    T* at = uniformBlock;
    *at++ = data.diffuseIntegral;
    *at++ = data.specularIntegral;
    if (data.fresnelParameters)
        for (std::uint64_t i = 0; i < fresnel; ++i)
            at[i] = data.fresnelParameters[i];
    at += fresnel;
    if (data.lobeParameters)
        for (std::uint64_t i = 0; i < specular; ++i)
            at[i] = data.lobeParameters[i];
    at += specular;
    *at++ = data.rotation;
    if (sheen > 0) {
        if (data.sheenParameters)
            for (std::uint64_t i = 0; i < sheen; ++i)
                at[i] = data.sheenParameters[i];
        at += sheen;
        *at = data.sheenIntegral;
    }
}

template <class T>
const T* BrdfInputParameters<T>::parameters(std::uint64_t recordIndex) const
{
    // Texel blocks take precedence over the uniform block. An index past the end of the record
    // list does not fall back to the uniform block but ends in the exception.
    if (texelBlocks != nullptr) {
        // A record outside the list has no texel of this work item.
        if (recordIndex < recordBlocks.size())
            return recordBlocks[recordIndex];
    } else if (uniformBlock != nullptr) {
        return uniformBlock;
    }
    throw std::runtime_error("Invalid use of BrdfInputParameters!");
}

// Returns the number of channels copied, or 0 for a missing map, in which case out is unchanged.
// out must have room for all channels.
template <class T>
int BrdfInputParameters<T>::readTexel(const boost::shared_ptr<KELMIRO::utils::Texture<T>>& map,
                                      std::pair<std::uint64_t, std::uint64_t> texel, T* out)
{
    if (!map || map->isEmpty() || map->channels() == 0)
        return 0;
    const std::uint64_t channels = map->channels();
    std::uint64_t position = 0;
    // A map of one pixel is a constant that serves every texel, so its coordinates are not
    // checked. Larger maps are stored row by row: at width 4, texel (1, 2) is position 9, and with
    // 3 channels its data starts at element 27.
    if (map->width() != 1 || map->height() != 1) {
        if (texel.first >= map->width() || texel.second >= map->height())
            throw std::runtime_error("Texel outside the parameter map");
        position = texel.second * map->width() + texel.first;
    }
    std::copy_n(map->data() + channels * position, channels, out);
    return static_cast<int>(channels);
}

template <class T>
void BrdfInputParameters<T>::setFromParameterMaps(const svbrdffitting::ParameterMaps<T>& maps,
                                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& texels,
                                                  const std::vector<svbrdffitting::SampleIndex>& indices,
                                                  const boost::shared_ptr<svbrdffitting::ColorConverter<T>>& converter)
{
    using svbrdffitting::ColorType;
    using svbrdffitting::LightType;
    // Also removes a uniform block, so with an empty texel list nothing is left and parameters
    // throws.
    clear();
    const auto channelsOf = [](const auto& map) -> std::uint64_t {
        return map && !map->isEmpty() ? map->channels() : 0;
    };
    numFresnel = channelsOf(maps.fresnel);
    numSpecular = channelsOf(maps.lobe);
    numRotation = channelsOf(maps.anisorot);
    numSheen = channelsOf(maps.sheenLobe);
    const bool withSheen = maps.sheen && !maps.sheen->isEmpty();
    // A missing map contributes no entries, so later groups move forward. Unlike in the uniform
    // block, this holds for the rotation too. One Fresnel, two lobe and one rotation value give 6
    // entries per texel.
    const std::uint64_t stride = 2 + numFresnel + numSpecular + numRotation + (numSheen > 0 ? numSheen + 1 : 0);
    if (!texels.empty()) {
        texelBlocks = static_cast<T*>(std::calloc(texels.size() * stride, sizeof(T)));
        if (texelBlocks == nullptr)
            throw std::bad_alloc();
    }

    // The integral of a colour map at the texel, or nothing for a missing map.
    const auto integral = [&](const boost::shared_ptr<KELMIRO::utils::Texture<T>>& map,
                              std::pair<std::uint64_t, std::uint64_t> texel, T& out) {
        // Sized to exactly this map's channels, because the converter receives the whole vector
        // and must not see values left from a map with more channels.
        scratch.resize(channelsOf(map));
        if (readTexel(map, texel, scratch.data()) > 0)
            out = converter->toIntensity(scratch);
    };

    T* block = texelBlocks;
    for (const auto& texel : texels) {
        integral(maps.diffuse, texel, block[0]);
        integral(maps.specular, texel, block[1]);
        T* at = block + 2;
        readTexel(maps.fresnel, texel, at);
        at += numFresnel;
        readTexel(maps.lobe, texel, at);
        at += numSpecular;
        readTexel(maps.anisorot, texel, at);
        at += numRotation;
        // Without a sheen colour map the sheen entries keep the zeros from calloc, even when a
        // sheen lobe map reserved space for them.
        if (withSheen) {
            readTexel(maps.sheenLobe, texel, at);
            if (numSheen > 0)
                integral(maps.sheen, texel, at[numSheen]);
        }
        texelMap[texel] = block;
        block += stride;
    }

    // Numbers the groups in which records are laid out: luminance under point light 0, luminance
    // under area light 1, colour under point light 2, colour under area light 3. Other
    // combinations yield -1 and get no record.
    const auto regionOf = [](const svbrdffitting::SampleIndex& index) -> int {
        const int light = index.lightType == LightType::Point ? 0 : index.lightType == LightType::Area ? 1 : -1;
        if (light < 0)
            return -1;
        if (index.colorType == ColorType::Luminance)
            return light;
        if (index.colorType == ColorType::Spectral || index.colorType == ColorType::Trichromatic)
            return 2 + light;
        return -1;
    };
    // A counting sort in two passes: the first counts the records of each region, the second puts
    // each one in its place and keeps the input order within a region.
    std::array<std::uint64_t, 4> next{};
    for (const auto& index : indices)
        if (const int region = regionOf(index); region >= 0)
            ++next[static_cast<std::size_t>(region)];
    std::uint64_t start = 0;
    // Turns the counts into start positions. Counts of 3, 2, 0 and 4 become 0, 3, 5 and 5, and
    // start ends at 9, the total number of records.
    for (std::uint64_t& count : next)
        start += std::exchange(count, start);
    recordBlocks.assign(start, nullptr);
    for (const auto& index : indices) {
        const int region = regionOf(index);
        if (region < 0)
            continue;
        const auto found = texelMap.find({index.x, index.y});
        if (found == texelMap.end())
            throw std::runtime_error("Sample of a texel outside the work item");
        // Each start position now acts as a write cursor for its region. Samples of the same texel
        // share one block, so the list stores pointers and no copies.
        recordBlocks[next[static_cast<std::size_t>(region)]++] = found->second;
    }
}

template class BrdfInputParameters<float>;

} // namespace KELMIRO::fitting::brdffitting
