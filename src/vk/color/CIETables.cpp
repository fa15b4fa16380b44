/*
 * Builds Spectrum and SpectrumArray objects from constant tables that store a first wavelength, a
 * step, counts and a flat run of values. The getters pick a table, by a switch for the illuminants
 * and directly for the rest, and the helpers recompute its wavelengths and map its values.
 */
#include "vk/color/CIETables.h"

#include "vk/color/detail/CIETableData.h"

#include <stdexcept>
#include <string>

namespace vk {

namespace {

Eigen::VectorXf wavelengthsOf(const detail::CIETableData& table)
{
    Eigen::VectorXf wavelengths(table.wavelengthCount);
    // Computed from the index, so no rounding adds up: sample 94 from 360 nm by 5 is 360 + 5 * 94
    // = 830.
    for (int i = 0; i < table.wavelengthCount; ++i)
        wavelengths[i] = static_cast<float>(table.firstWavelength + table.step * i);
    return wavelengths;
}

SpectrumArray spectrumArrayOf(const detail::CIETableData& table)
{
    SpectrumArray result;
    result.wavelengths() = wavelengthsOf(table);
    // The map reads the flat values in the storage order of SpectrumArray::Values, with one row
    // per spectrum, so the table must be laid out that way.
    result.values() = Eigen::Map<const SpectrumArray::Values>(table.values, table.spectrumCount, table.wavelengthCount);
    return result;
}

const detail::CIETableData& illuminantTable(CIEIlluminant illuminant)
{
    switch (illuminant) {
    case CIEIlluminant::A: return detail::illuminantA;
    case CIEIlluminant::D65: return detail::illuminantD65;
    case CIEIlluminant::D50: return detail::illuminantD50;
    case CIEIlluminant::D75: return detail::illuminantD75;
    case CIEIlluminant::F1: return detail::illuminantF1;
    case CIEIlluminant::F4: return detail::illuminantF4;
    case CIEIlluminant::F8: return detail::illuminantF8;
    case CIEIlluminant::F12: return detail::illuminantF12;
    case CIEIlluminant::D55: return detail::illuminantD55;
    case CIEIlluminant::F2: return detail::illuminantF2;
    case CIEIlluminant::F7: return detail::illuminantF7;
    case CIEIlluminant::F11: return detail::illuminantF11;
    }
    // Reached by integers cast to the enum that match no enumerator.
    throw std::invalid_argument("no tabulated CIE illuminant " + std::to_string(static_cast<int>(illuminant)));
}

} // namespace

Spectrum getCIEIlluminantSpectrum(CIEIlluminant illuminant)
{
    const detail::CIETableData& table = illuminantTable(illuminant);
    // An illuminant is a single row, so wavelengthCount values are read.
    return Spectrum(wavelengthsOf(table), Eigen::Map<const Eigen::VectorXf>(table.values, table.wavelengthCount));
}

SpectrumArray getCIEXYZ_1931()
{
    return spectrumArrayOf(detail::cieXYZ1931);
}

SpectrumArray getCIEXYZ_1960()
{
    // The table is the 1964 observer's, although the name says 1960.
    return spectrumArrayOf(detail::cieXYZ1964);
}

SpectrumArray getCIEXYZ_2006()
{
    return spectrumArrayOf(detail::cieXYZ2006);
}

SpectrumArray getTessaronClassic()
{
    return spectrumArrayOf(detail::cieTestColourSamples);
}

} // namespace vk
