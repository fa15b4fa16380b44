#pragma once

namespace ymf::resource {

class NonSpectralColorSpec;

// Whether the specification is a trichromatic space given by chromaticities:
// three channels and all four chromaticity points (red, green and blue
// primary, white point). A space given only by its matrix to XYZ has none.
bool isTrichromaticWithChromaticities(const NonSpectralColorSpec& spec);

} // namespace ymf::resource
