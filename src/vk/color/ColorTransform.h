#pragma once

#include "vk/image/MatrixT.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <span>

namespace vk {

// The matrix of a linear colour transform, in the library's storage order:
// row-major, one row per input channel and one column per output channel,
// so a pixel as a row vector maps as out = in x M. The nine floats of a 3 x 3
// matrix stored this way are, read column-major into a vk::MatrixT<float, 3,
// 3>, the same matrix in column-vector form (out = M' · in, M' the transpose),
// which is how colour-space matrices such as RGB to XYZ are written.
using TransformMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A conversion of colour values with a fixed number of input channels into
// values with a fixed number of output channels. Transforms are immutable and
// shared as std::shared_ptr<const ColorTransform>; an empty pointer stands
// for "no transform" wherever one is handed out. apply is safe from several
// threads at once.
class ColorTransform
{
public:
    virtual ~ColorTransform();

    virtual std::size_t inputChannels() const noexcept = 0;
    virtual std::size_t outputChannels() const noexcept = 0;

    // Transforms the pixels at begin, begin + stride, ... before end into
    // target, target + targetStride, ...: end - begin must be a multiple of
    // the stride (std::invalid_argument otherwise), and a stride smaller than
    // the channel count of its side throws std::runtime_error "Stride of given
    // range is too small". Source and target may be the same range (equal
    // strides); other overlaps are not supported.
    void apply(const float* begin, std::size_t stride, const float* end, float* target, std::size_t targetStride) const;
    // Densely packed pixels: the source holds whole pixels, the target room
    // for as many (std::invalid_argument otherwise).
    void apply(std::span<const float> source, std::span<float> target) const;

    // The transform's matrix (see TransformMatrix); false for a transform
    // that is no matrix.
    virtual bool getMatrix(TransformMatrix& matrix) const;
    // The nine floats of a 3 x 3 matrix in storage order; false for any other
    // transform.
    bool getMatrix(float matrix[9]) const;
    // The same nine floats, which as a column-major vk::MatrixT are the
    // column-vector form (out = matrix · in).
    bool getMatrix(MatrixT<float, 3, 3>& matrix) const;

    // Leaves every value as it is.
    virtual bool isIdentityTransform() const;

    // The transform back: an identity gives itself, a square invertible
    // matrix its inverse; empty otherwise or for an empty transform.
    static std::shared_ptr<const ColorTransform> getInverse(const std::shared_ptr<const ColorTransform>& transform);

    // first, then second, as one transform. Empty when either is empty, the
    // channel counts do not meet, or a part is no matrix. An identity part
    // gives the other part itself.
    static std::shared_ptr<const ColorTransform> compose(const std::shared_ptr<const ColorTransform>& first,
                                                         const std::shared_ptr<const ColorTransform>& second);

    // Spectra sampled at `from` to the same spectra at `to`, resampled as
    // vk::resampled does (linear interpolation, end values held outside). An
    // identity when both grids are equal; empty when either grid is empty or
    // `from` does not increase strictly.
    static std::shared_ptr<const ColorTransform> makeSpectralToSpectral(const Eigen::VectorXf& from,
                                                                        const Eigen::VectorXf& to);

protected:
    // count pixels; strides already checked.
    virtual void transform(const float* source, std::size_t sourceStride, float* target, std::size_t targetStride,
                           std::size_t count) const = 0;
};

} // namespace vk
