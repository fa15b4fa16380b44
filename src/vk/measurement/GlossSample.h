#pragma once

#include "vk/measurement/Sample.h"

#include <memory>

namespace vk::measurement {

class GlossGeometry;

// A glossmeter reading: one value in gloss units under a gloss geometry. Its
// colour specification is the spectral response of the glossmeter's source
// and receiver.
class GlossSample : public Sample
{
public:
    // Throws std::invalid_argument for an empty geometry.
    GlossSample(float glossValue, std::shared_ptr<const GlossGeometry> geometry, Spectrum systemResponse);
    ~GlossSample() override;

    static std::shared_ptr<GlossSample> fromGlossValue(float glossValue, std::shared_ptr<const GlossGeometry> geometry,
                                                       Spectrum systemResponse);

    std::shared_ptr<Sample> copy() const override;

    float getGlossValue() const;
    const GlossGeometry& getGlossGeometry() const;

protected:
    GlossSample(const GlossSample&) = default;
};

// The spectral response that ASTM D523 prescribes for glossmeters: the CIE
// 1931 luminous efficiency ȳ weighted by the source's spectrum, 5 nm steps
// from 380 to 780 nm, normalised to a peak of 1.
Spectrum getASTM_D523SystemResponse();

} // namespace vk::measurement
