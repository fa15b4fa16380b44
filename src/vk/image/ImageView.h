#pragma once

#include "vk/image/ImageBase.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vk {

template <class T>
class Image;

// A read-only view of an image that converts each element on access, e.g.
// to sum a float kernel in double precision. The view refers to the image's
// elements: the image must outlive it. Every access checks that the image
// still has the view's dimensions and reads its current buffer, which a
// resize away and back replaces.
template <class Out, class In>
class ImageView : public ImageBase
{
    using Conversion = Out (*)(In);

public:
    // Reads the element it points to through the view's conversion.
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Out;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Out;

        const_iterator() = default;
        const_iterator(const In* element, Conversion convert) noexcept : element(element), convert(convert) {}

        Out operator*() const { return convert(*element); }
        const_iterator& operator++() noexcept
        {
            ++element;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator previous = *this;
            ++element;
            return previous;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept
        {
            return a.element == b.element;
        }

    private:
        const In* element = nullptr;
        Conversion convert = nullptr;
    };

    explicit ImageView(const Image<In>& image) noexcept;

    bool isEmpty() const noexcept;

    // Throw std::runtime_error "Image of current view must not be resized."
    // when the image's dimensions are no longer those the view was made with.
    const_iterator begin() const;
    const_iterator end() const;

    // Throw as begin() does, and std::out_of_range past the elements.
    Out operator[](std::uint64_t i) const;
    Out operator()(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) const;

private:
    void checkDimensions() const;

    const Image<In>* image;
    Conversion convert;
};

extern template class ImageView<double, float>;
extern template class ImageView<float, float>;

} // namespace vk
