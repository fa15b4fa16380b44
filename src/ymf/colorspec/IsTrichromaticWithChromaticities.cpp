/*
 * Tests the channel count first and then the exact number of stored chromaticity points, never
 * their values.
 */
#include "ymf/colorspec/IsTrichromaticWithChromaticities.h"

#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"

namespace ymf::resource {

bool isTrichromaticWithChromaticities(const NonSpectralColorSpec& spec)
{
    return spec.channelCount() == 3 && spec.getProjection()->chromaticities.size() == 4;
}

} // namespace ymf::resource
