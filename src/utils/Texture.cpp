/*
 * Implements the float operations of the texture template: resizing, element-wise arithmetic,
 * pasting and filling. Resizing goes either to the project's own resampling functions or through
 * OpenCV, and the result is swapped into the texture at the end. Arithmetic first checks that the
 * dimensions match, then walks both buffers in step. The instantiations at the end make the
 * template's members available to other sources.
 */
#include "utils/Texture.h"

#include "utils/OpenCVConversion.h"
#include "utils/TextureResampling.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace KELMIRO::utils {

template <class T>
void Texture<T>::downSampleArea(std::uint64_t width, std::uint64_t height, Texture& destination,
                                const Texture* weights, std::optional<ResampleRegion> region) const
    requires std::same_as<T, float>
{
    // The qualifier is needed: unqualified, the name would find this member instead of the free
    // function.
    utils::downSampleArea(*this, width, height, destination, weights, region);
}

template <class T>
void Texture<T>::resampleBilinear(std::uint64_t width, std::uint64_t height, Texture& destination) const
    requires std::same_as<T, float>
{
    utils::resampleBilinear(*this, width, height, destination);
}

template <class T>
void Texture<T>::resample(std::uint64_t width, std::uint64_t height, Texture& destination) const
    requires std::same_as<T, float>
{
    utils::resample(*this, width, height, destination);
}

template <class T>
void Texture<T>::scale(float factor, int method)
    requires std::same_as<T, float>
{
    // These factors leave the texture as it is, without an error.
    if (factor <= 0.0f || factor == 1.0f || this->isEmpty())
        return;
    if (method == 3) {
        Texture resized;
        // The cast truncates while cv::resize rounds, so sizes can differ by method: a width of 11
        // at factor 0.25 gives 2.75, hence 2 here and 3 below.
        resample(static_cast<std::uint64_t>(this->width() * factor),
                 static_cast<std::uint64_t>(this->height() * factor), resized);
        this->swap(resized);
        return;
    }
    // cv::Mat holds its sizes as int, so this check has to come before the narrowing casts below.
    if (this->width() > INT_MAX || this->height() > INT_MAX || this->channels() > CV_CN_MAX)
        throw std::runtime_error("image size is too large for cv::Mat");
    // Any method other than 1, 2 and 3 means linear.
    const int interpolation = method == 1 ? cv::INTER_CUBIC : method == 2 ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR;
    // Wraps the texture's own memory without copying, so it must not be used after the swap.
    const cv::Mat source(static_cast<int>(this->height()), static_cast<int>(this->width()),
                         CV_32FC(static_cast<int>(this->channels())), this->data());
    cv::Mat resized;
    // The empty size makes OpenCV derive the result's size from the two factors.
    cv::resize(source.clone(), resized, cv::Size(), factor, factor, interpolation);
    Texture result;
    vk::detail::convertFromOpenCV(resized.depth(), result, resized, 0);
    // Swapped in last, so an exception in the steps above leaves the texture unchanged.
    this->swap(result);
}

namespace {

void requireEqualSize(const vk::ImageBase& a, const vk::ImageBase& b)
{
    if (!(a.dimensions() == b.dimensions()))
        throw std::runtime_error("Texture sizes do not match!");
}

} // namespace

// The size check runs before the first write, so a mismatch throws with the texture intact.
template <class T>
Texture<T>& Texture<T>::operator+=(const vk::Image<T>& other)
    requires std::same_as<T, float>
{
    requireEqualSize(*this, other);
    T* a = this->data();
    const T* b = other.data();
    for (std::uint64_t i = 0, n = this->elementCount(); i < n; ++i)
        a[i] += b[i];
    return *this;
}

template <class T>
void Texture<T>::multiply(const vk::Image<T>& other)
    requires std::same_as<T, float>
{
    requireEqualSize(*this, other);
    T* a = this->data();
    const T* b = other.data();
    for (std::uint64_t i = 0, n = this->elementCount(); i < n; ++i)
        a[i] *= b[i];
}

template <class T>
Texture<T>& Texture<T>::operator-=(const vk::Image<T>& other)
    requires std::same_as<T, float>
{
    requireEqualSize(*this, other);
    T* a = this->data();
    const T* b = other.data();
    for (std::uint64_t i = 0, n = this->elementCount(); i < n; ++i)
        a[i] -= b[i];
    return *this;
}

// The position wraps around the target, but the source does not: what passes the right or lower
// edge is cut off. With a target 10 wide, x = 13 becomes 3, and a source 8 wide is cut to 7
// columns.
void pasteWrapped(vk::Image<float>& target, std::pair<std::uint64_t, std::uint64_t> position,
                  const vk::Image<float>& source)
{
    if (source.isEmpty())
        return;
    const std::uint64_t x0 = position.first % target.width();
    const std::uint64_t y0 = position.second % target.height();
    const std::uint64_t w = std::min(source.width(), target.width() - x0);
    const std::uint64_t h = std::min(source.height(), target.height() - y0);
    if (w == 0 || h == 0)
        throw std::invalid_argument("set cardinality of closed interval must not be less than 1");
    // Rows are copied as one run of floats, which needs the channels of a texel to lie side by
    // side and the target to have as many channels as the source.
    const std::uint64_t rowLength = w * source.channels();
    for (std::uint64_t y = 0; y < h; ++y) {
        const float* from = &source(0, y, 0, 0);
        std::copy(from, from + rowLength, &target(x0, y0 + y, 0, 0));
    }
}

void fillTexels(Texture<float>& texture, const std::vector<float>& values)
{
    const std::uint64_t channels = texture.channels();
    // Surplus values are ignored, and channels without a value keep their content: three values on
    // four channels leave the fourth untouched.
    const std::uint64_t count = std::min<std::uint64_t>(values.size(), channels);
    float* texel = texture.data();
    for (std::uint64_t t = 0, n = texture.width() * texture.height() * texture.depth(); t < n; ++t, texel += channels)
        std::copy_n(values.data(), count, texel);
}

// The member definitions are visible only here, so a further element type needs its own line.
// Members constrained to float are left out of the other instantiations.
template class Texture<float>;
template class Texture<vk::half>;
template class Texture<unsigned char>;
template class Texture<int>;
template class Texture<unsigned long long>;
template class Texture<bool>;
template class Texture<unsigned short>;

} // namespace KELMIRO::utils
