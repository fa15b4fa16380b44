#include "vk/image/ImageView.h"

#include "vk/image/Image.h"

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
    : ImageBase(image.dimensions()), elements(image.data()), convert(&widen<Out, In>)
{
}

template class ImageView<double, float>;
template class ImageView<float, float>;

} // namespace vk
