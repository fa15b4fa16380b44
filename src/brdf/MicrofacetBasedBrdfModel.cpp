/*
 * Evaluates the Fresnel factor on a specular value and maps its one parameter between the physical
 * range and the coordinate that minimizers move. The constructor takes the range from the policy
 * traits, and setMaximumF0 can change its upper end for the default term. Both refresh the cached
 * coordinate range and penalty edges that the prepare, restore and penalty methods read, so the
 * range must be settled before parameters are converted. Branches on defaultTerm separate the
 * built-in Schlick-style formula from policies that delegate to their own term type.
 */
#include "brdf/MicrofacetBasedBrdfModel.h"

#include "minimizer/BoundedParameters.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

// Constants of the Fresnel coordinate in each precision.
template <class T>
struct FresnelCoordinate;

template <>
struct FresnelCoordinate<float>
{
    // Scale equals 1 + offset up to rounding, which puts t(1) at 0, and the two exponents are
    // reciprocals. Change these values together, or the forward and inverse mappings stop undoing
    // each other.
    static constexpr float scale = 1.0108784f;
    static constexpr float offset = 0.010878444f;
    static constexpr float exponent = 1.0f / 0.9f;
    static constexpr float inverseExponent = 0.9f;
};

template <>
struct FresnelCoordinate<double>
{
    static constexpr double scale = 1.0108785092868213;
    static constexpr double offset = 0.010878509286821325;
    static constexpr double exponent = 1.1111111111111112;
    static constexpr double inverseExponent = 0.9;
};

// What a Fresnel policy contributes beyond the GGX default.
template <class T, class FresnelTerm>
struct FresnelPolicyTraits
{
    static constexpr T minimum = T(0.015f);
    static constexpr T maximum = T(1);
    static constexpr bool normalized = false;
};

// Supplies the nested term type that the generic branches use. The primary template has none, so
// those branches must stay under if constexpr to be discarded for the default term.
template <class T, class Term, int Clamped, int Normalized, int Colored>
struct FresnelPolicyTraits<T, NormalizedFresnelTerm<T, Term, Clamped, Normalized, Colored>>
{
    static constexpr T minimum = Term::minimum;
    static constexpr T maximum = Term::maximum;
    static constexpr bool normalized = Normalized != 0;
    using term = Term;
};

// The penalty and the reflection both act on bound type 2.
constexpr int reflectedBound = 2;

} // namespace

// Needs f0 above -offset, since pow gets a non-positive or infinite base otherwise. For example,
// f0 = 0.5 gives (1.01088 / 0.51088)^(1/0.9) - 1, about 1.13.
template <class T, class FresnelTerm>
T MicrofacetBasedBrdfModel<T, FresnelTerm>::toFresnelCoordinate(T f0)
{
    using C = FresnelCoordinate<T>;
    return std::pow(C::scale / (f0 + C::offset), C::exponent) - T(1);
}

// Solves the forward formula for f0, so t must stay above -1. Here t = 0 gives scale - offset,
// which is 1.
template <class T, class FresnelTerm>
T MicrofacetBasedBrdfModel<T, FresnelTerm>::fromFresnelCoordinate(T t)
{
    using C = FresnelCoordinate<T>;
    return C::scale / std::pow(t + T(1), C::inverseExponent) - C::offset;
}

template <class T, class FresnelTerm>
MicrofacetBasedBrdfModel<T, FresnelTerm>::MicrofacetBasedBrdfModel()
{
    using Traits = FresnelPolicyTraits<T, FresnelTerm>;
    f0Minimum = Traits::minimum;
    f0Maximum = Traits::maximum;
    // At construction t(1) is exactly 0, whatever the rounding of the formula.
    const auto coordinate = [](T x) {
        if (x == T(1))
            return T(0);
        // The literal 39.062565 is scale / (0.015 + offset), giving a coordinate of about 57.7. It
        // has to be recomputed if either constant changes.
        if (x == T(0.015f))
            return T(std::pow(T(39.062565), FresnelCoordinate<T>::exponent) - T(1));
        return toFresnelCoordinate(x);
    };
    const T a = coordinate(f0Maximum);
    const T b = coordinate(f0Minimum);
    // The mapping is decreasing, so the largest f0 yields the low end of the coordinate range.
    transformedLow = std::min(a, b);
    transformedHigh = std::max(a, b);
    // The penalty is evaluated on internal values, so the edges go through the same conversion as
    // the parameter. This needs transformedLow and transformedHigh to be set already.
    penaltyLow = minimizer::toInternalParameter(transformedLow, transformedLow, transformedHigh, reflectedBound);
    penaltyHigh = minimizer::toInternalParameter(transformedHigh, transformedLow, transformedHigh, reflectedBound);
}

template <class T, class FresnelTerm>
bool MicrofacetBasedBrdfModel<T, FresnelTerm>::hasFresnel() const
{
    return true;
}

template <class T, class FresnelTerm>
int MicrofacetBasedBrdfModel<T, FresnelTerm>::getNumberOfFresnelParameters() const
{
    return 1;
}

template <class T, class FresnelTerm>
T MicrofacetBasedBrdfModel<T, FresnelTerm>::applyFresnel(T cosTheta, T value, const T* fresnelParams) const
{
    const T m = T(1) - cosTheta;
    // Schlick's fifth-power weight: 0 at cosTheta = 1, and 0.03125 at cosTheta = 0.5.
    const T s = m * m * m * m * m;
    if constexpr (defaultTerm) {
        const T f0 = fresnelParams[0];
        if (this->hasColoredFresnel()) {
            // In the normalized case value is taken as already containing f0, so it is not
            // multiplied in again.
            const T c = this->isFresnelNormalized() ? value : f0 * value;
            return c + (T(1) - c) * s;
        }
        // With f0 = 0.04 and cosTheta = 0.5 the factor is 0.04 + 0.96 * 0.03125 = 0.07.
        // Normalized, it becomes 0.07 / 0.04 = 1.75, so the factor is 1 at normal incidence.
        const T f = (f0 + (T(1) - f0) * s) * value;
        return this->isFresnelNormalized() ? f / f0 : f;
    } else {
        using Traits = FresnelPolicyTraits<T, FresnelTerm>;
        if (this->hasColoredFresnel())
            throw std::runtime_error("Generic Fresnel term does not support colored Fresnel yet!");
        // A null pointer means a parameter of 1 here, whereas the default term above reads
        // fresnelParams without a check.
        const T parameter = fresnelParams ? fresnelParams[0] : T(1);
        const T f = Traits::term::evaluate(cosTheta, parameter);
        return Traits::normalized ? f / parameter : f;
    }
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::initFresnelParameters(T* outFresnel, int mode) const
{
    if constexpr (defaultTerm) {
        // A lowered maximum starts the fit 10% below it, off the bound: 0.5 gives 0.45. The mode
        // is ignored for this term.
        outFresnel[0] = f0Maximum < T(1) ? f0Maximum * T(0.9f) : T(1);
    } else {
        using Traits = FresnelPolicyTraits<T, FresnelTerm>;
        constexpr bool schlick = std::is_same_v<typename Traits::term, FresnelTermSchlick<T>>;
        // Mode 1 without a stored user value falls through to the choices below, because the unset
        // marker is -1.
        if (mode == 1 && userInitialF0 > T(0))
            outFresnel[0] = userInitialF0;
        else if (schlick && Traits::normalized && mode == 2)
            outFresnel[0] = T(1);
        else
            outFresnel[0] = Traits::term::initial;
    }
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::setInitialUserF0(T f0)
{
    if constexpr (!defaultTerm) {
        const T v = std::max(f0, f0Minimum);
        bool clamped = true;
        if (v > f0Maximum)
            userInitialF0 = f0Maximum;
        else if (f0 < f0Minimum)
            userInitialF0 = f0Minimum;
        else {
            userInitialF0 = f0;
            clamped = false;
        }
        // The fitting tools show this on their console.
        if (clamped)
            std::cout << "Warning: Initial user F0 value clamped to [" << f0Minimum << "," << f0Maximum << "].\n";
    }
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::setMaximumF0(T maxF0)
{
    if constexpr (defaultTerm) {
        // The outer min keeps the result at or below 1, and the inner max keeps it from dropping
        // under f0Minimum.
        f0Maximum = std::min(T(1), std::max(maxF0, f0Minimum));
        const T a = toFresnelCoordinate(f0Maximum);
        const T b = toFresnelCoordinate(f0Minimum);
        transformedLow = std::min(a, b);
        transformedHigh = std::max(a, b);
        // The edges are the plain coordinate range here, not passed through toInternalParameter as
        // in the constructor.
        penaltyLow = transformedLow;
        penaltyHigh = transformedHigh;
    }
}

template <class T, class FresnelTerm>
T MicrofacetBasedBrdfModel<T, FresnelTerm>::getSpecularUpperBound(T f0) const
{
    if constexpr (defaultTerm) {
        return this->isFresnelNormalized() ? T(1) : std::numeric_limits<T>::infinity();
    } else {
        if (FresnelPolicyTraits<T, FresnelTerm>::normalized)
            return T(1);
        // A non-positive f0 is replaced by f0Minimum to avoid dividing by zero; f0 = 0.04 gives a
        // bound of 25.
        return T(1) / (f0 > T(0) ? f0 : f0Minimum);
    }
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::prepareFresnelParametersForBoundedOptimization(
    const T* fresnelParams, T* out) const
{
    // Converts to the coordinate first and then to the internal value; the restore method undoes
    // the two steps in reverse order.
    out[0] = minimizer::toInternalParameter(toFresnelCoordinate(fresnelParams[0]), transformedLow, transformedHigh,
                                            reflectedBound);
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::restoreFresnelParametersFromBoundedOptimization(const T* unbounded,
                                                                                            T* outFresnel) const
{
    outFresnel[0] = fromFresnelCoordinate(
        minimizer::toExternalParameter(unbounded[0], transformedLow, transformedHigh, reflectedBound));
}

template <class T, class FresnelTerm>
T MicrofacetBasedBrdfModel<T, FresnelTerm>::getFresnelBoundPenalty(const T* unboundedFresnel) const
{
    // Takes the unbounded value as the minimizer holds it, before any reflection into the range.
    const T penalty = minimizer::boundPenalty(unboundedFresnel[0], penaltyLow, penaltyHigh);
    if constexpr (defaultTerm)
        return penalty;
    else
        return std::max(penalty, T(0));
}

template <class T, class FresnelTerm>
void MicrofacetBasedBrdfModel<T, FresnelTerm>::restoreSpecularParametersFromBoundedOptimization(
    const T* unbounded, T* outLobe, T* outFresnel, int lobeIndex) const
{
    // The Fresnel value follows the lobe parameters when outLobe is given. With a null outLobe,
    // unbounded must point straight at the Fresnel value.
    const T* fresnel = unbounded;
    if (outLobe) {
        // Three arguments select the base class overload, made visible by the using declaration in
        // the header, so this is not recursion.
        this->restoreSpecularParametersFromBoundedOptimization(unbounded, outLobe, lobeIndex);
        fresnel = unbounded + this->getNumberOfLobeParameters();
    }
    if (outFresnel)
        restoreFresnelParametersFromBoundedOptimization(fresnel, outFresnel);
}

// The member definitions live in this source file, so a new combination of precision and policy
// needs an instantiation here to link.
template class MicrofacetBasedBrdfModel<float, DefaultFresnelTerm>;
template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermFull<float>, 1, 0, 0>>;
template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 0, 0>>;
template class MicrofacetBasedBrdfModel<float, NormalizedFresnelTerm<float, FresnelTermSchlick<float>, 1, 1, 0>>;
template class MicrofacetBasedBrdfModel<double, NormalizedFresnelTerm<double, FresnelTermSchlick<double>, 1, 0, 0>>;

} // namespace KELMIRO::brdf
