#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace KELMIRO::fitting::brdffitting::data {

// The parameters of one single-BRDF fit as they flow through a chain of
// steps. The record does not own its arrays: the caller of the fitter
// provides them (lengths: channel count for the colours, the model's
// parameter counts for the lobe, Fresnel and sheen arrays).
template <class T>
struct FittingData
{
    T normal[3] = {0, 0, 1};
    T rotation = 0;
    T* diffuseColor = nullptr;
    T* specularColor = nullptr;
    T* lobeParameters = nullptr;
    T* fresnelParameters = nullptr;  // may be null; first value F0
    T* extraParametersA = nullptr;   // lower limits of the lobe fits; may be null
    T* extraParametersB = nullptr;   // may be null
    T secondaryNormal[3] = {0, 0, 0};
    T secondaryValue = 0;
    T diffuseScale = 1;
    std::uint32_t iteration = 0;
    T error = 0;
    // The amplitudes: solved on the one-value samples, and the integral the
    // channels of the matching colour are matched to.
    T diffuseIntegral = 0;
    T specularIntegral = 0;
    T sheenIntegral = 0;
    std::string debugPath;  // empty when debugging is off
    std::ostream* stepsStream = nullptr;
    T* sheenColor = nullptr;       // null for models without sheen
    T* sheenParameters = nullptr;
};

// A deep copy of a fitting-data record that owns its arrays, for trial
// values that may be thrown away.
template <class T>
class FittingDataSnapshot
{
public:
    FittingDataSnapshot(const FittingData<T>& source, int numSpecular, int numFresnel, std::uint64_t numChannels,
                        std::uint64_t numExtraB, std::uint64_t numExtraA, int numSheen);
    ~FittingDataSnapshot();
    FittingDataSnapshot(const FittingDataSnapshot&) = delete;
    FittingDataSnapshot& operator=(const FittingDataSnapshot&) = delete;

    // Copies every scalar, the path and the owned arrays of `other` (a
    // snapshot of the same counts) into this one.
    void assignFrom(const FittingDataSnapshot& other);
    // Copies the values into the target's arrays; its pointers stay.
    void restoreTo(FittingData<T>& target) const;

    int numSpecular;
    int numFresnel;
    int numSheen;
    std::uint64_t numChannels;
    std::uint64_t numExtraA;
    std::uint64_t numExtraB;
    FittingData<T> data;

private:
    void freeBlocks();
};

extern template class FittingDataSnapshot<float>;

} // namespace KELMIRO::fitting::brdffitting::data
