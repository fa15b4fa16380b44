/*
 * Applies matrices to strided pixels and builds such transforms from several parts. A matrix has
 * one row per input and one column per output channel, so its dimensions are the channel counts
 * and products read left to right in the order the steps run. Pixels take one of three paths: a
 * plain loop for 3 x 3, a direct product when source and target are disjoint, and a buffered
 * product in blocks when they overlap. The factories that multiply do so in double, round to float
 * once, and give an empty pointer when the channel counts do not meet.
 */
#include "vk/color/MatrixColorTransform.h"

#include <algorithm>
#include <stdexcept>

namespace vk {

namespace {

// Pixels per matrix product of a range transformed in place: small enough
// for the block to stay in cache, large enough that the products run at the
// speed of one big one.
constexpr std::size_t pixelsPerBlock = 1024;

using StridedPixels = Eigen::Map<const TransformMatrix, Eigen::Unaligned, Eigen::OuterStride<>>;
using StridedTarget = Eigen::Map<TransformMatrix, Eigen::Unaligned, Eigen::OuterStride<>>;

// False for an empty transform or one that is no matrix.
bool transformMatrixOf(const std::shared_ptr<const ColorTransform>& transform, TransformMatrix& matrix)
{
    return transform && transform->getMatrix(matrix);
}

} // namespace

MatrixColorTransform::MatrixColorTransform(TransformMatrix matrix)
    : matrix_(std::move(matrix))
{
    // Neither channel count can therefore be zero, which ColorTransform::apply relies on when it
    // divides by them.
    if (matrix_.rows() == 0 || matrix_.cols() == 0)
        throw std::invalid_argument("color transform matrix without rows or columns");
}

std::shared_ptr<const MatrixColorTransform> MatrixColorTransform::makeFromTransformMatrix(const MatrixT<float, 3, 3>& matrix)
{
    // The column-major column-vector matrix and its row-major transpose share
    // their storage order.
    return std::make_shared<const MatrixColorTransform>(TransformMatrix(matrix.transpose()));
}

std::shared_ptr<const MatrixColorTransform> MatrixColorTransform::makeComposed(
    const std::shared_ptr<const ColorTransform>& first, const TransformMatrix& a, const TransformMatrix& b,
    const std::shared_ptr<const ColorTransform>& last)
{
    TransformMatrix f;
    TransformMatrix l;
    if (!transformMatrixOf(first, f) || !transformMatrixOf(last, l))
        return nullptr;
    // The sizes are settled before the product because Eigen treats a mismatch as a programming
    // error, not as something to report. A chain of 3 x 3, 3 x 31, 31 x 3 and 3 x 3 passes and
    // gives 3 x 3. The tests for zero keep the constructor from throwing, so the caller gets an
    // empty pointer.
    if (f.cols() != a.rows() || a.cols() != b.rows() || b.cols() != l.rows() || f.rows() == 0 || l.cols() == 0)
        return nullptr;
    // Computed in double: a and b are a spectral basis and an integration
    // matrix over many wavelengths.
    const Eigen::MatrixXd product = f.cast<double>() * a.cast<double>() * b.cast<double>() * l.cast<double>();
    return std::make_shared<const MatrixColorTransform>(product.cast<float>());
}

std::size_t MatrixColorTransform::inputChannels() const noexcept
{
    return static_cast<std::size_t>(matrix_.rows());
}

std::size_t MatrixColorTransform::outputChannels() const noexcept
{
    return static_cast<std::size_t>(matrix_.cols());
}

bool MatrixColorTransform::getMatrix(TransformMatrix& matrix) const
{
    matrix = matrix_;
    return true;
}

bool MatrixColorTransform::isIdentityTransform() const
{
    // Tolerance 0 asks for exact ones and zeros, so a matrix that is merely close to the identity
    // is still applied. The size test is needed because isIdentity also accepts a rectangular
    // matrix with ones on its diagonal.
    return matrix_.rows() == matrix_.cols() && matrix_.isIdentity(0.0f);
}

void MatrixColorTransform::transform(const float* source, std::size_t sourceStride, float* target,
                                     std::size_t targetStride, std::size_t count) const
{
    const Eigen::Index in = matrix_.rows();
    const Eigen::Index out = matrix_.cols();
    if (in == 3 && out == 3) {
        const float* m = matrix_.data();
        for (std::size_t i = 0; i < count; ++i, source += sourceStride, target += targetStride) {
            // All three inputs are read before any output is written, so this loop also works in
            // place. The matrix is row-major, so m[0], m[3] and m[6] form the column of output 0.
            const float a = source[0];
            const float b = source[1];
            const float c = source[2];
            target[0] = a * m[0] + b * m[3] + c * m[6];
            target[1] = a * m[1] + b * m[4] + c * m[7];
            target[2] = a * m[2] + b * m[5] + c * m[8];
        }
        return;
    }
    const auto rows = static_cast<Eigen::Index>(count);
    // One past the last float used: the last pixel counts with its channels, not its full stride,
    // so 10 pixels of 3 channels at stride 4 end at 9 * 4 + 3 = 39. A count of 0 would wrap around
    // here, and apply does not pass one.
    const float* sourceEnd = source + (count - 1) * sourceStride + in;
    const float* targetEnd = target + (count - 1) * targetStride + out;
    // noalias writes straight into the target without a temporary, which is correct only if no
    // source value is overwritten before it is read. Ranges that touch end to start still count as
    // disjoint.
    if (sourceEnd <= target || targetEnd <= source) {
        const StridedPixels pixels(source, rows, in, Eigen::OuterStride<>(static_cast<Eigen::Index>(sourceStride)));
        if (out == 3) {
            // Spectra or other many-channel pixels to a colour: a product
            // with three fixed columns runs as fast as a fully fixed one.
            using ThreeColumns = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;
            const ThreeColumns m = matrix_;
            Eigen::Map<ThreeColumns, Eigen::Unaligned, Eigen::OuterStride<>>(
                target, rows, 3, Eigen::OuterStride<>(static_cast<Eigen::Index>(targetStride)))
                .noalias() = pixels * m;
            return;
        }
        StridedTarget(target, rows, out, Eigen::OuterStride<>(static_cast<Eigen::Index>(targetStride))).noalias() =
            pixels * matrix_;
        return;
    }
    // In place: block by block through a buffer, so that each block is read
    // before it is written.
    TransformMatrix block(static_cast<Eigen::Index>(std::min(count, pixelsPerBlock)), out);
    // A count of 2500 runs as blocks of 1024, 1024 and 452 pixels; the buffer keeps its size and
    // the last block uses only its top rows.
    for (std::size_t first = 0; first < count; first += pixelsPerBlock) {
        const auto n = static_cast<Eigen::Index>(std::min(pixelsPerBlock, count - first));
        const StridedPixels pixels(source + first * sourceStride, n, in,
                                   Eigen::OuterStride<>(static_cast<Eigen::Index>(sourceStride)));
        block.topRows(n).noalias() = pixels * matrix_;
        // With equal strides these writes stay within the pixels of the current block, which have
        // been read already, so later blocks still see unchanged source values.
        StridedTarget(target + first * targetStride, n, out,
                      Eigen::OuterStride<>(static_cast<Eigen::Index>(targetStride))) = block.topRows(n);
    }
}

// The matrix is stored although transform does not use it: the channel counts and getMatrix
// inherited from the base class read it.
IdentityColorTransform::IdentityColorTransform(std::size_t channels)
    : MatrixColorTransform(TransformMatrix::Identity(static_cast<Eigen::Index>(channels),
                                                     static_cast<Eigen::Index>(channels)))
{
}

bool IdentityColorTransform::isIdentityTransform() const
{
    return true;
}

void IdentityColorTransform::transform(const float* source, std::size_t sourceStride, float* target,
                                       std::size_t targetStride, std::size_t count) const
{
    // An identity in place has nothing to do, and std::copy does not allow a target that starts
    // inside its source range.
    if (source == target && sourceStride == targetStride)
        return;
    const std::size_t channels = inputChannels();
    for (std::size_t i = 0; i < count; ++i, source += sourceStride, target += targetStride)
        std::copy(source, source + channels, target);
}

std::shared_ptr<const GenericMatrixColorTransform>
GenericMatrixColorTransform::makeFromSpectral(const TransformMatrix& projection,
                                              const std::shared_ptr<const ColorTransform>& following)
{
    if (projection.rows() == 0 || projection.cols() == 0)
        return nullptr;
    // No following transform and an identity both leave the projection as it is, but an identity
    // must still have as many channels as the projection has columns.
    if (!following || following->isIdentityTransform()) {
        if (following && following->inputChannels() != static_cast<std::size_t>(projection.cols()))
            return nullptr;
        return std::make_shared<const GenericMatrixColorTransform>(projection);
    }
    TransformMatrix f;
    if (!following->getMatrix(f) || f.rows() != projection.cols())
        return nullptr;
    // The projection runs first and is the left factor: 31 x 3 times 3 x 3 stays 31 x 3.
    return std::make_shared<const GenericMatrixColorTransform>(
        TransformMatrix((projection.cast<double>() * f.cast<double>()).cast<float>()));
}

std::shared_ptr<const GenericMatrixColorTransform>
GenericMatrixColorTransform::makeToSpectral(const std::shared_ptr<const ColorTransform>& first,
                                            const TransformMatrix& spectra)
{
    if (spectra.rows() == 0 || spectra.cols() == 0)
        return nullptr;
    // Mirrors makeFromSpectral with the other transform in front, so its outputs are matched
    // against the rows of the spectra.
    if (!first || first->isIdentityTransform()) {
        if (first && first->outputChannels() != static_cast<std::size_t>(spectra.rows()))
            return nullptr;
        return std::make_shared<const GenericMatrixColorTransform>(spectra);
    }
    TransformMatrix f;
    if (!first->getMatrix(f) || f.cols() != spectra.rows())
        return nullptr;
    // Here the 3 x 3 is the left factor: with spectra of 3 x 31 the result takes 3 channels to 31.
    return std::make_shared<const GenericMatrixColorTransform>(
        TransformMatrix((f.cast<double>() * spectra.cast<double>()).cast<float>()));
}

} // namespace vk
