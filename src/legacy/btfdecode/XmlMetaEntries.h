#pragma once

#include "metadata/xml/XmlUtilities.h"

#include <string>

// Writing a header's "meta" element back into the header text: the importer
// completes the entries it read (e.g. a missing "colorspace") before the
// header is converted, and the conversion reads them from the text.
namespace KELMIRO::legacy::btfdecode {

// Replaces every "meta" child of the header's root (any case) by one "meta"
// element holding an "entry" with the attributes "name" and "value" per map
// entry, in map order, as the root's last child; the header comes back
// serialised as UTF-8. An empty header becomes a "measurement" header around
// the element. On failure the header is unchanged.
void setXmlMetaEntries(std::string& header, const XmlAttributeMap& entries);

// Puts the element of `element` (one element, with or without an XML
// declaration) into the header as described above. For an empty header the
// element's own declaration is dropped; the new header is declared
// ISO-8859-1, so an element declared in another encoding is refused with
// std::runtime_error. XML errors throw as the XML utilities report them.
void injectXmlElement(std::string& header, const std::string& element);

} // namespace KELMIRO::legacy::btfdecode
