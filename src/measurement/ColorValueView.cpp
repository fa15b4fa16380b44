/*
 * Reads one CxF 3 colour value through its choice number, which decides what the binding object
 * may be asked for. The four lowest kinds are read through the spectrum, the others through the
 * coordinates. Nothing is cached, so every call asks the viewed value again, and that value must
 * outlive the view.
 */
#include "measurement/ColorValueView.h"

#include "cxf/CxF3.h"

#include <stdexcept>

namespace KELMIRO::cxf {
namespace {

void requireKnownKind(int kind)
{
    if (kind < cc::ColorValue::ReflectanceSpectrum || kind > cc::ColorValue::ColorDensity)
        throw std::runtime_error("unsupported color value type");
}

} // namespace

int ColorValueView::kind() const noexcept
{
    return value->choice();
}

std::wstring ColorValueView::colorSpecificationId() const
{
    // Checked first because the test below splits only at CustomSpectrum: 14 would be taken for
    // coordinates and -1 for a spectrum.
    requireKnownKind(kind());
    return kind() <= cc::ColorValue::CustomSpectrum ? value->get_Spectrum().get_ColorSpecification()
                                                    : value->get_Coordinates().get_ColorSpecification();
}

std::optional<std::wstring> ColorValueView::name() const
{
    requireKnownKind(kind());
    if (kind() <= cc::ColorValue::CustomSpectrum) {
        const cc::SpectrumType& spectrum = value->get_Spectrum();
        return spectrum.isset_Name() ? std::optional(spectrum.get_Name()) : std::nullopt;
    }
    const cc::ColorCoordinatesType& coordinates = value->get_Coordinates();
    return coordinates.isset_Name() ? std::optional(coordinates.get_Name()) : std::nullopt;
}

std::optional<std::vector<float>> ColorValueView::spectralValues() const
{
    // Comes before the range test, which would turn kind 3 into an empty result. An unknown kind
    // such as 14 gives no values here instead of throwing.
    if (kind() == cc::ColorValue::CustomSpectrum)
        throw std::runtime_error("unsupported spectral data type");
    if (kind() < cc::ColorValue::ReflectanceSpectrum || kind() > cc::ColorValue::EmissiveSpectrum)
        return std::nullopt;
    const std::vector<double> values = value->get_Spectrum().get_Values();
    return std::vector<float>(values.begin(), values.end());
}

bool ColorValueView::isReflectance() const noexcept
{
    return kind() == cc::ColorValue::ReflectanceSpectrum;
}

bool ColorValueView::isTransmittance() const noexcept
{
    return kind() == cc::ColorValue::TransmittanceSpectrum;
}

bool ColorValueView::ranksAfter(const ColorValueView& other) const noexcept
{
    return kind() > other.kind();
}

} // namespace KELMIRO::cxf
