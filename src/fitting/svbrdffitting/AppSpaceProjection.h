#pragma once

#include <cstdint>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "utils/Texture.h"

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::svbrdffitting {

struct AppSpaceProjectionSettings
{
    std::int32_t strategy = 0; // 0: percentiles, the only strategy
    float lowPercentile = 0.1f;
    float highPercentile = 0.6f;
    std::uint64_t percentileCount = 7; // at least 2
    bool excludeInvalid = false;
};

// Maps the samples of one pixel to its appearance-space values.
template <class T> class AppSpaceProjection
{
public:
    virtual std::uint64_t getDimension() const = 0;
    // Strides in elements.
    virtual void project(const T* values, std::uint64_t valueChannelStride, std::uint64_t valueSampleStride,
                         const T* weights, std::uint64_t weightStride, T* output, std::uint64_t outputChannelStride,
                         std::uint64_t outputPercentileStride) const = 0;
    virtual std::uint64_t getOutputRange(std::uint64_t& first, std::uint64_t& count) const = 0;

protected:
    ~AppSpaceProjection() = default;
};

// Describes a pixel per channel by percentiles of its positive sample values.
template <class T> class PercentilesAppSpaceProjection final : public AppSpaceProjection<T>
{
public:
    PercentilesAppSpaceProjection(std::uint64_t numSamples, std::uint64_t numChannels, std::vector<T> percentiles);

    std::uint64_t getDimension() const override { return percentiles.size() * numChannels; }
    void project(const T* values, std::uint64_t valueChannelStride, std::uint64_t valueSampleStride, const T* weights,
                 std::uint64_t weightStride, T* output, std::uint64_t outputChannelStride,
                 std::uint64_t outputPercentileStride) const override;
    std::uint64_t getOutputRange(std::uint64_t& first, std::uint64_t& count) const override
    {
        first = 0;
        count = percentiles.size();
        return count;
    }

    std::uint64_t numSamples;
    std::uint64_t numChannels;
    std::vector<T> percentiles;
};

// The appearance-space image of an input: width × height × 1 with
// percentileCount × channels values per pixel, percentile-major (percentile k
// of channel c at k × channels + c); pixels without usable samples hold 0.
// Writes "appearance-space.exr" into debugFolder when it is not empty.
KELMIRO::utils::Texture<float> projectToAppearanceSpace(const SvbrdfInputData<float>& input, std::int32_t colorType,
                                                        std::int32_t lightType,
                                                        const AppSpaceProjectionSettings& settings,
                                                        KELMIRO::utils::ProgressListener* listener,
                                                        const boost::filesystem::path& debugFolder);

extern template class PercentilesAppSpaceProjection<float>;

} // namespace KELMIRO::fitting::svbrdffitting
