#pragma once

#include "vk/image/Image.h"

namespace KELMIRO::utils {

// The image type the rest of the system passes around; it adds no data.
template <class T>
class Texture : public vk::Image<T>
{
public:
    using vk::Image<T>::Image;

    Texture() noexcept = default;
    // Takes over the image's buffer and dimensions, leaving it empty.
    explicit Texture(vk::Image<T>&& image) noexcept { this->swap(image); }
};

extern template class Texture<float>;
extern template class Texture<vk::half>;
extern template class Texture<unsigned char>;
extern template class Texture<int>;
extern template class Texture<unsigned long long>;
extern template class Texture<bool>;
extern template class Texture<unsigned short>;

} // namespace KELMIRO::utils
