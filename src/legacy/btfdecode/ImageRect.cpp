/*
 * Turns signed image coordinates into an ImageRect, or into nothing when the wrapped area is 0:
 * 65536 x 65536 is refused like 0 x 5.
 */
#include "legacy/btfdecode/ImageRect.h"

#include <cstdint>

namespace KELMIRO::legacy::btfdecode {

std::optional<ImageRect> makeImageRect(int left, int top, int width, int height)
{
    if (static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) == 0)
        return std::nullopt;
    return ImageRect{left, top, static_cast<unsigned>(width), static_cast<unsigned>(height)};
}

} // namespace KELMIRO::legacy::btfdecode
