#pragma once

#include <array>
#include <memory>
#include <optional>

#include <boost/shared_ptr.hpp>

namespace vk {
class ColorTransform;
}
namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::brdffitting {

// Nine floats of a 3 × 3 matrix. In the colour library's storage order a
// colour as row vector maps as out = in × M; transposed, row i gives output i.
using Matrix3 = std::array<float, 9>;

// The working colour space of a sample set and its relation to CIE XYZ with
// equal-energy white ("XYZ,E").
struct ColorConversionInfo
{
    // "XYZ,E" itself with identity transforms and matrices.
    ColorConversionInfo();
    explicit ColorConversionInfo(boost::shared_ptr<const ymf::resource::ColorSpec> workingSpace);

    // The matrix of toXyz; std::runtime_error "not a trichromatic transform"
    // when there is none.
    Matrix3 toXyzMatrixOf(bool transposed) const;

    boost::shared_ptr<const ymf::resource::ColorSpec> workingSpace;
    std::shared_ptr<const vk::ColorTransform> toXyz;
    std::shared_ptr<const vk::ColorTransform> fromXyz;
    std::optional<Matrix3> toXyzMatrix;    // storage order
    std::optional<Matrix3> fromXyzMatrix;  // storage order
};

// The matrix of source.transformTo(target); std::runtime_error "not a
// trichromatic transform" when that is no 3 × 3 matrix.
Matrix3 trichromaticMatrix(const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                           const ymf::resource::ColorSpec& source, bool transposed);

// std::runtime_error "encountered invalid color space" for an empty handle.
boost::shared_ptr<const ymf::resource::ColorSpec> checkedColorSpec(
    const boost::shared_ptr<const ymf::resource::ColorSpec>& handle);

} // namespace KELMIRO::fitting::brdffitting
