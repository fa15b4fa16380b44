#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <functional>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfBaseNode;
class YmfProcessingInfoNode;
} // namespace ymf

namespace KELMIRO::xml2ymf {

// Writes how the measurement was taken (target rectangle and points, their
// handedness, turntable and white-balance corners) into `collection` as a
// processing-information node named `name` (plus "_" and the local time when
// that name is taken) and returns it, or the existing node of that name when
// the new one turns out identical (the new one is then removed). `unit` is
// millimetres per header unit. With `pixelSize` and `pixelSizeKnown` false,
// the pixel size is derived from the target points, else set to a default.
// Throws on malformed content; what was written stays. `writeLinks` writes
// what the caller adds to the node (its links and flags) before the
// comparison, so that a node is shared only when those agree too: the
// existing node is linked by earlier imports and must not be rewritten.
ymf::YmfProcessingInfoNode* importProcessingInfo(
    const std::string& name, ymf::YmfBaseNode* collection, const xercesc::DOMElement* root, float unit,
    float* pixelSize, bool& pixelSizeKnown, bool rightHanded,
    const std::function<void(ymf::YmfProcessingInfoNode*)>& writeLinks = {});

} // namespace KELMIRO::xml2ymf
