/*
 * Reads an image's elements through a conversion function without copying them. The constructor
 * records the image's address and dimensions; each element access first compares those dimensions
 * with the image's current ones, then fetches the buffer pointer anew.
 */
#include "vk/image/ImageView.h"

#include "vk/image/Image.h"

#include <stdexcept>

namespace vk {
namespace {

template <class Out, class In>
Out widen(In value)
{
    return static_cast<Out>(value);
}

} // namespace

template <class Out, class In>
ImageView<Out, In>::ImageView(const Image<In>& image) noexcept
    : ImageBase(image.dimensions()), image(&image), convert(&widen<Out, In>)
{
}

template <class Out, class In>
bool ImageView<Out, In>::isEmpty() const noexcept
{
    return image->data() == nullptr;
}

template <class Out, class In>
void ImageView<Out, In>::checkDimensions() const
{
    if (image->dimensions() != dimensions())
        throw std::runtime_error("Image of current view must not be resized.");
}

// The element pointer is taken afresh: a resize to the same dimensions keeps
// the buffer, but an image resized away and back owns a new one.
template <class Out, class In>
typename ImageView<Out, In>::const_iterator ImageView<Out, In>::begin() const
{
    checkDimensions();
    return const_iterator(image->data(), convert);
}

template <class Out, class In>
typename ImageView<Out, In>::const_iterator ImageView<Out, In>::end() const
{
    checkDimensions();
    // For an empty image this is a null pointer plus 0, equal to begin(), so a loop runs zero
    // times.
    return const_iterator(image->data() + image->elementCount(), convert);
}

template <class Out, class In>
Out ImageView<Out, In>::operator[](std::uint64_t i) const
{
    checkDimensions();
    if (i >= image->elementCount())
        throw std::out_of_range("Image view index out of range");
    return convert(image->data()[i]);
}

template <class Out, class In>
Out ImageView<Out, In>::operator()(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) const
{
    checkDimensions();
    if (x >= width() || y >= height() || z >= depth() || c >= channels())
        throw std::out_of_range("Image view index out of range");
    // Channels vary fastest and layers slowest: in a 3 x 2 x 2 x 2 image, (1, 0, 1, 0) is element
    // ((1 * 2 + 0) * 3 + 1) * 2 + 0 = 14.
    return convert(image->data()[((z * height() + y) * width() + x) * channels() + c]);
}

// The member definitions are visible only here, so another pair of types needs its own
// instantiation.
template class ImageView<double, float>;
template class ImageView<float, float>;

} // namespace vk
