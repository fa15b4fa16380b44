/*
 * Moves the reflectance of one backing side between XML, its own factor-and-spectrum form and the
 * colours of a Cook-Torrance record. Towards the record, scaled() folds each factor into its
 * spectrum; on the way back splitColour() takes a factor out again as the mean. The specular
 * factor alone also carries π/4, multiplied in one direction and divided out in the other.
 */
#include "translucency/BackingReflectance.h"

#include "metadata/XmlEntries.h"
#include "metadata/xml/XmlUtilities.h"
#include "translucency/SpectrumXml.h"

#include <boost/math/constants/constants.hpp>

#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

constexpr double quarterPi = boost::math::constants::pi<double>() / 4.0;

const std::wstring backingReflectanceTag = L"reflectance";
const std::wstring backingBrdfTag = L"brdf";
const std::wstring backingSpecularTag = L"specular";

// Reusing a child that is already there keeps repeated writes into one element from piling up
// duplicates.
xercesc::DOMElement* backingChildOrNew(xercesc::DOMElement* element, const std::wstring& tag)
{
    if (xercesc::DOMElement* child = xmlGetChildElement(element, tag))
        return child;
    return xmlAddChildElement(element, tag);
}

// The product is formed in double and rounded to float once; the wavelengths pass through
// unchanged.
vk::Spectrum scaled(const vk::Spectrum& spectrum, double factor)
{
    return vk::Spectrum(spectrum.getWavelengths(), (spectrum.getValues().cast<double>() * factor).cast<float>());
}

// The factor and shape of a colour: its mean and the colour divided by it.
// Dividing by a zero mean would fill the shape with NaNs that survive every
// later write and read; factor 0 keeps the colour itself instead.
float splitColour(const vk::Spectrum& colour, vk::Spectrum& shape)
{
    // Emptiness is tested first because a mean over no values is meaningless. For the colour {0.1,
    // 0.2} the mean is 0.15 and the shape becomes {2/3, 4/3}.
    const double mean = colour.size() == 0 ? 0.0 : colour.getValues().cast<double>().mean();
    if (mean == 0.0) {
        shape = colour;
        return 0.0f;
    }
    shape = scaled(colour, 1.0 / mean);
    return static_cast<float>(mean);
}

} // namespace

void BackingReflectance::readXml(const xercesc::DOMElement* element)
{
    // Both required elements are checked before a field is assigned, so these two errors leave the
    // object as it was.
    const xercesc::DOMElement* reflectance = xmlGetChildElement(element, backingReflectanceTag);
    if (reflectance == nullptr)
        throw std::runtime_error("Cannot find reflectance tag for black and white backing");
    const xercesc::DOMElement* brdf = xmlGetChildElement(reflectance, backingBrdfTag);
    const xercesc::DOMElement* specularElement = xmlGetChildElement(reflectance, backingSpecularTag);
    if (brdf == nullptr)
        throw std::runtime_error("Cannot find brdf tag for black and white backing");

    // The factors are read ahead of the spectra; a spectrum error therefore leaves them already
    // changed.
    xmlReadFloatAttribute(brdf, L"F0", F0, false);
    xmlReadFloatAttribute(brdf, L"diffuse", diffuse, false);
    xmlReadFloatAttribute(brdf, L"specular", specular, false);
    xmlReadFloatAttribute(brdf, L"spread", spread, false);

    readSpectrumXml(diffuseSpectrum, reflectance);
    // Has to come after the diffuse spectrum is read, since the fallback copies it.
    if (specularElement != nullptr)
        readSpectrumXml(specularSpectrum, specularElement);
    else
        specularSpectrum = diffuseSpectrum;
}

void BackingReflectance::writeXml(xercesc::DOMElement* element) const
{
    xercesc::DOMElement* reflectance = backingChildOrNew(element, backingReflectanceTag);
    xercesc::DOMElement* brdf = backingChildOrNew(reflectance, backingBrdfTag);

    xmlSetFloatAttribute(brdf, L"F0", F0);
    xmlSetFloatAttribute(brdf, L"diffuse", diffuse);
    xmlSetFloatAttribute(brdf, L"specular", specular);
    xmlSetFloatAttribute(brdf, L"spread", spread);

    writeSpectrumXml(diffuseSpectrum, reflectance);
    // An empty specular spectrum does not come back empty: with no element to read, readXml fills
    // it from the diffuse one.
    if (specularSpectrum.size() == 0)
        return;
    writeSpectrumXml(specularSpectrum, backingChildOrNew(reflectance, backingSpecularTag));
}

void BackingReflectance::toCookTorrance(CookTorranceBackingBrdf& model) const
{
    model.roughness = spread;
    model.f0 = F0;
    model.diffuseColor = scaled(diffuseSpectrum, diffuse);
    model.specularColor = scaled(specularSpectrum, static_cast<double>(specular) * quarterPi);
}

BackingReflectance BackingReflectance::fromCookTorrance(const CookTorranceBackingBrdf& model)
{
    // Only the product of factor and spectrum is kept, not how it was divided: a diffuse factor
    // 0.5 with {0.2, 0.4} returns as 0.15 with {2/3, 4/3}.
    BackingReflectance reflectance;
    reflectance.diffuse = splitColour(model.diffuseColor, reflectance.diffuseSpectrum);
    reflectance.spread = static_cast<float>(model.roughness);
    reflectance.F0 = static_cast<float>(model.f0);
    reflectance.specular
        = static_cast<float>(splitColour(model.specularColor, reflectance.specularSpectrum) / quarterPi);
    return reflectance;
}

} // namespace KELMIRO::translucency
