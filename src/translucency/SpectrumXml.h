#pragma once

#include "vk/color/Spectrum.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO::translucency {

// A spectrum as two children of an element (tags matched without regard to
// case): "wavelengths" and "spectrum", each a white-space separated float
// list of the same length.

// Replaces the spectrum by the one under the element. Throws
// std::runtime_error "Cannot find wavelengths tag", "Cannot find spectrum
// tag", the float-list error, or "Spectrum has a different number of
// wavelengths and values" (the spectrum unchanged in every case).
void readSpectrumXml(vk::Spectrum& spectrum, const xercesc::DOMElement* element);

// Sets the texts of the two children, appending them when missing.
void writeSpectrumXml(const vk::Spectrum& spectrum, xercesc::DOMElement* element);

} // namespace KELMIRO::translucency
