#pragma once

#include "vk/image/Image.h"

#include <cstdint>

namespace vk {

// The summand added to every element in single precision; an empty image
// stays empty. The twin of Image<float>::operator*=, kept out of Image.h,
// which nearly every area includes.
inline Image<float>& operator+=(Image<float>& image, float summand)
{
    float* values = image.data();
    for (std::uint64_t i = 0, n = image.elementCount(); i < n; ++i)
        values[i] += summand;
    return image;
}

} // namespace vk
