#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fitting/brdffitting/BrdfSampleWeight.h"
#include "fitting/brdffitting/SampleRecord.h"

// The SVBRDF fit sits above the single-BRDF fit; this header only names its types.
namespace KELMIRO::fitting::svbrdffitting {
struct SampleIndex;
template <class T> class SvbrdfInputData;
} // namespace KELMIRO::fitting::svbrdffitting

namespace KELMIRO::fitting::brdffitting {

// The measured input of a single-BRDF fit, copied once from a sample source
// into one block of records: point-light integral, area-light integral,
// point-light colour and area-light colour records, each region in the order
// of the sample indices. Each record's weight is the product of the built-in
// and the additional weighting scheme and the record's scale.
class BrdfInputSamples
{
public:
    BrdfInputSamples(float cutOffThreshold, float cutOffFactor, float llsAngle);
    BrdfInputSamples(const BrdfInputSamples& other);
    BrdfInputSamples& operator=(const BrdfInputSamples& other);
    BrdfInputSamples& operator=(BrdfInputSamples&& other) noexcept;
    virtual ~BrdfInputSamples();

    // The double-precision source has no implementation in this system; the
    // overload exists for it and is not declared here.
    virtual void setSamples(const svbrdffitting::SvbrdfInputData<float>& source,
                            const std::vector<svbrdffitting::SampleIndex>& indices, const bool& flag);

    std::uint64_t numSamples() const { return numPointColor + numAreaColor; }
    std::uint64_t numIntegralSamples() const { return numPointIntegral + numAreaIntegral; }
    std::uint64_t numAllSamples() const { return numSamples() + numIntegralSamples(); }
    bool isEmpty() const { return numAllSamples() == 0; }
    std::uint64_t numPointColorSamples() const { return numPointColor; }
    std::uint64_t numAreaColorSamples() const { return numAreaColor; }
    std::uint64_t numPointIntegralSamples() const { return numPointIntegral; }
    std::uint64_t numAreaIntegralSamples() const { return numAreaIntegral; }
    std::uint64_t numChannels() const { return channelCount; }
    std::uint64_t numWeightedSamples() const { return numWeightedColor; }
    std::uint64_t numWeightedIntegralSamples() const { return numWeightedIntegral; }
    std::uint64_t numIntegralLights() const;
    std::pair<float, float> integralRatioRange() const;
    std::pair<float, float> areaIntegralRatioRange() const { return {areaRatioMin, areaRatioMax}; }
    const SampleRecord* firstIntegralRecord() const { return integralRecords; }
    const SampleRecord* firstColorRecord() const { return colorRecords; }
    // For callers that move samples into another frame in place.
    SampleRecord* firstIntegralRecord() { return integralRecords; }
    SampleRecord* firstColorRecord() { return colorRecords; }
    std::uint64_t blockBytes() const { return blockSize; }
    bool hasMajorityFlag() const { return majorityFlag; }
    bool getSampleFlag() const { return sampleFlag; }
    bool getSourceFlag() const { return sourceFlag; }
    int getWeightState() const { return weightState; }
    const std::map<std::pair<std::uint64_t, std::uint64_t>, std::int32_t>& texelIndexMap() const
    {
        return texelIndices;
    }
    const BrdfSampleWeightingScheme& builtInWeights() const { return sampleWeights; }

    void initWeights();
    void updateWeights();
    // Replaces the additional scheme unless it equals the current one, then
    // recomputes every weight.
    void setWeightingScheme(const BrdfSampleWeightingScheme& scheme);
    BrdfSampleWeightingScheme copyAdditionalWeights() const;

    // (min, max) lobe width in radians from the area-light integral sweeps;
    // fallback where nothing can be estimated.
    std::pair<float, float> estimateLobeWidthRange(bool anisotropic, float fallback) const;
    // Multiplies the scale of every colour record whose half-vector angle is
    // below maxAngleDegrees by factor; returns their number. Stored weights
    // change at the next updateWeights().
    std::uint64_t scaleWeightsByHalfAngle(float factor, float maxAngleDegrees);
    // Multiplies the scale of colour record i by factors[names[i]] when
    // names[i] is a key; returns how many records matched (a factor of 1
    // counts). std::out_of_range, before anything changes, when names has
    // fewer entries than there are colour records.
    std::uint64_t scaleWeightsByName(const std::vector<std::wstring>& names,
                                     const std::map<std::wstring, float>& factors);

protected:
    enum Region { PointIntegral = 0, AreaIntegral = 1, PointColor = 2, AreaColor = 3, NoRegion = 4 };

    void clear();
    // Sizes the regions for the indices that pass `accept`, packs them and
    // calls `afterPack` on every packed record with three channels.
    void pack(const svbrdffitting::SvbrdfInputData<float>& source,
              const std::vector<svbrdffitting::SampleIndex>& indices,
              const std::function<bool(const svbrdffitting::SampleIndex&)>& accept,
              const std::function<void(const svbrdffitting::SampleIndex&, SampleRecord&)>& afterPack);
    void finishPacking();
    float recordWeight(const SampleRecord& record) const;
    void allocateBlock(std::uint64_t bytes);

    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int32_t> texelIndices;
    std::uint64_t numPointIntegral = 0;
    std::uint64_t numAreaIntegral = 0;
    std::uint64_t numPointColor = 0;
    std::uint64_t numAreaColor = 0;
    std::uint64_t blockSize = 0;
    SampleRecord* integralRecords = nullptr;
    SampleRecord* colorRecords = nullptr;
    std::uint64_t channelCount = 0;
    std::uint64_t numWeightedColor = 0;
    std::uint64_t numWeightedIntegral = 0;
    bool majorityFlag = false;
    float pointRatioMin;
    float pointRatioMax;
    float areaRatioMin;
    float areaRatioMax;
    bool sampleFlag = false;
    bool sourceFlag = false;
    int weightState = 0;
    unsigned char* block = nullptr;
    BrdfSampleWeightingScheme sampleWeights;
    BrdfSampleWeightingScheme additionalWeights;
    std::shared_ptr<BrdfSampleWeightPointLightCutOff> cutOffWeight;

private:
    void copyFrom(const BrdfInputSamples& other);
    void resetRatios();
};

} // namespace KELMIRO::fitting::brdffitting
