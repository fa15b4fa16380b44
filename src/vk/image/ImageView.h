#pragma once

#include "vk/image/ImageBase.h"

#include <cstdint>

namespace vk {

template <class T>
class Image;

// A read-only view of an image that converts each element on access, e.g.
// to sum a float kernel in double precision. The view refers to the image's
// elements: the image must outlive it and keep its dimensions meanwhile.
template <class Out, class In>
class ImageView : public ImageBase
{
public:
    explicit ImageView(const Image<In>& image) noexcept;

    bool isEmpty() const noexcept { return elements == nullptr; }

    Out operator[](std::uint64_t i) const { return convert(elements[i]); }
    Out operator()(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) const
    {
        return convert(elements[((z * height() + y) * width() + x) * channels() + c]);
    }

private:
    using Conversion = Out (*)(In);

    const In* elements;
    Conversion convert;
};

extern template class ImageView<double, float>;
extern template class ImageView<float, float>;

} // namespace vk
