/*
 * Keeps two forms of each side in step: the reflectance record, which is read from and written to
 * XML, and the Cook-Torrance model, which a created backing receives. Reading derives the models
 * from the records, and the setters derive the records from the models.
 */
#include "translucency/BlackAndWhiteBackingDefinition.h"

#include "metadata/xml/XmlUtilities.h"

#include <stdexcept>

namespace KELMIRO::translucency {

void BlackAndWhiteBackingDefinition::readXml(const xercesc::DOMElement* element)
{
    if (xmlHasAttribute(element, L"serial"))
        setIdentifier(xmlGetAttribute(element, L"serial", L""));
    white.readXml(element);
    const xercesc::DOMElement* blackElement = xmlGetChildElement(element, L"black");
    if (!blackElement)
        throw std::runtime_error("Cannot find black part of backing definition in XML");
    black.readXml(blackElement);
    // Converting after both reads means a failure in either side leaves the earlier models in
    // place, although the records may already have changed.
    white.toCookTorrance(whiteModel);
    black.toCookTorrance(blackModel);
}

void BlackAndWhiteBackingDefinition::writeXml(xercesc::DOMElement* element) const
{
    xmlSetAttribute(element, L"serial", getIdentifier());
    white.writeXml(element);
    xercesc::DOMElement* blackElement = xmlGetChildElement(element, L"black");
    // Reusing the child keeps repeated writes to one element from piling up black parts.
    if (!blackElement)
        blackElement = xmlAddChildElement(element, L"black");
    black.writeXml(blackElement);
}

std::shared_ptr<Backing> BlackAndWhiteBackingDefinition::createBacking(const SpectralConfig& config,
                                                                       const Placement& placement) const
{
    auto backing = std::make_shared<MeasuredBRDFTwoColorBack>(config);
    backing->setSurfaceA(whiteModel);
    backing->setSurfaceB(blackModel);
    backing->setOrigin(placement.translation);
    backing->setNormal(placement.rotation.col(2));
    // The tangent comes after the normal because it is fitted into the plane that the normal
    // defines.
    backing->setTangent(placement.rotation.col(0));
    return backing;
}

void BlackAndWhiteBackingDefinition::setWhiteBrdf(const CookTorranceBackingBrdf& model)
{
    whiteModel = model;
    white = BackingReflectance::fromCookTorrance(model);
}

void BlackAndWhiteBackingDefinition::setBlackBrdf(const CookTorranceBackingBrdf& model)
{
    blackModel = model;
    black = BackingReflectance::fromCookTorrance(model);
}

} // namespace KELMIRO::translucency
