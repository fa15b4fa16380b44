#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>
#include <string_view>

namespace KELMIRO {

// Xerces text is UTF-16 (XMLCh is char16_t); wide strings are UTF-32 here.
// A null pointer reads as the empty text.
std::wstring xmlToWString(const XMLCh* text);

// The UTF-16 form of `text`; its c_str() is what Xerces takes as XMLCh text.
std::u16string xmlFromWString(std::wstring_view text);

} // namespace KELMIRO
