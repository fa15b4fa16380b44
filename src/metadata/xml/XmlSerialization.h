#pragma once

#include "metadata/xml/XmlDocWrapper.h"

#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMNode;
class XMLFormatTarget;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {

// Writes `node` (a document with its XML declaration) in `encoding`, e.g.
// "UTF-8" or "ISO-8859-1". Throws std::runtime_error "Unknown error in
// xmlSerializeNode" when the write fails and "Error in xmlSerializeNode: ..."
// for Xerces exceptions.
void xmlSerializeNode(const xercesc::DOMNode* node, xercesc::XMLFormatTarget* target, const std::string& encoding,
                      bool prettyPrint);

// The whole document, pretty printed, as ISO-8859-1 or UTF-8 bytes.
std::string xmlSerializeToLatin1(const XmlDocWrapperClass& doc);
std::string xmlSerializeToUtf8(const XmlDocWrapperClass& doc);

} // namespace KELMIRO
