#pragma once

#include "brdf/MicrofacetBasedBrdfModel.h"

// Minimal concrete models for testing the root and microfacet layers: a lobe
// of value lobe[0] * cosLight and trivial parameter mappings.

namespace KELMIRO::brdf::brdftest {

template <class Base>
class FakeLobeModel : public Base
{
public:
    using T = float;
    using Base::restoreSpecularParametersFromBoundedOptimization;

    // Plain mutable members, so a test can switch the answers of the queries below between calls
    // on one object.
    bool anisotropic = false;
    bool colored = false;
    bool normalized = true;

    ymf::SpecularModel getSpecularModel() const override { return ymf::SpecularModel::Phong; }
    // Differs from 1, so a result that includes the normalization can be told from one that does
    // not.
    T getLobeNormalization(const T*) const override { return 2.0f; }
    T evaluateUnnormalizedLobe(const T*, T, const T* p, const T*, const T*, T cosLight) const override
    {
        return p[0] * cosLight;
    }
    T getLobeWidth(const T* p) const override { return p[0]; }
    T lobeParameterFromWidth(T width) const override { return width; }
    // The second parameter is counted but has no influence on the lobe, which reads p[0] alone.
    int getNumberOfLobeParameters() const override { return anisotropic ? 2 : 1; }
    bool isAnisotropic() const override { return anisotropic; }
    bool hasColoredFresnel() const override { return colored; }
    bool isFresnelNormalized() const override { return normalized; }
    void initDefaultLobeParameters(T* out) const override { out[0] = 0.5f; }
    void scaleLobeParameters(T*, T, int) const override {}
    // Its own inverse, shared with the function below: glossiness 0.75 gives parameter 0.25 and
    // back.
    T glossinessToLobeParameter(T g) const override { return 1.0f - g; }
    T lobeParameterToGlossiness(T p) const override { return 1.0f - p; }
    T getMaximumGlossiness(int) const override { return 1.0f; }
    T getMinimumGlossiness(int) const override { return 0.0f; }
    void restoreSpecularParametersFromBoundedOptimization(const T*, T*, T*, int) const override {}
};

using FakeRootModel = FakeLobeModel<LambertBasedBrdfModel<float>>;
using FakeSchlickModel =
    FakeLobeModel<MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 0, 0>>>;
using FakeNormalizedSchlickModel =
    FakeLobeModel<MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 1, 0>>>;
using FakeFullFresnelModel =
    FakeLobeModel<MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermFull<float>, 1, 0, 0>>>;

} // namespace KELMIRO::brdf::brdftest
