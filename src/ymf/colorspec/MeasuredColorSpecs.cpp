/*
 * Turns the colour description that comes with a measurement into a colour specification.
 * makeColorSpec picks the builder by the variant's active alternative: wavelengths, matrix or
 * sensitivity. The matrix path prefers a shared constant over the new object, while the
 * sensitivity path uses one curve for both projection and reconstruction.
 */
#include "ymf/colorspec/MeasuredColorSpecs.h"

#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <boost/make_shared.hpp>

#include <variant>

namespace ymf::resource {

boost::shared_ptr<const ColorSpec> makeColorSpec(const vk::measurement::ColorSpecification& specification)
{
    // A valueless variant has the index variant_npos, which would otherwise fall into the default
    // branch.
    if (specification.valueless_by_exception())
        throw std::bad_variant_access();
    switch (specification.index()) {
    case 0:
        return makeSpectralColorSpec(std::get<0>(specification), "spectral");
    case 1:
        return makeCustomColorSpec(std::get<1>(specification));
    default:
        return makeSystemColorSpec(std::get<2>(specification));
    }
}

boost::shared_ptr<const ColorSpec> makeCustomColorSpec(const vk::MatrixT<float, 3, 3>& toXYZ)
{
    boost::shared_ptr<const ColorSpec> spec = makeColorSpecFromMatrix(toXYZ, true, "custom");
    // The fuzzy comparison looks at projections alone, and a match returns the constant with its
    // own name.
    for (const boost::shared_ptr<const ColorSpec>* constant : {&colorSpecSRGB_E(), &colorSpecXYZ_E()})
        if (spec->isFuzzyEqual(**constant))
            return *constant;
    return spec;
}

boost::shared_ptr<const ColorSpec> makeSystemColorSpec(const vk::Spectrum& sensitivity)
{
    vk::SpectrumArray curve;
    curve.resize(sensitivity.size(), 1);
    curve.wavelengths() = sensitivity.getWavelengths();
    // Each spectrum is a row of the array, so the column of values is transposed.
    curve.values().row(0) = sensitivity.getValues().transpose();

    const auto canonical = makeCanonicalProjectionFromResponse(curve, vk::Spectrum(), Eigen::VectorXf());
    return boost::make_shared<const NonSpectralColorSpec>("system", makeSpectralProjection(canonical, nullptr),
                                                          makeSpectralReconstruction(curve, false));
}

} // namespace ymf::resource
