#pragma once

#include "translucency/BackingDefinition.h"
#include "translucency/Backings.h"
#include "translucency/BackingReflectance.h"
#include "translucency/CookTorranceBackingBrdf.h"

#include <memory>

namespace KELMIRO::translucency {

// A measuring backing with a white and a black part, each measured as a
// Cook-Torrance BRDF. The identifier is the backing's serial number.
//
// XML form: attribute "serial", the white side's "reflectance" directly
// below the element and the black side's below its child "black".
class BlackAndWhiteBackingDefinition : public BackingDefinition
{
public:
    BlackAndWhiteBackingDefinition() = default;

    // Without "serial" the identifier stays. Throws std::runtime_error
    // "Cannot find black part of backing definition in XML" (after the
    // white side was read) and the errors of the sides; the models are set
    // only when both sides were read.
    void readXml(const xercesc::DOMElement* element) override;
    // Writes into an existing "black" child rather than adding one. Only the
    // reflectance records are written: the models derive from them.
    void writeXml(xercesc::DOMElement* element) const override;
    // The two-colour measured backing: white where v < 0, black elsewhere,
    // its plane through the placement's translation with the rotation's
    // third column as normal and first as tangent.
    std::shared_ptr<Backing> createBacking(const SpectralConfig& config, const Placement& placement) const override;

    // The side's model becomes a copy of the given one and its reflectance
    // record is derived from it.
    void setWhiteBrdf(const CookTorranceBackingBrdf& model);
    void setBlackBrdf(const CookTorranceBackingBrdf& model);

    const BackingReflectance& getWhite() const noexcept { return white; }
    const BackingReflectance& getBlack() const noexcept { return black; }
    const CookTorranceBackingBrdf& getWhiteBrdf() const noexcept { return whiteModel; }
    const CookTorranceBackingBrdf& getBlackBrdf() const noexcept { return blackModel; }

private:
    BackingReflectance white;
    BackingReflectance black;
    CookTorranceBackingBrdf whiteModel;
    CookTorranceBackingBrdf blackModel;
};

} // namespace KELMIRO::translucency
