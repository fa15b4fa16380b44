#pragma once

#include <Imath/half.h>

#include <cstdint>

namespace vk {

// Per-element conversions used when images of one element type are turned
// into float images (vk::Image<T>::toFloat).

// An 8-bit element as its plain value, 0 to 255.
float byteElementValue(std::uint8_t element);

// An 8-bit element scaled to 0 to 1.
float byteElementNormalized(std::uint8_t element);

// A half element, through Imath's lookup table.
float halfElementValue(Imath::half element);

} // namespace vk
