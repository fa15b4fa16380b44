/*
 * Counts the elements of an image, exchanges the dimensions of two images and archives them as
 * nested objects, each closed only after everything inside it is written.
 */
#include "vk/image/ImageBase.h"

#include "vk/serialization/Archiver.h"

#include <utility>

namespace vk {

std::uint64_t ImageDimensions::elementCount() const noexcept
{
    std::uint64_t count = 1;
    for (const std::uint64_t factor : {size.width, size.height, depth, channels}) {
        if (factor == 0)
            return 0;
        // Dividing first detects overflow without causing it: 2^32 times 2^32 saturates because
        // 2^32 exceeds UINT64_MAX / 2^32 = 2^32 - 1. A zero factor after that still gives 0.
        count = count > UINT64_MAX / factor ? UINT64_MAX : count * factor;
    }
    return count;
}

ImageBase::~ImageBase() = default;

void ImageBase::swap(ImageBase& other) noexcept
{
    std::swap(dims, other.dims);
}

// Three nested objects of version 1: the dimensions hold the size (width,
// height) and then depth and channels.
void ImageBase::archive(vk::serialization::Archiver& archiver) const
{
    const std::uint64_t dimensionsStart = archiver.writeVersion(1);
    const std::uint64_t sizeStart = archiver.writeVersion(1);
    archiver.writeUInt64(dims.size.width);
    archiver.writeUInt64(dims.size.height);
    archiver.endObject(sizeStart);
    archiver.writeUInt64(dims.depth);
    archiver.writeUInt64(dims.channels);
    archiver.endObject(dimensionsStart);
}

} // namespace vk
