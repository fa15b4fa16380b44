#pragma once

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/DefinitionBase.h"

namespace KELMIRO::translucency {

// The translucent material as the fit reads it from an XML description.
// Copies share the colour specs and resources of their source.
class TranslucentMaterial : public DefinitionBase, public YmfTranslucentMaterial
{
public:
    // Both coefficients three zeros in "XYZ,E" (a record read from a
    // representation starts without values instead).
    TranslucentMaterial();

    // Typed entries "IOR", "phaseg" and "phasefunc", and "coefficient"
    // children named "sigmaa" or "sigmas" (without regard to case) holding a
    // spectrum. Fields the element does not mention keep their values; on a
    // failure the fields read before it stay set. Throws std::runtime_error
    // "Unsupported coefficient in translucent material description" for any
    // other coefficient name, and the errors of the entry and spectrum
    // readers.
    void readXml(const xercesc::DOMElement* element) override;
    // Always throws std::runtime_error "Writing TranslucentMaterial to XML not
    // implemented": descriptions are written by hand, never by the program.
    void writeXml(xercesc::DOMElement* element) const override;
};

} // namespace KELMIRO::translucency
