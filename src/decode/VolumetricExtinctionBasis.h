#pragma once

#include "brdf/TranslucentMaterialBase.h"

#include <array>

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::decode {

// The extinction spectrum (absorption plus scattering) of a volume reduced
// to four piecewise-constant basis functions: the wavelengths are grouped by
// a one-dimensional k-means on sqrt of the normalised extinction, each group
// keeps one extinction value, and each group's indicator spectrum gets its
// colour in the target space. A renderer attenuates per basis function and
// mixes the four results into its colour space afterwards.
struct ExtinctionBasis
{
    std::array<float, 4> extinctionCoefficients{};
    // The 4 x 3 matrix from basis weights to target colour, column by column.
    std::array<float, 12> adaptiveBasisToTarget{};
    // False when the clustering stopped at its pass limit; the result is
    // still usable.
    bool converged = true;
};

// Throws std::runtime_error when the coefficients cannot be brought onto
// common wavelengths or the target has no 3-column matrix from spectra.
ExtinctionBasis computeExtinctionBasis(const translucency::TranslucentMaterialBase& material,
                                       const ymf::resource::ColorSpec& target);

// The matrix M of the multi-flux tables' space "XYZ,E" to the target, column
// by column, so that a GLSL mat3 loaded from it maps xyz * M to the target.
// Throws std::runtime_error when the target offers no 3 x 3 matrix.
std::array<float, 9> multifluxColorTransform(const ymf::resource::ColorSpec& target);

} // namespace KELMIRO::decode
