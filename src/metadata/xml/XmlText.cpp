/*
 * Converts between Xerces text and wide strings by way of the shared UTF-16 helpers.
 */
#include "metadata/xml/XmlText.h"

#include "vk/base/Utf16.h"

#include <type_traits>

namespace KELMIRO {

static_assert(std::is_same_v<XMLCh, char16_t>, "Xerces-C must be built with char16_t as XMLCh");

std::wstring xmlToWString(const XMLCh* text)
{
    // The view below looks for the terminating zero, so null must be caught first.
    if (text == nullptr)
        return {};
    return vk::fromUtf16(std::u16string_view(text));
}

std::u16string xmlFromWString(std::wstring_view text)
{
    return vk::toUtf16(text);
}

} // namespace KELMIRO
