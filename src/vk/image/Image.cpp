/*
 * Holds the storage, conversion and pixel operations of Image<T>, and writes float images to an
 * archive. Construction by size, copying and converting all obtain their memory through resize,
 * which replaces the buffer and the base's dimensions together, so that the two agree. The pixel
 * operations then find their elements with index() and rely on the interleaved layout to move
 * whole rows, layers or pixels at once. The templates are defined here and not in the header, so
 * an element type is usable only if it is instantiated at the end of the namespace.
 */
#include "vk/image/Image.h"

#include "vk/image/ElementConversions.h"

#include "vk/serialization/Archiver.h"
#include "vk/serialization/Values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace vk {
namespace {

// The limits themselves still pass, and one small dimension is enough to be accepted: 70000 ×
// 70000 × 70000 with 4 channels gets through.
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
    // The trailing () value-initialises the array, which is the zero fill that resize promises;
    // without it plain numbers would start indeterminate.
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]());
}

// Element conversions of toFloat, one function per element type and cast
// type, chosen once per image.
float ushortValue(unsigned short v) { return static_cast<float>(v); }
float ushortNormalised(unsigned short v) { return static_cast<float>(v / 65535.0); }
float intValue(int v) { return static_cast<float>(v); }
// The range of int is lopsided: -2147483648 / 2147483647.0 falls just below -1 and is clamped,
// while 2147483647 gives exactly 1.
float intNormalised(int v) { return static_cast<float>(std::max(v / 2147483647.0, -1.0)); }
float ullValue(unsigned long long v) { return static_cast<float>(v); }
// The largest value, 2^64 - 1, already rounds to 2^64 as a double, so it scales to exactly 1.
float ullNormalised(unsigned long long v) { return static_cast<float>(static_cast<double>(v) * 0x1p-64); }
float boolValue(bool v) { return v ? 1.0f : 0.0f; }
float doubleValue(double v) { return static_cast<float>(v); }

template <class T>
using Conversion = float (*)(T);

template <class T>
Conversion<T> conversionFor(int valueCastType)
{
    // Checked ahead of the choice by type, so a bad cast type also throws for bool, double and
    // half, which convert the same way under both valid ones.
    if (valueCastType != valueCastPlain && valueCastType != valueCastNormalised)
        throw std::invalid_argument("invalid value cast type");
    const bool normalised = valueCastType == valueCastNormalised;
    if constexpr (std::is_same_v<T, unsigned char>)
        return normalised ? byteElementNormalized : byteElementValue;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return normalised ? ushortNormalised : ushortValue;
    else if constexpr (std::is_same_v<T, int>)
        return normalised ? intNormalised : intValue;
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return normalised ? ullNormalised : ullValue;
    else if constexpr (std::is_same_v<T, bool>)
        return boolValue;
    else if constexpr (std::is_same_v<T, double>)
        return doubleValue;
    else
        return halfElementValue;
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

// The base is default-constructed on purpose: with the dimensions of `other` already in place,
// resize would find nothing to change and return without allocating a buffer.
template <class T>
Image<T>::Image(const Image& other) : ImageBase()
{
    resize(other.dimensions());
    if (buffer && other.buffer)
        std::memcpy(buffer.get(), other.buffer.get(), elementCount() * sizeof(T));
}

template <class T>
Image<T>::Image(const Image<float>& source)
    requires std::same_as<T, half>
{
    resize(source.dimensions());
    const float* from = source.data();
    // An empty source leaves elementCount() at 0, so neither null pointer is read.
    for (std::uint64_t i = 0; i < elementCount(); ++i)
        buffer[i] = half(from[i]);
}

// Starts out empty and swaps, which leaves `other` a valid empty image.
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
    // With equal dimensions the present buffer is reused and merely overwritten; otherwise it is
    // freed and a new one allocated.
    resize(other.dimensions());
    if (buffer && other.buffer)
        std::memcpy(buffer.get(), other.buffer.get(), elementCount() * sizeof(T));
    return *this;
}

template <class T>
Image<T>& Image<T>::operator=(Image&& other) noexcept
{
    if (this != &other) {
        // Without this the swap would hand the old contents to `other` instead of leaving it
        // empty.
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
    // Equal dimensions return before clear(), which is what keeps the contents.
    if (wanted == dimensions())
        return;
    // The old buffer goes before the new one is allocated, so both are never held at once. If the
    // allocation throws, the image stays empty rather than getting its former contents back.
    clear();
    const std::uint64_t count = wanted.elementCount();
    // One zero dimension makes all of them zero: a request for 5 × 0 × 1 × 3 ends as 0 × 0 × 0 ×
    // 0.
    if (count == 0)
        return;
    buffer = allocateZeroed<T>(count);
    // Set only after the allocation succeeded, so a throw can't leave dimensions without a buffer.
    setDimensions(wanted);
}

// `source` must hold as many values as the new dimensions have elements. It must not point into
// this image's buffer when the dimensions change, since that buffer is freed before the copy.
template <class T>
void Image<T>::resize(const ImageDimensions& wanted, const T* source)
{
    resize(wanted);
    if (buffer && source != nullptr)
        std::copy(source, source + elementCount(), buffer.get());
}

template <class T>
void Image<T>::clear() noexcept
{
    buffer.reset();
    setDimensions(ImageDimensions{});
}

// Dimensions and buffer have to change hands together, or index() would compute offsets for the
// wrong buffer.
template <class T>
void Image<T>::swap(Image& other) noexcept
{
    ImageBase::swap(other);
    buffer.swap(other.buffer);
}

template <class T>
Image<float> Image<T>::toFloat(int valueCastType) const
{
    if constexpr (std::is_same_v<T, float>) {
        return *this;
    } else {
        // Looked up before the result is allocated, so an invalid cast type costs no memory; the
        // loop then makes one call per element without testing the type again.
        const Conversion<T> convert = conversionFor<T>(valueCastType);
        Image<float> result(dimensions());
        float* to = result.data();
        for (std::uint64_t i = 0; i < elementCount(); ++i)
            to[i] = convert(buffer[i]);
        return result;
    }
}

template <class T>
void Image<T>::fill(float value)
    requires std::same_as<T, float>
{
    if (!buffer)
        return;
    // Positive zero only: a bytewise clear would lose the sign of -0.0.
    if (value == 0.0f && !std::signbit(value))
        std::memset(buffer.get(), 0, elementCount() * sizeof(T));
    else
        std::fill_n(buffer.get(), elementCount(), value);
}

template <class T>
bool Image<T>::isUniform(float tolerance) const
    requires std::same_as<T, float>
{
    if (!buffer)
        return false;
    const std::uint64_t c = channels();
    const std::uint64_t count = elementCount();
    // The first pixel is the reference, so the scan starts at the second; a single pixel is
    // uniform without any comparison. Channels are compared separately: with 3 channels, element 4
    // is held against element 1.
    for (std::uint64_t i = c; i < count; i += c)
        for (std::uint64_t k = 0; k < c; ++k)
            if (!(std::fabs(buffer[i + k] - buffer[k]) <= tolerance))
                return false;
    return true;
}

template <class T>
Image<T>& Image<T>::operator*=(double factor)
    requires std::same_as<T, float>
{
    T* values = buffer.get();
    for (std::uint64_t i = 0, n = elementCount(); i < n; ++i)
        values[i] = static_cast<T>(values[i] * factor);
    return *this;
}

// Halving the height leaves the middle row of an odd image alone: with 5 rows, 0 swaps with 4 and
// 1 with 3. Going on to the full height would swap everything back.
template <class T>
void Image<T>::flipVertically()
    requires std::same_as<T, float> || std::same_as<T, half>
{
    const std::uint64_t rowLength = width() * channels();
    for (std::uint64_t z = 0; z < depth(); ++z)
        for (std::uint64_t y = 0; y < height() / 2; ++y) {
            T* top = &buffer[index(0, y, z, 0)];
            std::swap_ranges(top, top + rowLength, &buffer[index(0, height() - 1 - y, z, 0)]);
        }
}

template <class T>
void Image<T>::flipHorizontally()
    requires std::same_as<T, float> || std::same_as<T, half>
{
    const std::uint64_t c = channels();
    for (std::uint64_t z = 0; z < depth(); ++z)
        for (std::uint64_t y = 0; y < height(); ++y)
            for (std::uint64_t x = 0; x < width() / 2; ++x) {
                T* left = &buffer[index(x, y, z, 0)];
                // Swaps the c elements of a pixel as a group, so the channels keep their order
                // within it.
                std::swap_ranges(left, left + c, &buffer[index(width() - 1 - x, y, z, 0)]);
            }
}

template <class T>
void Image<T>::flipDepth()
    requires std::same_as<T, float> || std::same_as<T, half>
{
    // A layer is contiguous, so one swap covers it whole.
    const std::uint64_t layerLength = width() * height() * channels();
    for (std::uint64_t z = 0; z < depth() / 2; ++z) {
        T* front = &buffer[index(0, 0, z, 0)];
        std::swap_ranges(front, front + layerLength, &buffer[index(0, 0, depth() - 1 - z, 0)]);
    }
}

template <class T>
void Image<T>::flip(bool alongX, bool alongY, bool alongZ)
    requires std::same_as<T, half>
{
    // Depth is handled here only when it can't be folded into the reversal below; a single x or y
    // flip then still follows.
    if (alongZ && !(alongX && alongY))
        flipDepth();
    if (alongX && alongY) {
        // Mirroring both axes of a layer reverses its pixel order; with the
        // depth axis too it reverses the pixels of the whole image.
        const std::uint64_t c = channels();
        const std::uint64_t pixelsPerBlock = alongZ ? width() * height() * depth() : width() * height();
        // An empty image has no buffer to take an address in.
        if (pixelsPerBlock == 0)
            return;
        const std::uint64_t blocks = alongZ ? 1 : depth();
        for (std::uint64_t b = 0; b < blocks; ++b) {
            T* first = &buffer[b * pixelsPerBlock * c];
            // Exchanges whole pixels from both ends inwards: a 2 × 2 layer with pixels 0 1 2 3
            // becomes 3 2 1 0, mirrored in x and y in one pass.
            for (std::uint64_t i = 0; i < pixelsPerBlock / 2; ++i)
                std::swap_ranges(first + i * c, first + (i + 1) * c, first + (pixelsPerBlock - 1 - i) * c);
        }
    } else if (alongX) {
        flipHorizontally();
    } else if (alongY) {
        flipVertically();
    }
}

template <class T>
Image<T> Image<T>::flippedCopy(const Image& source, bool alongX, bool alongY, bool alongZ)
    requires std::same_as<T, float>
{
    Image result(source.dimensions());
    if (result.isEmpty())
        return result;
    const std::uint64_t w = source.width(), h = source.height(), d = source.depth(), c = source.channels();
    for (std::uint64_t z = 0; z < d; ++z)
        for (std::uint64_t y = 0; y < h; ++y) {
            // The result is filled in order and the source position is mirrored: with h = 4, row 0
            // is read from row 3.
            const std::uint64_t sy = alongY ? h - 1 - y : y;
            const std::uint64_t sz = alongZ ? d - 1 - z : z;
            // Without mirroring in x a row has the same order on both sides, so it is copied in
            // one piece.
            if (!alongX) {
                std::memcpy(&result.buffer[result.index(0, y, z, 0)], &source.buffer[source.index(0, sy, sz, 0)],
                            w * c * sizeof(T));
                continue;
            }
            for (std::uint64_t x = 0; x < w; ++x)
                std::memcpy(&result.buffer[result.index(x, y, z, 0)],
                            &source.buffer[source.index(w - 1 - x, sy, sz, 0)], c * sizeof(T));
        }
    return result;
}

template <class T>
void Image<T>::assign(const Image& source)
    requires std::same_as<T, float>
{
    *this = source;
}

template <class T>
void Image<T>::regionMean(std::vector<double>& means, std::uint64_t x0, std::uint64_t y0, std::uint64_t z0,
                          std::uint64_t w, std::uint64_t h, std::uint64_t d) const
    requires std::same_as<T, float>
{
    // Compares with the room left instead of adding, as x0 + w could wrap around. The offset is
    // tested first, so the subtraction can't wrap either: at width 10, x0 = 8 and w = 3 throws
    // because 3 > 2.
    if (x0 > width() || w > width() - x0 || y0 > height() || h > height() - y0 || z0 > depth() ||
        d > depth() - z0)
        throw std::out_of_range("Region outside the image");
    const std::uint64_t c = channels();
    // Done before the early return, so an empty box still yields one 0 per channel and never
    // divides by zero pixels.
    means.assign(c, 0.0);
    const std::uint64_t pixels = w * h * d;
    if (pixels == 0)
        return;
    for (std::uint64_t z = z0; z < z0 + d; ++z)
        for (std::uint64_t y = y0; y < y0 + h; ++y) {
            const T* p = &buffer[index(x0, y, z, 0)];
            for (std::uint64_t x = 0; x < w; ++x, p += c)
                for (std::uint64_t k = 0; k < c; ++k)
                    means[k] += p[k];
        }
    for (double& m : means)
        m /= static_cast<double>(pixels);
}

template <class T>
void Image<T>::subtractPerChannel(const std::vector<float>& values)
    requires std::same_as<T, float>
{
    const std::uint64_t c = channels();
    // Values past the channel count are ignored. The check precedes the loop, so a throw leaves
    // the image unchanged.
    if (values.size() < c)
        throw std::invalid_argument("Fewer values than channels");
    T* p = buffer.get();
    // An empty image has 0 channels and would advance by 0, but n is then 0 too and the loop
    // doesn't start.
    for (std::uint64_t i = 0, n = elementCount(); i < n; i += c)
        for (std::uint64_t k = 0; k < c; ++k)
            p[i + k] -= values[k];
}

namespace {

// Each offset is tested before it is subtracted, so huge arguments can't wrap around into range.
bool blockInside(const ImageBase& image, std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t w,
                 std::uint64_t h, std::uint64_t d)
{
    return x <= image.width() && w <= image.width() - x && y <= image.height() && h <= image.height() - y &&
           z <= image.depth() && d <= image.depth() - z;
}

} // namespace

template <class T>
void Image<T>::copyRegion(std::uint64_t dstX, std::uint64_t dstY, std::uint64_t dstZ, const Image& source,
                          std::uint64_t srcX, std::uint64_t srcY, std::uint64_t srcZ, std::uint64_t width,
                          std::uint64_t height, std::uint64_t depth)
    requires std::same_as<T, half> || std::same_as<T, float>
{
    // Comes first, so an empty block is accepted even with unequal channel counts or offsets
    // outside the images.
    if (width == 0 || height == 0 || depth == 0)
        return;
    if (source.channels() != channels())
        throw std::out_of_range("Block copy between images of different channel counts");
    if (!blockInside(source, srcX, srcY, srcZ, width, height, depth) ||
        !blockInside(*this, dstX, dstY, dstZ, width, height, depth))
        throw std::out_of_range("Block copy outside the image");
    const std::uint64_t rowBytes = width * source.channels() * sizeof(T);
    for (std::uint64_t z = 0; z < depth; ++z)
        for (std::uint64_t y = 0; y < height; ++y)
            std::memmove(&buffer[index(dstX, dstY + y, dstZ + z, 0)],
                         &source.buffer[source.index(srcX, srcY + y, srcZ + z, 0)], rowBytes);
}

template <class T>
void Image<T>::copyRectangle(std::uint64_t dstX, std::uint64_t dstY, const Image& source, std::uint64_t x0,
                             std::uint64_t y0, std::uint64_t ex, std::uint64_t ey)
    requires std::same_as<T, float>
{
    // ex and ey are offsets of the last column and row, so 0 copies one. Adding 1 to the maximum
    // would wrap to 0, which copyRegion would take for an empty block and silently ignore.
    if (ex == std::numeric_limits<std::uint64_t>::max() || ey == std::numeric_limits<std::uint64_t>::max())
        throw std::out_of_range("Block copy outside the image");
    copyRegion(dstX, dstY, 0, source, x0, y0, 0, ex + 1, ey + 1, 1);
}

// These match the extern declarations in the header; a further element type needs a line in both
// places. Members whose requires clause a type doesn't meet are left out of its instantiation.
template class Image<float>;
template class Image<double>;
template class Image<half>;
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
    // Tells a reader whether a count and elements follow; for an empty image this is the last
    // thing written.
    archiver.writeBool(!image.isEmpty());
    if (image.isEmpty())
        return;
    const std::uint64_t count = image.elementCount();
    // A 2 × 2 × 1 image with 3 channels writes the count 12, then 48 bytes of elements in buffer
    // order.
    archiver.writeUInt64(count);
    archiver.writeBytes(image.data(), count * sizeof(float));
}

} // namespace vk::serialization
