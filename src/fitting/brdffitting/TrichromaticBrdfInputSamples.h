#pragma once

#include <array>
#include <vector>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/ColorConversionInfo.h"

namespace KELMIRO::fitting::brdffitting {

// Input samples whose three-channel values are converted, while packing, into
// one working colour space, so that colour-difference metrics know where the
// values live. Spectral samples are left out.
class TrichromaticBrdfInputSamples : public BrdfInputSamples
{
public:
    TrichromaticBrdfInputSamples(float cutOffThreshold, float cutOffFactor, float llsAngle,
                                 const ColorConversionInfo& info);

    void setSamples(const svbrdffitting::SvbrdfInputData<float>& source,
                    const std::vector<svbrdffitting::SampleIndex>& indices, const bool& flag) override;

    bool workingSpaceEquals(const boost::shared_ptr<const ymf::resource::ColorSpec>& other) const;
    const ColorConversionInfo& colorConversion() const { return conversion; }

protected:
    ColorConversionInfo conversion;
};

template <class T>
class BrdfInputTuples;

// Ready-made (view, light, value) tuples of a spectro measurement, in
// "XYZ,E"; tuples brighter than the saturation threshold get weight 0.
template <>
class BrdfInputTuples<float> : public TrichromaticBrdfInputSamples
{
public:
    struct Tuple
    {
        float value;  // the tuple's one-value integral
        std::vector<float> channels;
        std::array<float, 3> view;
        std::array<float, 3> light;
    };

    explicit BrdfInputTuples(float saturationThreshold);

    // Weights are exactly 0 or 1 here; a later scheme change or
    // updateWeights() replaces them by scheme weights times the scale, which
    // is 0 for a saturated tuple.
    void setTuples(const std::vector<Tuple>& tuples);

private:
    float saturationThreshold;
};

} // namespace KELMIRO::fitting::brdffitting
