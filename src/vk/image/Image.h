#pragma once

#include "vk/image/ImageBase.h"
#include "vk/serialization/ObjectArchiving.h"

#include <Imath/half.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace vk {

using half = Imath::half;

// How toFloat maps integer elements: plainly by value, or normalised to the
// type's range (for unsigned types [0, 1], for int [-1, 1]).
enum ValueCastType : int { valueCastPlain = 0, valueCastNormalised = 1 };

template <class T>
class Image;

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
    // Each float converted to binary16 (round to nearest even; from 65520 up
    // infinity).
    explicit Image(const Image<float>& source)
        requires std::same_as<T, half>;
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
    // resize, then, when the image has a buffer and `source` is given, its
    // element count of values copied from `source`.
    void resize(const ImageDimensions& dimensions, const T* source);

    // Releases the buffer and sets all dimensions to 0.
    void clear() noexcept;

    // Same dimensions, each element converted on its own (see ValueCastType);
    // float images copy whatever the cast type. Other cast types throw
    // std::invalid_argument "invalid value cast type".
    virtual Image<float> toFloat(int valueCastType) const;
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

    // Every element set to value.
    void fill(float value)
        requires std::same_as<T, float>;
    // True when every pixel equals the first one within tolerance in every
    // channel; false for an empty image and, past one pixel, for any NaN.
    bool isUniform(float tolerance) const
        requires std::same_as<T, float>;
    // Every element multiplied by factor in double precision and stored back
    // as float; an empty image stays empty.
    Image& operator*=(double factor)
        requires std::same_as<T, float>;

    // Row y exchanged with row height - 1 - y in every layer.
    void flipVertically()
        requires std::same_as<T, float> || std::same_as<T, half>;
    // Pixel x exchanged with pixel width - 1 - x (all channels) in every row.
    void flipHorizontally()
        requires std::same_as<T, float> || std::same_as<T, half>;

    // Layer z exchanged with layer depth - 1 - z.
    void flipDepth()
        requires std::same_as<T, float> || std::same_as<T, half>;
    // Mirrors along the chosen axes; all three reverse the whole pixel order.
    void flip(bool alongX, bool alongY, bool alongZ)
        requires std::same_as<T, half>;
    // An image of the source's size whose pixel (x, y, z) is the source's
    // pixel mirrored along the chosen axes.
    static Image flippedCopy(const Image& source, bool alongX, bool alongY, bool alongZ)
        requires std::same_as<T, float>;
    // Takes the source's dimensions and elements; nothing for itself.
    void assign(const Image& source)
        requires std::same_as<T, float>;
    // Per channel, the mean over the width × height × depth box at
    // (x0, y0, z0), summed in double. A box outside the image throws
    // std::out_of_range; an empty box gives means of 0.
    void regionMean(std::vector<double>& means, std::uint64_t x0, std::uint64_t y0, std::uint64_t z0,
                    std::uint64_t width, std::uint64_t height, std::uint64_t depth) const
        requires std::same_as<T, float>;
    // values[c] subtracted from channel c of every pixel; fewer values than
    // channels throw std::invalid_argument.
    void subtractPerChannel(const std::vector<float>& values)
        requires std::same_as<T, float>;

    // Copies a width × height × depth block of pixels from source at
    // (srcX, srcY, srcZ) to (dstX, dstY, dstZ) here, row by row. A block
    // outside either image or unequal channel counts throw std::out_of_range
    // before anything is written; an empty block copies nothing.
    void copyRegion(std::uint64_t dstX, std::uint64_t dstY, std::uint64_t dstZ, const Image& source,
                    std::uint64_t srcX, std::uint64_t srcY, std::uint64_t srcZ, std::uint64_t width,
                    std::uint64_t height, std::uint64_t depth)
        requires std::same_as<T, half> || std::same_as<T, float>;
    // Copies the columns x0 … x0 + ex and rows y0 … y0 + ey of the source's
    // first layer into the first layer here with its corner at (dstX, dstY);
    // checked as copyRegion.
    void copyRectangle(std::uint64_t dstX, std::uint64_t dstY, const Image& source, std::uint64_t x0,
                       std::uint64_t y0, std::uint64_t ex, std::uint64_t ey)
        requires std::same_as<T, float>;

private:
    std::unique_ptr<T[]> buffer;
};

extern template class Image<float>;
extern template class Image<double>;
extern template class Image<half>;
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
