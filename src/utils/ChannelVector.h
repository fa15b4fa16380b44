#pragma once

#include <cstddef>
#include <memory>

namespace vk {
template <class T>
class Image;
}

namespace KELMIRO::utils {

// Per-channel float values (a channel sum or mean). Up to three values live
// inline; four or more go to the heap.
class ChannelVector
{
public:
    ChannelVector() noexcept = default;
    // count zeros.
    explicit ChannelVector(std::size_t count);
    ChannelVector(const ChannelVector& other);
    ChannelVector& operator=(const ChannelVector& other);
    ChannelVector(ChannelVector&& other) noexcept;
    ChannelVector& operator=(ChannelVector&& other) noexcept;
    ~ChannelVector() = default;

    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    float* data() noexcept { return values; }
    const float* data() const noexcept { return values; }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
    const float* begin() const noexcept { return values; }
    const float* end() const noexcept { return values + count; }

private:
    static constexpr std::size_t inlineCapacity = 3;

    float* values = inlineValues;
    std::size_t count = 0;
    float inlineValues[inlineCapacity] = {};
    std::unique_ptr<float[]> heap;
};

// One sum per channel over all pixels of all layers, accumulated in float in
// memory order; empty for an empty image.
ChannelVector channelSum(const vk::Image<float>& image);
// The channel sums times 1 / (width × height × depth); empty for an empty
// image.
ChannelVector channelMean(const vk::Image<float>& image);
// The mean of all width × height × depth × channels elements, summed in
// double precision; NaN for an empty image.
double meanValue(const vk::Image<float>& image);

} // namespace KELMIRO::utils
