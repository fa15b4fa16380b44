/*
 * Ties a working colour space to CIE XYZ through a pair of transforms and, where these have them,
 * their 3 × 3 matrices. The constructor stores a missing matrix as an empty optional, whereas
 * toXyzMatrixOf and trichromaticMatrix throw for it. Both get the matrix from matrixOf and put it
 * in the requested layout with oriented.
 */
#include "fitting/brdffitting/ColorConversionInfo.h"

#include <stdexcept>

#include "vk/color/ColorTransform.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Spectral grids meet on their common wavelengths; a missing reconstruction
// falls back to the default one.
constexpr int wavelengthMode = 1;
constexpr int reconstructionMode = 1;

// Empty for a null transform as well as for one whose getMatrix returns false, so callers have a
// single case to test.
std::optional<Matrix3> matrixOf(const std::shared_ptr<const vk::ColorTransform>& transform)
{
    Matrix3 m;
    if (transform && transform->getMatrix(m.data()))
        return m;
    return std::nullopt;
}

Matrix3 oriented(const Matrix3& m, bool transposed)
{
    if (!transposed)
        return m;
    Matrix3 t;
    // Element (i, j) comes from (j, i): t[1] is m[3].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[3 * i + j] = m[3 * j + i];
    return t;
}

constexpr Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

} // namespace

ColorConversionInfo::ColorConversionInfo()
    : workingSpace(ymf::resource::colorSpecXYZ_E()),
      toXyz(std::make_shared<vk::IdentityColorTransform>(3)),
      fromXyz(std::make_shared<vk::IdentityColorTransform>(3)),
      toXyzMatrix(identity),
      fromXyzMatrix(identity)
{
}

// The handle is checked in the initialiser, before the body dereferences it.
ColorConversionInfo::ColorConversionInfo(boost::shared_ptr<const ymf::resource::ColorSpec> space)
    : workingSpace(checkedColorSpec(space))
{
    const auto& xyz = ymf::resource::colorSpecXYZ_E();
    toXyz = workingSpace->transformTo(*xyz, wavelengthMode, reconstructionMode);
    fromXyz = xyz->transformTo(*workingSpace, wavelengthMode, reconstructionMode);
    toXyzMatrix = matrixOf(toXyz);
    fromXyzMatrix = matrixOf(fromXyz);
}

Matrix3 ColorConversionInfo::toXyzMatrixOf(bool transposed) const
{
    const std::optional<Matrix3> m = matrixOf(toXyz);
    if (!m)
        throw std::runtime_error("not a trichromatic transform");
    return oriented(*m, transposed);
}

Matrix3 trichromaticMatrix(const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                           const ymf::resource::ColorSpec& source, bool transposed)
{
    // An empty target is treated like a transform without a matrix and ends in the same exception.
    const std::optional<Matrix3> m =
        target ? matrixOf(source.transformTo(*target, wavelengthMode, reconstructionMode)) : std::nullopt;
    if (!m)
        throw std::runtime_error("not a trichromatic transform");
    return oriented(*m, transposed);
}

boost::shared_ptr<const ymf::resource::ColorSpec> checkedColorSpec(
    const boost::shared_ptr<const ymf::resource::ColorSpec>& handle)
{
    if (!handle)
        throw std::runtime_error("encountered invalid color space");
    return handle;
}

} // namespace KELMIRO::fitting::brdffitting
