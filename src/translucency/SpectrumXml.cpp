/*
 * Converts a spectrum to and from two parallel float lists in XML. Reading finds both children,
 * parses them and compares their lengths before it assigns the caller's spectrum. Writing reuses
 * or adds the children, then formats both lists in one loop.
 */
#include "translucency/SpectrumXml.h"

#include "metadata/xml/XmlUtilities.h"
#include "utils/NumberFormatting.h"
#include "utils/XmlFloatList.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace KELMIRO::translucency {

namespace {

const std::wstring wavelengthsTag = L"wavelengths";
const std::wstring spectrumTag = L"spectrum";

xercesc::DOMElement* spectrumChildOrNew(xercesc::DOMElement* element, const std::wstring& tag)
{
    if (xercesc::DOMElement* child = xmlGetChildElement(element, tag))
        return child;
    return xmlAddChildElement(element, tag);
}

// The blank goes before a number, and only when text is already there, so a and b give "a b" with
// nothing at either end.
void appendNumber(std::wstring& text, float value)
{
    if (!text.empty())
        text += L' ';
    const std::string digits = utils::toStringChecked(value);
    // Widens character by character, which keeps the text intact because a formatted number is
    // plain ASCII.
    text.append(digits.begin(), digits.end());
}

} // namespace

void readSpectrumXml(vk::Spectrum& spectrum, const xercesc::DOMElement* element)
{
    const xercesc::DOMElement* wavelengthsElement = xmlGetChildElement(element, wavelengthsTag);
    const xercesc::DOMElement* valuesElement = xmlGetChildElement(element, spectrumTag);
    if (wavelengthsElement == nullptr)
        throw std::runtime_error("Cannot find wavelengths tag");
    if (valuesElement == nullptr)
        throw std::runtime_error("Cannot find spectrum tag");

    // Parsing into locals means an error in the second list cannot leave the spectrum half
    // replaced.
    Eigen::VectorXf wavelengths = utils::readXmlFloatVector(wavelengthsElement);
    Eigen::VectorXf values = utils::readXmlFloatVector(valuesElement);
    // Everything downstream indexes both lists by one count.
    if (wavelengths.size() != values.size())
        throw std::runtime_error("Spectrum has a different number of wavelengths and values");
    spectrum = vk::Spectrum(std::move(wavelengths), std::move(values));
}

void writeSpectrumXml(const vk::Spectrum& spectrum, xercesc::DOMElement* element)
{
    // Wavelengths come first, so a newly added pair stands in that order.
    xercesc::DOMElement* wavelengthsElement = spectrumChildOrNew(element, wavelengthsTag);
    xercesc::DOMElement* valuesElement = spectrumChildOrNew(element, spectrumTag);

    // vk::Spectrum keeps both lists at one length, so one index walks both.
    std::wstring wavelengthText;
    std::wstring valueText;
    for (Eigen::Index i = 0; i < spectrum.size(); ++i) {
        appendNumber(wavelengthText, spectrum.getWavelengths()[i]);
        appendNumber(valueText, spectrum.getValues()[i]);
    }
    // An empty spectrum skips the loop and gives both children an empty text in place of the old
    // one.
    xmlSetText(wavelengthsElement, wavelengthText);
    xmlSetText(valuesElement, valueText);
}

} // namespace KELMIRO::translucency
