#pragma once

#include "measurement/detail/Utf16Order.h"
#include "vk/color/Spectrum.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc {
class CxF;
class ColorSpecification;
class Gloss;
} // namespace cc

namespace vk::measurement {
class FixedGeometryDeviceDescription;
class GlossSample;
class SpotGeometry;
namespace geometry {
class Aperture;
} // namespace geometry
} // namespace vk::measurement

namespace KELMIRO::cxf {

// The colour specifications of a CxF 3 document by Id, each interpreted
// once: the instrument, the spot geometry and the wavelength range. Colour
// specifications made with the same instrument share one device
// description, which collects their geometries. A specification that
// cannot be interpreted is logged on the "CxF" channel and left out; the
// failure reaches the user only when a colour value refers to it.
class ColorSpecificationIndex
{
public:
    using InstrumentPointer = std::shared_ptr<vk::measurement::FixedGeometryDeviceDescription>;

    // Keeps no reference to the document.
    explicit ColorSpecificationIndex(const cc::CxF& document);

    // Each throws std::runtime_error ("No instrument for "Id"", "No geometry
    // for ...", "No wavelength range information for ...") without an entry.
    const InstrumentPointer& instrumentOf(const std::wstring& id) const;
    std::shared_ptr<const vk::measurement::SpotGeometry> geometryOf(const std::wstring& id) const;
    // The values on the wavelengths of the Id's range.
    vk::Spectrum spectrumOf(const std::wstring& id, const std::vector<float>& values) const;

private:
    struct WavelengthRange
    {
        std::uint16_t startWL;
        std::int16_t increment;
    };

    void identify(const cc::ColorSpecification& specification);

    std::map<std::wstring, InstrumentPointer, detail::Utf16Less> instruments;
    std::map<std::wstring, std::shared_ptr<const vk::measurement::SpotGeometry>, detail::Utf16Less> geometries;
    std::map<std::wstring, WavelengthRange, detail::Utf16Less> wavelengthRanges;
};

// A gloss sample for one Gloss element of an object's PhysicalAttributes,
// measured with `instrument`, on `aperture` (the one common to the
// measurement's other samples) when given. The gloss geometry is emplaced
// into the instrument. Throws std::runtime_error "gloss value does not have
// geometry information" when the Method does not start with the gloss angle.
std::shared_ptr<vk::measurement::GlossSample>
readGlossSample(const cc::Gloss& gloss, vk::measurement::FixedGeometryDeviceDescription& instrument,
                const std::shared_ptr<const vk::measurement::geometry::Aperture>& aperture);

} // namespace KELMIRO::cxf
