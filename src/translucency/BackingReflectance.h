#pragma once

#include "translucency/CookTorranceBackingBrdf.h"
#include "vk/color/Spectrum.h"

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO::translucency {

// What one side of a measuring backing reflects: spectral shapes scaled by
// factors, and the lobe of its specular part.
//
// XML form below the side's element (tags without regard to case):
// "reflectance" holding "brdf" (float attributes "F0", "diffuse",
// "specular", "spread"), the diffuse spectrum's "wavelengths" and
// "spectrum", and optionally "specular" with the specular spectrum.
struct BackingReflectance
{
    vk::Spectrum diffuseSpectrum;
    vk::Spectrum specularSpectrum;
    float diffuse = 0.0f;
    float specular = 0.0f;
    float spread = 0.5f; // the lobe's roughness
    float F0 = 1.0f;

    // Absent "brdf" attributes leave their fields; without "specular" the
    // specular spectrum is the diffuse one. Throws std::runtime_error "Cannot
    // find reflectance tag for black and white backing", "Cannot find brdf
    // tag for black and white backing" and the spectrum reader's errors; the
    // fields read before a failure stay set.
    void readXml(const xercesc::DOMElement* element);
    // Writes no "specular" element for an empty specular spectrum.
    void writeXml(xercesc::DOMElement* element) const;

    // Diffuse colour = diffuse spectrum × diffuse; specular colour =
    // specular spectrum × specular × π/4; roughness = spread; F0.
    void toCookTorrance(CookTorranceBackingBrdf& model) const;
    // The inverse of toCookTorrance: each factor is the mean of its colour's
    // values (divided by π/4 for the specular one) and each spectrum the
    // colour divided by that mean. A colour whose mean is 0 (or that is
    // empty) gives factor 0 and the colour unchanged as its spectrum.
    static BackingReflectance fromCookTorrance(const CookTorranceBackingBrdf& model);
};

} // namespace KELMIRO::translucency
