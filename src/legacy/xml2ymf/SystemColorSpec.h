#pragma once

#include <boost/shared_ptr.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfBaseNode;
} // namespace ymf

namespace ymf::resource {
class NonSpectralColorSpec;
} // namespace ymf::resource

namespace KELMIRO::xml2ymf {

// The scanner's own colour space: its camera responses under its light, from
// the header's global "spectralresp" and "lightspectrum", else averaged over
// the cameras and LEDs already written below `deviceSpec` (may be null), and
// for three channels an XYZ reconstruction from the "colormatrices". Empty
// (with an error line) when nothing defines the channels. Malformed content
// throws std::runtime_error.
boost::shared_ptr<const ymf::resource::NonSpectralColorSpec>
makeSystemColorSpec(const xercesc::DOMElement* root, ymf::YmfBaseNode* deviceSpec, const std::string& name);

} // namespace KELMIRO::xml2ymf
