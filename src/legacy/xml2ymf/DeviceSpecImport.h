#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <map>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfBaseNode;
class YmfZypDeviceSpecNode;
} // namespace ymf

namespace KELMIRO::xml2ymf {

// Lower-cased meta entry name to value, in the order of the names' codes.
using MetaEntries = std::map<std::wstring, std::wstring>;

// Writes the scanner of the header into `collection` as a device spec named
// `baseName` (plus "_" and the local time when that name is taken) and
// returns it, or the existing node of the base name when the new one turns
// out identical (the new one is then removed). With `pixelSize` a
// "pixelsize" element sets it in millimetres and `pixelSizeKnown`. Throws on
// malformed content; what was written stays.
ymf::YmfZypDeviceSpecNode* importDeviceSpec(const std::string& baseName, ymf::YmfBaseNode* collection,
                                            const xercesc::DOMElement* root, const MetaEntries& metaEntries,
                                            float* pixelSize, bool& pixelSizeKnown);

} // namespace KELMIRO::xml2ymf
