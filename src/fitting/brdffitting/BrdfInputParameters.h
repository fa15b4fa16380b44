#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fitting/brdffitting/FittingData.h"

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
};

extern template class BrdfInputParameters<float>;

} // namespace KELMIRO::fitting::brdffitting
