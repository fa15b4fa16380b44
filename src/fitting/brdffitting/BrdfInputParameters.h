#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/brdffitting/FittingData.h"
#include "utils/Texture.h"

// The SVBRDF fit sits above the single-BRDF fit; this header only names its types.
namespace KELMIRO::fitting::svbrdffitting {
template <class T> class ColorConverter;
template <class T> class ParameterMaps;
struct SampleIndex;
} // namespace KELMIRO::fitting::svbrdffitting

namespace KELMIRO::fitting::brdffitting {

// Parameters that other parts of a fit have already settled, per packed
// sample record: one block per texel, or one uniform block for every record.
// Block layout: diffuse integral, specular integral, F Fresnel values,
// L lobe values, A rotation values and, only when S > 0, S sheen-lobe values
// followed by the sheen integral.
template <class T>
class BrdfInputParameters
{
public:
    BrdfInputParameters() = default;
    ~BrdfInputParameters();
    BrdfInputParameters(const BrdfInputParameters&) = delete;
    BrdfInputParameters& operator=(const BrdfInputParameters&) = delete;

    void clear();
    // Uniform mode; per-texel blocks, when there are any, keep precedence.
    void setFromFittingData(const data::FittingData<T>& data, std::uint64_t numSpecular, std::uint64_t numFresnel,
                            std::uint64_t numSheen);
    // Per-texel mode from the parameter maps of an SVBRDF fit: a block per
    // texel (x, y) in list order, colours reduced to their intensity by the
    // converter, and for every sample index the block of its texel at its
    // record position (integral records with point, then area light, then
    // colour records likewise). Throws std::runtime_error for a texel
    // outside a map or a sample index whose texel is not in the list.
    void setFromParameterMaps(const svbrdffitting::ParameterMaps<T>& maps,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& texels,
                              const std::vector<svbrdffitting::SampleIndex>& indices,
                              const boost::shared_ptr<svbrdffitting::ColorConverter<T>>& converter);
    // The channel values of the map at (x, y) (every (x, y) of a one-texel
    // map reads that texel); returns the channel count, 0 for a missing map
    // or one without channels.
    static int readTexel(const boost::shared_ptr<KELMIRO::utils::Texture<T>>& map,
                         std::pair<std::uint64_t, std::uint64_t> texel, T* out);

    // The block of the record at that position of the packed store.
    // std::runtime_error "Invalid use of BrdfInputParameters!" without any
    // block, or for a position beyond the record list.
    const T* parameters(std::uint64_t recordIndex) const;

    std::uint64_t fresnelCount() const { return numFresnel; }
    std::uint64_t specularCount() const { return numSpecular; }
    std::uint64_t rotationCount() const { return numRotation; }
    std::uint64_t sheenCount() const { return numSheen; }

private:
    T* texelBlocks = nullptr;
    T* uniformBlock = nullptr;
    std::vector<T*> recordBlocks;
    std::map<std::pair<std::uint64_t, std::uint64_t>, T*> texelMap;
    std::uint64_t numFresnel = 0;
    std::uint64_t numSpecular = 0;
    std::uint64_t numRotation = 0;
    std::uint64_t numSheen = 0;
    std::vector<T> scratch;
};

extern template class BrdfInputParameters<float>;

} // namespace KELMIRO::fitting::brdffitting
