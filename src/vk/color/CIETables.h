#pragma once

#include "vk/color/Spectrum.h"
#include "vk/color/SpectrumArray.h"

namespace vk {

// The CIE illuminants of the colour library. The values are the library's
// own numbering, which callers pass on as integers; the gaps belong to
// illuminants this program does not use.
enum class CIEIlluminant
{
    A = 0,
    D65 = 1,
    D50 = 2,
    D75 = 3,
    F1 = 4,
    F4 = 5,
    F8 = 6,
    F12 = 7,
    D55 = 10,
    F2 = 12,
    F7 = 16,
    F11 = 19,
};

// The relative spectral power distribution as tabulated: A at 1 nm from 300
// to 830 nm, D65 and D75 (built from the CIE daylight basis at 7504 K) at 5 nm
// from 300 to 830 nm, the others at 5 nm from 380 to 780 nm. Throws std::invalid_argument for a value that is
// none of the enumerators.
Spectrum getCIEIlluminantSpectrum(CIEIlluminant illuminant);

// Colour-matching functions, rows x̄, ȳ, z̄: the CIE 1931 2° and 1964 10°
// observers at 5 nm from 360 to 830 nm, and the CIE 2006 2° functions (CIE
// 170-2, from the 2006 LMS functions) at 1 nm from 390 to 830 nm.
SpectrumArray getCIEXYZ_1931();
SpectrumArray getCIEXYZ_1960();
SpectrumArray getCIEXYZ_2006();

// The Tessaron Classic reflectances, one row per patch. The 15 CIE
// test-colour samples (5 nm, 360 to 830 nm) stand in for them.
SpectrumArray getTessaronClassic();

} // namespace vk
