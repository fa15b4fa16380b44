/*
 * Reads white-space separated floats from wide text, and from the text of an XML element into an
 * Eigen vector.
 */
#include "utils/XmlFloatList.h"

#include "metadata/xml/XmlText.h"

#include <xercesc/dom/DOMElement.hpp>

#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KELMIRO::utils {

void parseFloatList(std::wstring_view text, std::vector<float>& values)
{
    if (values.capacity() < 100)
        values.reserve(100);
    std::wistringstream stream{std::wstring(text)};
    // Otherwise the stream would take its decimal point from the global locale.
    stream.imbue(std::locale::classic());
    // Skipping blanks first lets trailing white space end the loop instead of failing as a float.
    while (!(stream >> std::ws).eof()) {
        float value = 0.0f;
        if (!(stream >> value)) {
            if (stream.eof())
                break;
            throw std::runtime_error("Meta data interpretation error: can't read floats");
        }
        values.push_back(value);
    }
}

Eigen::VectorXf readXmlFloatVector(const xercesc::DOMElement* element)
{
    if (element == nullptr)
        return {};
    std::vector<float> values;
    parseFloatList(xmlToWString(element->getTextContent()), values);
    // The map only views values; the returned vector copies them before they are destroyed.
    return Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

} // namespace KELMIRO::utils
