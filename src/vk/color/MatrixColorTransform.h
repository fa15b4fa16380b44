#pragma once

#include "vk/color/ColorTransform.h"

namespace vk {

// A linear colour transform by a matrix of any shape (see TransformMatrix
// for its storage order).
class MatrixColorTransform : public ColorTransform
{
public:
    // Throws std::invalid_argument for a matrix without rows or columns.
    explicit MatrixColorTransform(TransformMatrix matrix);

    // From a 3 x 3 matrix in column-vector form, out = matrix · in (for
    // example the RGB-to-XYZ matrix of a colour space); getMatrix gives the
    // same nine floats back.
    static std::shared_ptr<const MatrixColorTransform> makeFromTransformMatrix(const MatrixT<float, 3, 3>& matrix);

    // first, then the pixel as a row vector times a, then times b, then last:
    // one matrix. Empty when a transform is empty or no matrix, or the shapes
    // do not chain.
    static std::shared_ptr<const MatrixColorTransform> makeComposed(const std::shared_ptr<const ColorTransform>& first,
                                                                    const TransformMatrix& a, const TransformMatrix& b,
                                                                    const std::shared_ptr<const ColorTransform>& last);

    const TransformMatrix& matrix() const noexcept { return matrix_; }

    std::size_t inputChannels() const noexcept override;
    std::size_t outputChannels() const noexcept override;
    using ColorTransform::getMatrix;
    bool getMatrix(TransformMatrix& matrix) const override;
    // A square matrix that is exactly the identity.
    bool isIdentityTransform() const override;

protected:
    void transform(const float* source, std::size_t sourceStride, float* target, std::size_t targetStride,
                   std::size_t count) const override;

private:
    TransformMatrix matrix_;
};

// Copies the channels as they are. A matrix transform with the identity
// matrix, so that callers asking for a matrix get one.
class IdentityColorTransform : public MatrixColorTransform
{
public:
    // Throws std::invalid_argument for 0 channels.
    explicit IdentityColorTransform(std::size_t channels);

    bool isIdentityTransform() const override;

protected:
    void transform(const float* source, std::size_t sourceStride, float* target, std::size_t targetStride,
                   std::size_t count) const override;
};

// A matrix transform into or out of spectra: the projection of spectra onto
// channels or the reconstruction of spectra from channels, joined with the
// channel transform on its other side.
class GenericMatrixColorTransform : public MatrixColorTransform
{
public:
    using MatrixColorTransform::MatrixColorTransform;

    // Spectra as row vectors times `projection` (wavelengths x channels),
    // then `following` (none when empty). Empty when the shapes do not chain
    // or `following` is no matrix.
    static std::shared_ptr<const GenericMatrixColorTransform>
    makeFromSpectral(const TransformMatrix& projection, const std::shared_ptr<const ColorTransform>& following);

    // `first` (none when empty), then the channels as a row vector times
    // `spectra` (channels x wavelengths, one spectrum per channel). Empty
    // when the shapes do not chain or `first` is no matrix.
    static std::shared_ptr<const GenericMatrixColorTransform>
    makeToSpectral(const std::shared_ptr<const ColorTransform>& first, const TransformMatrix& spectra);
};

} // namespace vk
