/*
 * Reduces a volume's extinction spectrum to four values and a matrix that turns four basis weights
 * into a target colour. Absorption and scattering are brought onto common wavelengths and added,
 * the sums are clustered, and the resulting labels decide which row of the matrix each
 * wavelength's colour goes to. A second function supplies the matrix from XYZ,E to the target.
 * Both need a target whose transforms are matrices and throw otherwise.
 */
#include "decode/VolumetricExtinctionBasis.h"

#include "brdf/VolumetricSpectra.h"
#include "decode/common/KMeansClustering.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace KELMIRO::decode {

namespace {

// Must match the array sizes in ExtinctionBasis: 4 coefficients and 4 x 3 matrix entries.
constexpr int basisSize = 4;
constexpr int maximumPasses = 100;

} // namespace

ExtinctionBasis computeExtinctionBasis(const translucency::TranslucentMaterialBase& material,
                                       const ymf::resource::ColorSpec& target)
{
    const auto [absorption, scattering] = translucency::toCommonSpectra(material.sigmaA, material.sigmaS);
    const Eigen::VectorXf& wavelengths = absorption.getWavelengths();
    const std::size_t n = static_cast<std::size_t>(wavelengths.size());
    if (n == 0)
        throw std::runtime_error("Volumetric coefficients have no wavelengths");

    std::vector<float> extinction(n);
    for (std::size_t i = 0; i < n; ++i)
        extinction[i] = absorption.getValues()[static_cast<Eigen::Index>(i)] +
                        scattering.getValues()[static_cast<Eigen::Index>(i)];
    const auto [lowest, highest] = std::minmax_element(extinction.begin(), extinction.end());
    const float lo = *lowest;
    const float hi = *highest;
    float range = hi - lo;

    ExtinctionBasis basis;
    std::vector<std::int32_t> labels(n, 0);
    std::array<float, basisSize> centres{};
    // A flat spectrum would mean dividing by almost zero below. All labels stay 0, so row 0
    // receives the whole spectrum, and its one centre is the middle of the range.
    if (range < 1e-10f) {
        centres = {(hi + lo) / 2.0f, 0.0f, 0.0f, 0.0f};
    } else {
        // NaN compares false with the threshold above and so arrives here; 1 replaces it as
        // divisor and scale.
        if (std::isnan(range))
            range = 1.0f;
        // The square root spreads the small extinctions, where attenuation
        // changes fastest with distance, over more of the clusters.
        std::vector<float> points(n);
        for (std::size_t i = 0; i < n; ++i)
            points[i] = std::sqrt((extinction[i] - lo) / range);
        // Fixed, evenly spaced starting centres make the result repeatable.
        centres = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
        std::fill(labels.begin(), labels.end(), -1);
        basis.converged = kMeansClustering(points, centres, labels, maximumPasses);
        // Undoes the mapping of the points. With lo 0.6 and range 2.9, a centre of 1/3 becomes 2.9
        // / 9 + 0.6, about 0.922.
        for (float& c : centres)
            c = c * c * range + lo;
    }

    const std::shared_ptr<const vk::ColorTransform> fromSpectra = target.fromSpectral(wavelengths, 0);
    if (!fromSpectra)
        throw std::runtime_error("Target color space does not provide a from-spectral transform");
    const auto* matrixTransform = dynamic_cast<const vk::MatrixColorTransform*>(fromSpectra.get());
    if (!matrixTransform)
        throw std::runtime_error("Target color space does not provide a from-spectral transform matrix");
    const vk::TransformMatrix& m = matrixTransform->matrix();
    // Spectra are row vectors here: one matrix row per wavelength, one column per target channel.
    if (static_cast<std::size_t>(m.rows()) != n || m.cols() != 3)
        throw std::runtime_error("Target color space from-spectral transform matrix has wrong size");

    // Row j of A is the target colour of the spectrum that is 1 on cluster
    // j's wavelengths and 0 elsewhere.
    Eigen::Matrix<double, basisSize, 3> a = Eigen::Matrix<double, basisSize, 3>::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t j = labels[i];
        // A label outside 0 to 3, such as the initial -1, adds to no row.
        if (j >= 0 && j < basisSize)
            a.row(j) += m.row(static_cast<Eigen::Index>(i)).cast<double>();
    }
    // Column by column: row 2 of column 1 lands at index 1 * 4 + 2 = 6.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < basisSize; ++row)
            basis.adaptiveBasisToTarget[static_cast<std::size_t>(column * basisSize + row)] =
                static_cast<float>(a(row, column));
    basis.extinctionCoefficients = centres;
    return basis;
}

std::array<float, 9> multifluxColorTransform(const ymf::resource::ColorSpec& target)
{
    const std::shared_ptr<const vk::ColorTransform> transform =
        ymf::resource::colorSpecXYZ_E()->transformTo(target, 1, 1);
    // The cast of a null pointer gives null, so a missing transform ends in the same exception as
    // one that is no matrix.
    const auto* matrixTransform = dynamic_cast<const vk::MatrixColorTransform*>(transform.get());
    if (!matrixTransform)
        throw std::runtime_error("Target color space does not provide a transform matrix");
    const vk::TransformMatrix& m = matrixTransform->matrix();
    if (m.rows() != 3 || m.cols() != 3)
        throw std::runtime_error("Target color space from Multiflux data transform matrix has wrong size");
    std::array<float, 9> columns{};
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            columns[static_cast<std::size_t>(column * 3 + row)] = m(row, column);
    return columns;
}

} // namespace KELMIRO::decode
