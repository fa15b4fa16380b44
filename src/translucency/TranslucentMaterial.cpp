/*
 * Fills a translucent material from an XML element: first the three plain entries, then the
 * coefficient children in document order, where a later child replaces an earlier one of the same
 * name. Writing is refused.
 */
#include "translucency/TranslucentMaterial.h"

#include "metadata/XmlEntries.h"
#include "metadata/xml/XmlUtilities.h"
#include "translucency/SpectrumXml.h"

#include <boost/algorithm/string/predicate.hpp>

#include <stdexcept>

namespace KELMIRO::translucency {

TranslucentMaterial::TranslucentMaterial()
{
    // Gives both coefficients a colour spec and three zero values, so they can be queried even if
    // the XML names neither.
    sigmaA = ymf::resource::UniformColor(0.0f, 0.0f, 0.0f, ymf::resource::colorSpecXYZ_E());
    sigmaS = sigmaA;
}

void TranslucentMaterial::readXml(const xercesc::DOMElement* element)
{
    xmlReadFloatEntry(element, L"IOR", ior, false);
    xmlReadFloatEntry(element, L"phaseg", g, false);
    xmlReadLatin1StringEntry(element, L"phasefunc", phaseFunction, false);

    XmlElementList coefficients;
    xmlGetChildElements(element, coefficients, L"coefficient");
    for (const xercesc::DOMElement* coefficient : coefficients) {
        const std::wstring name = xmlGetAttribute(coefficient, L"name", L"");
        ymf::resource::UniformColor* target = nullptr;
        if (boost::algorithm::iequals(name, L"sigmaa"))
            target = &sigmaA;
        else if (boost::algorithm::iequals(name, L"sigmas"))
            target = &sigmaS;
        else
            throw std::runtime_error("Unsupported coefficient in translucent material description");

        // Reading into a local first means a malformed spectrum throws before the assignment, and
        // the coefficient keeps its previous value.
        vk::Spectrum spectrum;
        readSpectrumXml(spectrum, coefficient);
        *target = ymf::resource::UniformColor(spectrum);
    }
}

void TranslucentMaterial::writeXml(xercesc::DOMElement*) const
{
    throw std::runtime_error("Writing TranslucentMaterial to XML not implemented");
}

} // namespace KELMIRO::translucency
