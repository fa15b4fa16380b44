#include "vk/image/Image.h"

#include "vk/serialization/Archiver.h"
#include "vk/serialization/Values.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace vk {
namespace {

void checkSize(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    // Only the combination is refused; a long one-dimensional table is fine.
    if (width > 65536 && height > 65536 && depth > 65536 && channels > 1024)
        throw std::runtime_error("Invalid size parameters");
}

template <class T>
std::unique_ptr<T[]> allocateZeroed(std::uint64_t count)
{
    // A count beyond what the address space can hold fails here rather than
    // wrapping around in the byte count.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]());
}

} // namespace

template <class T>
Image<T>::Image(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    resize(width, height, depth, channels);
}

template <class T>
Image<T>::Image(const ImageDimensions& dimensions)
{
    resize(dimensions);
}

template <class T>
Image<T>::Image(const Image& other) : ImageBase()
{
    resize(other.dimensions());
    if (buffer && other.buffer)
        std::memcpy(buffer.get(), other.buffer.get(), elementCount() * sizeof(T));
}

template <class T>
Image<T>::Image(Image&& other) noexcept : ImageBase()
{
    swap(other);
}

template <class T>
Image<T>& Image<T>::operator=(const Image& other)
{
    if (this == &other)
        return *this;
    resize(other.dimensions());
    if (buffer && other.buffer)
        std::memcpy(buffer.get(), other.buffer.get(), elementCount() * sizeof(T));
    return *this;
}

template <class T>
Image<T>& Image<T>::operator=(Image&& other) noexcept
{
    if (this != &other) {
        clear();
        swap(other);
    }
    return *this;
}

template <class T>
Image<T>::~Image() = default;

template <class T>
void Image<T>::resize(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    resize(ImageDimensions{{width, height}, depth, channels});
}

template <class T>
void Image<T>::resize(const ImageDimensions& wanted)
{
    checkSize(wanted.width(), wanted.height(), wanted.depth, wanted.channels);
    if (wanted == dimensions())
        return;
    clear();
    const std::uint64_t count = wanted.elementCount();
    if (count == 0)
        return;
    buffer = allocateZeroed<T>(count);
    setDimensions(wanted);
}

template <class T>
void Image<T>::clear() noexcept
{
    buffer.reset();
    setDimensions(ImageDimensions{});
}

template <class T>
void Image<T>::swap(Image& other) noexcept
{
    ImageBase::swap(other);
    buffer.swap(other.buffer);
}

template class Image<float>;
template class Image<unsigned char>;
template class Image<unsigned short>;
template class Image<int>;
template class Image<unsigned long long>;
template class Image<bool>;

} // namespace vk

namespace vk::serialization {

void ObjectArchiving<vk::Image<float>>::write(Archiver& archiver, const vk::Image<float>& image)
{
    vk::serialization::write(archiver, static_cast<const vk::ImageBase&>(image));
    archiver.writeBool(!image.isEmpty());
    if (image.isEmpty())
        return;
    const std::uint64_t count = image.elementCount();
    archiver.writeUInt64(count);
    archiver.writeBytes(image.data(), count * sizeof(float));
}

} // namespace vk::serialization
