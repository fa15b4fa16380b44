/*
 * Evaluates the Cook-Torrance lobe and handles its roughness m, one value for isotropic and two
 * for anisotropic classes. evaluateSpecularLobe combines the Beckmann distribution with V-cavity
 * shadowing and leaves the Fresnel factor out. The remaining methods translate m to and from
 * glossiness, lobe width and the internal variable 0.1 / m used by the bounded optimizer, sharing
 * the limits 0.001 and 0.7 defined at the top. The explicit instantiations at the end provide the
 * code for the combinations that the header declares extern.
 */
#include "brdf/CookTorranceBrdfModel.h"

#include "brdf/Vector3.h"
#include "minimizer/BoundedParameters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace KELMIRO::brdf {

namespace {

// The range of the Beckmann roughness m, single-precision values in both
// precisions.
template <class T>
constexpr T minimumSlope = T(0.001f);
template <class T>
constexpr T maximumSlope = T(0.7f);
// Equals minimumSlope - maximumSlope, 0.001 - 0.7, so that m = 0.7 maps to glossiness 0 and m =
// 0.001 to 1.
template <class T>
constexpr T glossinessDivisor = T(-0.699f);
// Cosines of view and half vector below this give no lobe, which keeps the divisions by cV and by
// powers of nh away from zero.
template <class T>
constexpr T cookTorranceCutoff = T(0.008726535f);
constexpr int slopeClampedBound = 1;

// The optimizer works on 0.1 / m, which falls as m grows, so the largest slope gives the lower
// bound: 0.1 / 0.7 = 0.142857.
template <class T>
T internalSlopeLow()
{
    return std::is_same_v<T, float> ? T(0.14285715f) : T(0.1) / maximumSlope<T>;
}

// The smallest slope gives the upper bound: 0.1 / 0.001 = 100.
template <class T>
T internalSlopeHigh()
{
    return std::is_same_v<T, float> ? T(100) : T(0.1) / minimumSlope<T>;
}

// Polar angle of the Beckmann slope m.
template <class T>
T slopeAngle(T m)
{
    // Solves cos^2(theta) = 1 - m; m = 0.5 gives pi / 4. The clamp keeps the square root and acos
    // within their domains.
    return std::acos(std::sqrt(T(1) - std::clamp(m, T(0), T(1))));
}

// Turns by 90 degrees toward zero, so an angle within [-pi/2, pi/2] stays in that interval.
template <class T>
T quarterTurnOf(T rotation)
{
    return rotation >= T(0) ? rotation - T(1.5707964f) : rotation + T(1.5707964f);
}

} // namespace

#define KELMIRO_CT_TEMPLATE template <class T, int Normalized, class D, class Fresnel, class G, int Isotropic>
#define KELMIRO_CT_CLASS CookTorranceBrdfModel<T, Normalized, D, Fresnel, G, Isotropic>

KELMIRO_CT_TEMPLATE
ymf::SpecularModel KELMIRO_CT_CLASS::getSpecularModel() const
{
    return ymf::SpecularModel::CookTorrance;
}

// The factor is 1 because evaluateSpecularLobe already applies the whole normalisation; the
// unnormalized lobe is therefore the same value.
KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::getLobeNormalization(const T*) const
{
    return T(1);
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::evaluateUnnormalizedLobe(const T* n, T rotation, const T* p, const T* light, const T* view,
                                             T cosLight) const
{
    return evaluateSpecularLobe(n, rotation, p, light, view, cosLight);
}

// Computes D * G / (pi * cV). The light cosine of the usual denominator is absent, so the result
// already includes the cosine factor of the incoming light. For all directions along the normal
// and m = 0.35 it is 1 / (0.1225 * pi), about 2.598.
KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::evaluateSpecularLobe(const T* n, T, const T* p, const T* light, const T* view, T cosLight) const
{
    if constexpr (!isotropic) {
        throw std::runtime_error("Anisotropic CookTorrance not implemented yet!");
    } else {
        const T m = p[0];
        // A roughness outside the fitted range that is not positive has no
        // distribution; it yields no lobe rather than a NaN.
        if (!(m > T(0)))
            return T(0);
        const T cV = std::max(T(0), detail::dot3(n, view));
        if (cV < cookTorranceCutoff<T>)
            return T(0);
        T h[3];
        detail::halfVector(light, view, h);
        const T nh = std::max(T(0), detail::dot3(n, h));
        if (nh < cookTorranceCutoff<T>)
            return T(0);
        const T vh = std::max(T(0), detail::dot3(view, h));
        const T numerator = T(2) * nh * std::min(cosLight, cV);
        // At vh = 0 the quotient is undefined, so its limit after clamping is used: 1 for a
        // positive numerator, otherwise 0. A light below the horizon makes the numerator negative
        // and the shadowing 0.
        const T shadowing = vh > T(0) ? std::clamp(numerator / vh, T(0), T(1)) : (numerator > T(0) ? T(1) : T(0));
        const T m2 = m * m;
        const T nh2 = nh * nh;
        // The exponent is -tan^2 / m^2 of the half-vector angle, written with the squared cosine
        // so that no trigonometric call is needed.
        const T distribution = std::exp((nh2 - T(1)) / (m2 * nh2)) / (m2 * nh2 * nh2);
        return distribution * shadowing / (T(3.1415927f) * cV);
    }
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::getLobeWidth(const T* p) const
{
    // An anisotropic lobe is represented by the mean of its two roughness values.
    const T m = isotropic ? p[0] : (p[0] + p[1]) / T(2);
    const T theta = slopeAngle(m);
    return theta * theta;
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::lobeParameterFromWidth(T width) const
{
    // Inverts getLobeWidth: the root of the width is the angle, and m = 1 - cos^2. Negative widths
    // count as 0 and give m = 0.
    const T c = std::cos(std::sqrt(std::max(width, T(0))));
    return T(1) - c * c;
}

KELMIRO_CT_TEMPLATE
T* KELMIRO_CT_CLASS::getAnisotropicLobeWidths(T* out, const T* p) const
{
    if constexpr (isotropic) {
        out[0] = out[1] = getLobeWidth(p);
    } else {
        const T t0 = slopeAngle(p[0]), t1 = slopeAngle(p[1]);
        out[0] = t0 * t0;
        out[1] = t1 * t1;
    }
    return out;
}

KELMIRO_CT_TEMPLATE
int KELMIRO_CT_CLASS::getNumberOfLobeParameters() const
{
    return isotropic ? 1 : 2;
}

KELMIRO_CT_TEMPLATE
bool KELMIRO_CT_CLASS::isAnisotropic() const
{
    return !isotropic;
}

KELMIRO_CT_TEMPLATE
bool KELMIRO_CT_CLASS::isFresnelNormalized() const
{
    return Fresnel::normalized;
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::initLobeParameters(T* out, T glossiness, T ratio) const
{
    // The glossiness is taken as given here: callers may start outside [0, 1].
    const T m = T(0.65f) - T(0.6f) * glossiness;
    if constexpr (isotropic) {
        out[0] = m;
    } else {
        // The two values have the mean m and the quotient ratio. With m = 0.35 and ratio = 3 they
        // are 0.175 and 0.525.
        const T c = m * T(2) / (ratio + T(1));
        out[0] = c;
        out[1] = c * ratio;
    }
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::initDefaultLobeParameters(T* out) const
{
    initLobeParameters(out, T(0.5f), T(1));
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::scaleLobeParameters(T* lobe, T factor, int) const
{
    // Dividing by the factor means that a factor above 1 sharpens the lobe. The result is held in
    // the fitted range: 0.35 / 0.01 = 35 becomes 0.7.
    for (int i = 0; i < getNumberOfLobeParameters(); ++i)
        lobe[i] = std::clamp(lobe[i] / factor, minimumSlope<T>, maximumSlope<T>);
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::glossinessToLobeParameter(T glossiness) const
{
    // This linear map spans the full range of m and differs from the one in initLobeParameters:
    // glossiness 0.5 gives 0.3505 here and 0.35 there.
    const T g = std::clamp(glossiness, T(0), T(1));
    return (T(1) - g) * maximumSlope<T> + g * minimumSlope<T>;
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::lobeParameterToGlossiness(T m) const
{
    return std::clamp((m - maximumSlope<T>) / glossinessDivisor<T>, T(0), T(1));
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::getMaximumGlossiness(int) const
{
    return lobeParameterToGlossiness(minimumSlope<T>);
}

KELMIRO_CT_TEMPLATE
T KELMIRO_CT_CLASS::getMinimumGlossiness(int) const
{
    return lobeParameterToGlossiness(maximumSlope<T>);
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::prepareSpecularParametersForBoundedOptimization(const T* p, const T* fresnel, T* out,
                                                                       int) const
{
    if (p) {
        for (int i = 0; i < getNumberOfLobeParameters(); ++i)
            out[i] = minimizer::toInternalParameter(T(0.1) / p[i], internalSlopeLow<T>(), internalSlopeHigh<T>(),
                                                    slopeClampedBound);
        // Fresnel parameters follow the lobe parameters. Without lobe parameters out does not
        // advance, and they are written from the start.
        out += getNumberOfLobeParameters();
    }
    if (fresnel)
        this->prepareFresnelParametersForBoundedOptimization(fresnel, out);
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* out, int) const
{
    // Restores just the lobe part. A roughness that was out of range comes back at the limit:
    // 0.0005 becomes 200, is held at 100 and returns as 0.001.
    for (int i = 0; i < getNumberOfLobeParameters(); ++i)
        out[i] = T(0.1) / minimizer::toExternalParameter(unbounded[i], internalSlopeLow<T>(), internalSlopeHigh<T>(),
                                                         slopeClampedBound);
}

KELMIRO_CT_TEMPLATE
void KELMIRO_CT_CLASS::canonicalizeAnisotropy(T* p, T& rotation) const
{
    if constexpr (!isotropic) {
        // Puts the smaller roughness first. Swapping the axes describes the same lobe only
        // together with a quarter turn; equal values change nothing.
        if (p && p[0] > p[1]) {
            std::swap(p[0], p[1]);
            rotation = quarterTurnOf(rotation);
        }
    }
}

#undef KELMIRO_CT_TEMPLATE
#undef KELMIRO_CT_CLASS

// Member definitions are visible in this source alone, so a combination used elsewhere needs a
// line here as well as its extern counterpart in the header.
#define KELMIRO_COOK_TORRANCE_INSTANTIATE(T, FRESNEL_TERM, N, I)                                                       \
    template class CookTorranceBrdfModel<T, 1, MicrofacetBeckmann<T>,                                                \
                                         NormalizedFresnelTerm<T, FRESNEL_TERM<T>, 1, N, 0>,                          \
                                         GeometryCookTorrance<T>, I>;

KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermFull, 0, 1)
KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermFull, 0, 0)
KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermSchlick, 0, 1)
KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermSchlick, 0, 0)
KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermSchlick, 1, 1)
KELMIRO_COOK_TORRANCE_INSTANTIATE(float, FresnelTermSchlick, 1, 0)
KELMIRO_COOK_TORRANCE_INSTANTIATE(double, FresnelTermSchlick, 0, 1)

} // namespace KELMIRO::brdf
