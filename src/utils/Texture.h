#pragma once

#include "vk/image/Image.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace KELMIRO::utils {

// Size of the source area down-sampled; it may exceed the source, which then
// tiles it periodically.
struct ResampleRegion
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The image type the rest of the system passes around; it adds no data.
template <class T>
class Texture : public vk::Image<T>
{
public:
    using vk::Image<T>::Image;

    Texture() noexcept = default;
    // Takes over the image's buffer and dimensions, leaving it empty.
    explicit Texture(vk::Image<T>&& image) noexcept { this->swap(image); }

    // The first channel of pixel (x, y); of the only pixel for any (x, y) of a
    // 1 × 1 texture (uniform parameter maps); null without data. (x, y) lies
    // inside a larger texture.
    T* pixelAt(std::uint64_t x, std::uint64_t y)
        requires std::same_as<T, float>
    {
        if (this->isEmpty())
            return nullptr;
        if (this->width() == 1 && this->height() == 1)
            return this->data();
        return &(*this)(x, y, 0, 0);
    }

    // The resampling of utils/TextureResampling.h with this texture as the
    // source.
    void downSampleArea(std::uint64_t width, std::uint64_t height, Texture& destination,
                        const Texture* weights = nullptr, std::optional<ResampleRegion> region = std::nullopt) const
        requires std::same_as<T, float>;
    void resampleBilinear(std::uint64_t width, std::uint64_t height, Texture& destination) const
        requires std::same_as<T, float>;
    void resample(std::uint64_t width, std::uint64_t height, Texture& destination) const
        requires std::same_as<T, float>;
    // Resizes in place by factor along both axes (sizes truncated): method 3
    // through resample, otherwise OpenCV with bicubic (1), Lanczos 8 × 8 (2)
    // or bilinear (any other) interpolation. Nothing happens for a factor
    // ≤ 0 or exactly 1. std::runtime_error "image size is too large for
    // cv::Mat" when a side does not fit a signed 32-bit int.
    void scale(float factor, int method)
        requires std::same_as<T, float>;

    // Element-wise sum and difference of images of equal width, height,
    // depth and channels; std::runtime_error "Texture sizes do not match!"
    // otherwise.
    Texture& operator+=(const vk::Image<T>& other)
        requires std::same_as<T, float>;
    Texture& operator-=(const vk::Image<T>& other)
        requires std::same_as<T, float>;
    // Element-wise product in place, with the same size rule.
    void multiply(const vk::Image<T>& other)
        requires std::same_as<T, float>;
    // The scalar scaling of vk::Image stays visible beside the element-wise
    // product.
    using vk::Image<T>::operator*=;
    Texture& operator*=(const vk::Image<T>& other)
        requires std::same_as<T, float>
    {
        multiply(other);
        return *this;
    }
};

// Pastes all of source into target with its top-left corner at
// (x mod target width, y mod target height), channels and layer 0 alike. The
// source is clipped at the target's right and bottom edges; nothing wraps
// back to the left or top. A source without data changes nothing; an empty
// overlap throws std::invalid_argument. The target has a size and the same
// channel count as the source.
void pasteWrapped(vk::Image<float>& target, std::pair<std::uint64_t, std::uint64_t> position,
                  const vk::Image<float>& source);

// Writes the values into the first values.size() channels of every texel
// (at most the texture's channel count); the other channels stay.
void fillTexels(Texture<float>& texture, const std::vector<float>& values);

extern template class Texture<float>;
extern template class Texture<vk::half>;
extern template class Texture<unsigned char>;
extern template class Texture<int>;
extern template class Texture<unsigned long long>;
extern template class Texture<bool>;
extern template class Texture<unsigned short>;

} // namespace KELMIRO::utils
