#pragma once

#include "brdf/FresnelTerms.h"
#include "brdf/LambertBasedBrdfModel.h"

#include <type_traits>

namespace KELMIRO::brdf {

// The layer between the model interface and the microfacet families: the
// Fresnel term and the range of its parameter, with everything a fitter
// needs for that parameter (initial value, user override, the unbounded
// coordinate and its bound penalty).
//
// The unbounded Fresnel coordinate is t(x) = (1.0108784 / (x + 0.010878444))^(1/0.9) - 1,
// decreasing, t(1) = 0; the minimizers move t and reflect it at the range.
template <class T, class FresnelTerm>
class MicrofacetBasedBrdfModel : public LambertBasedBrdfModel<T>
{
public:
    using Base = LambertBasedBrdfModel<T>;
    using Base::restoreSpecularParametersFromBoundedOptimization;

    bool hasFresnel() const override;
    T applyFresnel(T cosTheta, T value, const T* fresnelParams) const override;
    int getNumberOfFresnelParameters() const override;
    void initFresnelParameters(T* outFresnel, int mode) const override;
    void setInitialUserF0(T f0) override;
    void setMaximumF0(T maxF0) override;
    T getSpecularUpperBound(T f0) const override;
    void prepareFresnelParametersForBoundedOptimization(const T* fresnelParams, T* out) const override;
    void restoreFresnelParametersFromBoundedOptimization(const T* unbounded, T* outFresnel) const override;
    T getFresnelBoundPenalty(const T* unboundedFresnel) const override;
    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T* outFresnel,
                                                          int lobeIndex) const override;

    T getMinimumF0() const noexcept { return f0Minimum; }
    T getMaximumF0() const noexcept { return f0Maximum; }
    // The range of the unbounded Fresnel coordinate.
    T getTransformedLow() const noexcept { return transformedLow; }
    T getTransformedHigh() const noexcept { return transformedHigh; }
    // -1 when none was set.
    T getInitialUserF0() const noexcept { return userInitialF0; }

    static T toFresnelCoordinate(T f0);
    static T fromFresnelCoordinate(T t);

protected:
    MicrofacetBasedBrdfModel();

    static constexpr bool defaultTerm = std::is_same_v<FresnelTerm, DefaultFresnelTerm>;

private:
    T f0Minimum;
    T f0Maximum;
    T transformedLow;
    T transformedHigh;
    T penaltyLow;
    T penaltyHigh;
    T userInitialF0 = T(-1);
};

extern template class MicrofacetBasedBrdfModel<float, DefaultFresnelTerm>;
extern template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermFull<float>, 1, 0, 0>>;
extern template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 0, 0>>;
extern template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 1, 0>>;
extern template class MicrofacetBasedBrdfModel<double,
                                               NormalizedFresnelTerm<double, FresnelTermSchlick<double>, 1, 0, 0>>;

} // namespace KELMIRO::brdf
