#pragma once

#include "vk/measurement/Geometry.h"

#include <string>

namespace cc {
class ColorValues;
class CxF;
class PhysicalAttributes;
} // namespace cc

namespace vk::measurement {
class DeviceDescription;
class Sample;
} // namespace vk::measurement

namespace KELMIRO::cxf {

// Finds or adds the ColorSpecification that describes how a sample was
// measured (instrument, geometry, aperture, illumination, measurement type,
// wavelength range) in the document's Resources/ColorSpecificationCollection.
// Refers to the document of the writer adaptor that owns both.
class ColorSpecificationWriter
{
public:
    explicit ColorSpecificationWriter(cc::CxF& document) noexcept
        : document(&document)
    {
    }

    // The Id of the colour specification for the sample's geometry on this
    // instrument. The Id is built from the instrument's, geometry's, aperture's
    // and illumination's names; a specification of that Id is reused only
    // when it describes the same conditions, otherwise the new one gets the
    // Id with "-2", "-3", ... appended. Throws std::runtime_error for
    // conditions CxF 3 cannot express; the document is then unchanged.
    std::wstring findOrAdd(const vk::measurement::DeviceDescription& instrument,
                           const vk::measurement::Sample& sample) const;

private:
    cc::CxF* document;
};

// "M0" ... "Custom" for the standard illuminations 0 to 7, "Custom" for a
// spectrum, "Other" for anything else (the default illumination included).
std::wstring illuminationName(const vk::measurement::Illumination& illumination);

// The instrument's, geometry's, aperture's and illumination's names joined
// by "_", then every character that is not an ASCII-classic letter or digit
// replaced by "-"; an Id that then does not start with a letter (it is an
// xs:ID) gets the letter "C" in front.
std::wstring colorSpecificationId(const vk::measurement::DeviceDescription& instrument,
                                  const vk::measurement::Geometry& geometry);

// Appends the sample's uniform spectrum as a colour value that refers to
// `id`; false, and nothing appended, unless the sample is a uniform
// reflectance or transmittance sample with wavelengths.
bool addColorValue(cc::ColorValues& values, const vk::measurement::Sample& sample, const std::wstring& id);

// Appends a Gloss element for a gloss sample; false for any other sample.
bool addGlossValue(cc::PhysicalAttributes& attributes, const vk::measurement::Sample& sample);

// The sample's geometry is bidirectional, sphere or annular and its colour
// specification a list of wavelengths.
bool hasWritableGeometry(const vk::measurement::Sample& sample);

// A uniform transmittance sample or a spectral reflectance sample.
bool isWritableSpectralSample(const vk::measurement::Sample& sample);

} // namespace KELMIRO::cxf
