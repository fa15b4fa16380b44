#pragma once

#include "vk/image/ImageBase.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace vk {

// An image owning its elements. Channels are interleaved; element
// (x, y, z, c) is at ((z × height + y) × width + x) × channels + c, so rows
// follow each other and layers are outermost.
//
// Invariant: either all four dimensions are non-zero and the buffer holds
// their product of elements, or all four are 0 and there is no buffer.
template <class T>
class Image : public ImageBase
{
public:
    using value_type = T;

    Image() noexcept = default;
    // Zero-filled; the size check of resize.
    Image(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels);
    explicit Image(const ImageDimensions& dimensions);
    Image(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image() override;

    // Throws std::runtime_error "Invalid size parameters" when width, height
    // and depth all exceed 65536 and channels exceeds 1024 (the image is then
    // unchanged). Equal dimensions keep the contents; other dimensions give a
    // zero-filled buffer, or an empty image when any dimension is 0.
    void resize(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels);
    void resize(const ImageDimensions& dimensions);

    // Releases the buffer and sets all dimensions to 0.
    void clear() noexcept;

    virtual bool isEmpty() const noexcept { return buffer == nullptr; }
    virtual std::uint64_t bytesPerElement() const noexcept { return sizeof(T); }

    // width × height × depth × channels; 0 for an empty image.
    std::uint64_t elementCount() const noexcept { return buffer ? dimensions().elementCount() : 0; }

    T* data() noexcept { return buffer.get(); }
    const T* data() const noexcept { return buffer.get(); }

    std::uint64_t index(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) const noexcept
    {
        return ((z * height() + y) * width() + x) * channels() + c;
    }
    T& operator()(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) noexcept
    {
        return buffer[index(x, y, z, c)];
    }
    const T& operator()(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t c) const noexcept
    {
        return buffer[index(x, y, z, c)];
    }

    void swap(Image& other) noexcept;

private:
    std::unique_ptr<T[]> buffer;
};

extern template class Image<float>;
extern template class Image<unsigned char>;
extern template class Image<unsigned short>;
extern template class Image<int>;
extern template class Image<unsigned long long>;
extern template class Image<bool>;

} // namespace vk

// The archived form of a float image, version 1: the image base (its
// dimensions), a byte that is 1 when there is a buffer, then with a buffer
// the element count and the elements. Only written: nothing reads images
// back from an archive.
template <>
struct vk::serialization::ObjectArchiving<vk::Image<float>>
{
    static constexpr std::int32_t version = 1;
    static void write(Archiver& archiver, const vk::Image<float>& image);
};

template <>
struct vk::serialization::ObjectSize<vk::Image<float>> : std::integral_constant<std::uint64_t, 48>
{
};
