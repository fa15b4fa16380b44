#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <Eigen/Core>

#include <string_view>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO::utils {

// Appends the white-space separated floats of `text`, read in the classic
// locale whatever the global one. Throws std::runtime_error "Meta data
// interpretation error: can't read floats" for anything that is no float.
void parseFloatList(std::wstring_view text, std::vector<float>& values);

// The floats of the element's whole text content (untrimmed); empty for a
// null element.
Eigen::VectorXf readXmlFloatVector(const xercesc::DOMElement* element);

} // namespace KELMIRO::utils
