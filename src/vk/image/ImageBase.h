#pragma once

#include "vk/image/SizeT.h"
#include "vk/serialization/Forward.h"

#include <cstdint>

namespace vk {

// The four dimensions of an image: the two-dimensional size, the number of
// layers (depth) and the number of interleaved channels.
struct ImageDimensions
{
    SizeT<std::uint64_t> size;
    std::uint64_t depth = 0;
    std::uint64_t channels = 0;

    std::uint64_t width() const noexcept { return size.width; }
    std::uint64_t height() const noexcept { return size.height; }

    // width × height × depth × channels, saturated at UINT64_MAX so that an
    // impossible size fails in the allocator instead of wrapping around.
    std::uint64_t elementCount() const noexcept;

    friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

// The part of an image that knows its dimensions but not its elements.
class ImageBase
{
public:
    virtual ~ImageBase();

    const ImageDimensions& dimensions() const noexcept { return dims; }
    std::uint64_t width() const noexcept { return dims.size.width; }
    std::uint64_t height() const noexcept { return dims.size.height; }
    std::uint64_t depth() const noexcept { return dims.depth; }
    std::uint64_t channels() const noexcept { return dims.channels; }

    // Exchanges the dimensions only; the derived image exchanges its buffer.
    void swap(ImageBase& other) noexcept;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

protected:
    ImageBase() = default;
    explicit ImageBase(const ImageDimensions& dimensions) : dims(dimensions) {}
    ImageBase(const ImageBase&) = default;
    ImageBase& operator=(const ImageBase&) = default;

    void setDimensions(const ImageDimensions& dimensions) noexcept { dims = dimensions; }

private:
    ImageDimensions dims;
};

} // namespace vk
