/*
 * Checks the reduction of extinction spectra against colours computed independently from the same
 * target. The helpers build materials on one shared wavelength grid, pick a row out of the stored
 * matrix and send indicator spectra through the target's own transform. The tests go from a flat
 * spectrum over two levels to a smooth curve and RGB input, and end with the refusal of spectral
 * targets and the layout of the multi-flux matrix.
 */
#include "decode/VolumetricExtinctionBasis.h"

#include "vk/color/ColorTransform.h"
#include "vk/color/Resampling.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace volumetric_extinction_basis_test {

using KELMIRO::decode::computeExtinctionBasis;
using KELMIRO::decode::ExtinctionBasis;
using KELMIRO::translucency::TranslucentMaterialBase;
using ymf::resource::UniformColor;

// 400 to 700 nm in steps of 10 gives 31 samples, the number the tests write out for their vectors
// and masks. The vector is static, so the returned reference stays valid.
const Eigen::VectorXf& grid()
{
    static const Eigen::VectorXf wavelengths = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    return wavelengths;
}

// Absorption as given per wavelength, scattering a constant 0.5.
TranslucentMaterialBase spectralMaterial(const Eigen::VectorXf& absorption)
{
    // The absorption vector needs one entry per grid wavelength. The extinction is then the
    // absorption plus 0.5 at each of them.
    TranslucentMaterialBase material;
    material.sigmaA = UniformColor(vk::Spectrum(grid(), absorption));
    material.sigmaS = UniformColor(vk::Spectrum(grid(), Eigen::VectorXf::Constant(grid().size(), 0.5f)));
    return material;
}

// Row j of the 4 x 3 matrix stored column by column.
Eigen::Vector3f basisRow(const ExtinctionBasis& basis, int j)
{
    // Row 1, for example, consists of the entries 1, 5 and 9.
    return {basis.adaptiveBasisToTarget[j], basis.adaptiveBasisToTarget[4 + j], basis.adaptiveBasisToTarget[8 + j]};
}

// The target colour of the spectrum that is 1 where `mask` holds.
Eigen::Vector3f colourOfIndicator(const ymf::resource::ColorSpec& target, const std::vector<bool>& mask)
{
    Eigen::VectorXf spectrum(grid().size());
    for (Eigen::Index i = 0; i < spectrum.size(); ++i)
        spectrum[i] = mask[static_cast<std::size_t>(i)] ? 1.0f : 0.0f;
    // The same transform that computeExtinctionBasis asks for, but applied as a whole and not
    // taken apart by rows. If it is missing, the failure is recorded and the colour stays zero.
    const auto transform = target.fromSpectral(grid(), 0);
    EXPECT_TRUE(transform);
    Eigen::Vector3f out = Eigen::Vector3f::Zero();
    if (transform)
        transform->apply(std::span<const float>(spectrum.data(), spectrum.size()), std::span<float>(out.data(), 3));
    return out;
}

// Absorption 1.5 and scattering 0.5 give 2.0 everywhere, so the range is zero and no clustering
// takes place. The single basis function must then carry the colour of the full spectrum.
TEST(VolumetricExtinctionBasis, FlatExtinctionUsesTheFirstBasisFunctionOnly)
{
    const auto& target = *ymf::resource::colorSpecSRGB_E();
    const ExtinctionBasis basis = computeExtinctionBasis(spectralMaterial(Eigen::VectorXf::Constant(31, 1.5f)), target);
    EXPECT_FLOAT_EQ(basis.extinctionCoefficients[0], 2.0f);
    for (int j = 1; j < 4; ++j) {
        // Exact comparison is right here, since these entries are never computed but keep their
        // initial zero.
        EXPECT_EQ(basis.extinctionCoefficients[j], 0.0f);
        EXPECT_EQ(basisRow(basis, j), Eigen::Vector3f::Zero()) << "row " << j;
    }
    EXPECT_TRUE(basisRow(basis, 0).isApprox(colourOfIndicator(target, std::vector<bool>(31, true)), 1e-5f));
    EXPECT_TRUE(basis.converged);
}

TEST(VolumetricExtinctionBasis, TwoExtinctionLevelsGiveTwoRepeatableClusters)
{
    // Blue-ish wavelengths absorb strongly, the rest weakly.
    Eigen::VectorXf absorption = Eigen::VectorXf::Constant(31, 0.1f);
    std::vector<bool> strong(31, false);
    for (int i = 0; i < 10; ++i) {
        absorption[i] = 3.0f;
        strong[static_cast<std::size_t>(i)] = true;
    }
    std::vector<bool> weak(31);
    for (std::size_t i = 0; i < weak.size(); ++i)
        weak[i] = !strong[i];

    const auto& target = *ymf::resource::colorSpecSRGB_E();
    const ExtinctionBasis basis = computeExtinctionBasis(spectralMaterial(absorption), target);
    EXPECT_TRUE(basis.converged);

    // Every wavelength lies in the cluster whose extinction it has; the
    // clusters without points contribute no colour whatever their centre.
    int strongRows = 0;
    // Rows are counted and not addressed by index, so the test does not depend on which cluster
    // takes which level.
    int weakRows = 0;
    for (int j = 0; j < 4; ++j) {
        const Eigen::Vector3f row = basisRow(basis, j);
        // A cluster without wavelengths has had nothing added to its row, so the row is exactly
        // zero.
        if (row.isZero())
            continue;
        if (std::abs(basis.extinctionCoefficients[j] - 3.5f) < 1e-5f) {
            EXPECT_TRUE(row.isApprox(colourOfIndicator(target, strong), 1e-5f));
            ++strongRows;
        } else {
            EXPECT_NEAR(basis.extinctionCoefficients[j], 0.6f, 1e-5f);
            EXPECT_TRUE(row.isApprox(colourOfIndicator(target, weak), 1e-5f));
            ++weakRows;
        }
    }
    EXPECT_EQ(strongRows, 1);
    EXPECT_EQ(weakRows, 1);

    // Compared bit for bit: with the same input, the second run must repeat the first without any
    // tolerance.
    const ExtinctionBasis again = computeExtinctionBasis(spectralMaterial(absorption), target);
    EXPECT_EQ(again.extinctionCoefficients, basis.extinctionCoefficients);
    EXPECT_EQ(again.adaptiveBasisToTarget, basis.adaptiveBasisToTarget);
}

// The absorption rises from 0 to 0.05 * 900 = 45, so the extinction covers 0.5 to 45.5 without any
// natural groups. However the clusters fall, each wavelength counts in one row only, and the sum
// of the rows gives the colour of the spectrum that is 1 everywhere.
TEST(VolumetricExtinctionBasis, RowsAlwaysAddUpToTheColourOfAFlatSpectrum)
{
    Eigen::VectorXf absorption(31);
    for (Eigen::Index i = 0; i < absorption.size(); ++i)
        absorption[i] = 0.05f * static_cast<float>(i * i);
    const auto& target = *ymf::resource::colorSpecSRGB_E();
    const ExtinctionBasis basis = computeExtinctionBasis(spectralMaterial(absorption), target);
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    for (int j = 0; j < 4; ++j)
        sum += basisRow(basis, j);
    EXPECT_TRUE(sum.isApprox(colourOfIndicator(target, std::vector<bool>(31, true)), 1e-5f));
    // Centres lie in the extinction range, each cluster being a mean of
    // values inside it.
    for (float c : basis.extinctionCoefficients) {
        EXPECT_GE(c, 0.5f - 1e-5f);
        // The tolerance is wider than at the lower end because rounding errors grow with the size
        // of the values.
        EXPECT_LE(c, 0.5f + 0.05f * 900.0f + 1e-3f);
    }
}

TEST(VolumetricExtinctionBasis, TrichromaticCoefficientsAreSpectralisedOnThirtyOneSamples)
{
    TranslucentMaterialBase material;
    material.sigmaA = UniformColor(0.2f, 0.5f, 0.8f, ymf::resource::colorSpecSRGB_E());
    material.sigmaS = UniformColor(1.0f, 1.0f, 1.0f, ymf::resource::colorSpecSRGB_E());
    // The rows add up to the colour of a flat spectrum on exactly the 31
    // samples from 400 to 700 nm.
    const auto target = ymf::resource::colorSpecXYZ_E();
    // Neither coefficient brings wavelengths of its own, so the grid comes from the conversion to
    // common spectra. The sum below agrees with a colour on grid() only if that grid has the same
    // samples.
    const ExtinctionBasis basis = computeExtinctionBasis(material, *target);
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    for (int j = 0; j < 4; ++j)
        sum += basisRow(basis, j);
    EXPECT_TRUE(sum.isApprox(colourOfIndicator(*target, std::vector<bool>(31, true)), 1e-5f));
}

// A spectral target does offer a matrix, but one of the wrong shape, so the size checks have to
// catch it and not the checks for a missing transform.
TEST(VolumetricExtinctionBasis, TargetWithoutThreeChannelMatrixIsRefused)
{
    const auto spectralTarget = ymf::resource::makeSpectralColorSpec(grid(), "spectral");
    // Written as try and catch because the text of the exception matters too: it tells the size
    // check from the other runtime errors of the same function.
    try {
        computeExtinctionBasis(spectralMaterial(Eigen::VectorXf::Constant(31, 1.0f)), *spectralTarget);
        FAIL() << "a spectral target has no 3-column matrix";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Target color space from-spectral transform matrix has wrong size");
    }
    try {
        KELMIRO::decode::multifluxColorTransform(*spectralTarget);
        FAIL() << "a spectral target has no 3 x 3 matrix";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Target color space from Multiflux data transform matrix has wrong size");
    }
}

// From XYZ,E to itself the matrix must be the identity, which looks the same in either storage
// order. The order is therefore tested with sRGB,E, against the transform's own result.
TEST(VolumetricExtinctionBasis, MultifluxColorTransformMapsXYZRowVectorsToTheTarget)
{
    const auto xyz = KELMIRO::decode::multifluxColorTransform(*ymf::resource::colorSpecXYZ_E());
    EXPECT_EQ(xyz, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // As a GLSL mat3 the columns are read in order; xyz * M sums xyz with
    // column j for output j. The equal-energy white maps to (1, 1, 1).
    const auto m = KELMIRO::decode::multifluxColorTransform(*ymf::resource::colorSpecSRGB_E());
    const auto transform = ymf::resource::colorSpecXYZ_E()->transformTo(*ymf::resource::colorSpecSRGB_E(), 1, 1);
    ASSERT_TRUE(transform);
    // Three different components, so that swapped or transposed entries change the result.
    const float probe[3] = {0.3f, 0.5f, 0.2f};
    float expected[3] = {};
    transform->apply(std::span<const float>(probe, 3), std::span<float>(expected, 3));
    for (int j = 0; j < 3; ++j) {
        // Output j uses three consecutive entries; for output 1 these are m[3], m[4] and m[5].
        const float viaColumns = probe[0] * m[3 * j] + probe[1] * m[3 * j + 1] + probe[2] * m[3 * j + 2];
        EXPECT_NEAR(viaColumns, expected[j], 1e-5f) << "output " << j;
        // White has all components equal to 1, so the sum of a column is already the output for
        // it.
        EXPECT_NEAR(m[3 * j] + m[3 * j + 1] + m[3 * j + 2], 1.0f, 1e-4f) << "white, output " << j;
    }
}

} // namespace volumetric_extinction_basis_test
