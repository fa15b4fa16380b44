#include "ymf/colorspec/SpectralProjectionSpec.h"

#include <cstdint>

namespace ymf::resource {

namespace {

// The index a name gets that is not among the registered observers.
constexpr std::int32_t unknownObserverIndex = 3;

constexpr std::size_t chromaticityCount = 4;

} // namespace

std::size_t CanonicalSpectralProjectionSpec::channelCount() const
{
    if (!observer.empty() && observer.entry()->index != unknownObserverIndex)
        return 3;
    return static_cast<std::size_t>(spectralResponse.spectrumCount());
}

std::size_t SpectralProjectionSpec::channelCount() const
{
    return canonical ? canonical->channelCount() : 0;
}

bool SpectralProjectionSpec::hasChromaticities() const
{
    return channelCount() == 3 && chromaticities.size() == chromaticityCount;
}

} // namespace ymf::resource
