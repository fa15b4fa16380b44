/*
 * Holds what colour transforms of every kind share. Both apply overloads check strides and sizes,
 * then hand whole pixels to the virtual transform. Inversion, composition and the 3 x 3 getMatrix
 * overloads go through the virtual getMatrix, which reports no matrix unless a subclass overrides
 * it. Computed results come back as new matrix transforms, while an identity is passed through or
 * skipped without any arithmetic.
 */
#include "vk/color/ColorTransform.h"

#include "vk/color/MatrixColorTransform.h"

#include <Eigen/LU>

#include <algorithm>
#include <stdexcept>

namespace vk {

namespace {

void checkPixelStride(std::size_t stride, std::size_t channels)
{
    if (stride < channels)
        throw std::runtime_error("Stride of given range is too small");
}

} // namespace

ColorTransform::~ColorTransform() = default;

void ColorTransform::apply(const float* begin, std::size_t stride, const float* end, float* target,
                           std::size_t targetStride) const
{
    // The strides are checked before the range because the modulo below divides by stride, which
    // cannot be zero once it covers at least one channel.
    checkPixelStride(stride, inputChannels());
    checkPixelStride(targetStride, outputChannels());
    // The order test comes first: a negative difference would turn into a huge unsigned number in
    // the cast.
    if (end < begin || static_cast<std::size_t>(end - begin) % stride != 0)
        throw std::invalid_argument("color transform: range does not hold whole pixels");
    const std::size_t count = static_cast<std::size_t>(end - begin) / stride;
    // Implementations may count on at least one pixel; the matrix transform computes (count - 1) *
    // stride.
    if (count > 0)
        transform(begin, stride, target, targetStride, count);
}

void ColorTransform::apply(std::span<const float> source, std::span<float> target) const
{
    const std::size_t in = inputChannels();
    const std::size_t out = outputChannels();
    // Room is compared in whole pixels: 8 target floats at 3 output channels hold 2 pixels, too
    // few for a source of 3. A longer target is accepted and its tail stays untouched.
    if (source.size() % in != 0 || target.size() / out < source.size() / in)
        throw std::invalid_argument("color transform: spans do not hold whole pixels of the transform");
    const std::size_t count = source.size() / in;
    if (count > 0)
        transform(source.data(), in, target.data(), out, count);
}

bool ColorTransform::getMatrix(TransformMatrix& /*matrix*/) const
{
    return false;
}

bool ColorTransform::getMatrix(float matrix[9]) const
{
    if (inputChannels() != 3 || outputChannels() != 3)
        return false;
    TransformMatrix m;
    if (!getMatrix(m) || m.rows() != 3 || m.cols() != 3)
        return false;
    std::copy(m.data(), m.data() + 9, matrix);
    return true;
}

bool ColorTransform::getMatrix(MatrixT<float, 3, 3>& matrix) const
{
    return getMatrix(matrix.data());
}

bool ColorTransform::isIdentityTransform() const
{
    return false;
}

std::shared_ptr<const ColorTransform> ColorTransform::getInverse(const std::shared_ptr<const ColorTransform>& transform)
{
    if (!transform)
        return nullptr;
    if (transform->isIdentityTransform())
        return transform;
    TransformMatrix m;
    if (!transform->getMatrix(m) || m.rows() != m.cols())
        return nullptr;
    // Inverted in double: colour matrices mix values of very different size
    // (XYZ to a narrow-gamut space), and the inverse is stored once.
    const Eigen::MatrixXd md = m.cast<double>();
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(md);
    if (!lu.isInvertible())
        return nullptr;
    const Eigen::MatrixXd inverse = lu.inverse();
    if (!inverse.allFinite())
        return nullptr;
    return std::make_shared<const MatrixColorTransform>(inverse.cast<float>());
}

std::shared_ptr<const ColorTransform> ColorTransform::compose(const std::shared_ptr<const ColorTransform>& first,
                                                              const std::shared_ptr<const ColorTransform>& second)
{
    if (!first || !second || first->outputChannels() != second->inputChannels())
        return nullptr;
    if (first->isIdentityTransform())
        return second;
    if (second->isIdentityTransform())
        return first;
    TransformMatrix a;
    TransformMatrix b;
    if (!first->getMatrix(a) || !second->getMatrix(b))
        return nullptr;
    // Pixels are row vectors, so the transform that runs first is the left factor: out = in x a x
    // b.
    return std::make_shared<const MatrixColorTransform>(a * b);
}

std::shared_ptr<const ColorTransform> ColorTransform::makeSpectralToSpectral(const Eigen::VectorXf& from,
                                                                             const Eigen::VectorXf& to)
{
    const Eigen::Index n = from.size();
    if (n == 0 || to.size() == 0)
        return nullptr;
    // Written as a negation so that a NaN next to another wavelength is refused too.
    for (Eigen::Index i = 1; i < n; ++i)
        if (!(from[i] > from[i - 1]))
            return nullptr;
    // The sizes must be compared first, as Eigen's element-wise comparison needs equal lengths.
    if (n == to.size() && (from.array() == to.array()).all())
        return std::make_shared<const IdentityColorTransform>(static_cast<std::size_t>(n));

    // Column j holds the interpolation weights of target wavelength j.
    TransformMatrix m = TransformMatrix::Zero(n, to.size());
    const float* begin = from.data();
    for (Eigen::Index j = 0; j < to.size(); ++j) {
        const float lambda = to[j];
        // Index of the first source wavelength above lambda. For a source grid 400, 410, 420 and
        // lambda 412 it is 2 and t is 0.2, so rows 1 and 2 get the weights 0.8 and 0.2. For lambda
        // 410 it is also 2, but t is 0 and row 1 gets the full weight.
        const Eigen::Index upper = std::upper_bound(begin, begin + n, lambda) - begin;
        if (upper == 0) {
            m(0, j) = 1.0f;
        } else if (upper == n) {
            // The last source wavelength itself lands here as well, so from[upper] is never read
            // past the end.
            m(n - 1, j) = 1.0f;
        } else {
            const double t = (double(lambda) - from[upper - 1]) / (double(from[upper]) - from[upper - 1]);
            m(upper - 1, j) = static_cast<float>(1.0 - t);
            m(upper, j) = static_cast<float>(t);
        }
    }
    return std::make_shared<const MatrixColorTransform>(std::move(m));
}

} // namespace vk
