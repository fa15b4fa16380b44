/*
 * Implements a small float array that keeps short contents inside the object, and the image
 * statistics built on it. The values pointer refers either to the object's own inline array or to
 * its heap block, so copying and moving have to set it afresh for the target. The channel mean is
 * derived from the channel sum, while the overall mean walks the elements itself.
 */
#include "utils/ChannelVector.h"

#include "vk/image/Image.h"

#include <algorithm>
#include <utility>

namespace KELMIRO::utils {

ChannelVector::ChannelVector(std::size_t count) : count(count)
{
    if (count > inlineCapacity) {
        // make_unique zero-fills the array, which channelSum relies on when it adds into a fresh
        // vector.
        heap = std::make_unique<float[]>(count);
        values = heap.get();
    }
}

ChannelVector::ChannelVector(const ChannelVector& other) : ChannelVector(other.count)
{
    std::copy(other.begin(), other.end(), values);
}

ChannelVector& ChannelVector::operator=(const ChannelVector& other)
{
    if (this != &other) {
        // Copying first means that a failed allocation leaves the target as it was.
        ChannelVector copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ChannelVector::ChannelVector(ChannelVector&& other) noexcept
{
    *this = std::move(other);
}

ChannelVector& ChannelVector::operator=(ChannelVector&& other) noexcept
{
    if (this == &other)
        return *this;
    count = other.count;
    heap = std::move(other.heap);
    if (heap) {
        values = heap.get();
    } else {
        // Inline values live inside the other object, so they are copied and the pointer is aimed
        // at this object's array; taking over other.values would leave it pointing into the
        // source.
        std::copy(other.inlineValues, other.inlineValues + inlineCapacity, inlineValues);
        values = inlineValues;
    }
    // The source may have lost its heap block, so it goes back to a valid empty state.
    other.values = other.inlineValues;
    other.count = 0;
    return *this;
}

ChannelVector channelSum(const vk::Image<float>& image)
{
    if (image.isEmpty())
        return {};
    const std::size_t channels = image.channels();
    ChannelVector sums(channels);
    const float* element = image.data();
    const std::uint64_t count = image.elementCount();
    // Steps one pixel at a time, as a pixel's channels are adjacent.
    for (std::uint64_t i = 0; i < count; i += channels)
        for (std::size_t c = 0; c < channels; ++c)
            sums[c] += element[i + c];
    return sums;
}

ChannelVector channelMean(const vk::Image<float>& image)
{
    ChannelVector result = channelSum(image);
    if (result.empty())
        return result;
    const float pixels = static_cast<float>(image.width() * image.height() * image.depth());
    // For a 2 x 2 image the scale is 0.25, which turns sums of 4, 8, 12 into 1, 2, 3.
    const float scale = 1.0f / pixels;
    for (std::size_t c = 0; c < result.size(); ++c)
        result[c] *= scale;
    return result;
}

double meanValue(const vk::Image<float>& image)
{
    const float* values = image.data();
    const std::uint64_t count = image.elementCount();
    double sum = 0.0;
    for (std::uint64_t i = 0; i < count; ++i)
        sum += values[i];
    return sum / static_cast<double>(count);
}

} // namespace KELMIRO::utils
