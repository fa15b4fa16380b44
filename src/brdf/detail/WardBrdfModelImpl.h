/*
 * Evaluates Ward reflection lobes and converts their roughness parameters to and from widths,
 * glossiness and optimizer coordinates. WardBasedBrdfModel holds the shared logic and calls static
 * functions of Derived for whatever differs between variants; the geometric factors and shadowing
 * terms of four variants stand at the end. Direct evaluation computes a normalisation and a slope
 * matrix from the roughness, then calls the lobe per direction pair. The precomputed path first
 * stores the geometry of a sample in a flat record, which can then be evaluated for many parameter
 * sets. Writer and reader of a record must agree on Anisotropy, since it fixes the layout.
 */
#pragma once

// Member definitions of the Ward family, included only by the Ward
// instantiation sources.

#include "brdf/WardBrdfModel.h"

#include "brdf/Vector3.h"
#include "minimizer/BoundedParameters.h"
#include "vk/image/Image.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace warddetail {

// These constants are float, so results carry float precision whatever T is.
inline constexpr float inversePi = 0.31830987f;
inline constexpr float sqrt2 = 1.4142135f;
inline constexpr float inverseSqrt2 = 0.70710677f;
inline constexpr float quarterTurn = 1.5707964f;
// Bound kind handed to the minimizer conversions. Both directions and the bound penalty must use
// the same one, or coordinates and limits would no longer match.
inline constexpr int clampedBound = 1;

// Each lobe index from 0 to 2 has its own roughness range. The index is checked before the table
// is read, so functions that take a lobe index from their caller throw std::out_of_range for a bad
// one.
inline float minimumRoughness(int lobeIndex)
{
    if (lobeIndex < 0 || lobeIndex > 2)
        throw std::out_of_range("Ward lobe index out of range");
    return float(WardRoughnessBounds::minimum[lobeIndex]);
}

inline float maximumRoughness(int lobeIndex)
{
    if (lobeIndex < 0 || lobeIndex > 2)
        throw std::out_of_range("Ward lobe index out of range");
    return float(WardRoughnessBounds::maximum[lobeIndex]);
}

// Steep regularisation of roughness above 0.5.
inline float overRoughness(float x)
{
    // The square starts at 0 with slope 0, so the sum it enters has no kink at 0.5. For example
    // 0.6 gives (10 * 0.1)^2 = 1 and 0.8 gives 9.
    return x > 0.5f ? (10.0f * (x - 0.5f)) * (10.0f * (x - 0.5f)) : 0.0f;
}

// Position of the second roughness in a lobe block; the covariance form
// keeps its correlation between the two.
template <int Anisotropy>
inline constexpr int secondRoughness = Anisotropy == 2 ? 2 : 1;

// Field positions of the sample records.
namespace isotropic {
// Positions count floats, not bytes. size must stay one past the last field, because the linear
// records append their extra values from there.
inline constexpr int specularFactor = 0, exponentBase = 1, diffuseFactor = 2, cosHalfView = 3, size = 4;
}
namespace anisotropic {
// Rotation is kept as cos^2, sin^2 and sin * cos, the three products the slope matrix needs, so
// evaluation calls no trigonometric function.
inline constexpr int cos2Rotation = 0, sin2Rotation = 1, sinCosRotation = 2, specularFactor = 3,
                     diffuseFactor = 4, slopeT = 5, slopeB = 6, cosHalfView = 7, size = 8;
}

// Both anisotropic forms, 1 and 2, share the eight-float layout.
template <int Anisotropy>
inline constexpr int recordSize = Anisotropy == 0 ? isotropic::size : anisotropic::size;
// Lets code common to both layouts find the field: index 2 in the isotropic record, 4 in the
// anisotropic one.
template <int Anisotropy>
inline constexpr int diffuseFactorField = Anisotropy == 0 ? isotropic::diffuseFactor : anisotropic::diffuseFactor;
template <int Anisotropy>
inline constexpr int cosHalfViewField = Anisotropy == 0 ? isotropic::cosHalfView : anisotropic::cosHalfView;

// exp(-q) / (alpha_x alpha_y) of a precomputed anisotropic record; the
// correlation of the covariance form is not applied on this path.
inline float recordAnisotropicLobe(const float* record, float ax, float ay)
{
    using namespace anisotropic;
    // Worked case: ax = 0.5, ay = 0.25, no rotation and slopes (0.5, 0) give m00 = 0.0625 /
    // 0.015625 = 4, q = 0.25 * 4 = 1 and a result of exp(-1) / 0.125, about 2.94.
    const float x = ax * ax;
    const float y = ay * ay;
    const float xy = x * y;
    const float area = ax * ay;
    // Both products are tested because xy can underflow to 0 while area is still positive, and two
    // roughnesses of opposite sign give a positive xy but a negative area. The negated comparisons
    // also turn NaN into 0.
    if (!(xy > 0.0f) || !(area > 0.0f))
        return 0.0f;
    // Expanded, m00 is cos^2 / ax^2 + sin^2 / ay^2, the inverse squared roughness along the
    // unrotated tangent. m01 vanishes when both roughnesses are equal, so rotation then has no
    // effect.
    const float m00 = (record[cos2Rotation] * y + record[sin2Rotation] * x) / xy;
    const float m01 = (x - y) * record[sinCosRotation] / xy;
    const float m11 = (record[sin2Rotation] * y + record[cos2Rotation] * x) / xy;
    const float u0 = record[slopeT];
    const float u1 = record[slopeB];
    const float q = u0 * (m00 * u0 + m01 * u1) + u1 * (m01 * u0 + m11 * u1);
    return std::exp(-q) / area;
}

inline float schlickFactor(float cosHalfView)
{
    // Gives 0 at a cosine of 1, 0.03125 at 0.5 and 1 at 0. The record writer clamps the cosine at
    // 0 from below, which keeps the result from exceeding 1.
    const float m = 1.0f - cosHalfView;
    return m * m * m * m * m;
}

} // namespace warddetail

// Both macros are undefined after the last base-class member; the variants further down spell out
// their own template headers.
#define KELMIRO_WARD_TEMPLATE template <class T, class Derived, int Anisotropy, int Fresnel, int Normalized>
#define KELMIRO_WARD_CLASS WardBasedBrdfModel<T, Derived, Anisotropy, Fresnel, Normalized>

KELMIRO_WARD_TEMPLATE
ymf::SpecularModel KELMIRO_WARD_CLASS::getSpecularModel() const
{
    return ymf::SpecularModel::Ward;
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getLobeNormalization(const T* p) const
{
    T area;
    if constexpr (Anisotropy == 0)
        area = p[0] * p[0];
    else if constexpr (Anisotropy == 1)
        area = p[0] * p[1];
    else
        area = covarianceArea(p);
    // A roughness of 0.5 gives 0.3183 / 0.25, about 1.27. An area that is zero, negative or NaN
    // gives 0, which the evaluators read as "no specular lobe".
    return area > T(0) ? warddetail::inversePi / area : T(0);
}

KELMIRO_WARD_TEMPLATE
WardSlopeMatrix KELMIRO_WARD_CLASS::slopeMatrix(const T* p, T rotation) const
{
    // The isotropic form returns a default matrix, since lobe() works from 1 / alpha^2 there and
    // does not read the matrix.
    if constexpr (Anisotropy == 1)
        return anisotropicSlopeMatrix(p[0], p[1], rotation);
    else if constexpr (Anisotropy == 2)
        return covarianceSlopeMatrix(p[0], p[1], p[2], rotation);
    else
        return WardSlopeMatrix{};
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::lobe(const T* n, const T* p, const WardSlopeMatrix& m, const T* light, const T* view,
                           T cosLight) const
{
    // The variant's function is picked at compile time through Derived, without a virtual call.
    // Isotropic variants receive k = 1 / alpha^2, anisotropic ones the prepared slope matrix.
    if constexpr (Anisotropy == 0) {
        const T a2 = p[0] * p[0];
        // Zero roughness maps to k = 0 instead of dividing by zero.
        const T k = a2 > T(0) ? T(1) / a2 : T(0);
        return Derived::isotropicLobe(n, k, light, view, cosLight);
    } else {
        return Derived::anisotropicLobe(n, m, light, view, cosLight);
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::evaluateUnnormalizedLobe(const T* n, T rotation, const T* p, const T* light, const T* view,
                                               T cosLight) const
{
    // Unlike evaluateSpecularLobe, this has no early exit for a degenerate roughness, so the slope
    // matrix is built from p as given.
    return lobe(n, p, slopeMatrix(p, rotation), light, view, cosLight);
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::evaluateSpecularLobe(const T* n, T rotation, const T* p, const T* light, const T* view,
                                           T cosLight) const
{
    const T normalization = getLobeNormalization(p);
    // Leaving here also keeps a zero-area roughness away from the slope matrix.
    if (normalization == T(0))
        return T(0);
    return lobe(n, p, slopeMatrix(p, rotation), light, view, cosLight) * normalization;
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::evaluate(const T* n, T rotation, const T* diffuse, const T* specular, const T* p,
                                  const T* fresnelParams, const T* lights, const T* views, T* out,
                                  std::size_t count) const
{
    // The rotation is shared by all pairs: normalisation and slope matrix once.
    const T normalization = getLobeNormalization(p);
    // With no specular lobe the matrix goes unread, so a default one avoids building it from a
    // degenerate roughness.
    const WardSlopeMatrix m = normalization != T(0) ? slopeMatrix(p, rotation) : WardSlopeMatrix{};
    const T kd = diffuse[0] * warddetail::inversePi;
    // lights and views hold tightly packed triples, and one value is written per pair. Only the
    // first diffuse and specular components are read.
    for (std::size_t i = 0; i < count; ++i) {
        const T* light = lights + 3 * i;
        const T* view = views + 3 * i;
        // A light below the horizon gets cosine 0, which removes the diffuse part; the specular
        // lobe receives the same clamped value.
        const T cosLight = std::max(T(0), detail::dot3(n, light));
        T value = kd * cosLight;
        if (normalization != T(0)) {
            T s = specular[0];
            // Fresnel depends on the half vector and so is computed per pair. It is evaluated with
            // a unit reflectance argument and scaled by specular[0] afterwards.
            if constexpr (fresnel) {
                T h[3];
                detail::halfVector(light, view, h);
                const T cosHalfView = std::max(T(0), detail::dot3(h, view));
                s = MicrofacetBasedBrdfModel<T, DefaultFresnelTerm>::applyFresnel(cosHalfView, T(1), fresnelParams) *
                    specular[0];
            }
            value += s * lobe(n, p, m, light, view, cosLight) * normalization;
        }
        out[i] = value;
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getShadowingTerm(T, const T*, const T* localLight, const T* localView,
                                       const T* localHalf) const
{
    // The roughness arguments are ignored. Directions are in the local frame, where component 2 is
    // the cosine to the normal.
    return Derived::shadowingTerm(localLight, localView, localHalf);
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getLobeWidth(const T* p) const
{
    // The width is sqrt(2) times the roughness, or times the mean of the two: 0.2 and 0.4 give
    // 1.414 * 0.3, about 0.424.
    if constexpr (Anisotropy == 0)
        return warddetail::sqrt2 * p[0];
    else
        return warddetail::sqrt2 * (p[0] + p[warddetail::secondRoughness<Anisotropy>]) / T(2);
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getEffectiveLobeWidth(const T* p) const
{
    if constexpr (Anisotropy == 0) {
        return getLobeWidth(p);
    } else {
        // For a mean of 0.25 the angle is acos(sqrt(0.75)) = 0.5236 and the result about 0.274.
        const T mean = (p[0] + p[warddetail::secondRoughness<Anisotropy>]) / T(2);
        // Clamped so that a mean roughness beyond 1 cannot give a NaN width.
        const T angle = std::acos(std::sqrt(T(1) - std::clamp(mean, T(0), T(1))));
        return angle * angle;
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::lobeParameterFromWidth(T width) const
{
    // Inverts getLobeWidth. For an anisotropic lobe that recovers the mean roughness, not the
    // separate axes.
    return width * warddetail::inverseSqrt2;
}

KELMIRO_WARD_TEMPLATE
T* KELMIRO_WARD_CLASS::getAnisotropicLobeWidths(T* out, const T* p) const
{
    // out needs room for two values in every form; an isotropic lobe writes the same width twice.
    out[0] = warddetail::sqrt2 * p[0];
    out[1] = warddetail::sqrt2 * (Anisotropy == 0 ? p[0] : p[warddetail::secondRoughness<Anisotropy>]);
    return out;
}

KELMIRO_WARD_TEMPLATE
int KELMIRO_WARD_CLASS::getNumberOfLobeParameters() const
{
    return lobeParameterCount;
}

KELMIRO_WARD_TEMPLATE
bool KELMIRO_WARD_CLASS::isAnisotropic() const
{
    return Anisotropy != 0;
}

KELMIRO_WARD_TEMPLATE
bool KELMIRO_WARD_CLASS::hasFresnel() const
{
    return fresnel;
}

KELMIRO_WARD_TEMPLATE
bool KELMIRO_WARD_CLASS::isFresnelNormalized() const
{
    return normalized;
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getSpecularUpperBound(T) const
{
    return T(1);
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::initLobeParameters(T* out, T glossiness, T ratio) const
{
    // The ratio is second over first roughness and must not be -1. With p = 0.3 and ratio 2, c =
    // 0.6 / 3 = 0.2, so the axes become 0.2 and 0.4. The results are not clamped, so a large ratio
    // can push an axis outside the allowed range.
    const T p = glossinessToLobeParameter(glossiness);
    if constexpr (Anisotropy == 0) {
        out[0] = p;
    } else {
        // The mean of the two axes stays p, their ratio is `ratio`.
        const T c = T(2) * p / (ratio + T(1));
        out[0] = c;
        if constexpr (Anisotropy == 2)
            out[1] = T(0);
        out[warddetail::secondRoughness<Anisotropy>] = c * ratio;
    }
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::initDefaultLobeParameters(T* out) const
{
    // Both axes start equal and the correlation at 0, so the default lobe is round in every form.
    out[0] = T(0.35f);
    if constexpr (Anisotropy == 1) {
        out[1] = T(0.35f);
    } else if constexpr (Anisotropy == 2) {
        out[1] = T(0);
        out[2] = T(0.35f);
    }
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::scaleLobeParameters(T* lobe, T factor, int lobeIndex) const
{
    const T lo = warddetail::minimumRoughness(lobeIndex);
    const T hi = warddetail::maximumRoughness(lobeIndex);
    // The factor divides, so 2 halves the roughness and sharpens the lobe; it must not be 0. The
    // clamp keeps the result within the range of this lobe index.
    lobe[0] = std::clamp(lobe[0] / factor, lo, hi);
    if constexpr (Anisotropy != 0) {
        // The correlation of the covariance form at index 1 is left as it is.
        T& second = lobe[warddetail::secondRoughness<Anisotropy>];
        second = std::clamp(second / factor, lo, hi);
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::glossinessToLobeParameter(T glossiness) const
{
    // Glossiness runs against roughness: 0 gives the maximum of row 0, 1 its minimum, and 0.5 the
    // midpoint.
    const T g = std::clamp(glossiness, T(0), T(1));
    return (T(1) - g) * warddetail::maximumRoughness(0) + g * warddetail::minimumRoughness(0);
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::lobeParameterToGlossiness(T r) const
{
    const T mx = warddetail::maximumRoughness(0);
    const T mn = warddetail::minimumRoughness(0);
    // Numerator and denominator are both negative inside the range, so the quotient runs from 0 at
    // mx to 1 at mn. Roughness outside row 0 saturates and does not survive a round trip.
    return std::clamp((r - mx) / (mn - mx), T(0), T(1));
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getMaximumGlossiness(int lobeIndex) const
{
    // Glossiness is measured on the scale of row 0 for every lobe index, so a lobe whose minimum
    // roughness is larger than that of row 0 reaches less than 1.
    return lobeParameterToGlossiness(warddetail::minimumRoughness(lobeIndex));
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getMinimumGlossiness(int lobeIndex) const
{
    return lobeParameterToGlossiness(warddetail::maximumRoughness(lobeIndex));
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::prepareSpecularParametersForBoundedOptimization(const T* p, const T* fresnelParams,
                                                                         T* out, int lobeIndex) const
{
    // Either pointer may be null, and its part is then skipped. The lobe parameters must be
    // nonzero, as each roughness is divided into 0.1.
    if (p) {
        // The minimizers move 0.1/r, clamped to the row's range on the way back.
        const T lo = T(0.1f) / warddetail::maximumRoughness(lobeIndex);
        // The reciprocal reverses the order, so the largest roughness gives the lower bound and
        // the smallest the upper one. A roughness of 0.2 becomes 0.5, and 0.05 becomes 2.
        const T hi = T(0.1f) / warddetail::minimumRoughness(lobeIndex);
        const auto internal = [&](T r) {
            return minimizer::toInternalParameter(T(0.1f) / r, lo, hi, warddetail::clampedBound);
        };
        out[0] = internal(p[0]);
        if constexpr (Anisotropy == 1) {
            out[1] = internal(p[1]);
        } else if constexpr (Anisotropy == 2) {
            // The correlation is not optimised, but its slot is written so that the indices match
            // those read on the way back.
            out[1] = T(0);
            out[2] = internal(p[2]);
        }
        // Fresnel values follow the lobe parameters. Without p the pointer does not move and they
        // start at out[0].
        out += lobeParameterCount;
    }
    if (fresnelParams)
        this->prepareFresnelParametersForBoundedOptimization(fresnelParams, out);
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* out,
                                                                          int lobeIndex) const
{
    // Use the lobe index the values were prepared with, since the bounds define the mapping.
    const T lo = T(0.1f) / warddetail::maximumRoughness(lobeIndex);
    const T hi = T(0.1f) / warddetail::minimumRoughness(lobeIndex);
    const auto external = [&](T x) {
        return T(0.1f) / minimizer::toExternalParameter(x, lo, hi, warddetail::clampedBound);
    };
    // Only the lobe parameters are written here; Fresnel values behind them in the input are not
    // read.
    out[0] = external(unbounded[0]);
    if constexpr (Anisotropy == 1) {
        out[1] = external(unbounded[1]);
    } else if constexpr (Anisotropy == 2) {
        // The fit carries the orientation by the rotation alone.
        out[1] = T(0);
        out[2] = external(unbounded[2]);
    }
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::canonicalizeAnisotropy(T* p, T& rotation) const
{
    if constexpr (Anisotropy != 0) {
        // A null p also leaves the rotation unchanged.
        if (!p)
            return;
        T& a = p[0];
        T& b = p[warddetail::secondRoughness<Anisotropy>];
        // Nearly round lobes have no meaningful orientation. For 0.20 and 0.208 the ratio is 1.04,
        // so both become 0.204 and the rotation 0. Two zeros give NaN, fail both tests and stay
        // unchanged.
        if (std::max(a, b) / std::min(a, b) < T(1.05f)) {
            a = b = (a + b) / T(2);
            rotation = T(0);
        } else if (a > b) {
            // Swapping the axes and turning by a quarter describes the same lobe, now with the
            // smaller roughness first. The sign of the turn keeps a rotation within +-pi/2 in that
            // range: 0.3 becomes about -1.27.
            std::swap(a, b);
            rotation = rotation >= T(0) ? rotation - warddetail::quarterTurn : rotation + warddetail::quarterTurn;
        }
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getLobeRegularization(const T*, const T* p, const T*, int lobeIndex) const
{
    using warddetail::overRoughness;
    const T mx = warddetail::maximumRoughness(lobeIndex);
    const T mn = warddetail::minimumRoughness(lobeIndex);
    if constexpr (Anisotropy == 0) {
        const T alpha = p[0];
        // Equals 1 at the maximum roughness if that is at most 0.5. Smaller values add up to
        // 0.001, a faint pull toward wide lobes, while 0.6 adds 0.5 * 1.
        return T(1) + T(0.001f) * (mx - alpha) / (mx - mn) + T(0.5f) * overRoughness(alpha);
    } else {
        const T lo = std::min(p[0], p[warddetail::secondRoughness<Anisotropy>]);
        const T hi = std::max(p[0], p[warddetail::secondRoughness<Anisotropy>]);
        // A zero roughness has an infinite axis ratio, also when both are 0.
        const T excess = lo > T(0) ? std::max(T(0), hi / lo - T(6)) : std::numeric_limits<T>::infinity();
        // The second term grows with the gap between the axes and is 0 while they differ by less
        // than one percent. The squared excess starts at an axis ratio of 6: 0.05 and 0.4 give a
        // ratio of 8 and add 0.01 * 2^2 = 0.04. Weighting each overRoughness by 0.25 makes two
        // equal axes cost the same as the isotropic 0.5.
        return T(1) + T(0.001f) * (mx - lo) / (mx - mn) +
               T(0.01f) * std::max(T(0), T(0.99f) * hi - lo) / (T(0.99f) * mx - mn) + T(0.01f) * excess * excess +
               T(0.25f) * (overRoughness(lo) + overRoughness(hi));
    }
}

KELMIRO_WARD_TEMPLATE
T KELMIRO_WARD_CLASS::getLobeBoundPenalty(const T* unbounded, int lobeIndex, const T* userMinimumRoughness) const
{
    // Takes the internal coordinates written by prepareSpecularParametersForBoundedOptimization,
    // not roughness values.
    const T mn = warddetail::minimumRoughness(lobeIndex);
    const T rangeLow = T(0.1f) / warddetail::maximumRoughness(lobeIndex);
    const T rangeHigh = T(0.1f) / mn;
    // A caller's smallest roughness bounds the internal coordinate 0.1/r.
    T hi = rangeHigh;
    // A null pointer, or a value not above the table's minimum, leaves the range as it is. A
    // larger minimum lowers the upper bound: 0.2 gives 0.1 / 0.2 = 0.5.
    if (userMinimumRoughness && *userMinimumRoughness > mn)
        hi = T(0.1f) / *userMinimumRoughness;
    const T lo = minimizer::toInternalParameter(rangeLow, rangeLow, rangeHigh, warddetail::clampedBound);
    // The mapping still uses the full range, even with a tightened hi. Mapping by the tightened
    // range would put the limit on a different scale from the coordinates being tested.
    hi = minimizer::toInternalParameter(hi, rangeLow, rangeHigh, warddetail::clampedBound);
    const T first = minimizer::boundPenalty(unbounded[0], lo, hi);
    // The worse of the two axes decides; the correlation slot is not checked.
    if constexpr (Anisotropy == 0)
        return first;
    else
        return std::max(first, minimizer::boundPenalty(unbounded[warddetail::secondRoughness<Anisotropy>], lo, hi));
}

KELMIRO_WARD_TEMPLATE
bool KELMIRO_WARD_CLASS::canConvertParameterImage(int targetSystem, int semantic) const
{
    if constexpr (Anisotropy == 0) {
        return false;
    } else if constexpr (Anisotropy == 1) {
        return Root::canConvertParameterImage(targetSystem, semantic);
    } else {
        // The covariance form decides by semantic alone and does not consult the target system.
        return semantic == static_cast<int>(ymf::ResourceSemantic::Lobes) ||
               semantic == static_cast<int>(ymf::ResourceSemantic::AnisotropicRotation);
    }
}

KELMIRO_WARD_TEMPLATE
bool KELMIRO_WARD_CLASS::convertParameterImage(int targetSystem, int semantic, vk::Image<T>* outImage,
                                               std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                               const vk::Image<T>* source, const vk::Image<T>* auxiliary) const
{
    // The covariance form stores three lobe values and has its own conversion; the other forms
    // pass their arguments to Root unchanged.
    if constexpr (Anisotropy == 2)
        return convertCovarianceParameterImage(targetSystem, semantic, outImage, width, height, depth, source,
                                               auxiliary);
    else
        return Root::convertParameterImage(targetSystem, semantic, outImage, width, height, depth, source,
                                           auxiliary);
}

KELMIRO_WARD_TEMPLATE
int KELMIRO_WARD_CLASS::getSampleRecordSize() const
{
    // In bytes: 4 floats or 16 bytes for the isotropic record, 8 floats or 32 bytes for the
    // anisotropic one.
    return warddetail::recordSize<Anisotropy> * int(sizeof(float));
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::precomputeSample(const T* n, T rotation, T weight, const T* light, const T* view,
                                          void* record) const
{
    constexpr int size = warddetail::recordSize<Anisotropy>;
    T* r = static_cast<T*>(record);
    // The half vector stays unnormalised, because hh / nh^2 and the slopes below do not depend on
    // its length.
    const T h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
    const T nh = detail::dot3(n, h);
    if (nh <= T(0)) {
        // Evaluates to 0, diffuse part included.
        std::fill(r, r + size, T(0));
        return;
    }
    const T hh = detail::dot3(h, h);
    const T cosLight = std::max(T(0), detail::dot3(n, light));
    // The factor takes the squared length and normal projection of the unnormalised half vector,
    // so both must come from the same h.
    const T g = Derived::geometricFactor(cosLight, detail::dot3(n, view), hh, nh);
    // The cosine between half vector and view does need unit length, hence a separate normalised
    // copy.
    T unit[3] = {h[0], h[1], h[2]};
    detail::normalize3(unit);
    const T halfView = std::max(T(0), detail::dot3(unit, view));
    if constexpr (Anisotropy == 0) {
        using namespace warddetail::isotropic;
        r[specularFactor] = g * weight * warddetail::inversePi;
        // Equals minus the squared tangent of the angle between normal and half vector. At 45
        // degrees hh / nh^2 is 2, so the field is -1 and the lobe falls off as exp(-1 / alpha^2).
        r[exponentBase] = T(1) - hh / (nh * nh);
        r[diffuseFactor] = cosLight * weight;
        r[cosHalfView] = halfView;
    } else {
        using namespace warddetail::anisotropic;
        // The frame below is unrotated; the rotation enters through these products instead and is
        // combined with the roughness at evaluation.
        const T c = std::cos(rotation);
        const T s = std::sin(rotation);
        T t[3], b[3];
        wardTangentFrame(n, t, b);
        r[cos2Rotation] = c * c;
        r[sin2Rotation] = s * s;
        r[sinCosRotation] = s * c;
        r[specularFactor] = g * weight * warddetail::inversePi;
        // The sample weight is folded into both the specular and the diffuse factor, so the
        // evaluators need no weight argument.
        r[diffuseFactor] = cosLight * weight;
        r[slopeT] = detail::dot3(h, t) / nh;
        r[slopeB] = detail::dot3(h, b) / nh;
        r[cosHalfView] = halfView;
    }
}

KELMIRO_WARD_TEMPLATE
T* KELMIRO_WARD_CLASS::evaluatePrecomputedSample(T* out, const T* diffuse, const T* specular, const T* p,
                                                 const T* fresnelParams, const void* record) const
{
    // The record must have been filled by precomputeSample with the same Anisotropy. One value is
    // written, from the first diffuse and specular components.
    const T* r = static_cast<const T*>(record);
    const T cosHalfView = r[warddetail::cosHalfViewField<Anisotropy>];
    T s = specular[0];
    if constexpr (fresnel)
        s = MicrofacetBasedBrdfModel<T, DefaultFresnelTerm>::applyFresnel(cosHalfView, T(1), fresnelParams) *
            specular[0];
    if constexpr (Anisotropy == 0) {
        using namespace warddetail::isotropic;
        const T a2 = p[0] * p[0];
        const T k = a2 > T(0) ? T(1) / a2 : T(0);
        // k serves both as the exponent scale and as the 1 / alpha^2 of the normalisation; 1 / pi
        // is already in specularFactor. Zero roughness makes k = 0 and drops the specular part.
        out[0] = s * std::exp(k * r[exponentBase]) * k * r[specularFactor] +
                 r[diffuseFactor] * warddetail::inversePi * diffuse[0];
    } else {
        using namespace warddetail::anisotropic;
        const T value = warddetail::recordAnisotropicLobe(r, p[0], p[warddetail::secondRoughness<Anisotropy>]);
        out[0] = s * value * r[specularFactor] + r[diffuseFactor] * warddetail::inversePi * diffuse[0];
    }
    return out;
}

KELMIRO_WARD_TEMPLATE
int KELMIRO_WARD_CLASS::getLinearSampleRecordSize() const
{
    // Two extra floats bring the record to 24 bytes for the isotropic form and 40 for the
    // anisotropic ones.
    return (warddetail::recordSize<Anisotropy> + 2) * int(sizeof(float));
}

KELMIRO_WARD_TEMPLATE
void KELMIRO_WARD_CLASS::precomputeLinearSample(const T* n, T rotation, T weight, const T* light, const T* view,
                                                void* record) const
{
    constexpr int size = warddetail::recordSize<Anisotropy>;
    // This must come first, as the appended values are derived from the fields it writes. The
    // leading part remains a valid ordinary record.
    precomputeSample(n, rotation, weight, light, view, record);
    T* r = static_cast<T*>(record);
    const T diffuseFactor = r[warddetail::diffuseFactorField<Anisotropy>];
    const T cosHalfView = r[warddetail::cosHalfViewField<Anisotropy>];
    r[size] = diffuseFactor * warddetail::inversePi;
    // A sample rejected for nh <= 0 has cosHalfView 0 and so gets a factor of 1 here with Fresnel
    // enabled, but its specular term is still 0.
    r[size + 1] = fresnel ? warddetail::schlickFactor(cosHalfView) : T(0);
}

KELMIRO_WARD_TEMPLATE
T* KELMIRO_WARD_CLASS::evaluateLinearTerms(T* out, const T* p, const void* record) const
{
    constexpr int size = warddetail::recordSize<Anisotropy>;
    const T* r = static_cast<const T*>(record);
    // Writes three values: the diffuse term, the specular lobe without colour or Fresnel, and the
    // Schlick factor. Only the middle one depends on p, so a change of roughness leaves the other
    // two as they were.
    out[0] = r[size];
    if constexpr (Anisotropy == 0) {
        using namespace warddetail::isotropic;
        const T a2 = p[0] * p[0];
        const T k = a2 > T(0) ? T(1) / a2 : T(0);
        out[1] = std::exp(k * r[exponentBase]) * k * r[specularFactor];
    } else {
        using namespace warddetail::anisotropic;
        out[1] = warddetail::recordAnisotropicLobe(r, p[0], p[warddetail::secondRoughness<Anisotropy>]) *
                 r[specularFactor];
    }
    out[2] = r[size + 1];
    return out;
}

#undef KELMIRO_WARD_TEMPLATE
#undef KELMIRO_WARD_CLASS

// The variants' geometric factors (the lobe divided by e) and their
// shadowing terms in the local frame (the BRDF divided by e and the
// normalisation).

template <class T, int A, int F, int N>
T Ward92BrdfModel<T, A, F, N>::geometricFactor(T cosLight, T cosView, T, T)
{
    return detail::ward92Factor(cosLight, cosView);
}

template <class T, int A, int F, int N>
T Ward92BrdfModel<T, A, F, N>::shadowingTerm(const T* l, const T* v, const T*)
{
    // No light from below: the lobe is 0 there, its ratio to cos(light) too.
    if (!(l[2] > T(0)))
        return T(0);
    // Equals 0.25 / sqrt(l.z * v.z) while v.z is at least 0.1; two cosines of 0.5 give 0.5. The
    // floor limits growth at grazing views.
    return T(0.25f) * std::sqrt(l[2] / std::max(v[2], T(0.1f))) / l[2];
}

template <class T, int A, int F, int N>
T WardDuer06BrdfModel<T, A, F, N>::geometricFactor(T, T cosView, T, T)
{
    return detail::wardDuer06Factor(cosView);
}

template <class T, int A, int F, int N>
T WardDuer06BrdfModel<T, A, F, N>::shadowingTerm(const T* l, const T* v, const T*)
{
    if (!(l[2] > T(0)))
        return T(0);
    // Divides by both cosines, without the square root of the 1992 variant: two cosines of 0.5
    // give 1. The view cosine has the same floor of 0.1.
    return T(0.25f) / std::max(v[2], T(0.1f)) / l[2];
}

template <class T, int A, int F, int N>
T WardBalanced10BrdfModel<T, A, F, N>::geometricFactor(T cosLight, T, T hh, T nh)
{
    // Works from the half vector's squared length and normal projection and needs no view cosine.
    return detail::wardBalanced10Factor(cosLight, hh, nh);
}

template <class T, int A, int F, int N>
T WardBalanced10BrdfModel<T, A, F, N>::shadowingTerm(const T*, const T* v, const T* h)
{
    // A half vector at or below the horizon (or light straight against the
    // view, where it has no direction) gives no lobe.
    const T vh = detail::dot3(v, h);
    // Written as negated comparisons so that NaN from a half vector without direction also ends
    // here.
    if (!(h[2] > T(0)) || !(vh != T(0)))
        return T(0);
    const T hz2 = h[2] * h[2];
    // The fourth power of h.z makes this grow quickly as the half vector tilts: with v.h = 1 it is
    // 0.25 at h.z = 1 and 4 at h.z = 0.5.
    return T(0.25f) / (vh * vh * hz2 * hz2);
}

template <class T, int A, int F, int N>
T WardVRayBrdfModel<T, A, F, N>::geometricFactor(T cosLight, T cosView, T, T)
{
    return detail::wardVRayFactor(cosLight, cosView);
}

template <class T, int A, int F, int N>
T WardVRayBrdfModel<T, A, F, N>::shadowingTerm(const T* l, const T* v, const T*)
{
    if (!(l[2] > T(0)))
        return T(0);
    // The larger of the two cosines takes the place of the view cosine: l.z = 0.5 and v.z = 0.25
    // give 0.25 / 0.5 / 0.5 = 1. A grazing view therefore does not raise the term beyond 0.25 /
    // l.z^2.
    return T(0.25f) / std::max(std::max(v[2], T(1e-6f)), l[2]) / l[2];
}

} // namespace KELMIRO::brdf
