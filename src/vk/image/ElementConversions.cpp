/*
 * Turns one image element into a float; the 8-bit fraction divides in double before narrowing to
 * float.
 */
#include "vk/image/ElementConversions.h"

namespace vk {

float byteElementValue(std::uint8_t element)
{
    return static_cast<float>(element);
}

float byteElementNormalized(std::uint8_t element)
{
    return static_cast<float>(element / 255.0);
}

float halfElementValue(Imath::half element)
{
    return imath_half_to_float_table[element.bits()].f;
}

} // namespace vk
