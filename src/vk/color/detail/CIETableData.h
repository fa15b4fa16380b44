#pragma once

namespace vk::detail {

// One published table, generated at build time: spectrumCount spectra of
// wavelengthCount values each (row after row), sampled every step nm from
// firstWavelength.
struct CIETableData
{
    double firstWavelength;
    double step;
    int wavelengthCount;
    int spectrumCount;
    const float* values;
};

// Colour-matching functions x̄, ȳ, z̄.
extern const CIETableData cieXYZ1931;
extern const CIETableData cieXYZ1964;
extern const CIETableData cieXYZ2006;
// The 15 CIE test-colour reflectances.
extern const CIETableData cieTestColourSamples;
// Relative spectral power distributions.
extern const CIETableData illuminantA;
extern const CIETableData illuminantD50;
extern const CIETableData illuminantD55;
extern const CIETableData illuminantD65;
extern const CIETableData illuminantD75;
extern const CIETableData illuminantF1;
extern const CIETableData illuminantF2;
extern const CIETableData illuminantF4;
extern const CIETableData illuminantF7;
extern const CIETableData illuminantF8;
extern const CIETableData illuminantF11;
extern const CIETableData illuminantF12;

} // namespace vk::detail
