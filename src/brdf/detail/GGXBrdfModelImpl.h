/*
 * Evaluates sums of GGX microfacet lobes, isotropic or anisotropic, along two paths. The direct
 * path runs from evaluateSampleChannels through lobeValue and adds Fresnel, energy compensation
 * and sheen per channel. The linear path stores a sample's geometry once with
 * precomputeLinearSample, then evaluateLinearTerms applies lobe parameters to that record; both
 * paths must keep the same cutoffs and formulas. The remaining methods create lobe parameters,
 * convert them to glossiness, width or optimizer values and back, and score them with penalties.
 * LobeLayout defines the parameter block they share.
 */
#pragma once

// Member definitions of the GGX models; included only by the sources that
// instantiate them.

#include "brdf/GGXBrdfModel.h"
#include "brdf/Vector3.h"
#include "brdf/detail/EnergyPreservation.h"
#include "brdf/detail/TangentFrameImpl.h"
#include "minimizer/BoundedParameters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace ggxdetail {

// Views and half vectors at or beyond 89.5 degrees from the normal give 0.
inline constexpr float cutoffCosine = 0.008726535f;
inline constexpr float smallestNormal = 1.1754944e-38f;
inline constexpr float epsilon = 1.1920929e-7f;
inline constexpr float pi = 3.1415927f;
inline constexpr float inversePi = 0.31830987f;
inline constexpr float sqrt2 = 1.4142135f;
inline constexpr float inverseSqrt2 = 0.70710677f;
// Bound type of every GGX lobe parameter: clamping.
inline constexpr int clampedBound = 1;

// Accepts indices 0 to 2 and throws before the table is read otherwise, so methods that pass on a
// lobeIndex throw for other values too.
inline float minimumRoughness(int lobeIndex)
{
    if (lobeIndex < 0 || lobeIndex > 2)
        throw std::out_of_range("GGX lobe index out of range");
    return float(GGXRoughnessBounds::minimum[lobeIndex]);
}

inline float maximumRoughness(int lobeIndex)
{
    if (lobeIndex < 0 || lobeIndex > 2)
        throw std::out_of_range("GGX lobe index out of range");
    return float(GGXRoughnessBounds::maximum[lobeIndex]);
}

inline float pow5(float x)
{
    const float x2 = x * x;
    return x2 * x2 * x;
}

// Trowbridge-Reitz, isotropic, with a = alpha^2 > smallest normal.
inline float distributionIsotropic(float a, float nh)
{
    const float nh2 = nh * nh;
    // Rounding can lift nh2 to 1 or slightly above. There c tends to 1, so the peak 1 / (pi a) is
    // returned directly; a = 0.01 gives about 31.8.
    if (nh2 >= 1.0f)
        return 1.0f / (pi * a);
    // Equivalent to D = a / (pi (1 - nh2 + nh2 a)^2). With a = 0.25 and nh2 = 0.5, c = 0.25 /
    // 0.625 = 0.4 and D = 0.16 / 0.785, about 0.204.
    const float c = a / (nh2 * a + 1.0f - nh2);
    return c * c / (pi * a);
}

// Smith factor of one direction, written without the tangent so that a small cosine is never a
// divisor. It is 1 at c = 1 for any a; c = 0.5 with a = 0.25 gives 1 / (0.5 + 0.661), about 0.861.
inline float smithFactor(float c, float a)
{
    if (c <= 0.0f)
        return 0.0f;
    return 2.0f * c / (c + std::sqrt(c * c * (1.0f - a) + a));
}

// Shadowing-masking G for cosines cL, cV and squared (directional)
// roughness values aL, aV. Squared tangents are clamped at 0, so a direction
// along the normal contributes a factor 1 in both evaluation paths.
template <bool HeightCorrelated>
inline float shadowing(float cL, float cV, float aL, float aV)
{
    if constexpr (HeightCorrelated) {
        // The squared tangents below divide by both cosines, so this test has to come first.
        if (cL <= 0.0f || cV <= 0.0f)
            return 0.0f;
        const float tL = std::max(0.0f, 1.0f / (cL * cL) - 1.0f);
        const float tV = std::max(0.0f, 1.0f / (cV * cV) - 1.0f);
        return 2.0f / (std::sqrt(1.0f + aL * tL) + std::sqrt(1.0f + aV * tV));
    } else {
        return smithFactor(cL, aL) * smithFactor(cV, aV);
    }
}

// Squared roughness seen along a direction with tangent-frame projections
// (dt, db) and cosine c.
inline float directionalRoughness(float dt, float db, float c, float ax, float ay)
{
    // At c = 1 the quotient below would be 0 / 0. The value returned here does not matter much,
    // because shadowing gives a factor of 1 along the normal whatever the roughness.
    if (c >= 1.0f)
        return 1.0f;
    // For unit vectors dt^2 + db^2 equals 1 - c^2, so this is a weighted mean of ax^2 and ay^2. A
    // direction leaning purely along the first axis gives ax^2.
    return (dt * dt * ax * ax + db * db * ay * ay) / (1.0f - c * c);
}

// Roughness, second axis and weight of lobe k of a parameter block.
template <bool Isotropic, int Lobes>
struct LobeLayout
{
    // Floats per lobe: 1 or 2 roughness values, plus a trailing weight only when there are several
    // lobes. Two anisotropic lobes are stored as ax, ay, w, ax, ay, w with stride 3, so isWeight
    // holds for indices 2 and 5.
    static constexpr int stride = (Isotropic ? 1 : 2) + (Lobes > 1 ? 1 : 0);
    static float ax(const float* p, int k) { return p[k * stride]; }
    static float ay(const float* p, int k) { return Isotropic ? p[k * stride] : p[k * stride + 1]; }
    // A single lobe stores no weight and counts fully.
    static float weight(const float* p, int k) { return Lobes > 1 ? p[k * stride + stride - 1] : 1.0f; }
    static bool isWeight(int index) { return Lobes > 1 && index % stride == stride - 1; }
};

// The part of the linear record that the lobe parameters act on.
struct LinearGeometry
{
    float cosView, cosLight, nh2;
    // Squared projections of the half, view and light vectors on the tangent (t) and bitangent
    // (b). They stay 0 for isotropic records, whose branch does not read them.
    float th2, bh2, tv2, bv2, tl2, bl2;
};

// D G / (4 cL cV) divided by the record's specular prefactor, summed over
// the lobes with positive weight.
template <bool Isotropic, bool HeightCorrelated, int Lobes>
inline float linearLobeFactor(const float* p, const LinearGeometry& g)
{
    using Layout = LobeLayout<Isotropic, Lobes>;
    float sum = 0.0f;
    for (int k = 0; k < Lobes; ++k) {
        const float w = Layout::weight(p, k);
        if (w <= 0.0f)
            continue;
        float value;
        if constexpr (Isotropic) {
            const float alpha = Layout::ax(p, k);
            const float a = alpha * alpha;
            // Same limit as in lobeValue, so a lobe dropped on one path is dropped on the other.
            if (a <= smallestNormal)
                continue;
            // qd is the reciprocal of c in distributionIsotropic, hence q / (pi a) is the same D.
            const float qd = (1.0f - g.nh2) / a + g.nh2;
            const float q = 1.0f / (qd * qd);
            if constexpr (HeightCorrelated) {
                const float v = std::sqrt(std::max(0.0f, 1.0f / (g.cosView * g.cosView) - 1.0f) * a + 1.0f);
                // A light cosine of 0 makes l infinite and the value 0. That is needed because the
                // height-correlated prefactor contains no cosLight that would cancel the lobe.
                const float l = std::sqrt(std::max(0.0f, 1.0f / (g.cosLight * g.cosLight) - 1.0f) * a + 1.0f);
                // With G = 2 / (v + l), D G / (4 cosView) becomes q / (2 pi cosView a (v + l)).
                // The record already holds 1 / (2 pi cosView), which leaves this quotient.
                value = q / ((v + l) * a);
            } else {
                const float v = std::sqrt((1.0f - a) * g.cosView * g.cosView + a) + g.cosView;
                const float l = std::sqrt((1.0f - a) * g.cosLight * g.cosLight + a) + g.cosLight;
                // Here G = 4 cosLight cosView / (v l), so the 4 and cosView cancel and cosLight /
                // pi sits in the prefactor.
                value = q / (v * l * a);
            }
        } else {
            const float ax = Layout::ax(p, k);
            const float ay = Layout::ay(p, k);
            const float product = ax * ay;
            // The first test also rejects negative products. The limit of about 1.2e-7 is far
            // above the isotropic one and has to match lobeValue.
            if (product <= smallestNormal || std::fabs(product) <= epsilon)
                continue;
            const float ax2 = ax * ax;
            const float ay2 = ay * ay;
            const float qd = g.bh2 / ay2 + g.th2 / ax2 + g.nh2;
            const float q = 1.0f / (qd * qd);
            if constexpr (HeightCorrelated) {
                // Same result as directionalRoughness, computed from the stored squares; a cosine
                // of 1 again avoids 0 / 0.
                const float aV =
                    g.cosView >= 1.0f ? 1.0f : (g.tv2 * ax2 + g.bv2 * ay2) / (1.0f - g.cosView * g.cosView);
                const float aL =
                    g.cosLight >= 1.0f ? 1.0f : (g.tl2 * ax2 + g.bl2 * ay2) / (1.0f - g.cosLight * g.cosLight);
                const float v = std::sqrt(1.0f + std::max(0.0f, 1.0f / (g.cosView * g.cosView) - 1.0f) * aV);
                const float l = std::sqrt(1.0f + std::max(0.0f, 1.0f / (g.cosLight * g.cosLight) - 1.0f) * aL);
                value = q / ((v + l) * product);
            } else {
                // cosView sqrt(1 + aV tan^2) equals this root, because the squared sine in aV
                // cancels. No directional roughness and no division is needed for the uncorrelated
                // form.
                const float v = std::sqrt(ay2 * g.bv2 + ax2 * g.tv2 + g.cosView * g.cosView) + g.cosView;
                const float l = std::sqrt(ay2 * g.bl2 + ax2 * g.tl2 + g.cosLight * g.cosLight) + g.cosLight;
                value = q / (v * l * product);
            }
        }
        sum += w * value;
    }
    return sum;
}

// Record layouts (floats). Isotropic: diffuse, specular, cosView, cosLight,
// nh^2, schlick. Anisotropic: diffuse, specular, schlick, nh^2, (t.H)^2,
// (b.H)^2, (t.V)^2, (b.V)^2, (t.L)^2, (b.L)^2, cosView, cosLight.
inline constexpr int isotropicRecordValues = 6;
// Both counts fix the record size in getLinearSampleRecordSize and must cover the highest index
// that writeLinearRecord stores.
inline constexpr int anisotropicRecordValues = 12;

// Stores what depends on the directions and the sample weight but not on the lobe parameters. The
// weight is multiplied into the diffuse and specular prefactors only, not into the Schlick value.
template <bool Isotropic, bool HeightCorrelated>
inline void writeLinearRecord(const float* n, float rotation, float weight, const float* light, const float* view,
                              float* r)
{
    const float cL = std::max(0.0f, detail::dot3(n, light));
    const float cV = detail::dot3(n, view);
    float h[3];
    detail::halfVector(light, view, h);
    const float nh = detail::dot3(n, h);
    const float vh = detail::dot3(view, h);
    // The same three rejections as in lobeValue. An invalid sample keeps its diffuse part but gets
    // a specular prefactor of 0, which makes evaluateLinearTerms skip the lobes.
    const bool valid = cV >= cutoffCosine && nh >= cutoffCosine && vh >= 0.0f;
    const float diffuse = cL * weight * inversePi;
    float specular = 0.0f;
    // The prefactor holds the constants that linearLobeFactor leaves out, so both must change
    // together. In the correlated form cosLight cancels against G / (4 cosLight cosView); with
    // weight 1 and cV = 0.5 the prefactor is 1 / pi.
    if (valid)
        specular = HeightCorrelated ? weight / (2.0f * pi * cV) : cL * weight * inversePi;
    const float schlick = valid ? pow5(1.0f - vh) : 0.0f;
    if constexpr (Isotropic) {
        r[0] = diffuse;
        r[1] = specular;
        // Stored unclamped, so it can be negative; the specular prefactor is 0 in that case and
        // the value is not used.
        r[2] = cV;
        r[3] = cL;
        r[4] = valid ? nh * nh : 0.0f;
        r[5] = schlick;
    } else {
        float t[3], b[3];
        detail::tangentFrame(n, rotation, t, b);
        const auto sq = [](float x) { return x * x; };
        r[0] = diffuse;
        r[1] = specular;
        r[2] = schlick;
        r[3] = valid ? nh * nh : 0.0f;
        r[4] = valid ? sq(detail::dot3(t, h)) : 0.0f;
        r[5] = valid ? sq(detail::dot3(b, h)) : 0.0f;
        r[6] = valid ? sq(detail::dot3(t, view)) : 0.0f;
        r[7] = valid ? sq(detail::dot3(b, view)) : 0.0f;
        r[8] = valid ? sq(detail::dot3(t, light)) : 0.0f;
        r[9] = valid ? sq(detail::dot3(b, light)) : 0.0f;
        r[10] = cV;
        r[11] = cL;
    }
}

// Initialises LinearGeometry by position, so the order here must follow both its member order and
// the record layout.
template <bool Isotropic>
inline LinearGeometry readLinearGeometry(const float* r)
{
    if constexpr (Isotropic)
        return {r[2], r[3], r[4], 0, 0, 0, 0, 0, 0};
    else
        return {r[10], r[11], r[3], r[4], r[5], r[6], r[7], r[8], r[9]};
}

template <bool Isotropic>
inline float recordSchlick(const float* r)
{
    return Isotropic ? r[5] : r[2];
}

// Turns by pi / 2 towards zero, so a rotation within -pi to pi ends up within -pi / 2 to pi / 2.
// For example 0.3 becomes about -1.271.
inline float quarterTurn(float rotation)
{
    return rotation >= 0.0f ? rotation - 1.5707964f : rotation + 1.5707964f;
}

// Quadratic penalty above 0.4, starting with zero slope so that it joins smoothly: 0.5 gives 1 and
// 0.6 gives 4.
inline float overRoughness(float x)
{
    return x > 0.4f ? (10.0f * (x - 0.4f)) * (10.0f * (x - 0.4f)) : 0.0f;
}

} // namespace ggxdetail

// Shared template head for the member definitions below. Its parameter list must match the class
// declaration, and it is undefined again at the end.
#define KELMIRO_GGX_TEMPLATE                                                                                           \
    template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP, int Lobes>
#define KELMIRO_GGX_CLASS GGXBrdfModel<T, D, G, Isotropic, Normalized, ColoredFresnel, EP, Lobes>

KELMIRO_GGX_TEMPLATE
KELMIRO_GGX_CLASS::GGXBrdfModel() = default;

KELMIRO_GGX_TEMPLATE
ymf::SpecularModel KELMIRO_GGX_CLASS::getSpecularModel() const
{
    return ymf::SpecularModel::GGX;
}

KELMIRO_GGX_TEMPLATE
ymf::SpecularModelVariant KELMIRO_GGX_CLASS::getSpecularModelVariant() const
{
    if constexpr (Self::heightCorrelated)
        return ymf::SpecularModelVariant::Ross2005;
    else
        return {};
}

// The distribution already contains its 1 / (pi a) factor, so nothing is left to normalise. This
// is why evaluateSpecularLobe can return the unnormalized lobe as it is.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getLobeNormalization(const T*) const
{
    return T(1);
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::evaluateUnnormalizedLobe(const T* n, T rotation, const T* p, const T* light, const T* view,
                                              T cosLight) const
{
    float h[3];
    detail::halfVector(light, view, h);
    return lobeValue(n, rotation, p, light, view, cosLight, detail::dot3(n, view), h);
}

// Sums w D G / (4 cosView) over the lobes, without Fresnel. The half vector comes from the caller
// so that evaluateSampleChannels computes it once, and cosView must be passed unclamped or clamped
// at 0 so that the cutoff can reject it.
KELMIRO_GGX_TEMPLATE
inline T KELMIRO_GGX_CLASS::lobeValue(const T* n, T rotation, const T* p, const T* light, const T* view, T cosLight,
                                      T cosView, const T* h) const
{
    using namespace ggxdetail;
    using Layout = LobeLayout<Self::isotropic, Lobes>;
    if (cosView < cutoffCosine)
        return 0.0f;
    const float nh = detail::dot3(n, h);
    if (nh < cutoffCosine || detail::dot3(view, h) < 0.0f)
        return 0.0f;

    float sum = 0.0f;
    if constexpr (Self::isotropic) {
        for (int k = 0; k < Lobes; ++k) {
            const float w = Layout::weight(p, k);
            if (w <= 0.0f)
                continue;
            const float alpha = Layout::ax(p, k);
            const float a = alpha * alpha;
            if (a <= smallestNormal)
                continue;
            sum += w * distributionIsotropic(a, nh) * shadowing<Self::heightCorrelated>(cosLight, cosView, a, a);
        }
    } else {
        // One frame serves all lobes, so they share a single rotation and differ only in roughness
        // and weight.
        float t[3], b[3];
        detail::tangentFrame(n, rotation, t, b);
        const float th = detail::dot3(t, h), bh = detail::dot3(b, h);
        const float tl = detail::dot3(t, light), bl = detail::dot3(b, light);
        const float tv = detail::dot3(t, view), bv = detail::dot3(b, view);
        for (int k = 0; k < Lobes; ++k) {
            const float w = Layout::weight(p, k);
            if (w <= 0.0f)
                continue;
            const float ax = Layout::ax(p, k);
            const float ay = Layout::ay(p, k);
            const float product = ax * ay;
            if (product <= smallestNormal || std::fabs(product) <= epsilon)
                continue;
            // Anisotropic counterpart of the isotropic denominator: with ax = ay it reduces to (1
            // - nh^2) / a + nh^2.
            const float e = th * th / (ax * ax) + bh * bh / (ay * ay) + nh * nh;
            const float d = 1.0f / (pi * product * e * e);
            const float aL = directionalRoughness(tl, bl, cosLight, ax, ay);
            const float aV = directionalRoughness(tv, bv, cosView, ax, ay);
            sum += w * d * shadowing<Self::heightCorrelated>(cosLight, cosView, aL, aV);
        }
    }
    // The usual 4 cosLight cosView lacks cosLight because the result already includes the light
    // cosine of the rendering equation. Callers must not multiply by it again.
    return sum / (4.0f * cosView);
}

KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::evaluateSampleChannels(T* out, std::size_t channelCount, const T* n, T rotation,
                                               const T* diffuse, const T* specular, const T* p, const T* fresnel,
                                               const T* light, const T* view, T specularAmount, const T* sheenColor,
                                               const T* sheenParams) const
{
    // The steps of the generic evaluation with this class's operations
    // inlined; only the sheen, which subclasses add, goes through the table.
    const float cosLight = std::max(detail::dot3(n, light), 0.0f);
    // The unclamped cosine goes to lobeValue; the clamped one is for the energy policy, which
    // would otherwise see negative values.
    const float nv = detail::dot3(n, view);
    const float cosView = std::max(nv, 0.0f);
    const float d = cosLight * 0.31830987f;
    float h[3];
    detail::halfVector(light, view, h);
    const float s = lobeValue(n, rotation, p, light, view, cosLight, nv, h);
    const float cosTheta = std::max(detail::dot3(view, h), 0.0f);

    if constexpr (!Self::energyPreserving) {
        if constexpr (Self::coloredFresnel) {
            for (std::size_t c = 0; c < channelCount; ++c)
                out[c] = d * diffuse[c] + s * fresnelValue(cosTheta, specular[c], fresnel);
        } else {
            // The uncoloured Fresnel term is proportional to its value argument, so it is
            // evaluated once for 1 and then scaled by each channel's specular colour.
            const float f = fresnelValue(cosTheta, 1.0f, fresnel);
            if (channelCount == 3) {
                // RGB, the common case of the fits: unrolled, without the
                // run-time checks of a vectorised loop.
                const float d0 = diffuse[0], d1 = diffuse[1], d2 = diffuse[2];
                const float s0 = specular[0], s1 = specular[1], s2 = specular[2];
                out[0] = d * d0 + s * (f * s0);
                out[1] = d * d1 + s * (f * s1);
                out[2] = d * d2 + s * (f * s2);
            } else {
                for (std::size_t c = 0; c < channelCount; ++c)
                    out[c] = d * diffuse[c] + s * (f * specular[c]);
            }
        }
    } else {
        // The energy policy takes one isotropic roughness, so two axes are merged by their
        // geometric mean: 0.1 and 0.4 give 0.2. This branch reads fresnel[0] directly and
        // therefore needs a non-null fresnel.
        const float alphaE = Self::isotropic ? p[0] : std::sqrt(p[0] * p[1]);
        using Policy = detail::EnergyPolicy<EP>;
        const float specularWeight = s * specularAmount;
        if constexpr (Self::coloredFresnel) {
            float x = 0.0f;
            // The strongest specular channel sets one diffuse factor for all channels. The count
            // is checked because max_element returns the end of an empty range, which must not be
            // dereferenced.
            if (channelCount > 0)
                x = fresnel[0] * *std::max_element(specular, specular + channelCount);
            const float e = Policy::factor(cosLight, cosView, alphaE, x);
            // Blends between untouched diffuse at specularAmount 0 and full compensation at 1.
            // With e = 0.8 and an amount of 0.25 the factor is 0.2 + 0.75 = 0.95.
            const float diffuseWeight = (e * specularAmount + 1.0f - specularAmount) * d;
            for (std::size_t c = 0; c < channelCount; ++c) {
                const float xc = fresnel[0] * specular[c];
                const float m = Policy::term(cosLight, cosView, alphaE, xc, specularAmount);
                out[c] = diffuseWeight * diffuse[c] + specularWeight * fresnelValue(cosTheta, specular[c], fresnel) + m;
            }
        } else {
            const float e = Policy::factor(cosLight, cosView, alphaE, fresnel[0]);
            const float m = Policy::term(cosLight, cosView, alphaE, fresnel[0], specularAmount);
            const float f = fresnelValue(cosTheta, 1.0f, fresnel);
            const float diffuseWeight = (e * specularAmount + 1.0f - specularAmount) * d;
            for (std::size_t c = 0; c < channelCount; ++c)
                out[c] = diffuseWeight * diffuse[c] + specularWeight * (f * specular[c]) + m;
        }
    }

    if (sheenColor && sheenParams && this->hasSheenLobe()) {
        float albedo = 0.0f;
        // The albedo passes through this call before getSheenAttenuation uses it, so the order
        // matters. The attenuation then scales diffuse and specular together before the sheen is
        // added on top.
        const float q = this->evaluateSheenLobe(albedo, n, light, view, cosLight, sheenParams);
        const float k = this->getSheenAttenuation(sheenColor, channelCount, albedo);
        for (std::size_t c = 0; c < channelCount; ++c)
            out[c] = k * out[c] + q * sheenColor[c];
    }
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::evaluateSpecularLobe(const T* n, T rotation, const T* p, const T* light, const T* view,
                                          T cosLight) const
{
    // The qualified call binds to this class's function without virtual dispatch, so an override
    // of evaluateUnnormalizedLobe in a subclass is not picked up here.
    return KELMIRO_GGX_CLASS::evaluateUnnormalizedLobe(n, rotation, p, light, view, cosLight);
}

// With several lobes the policy is not consulted: the factor is the sum of the weights, which is 1
// for normalised weights, and getEnergyCompensationTerm returns 0.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getEnergyCompensationFactor(T cosLight, T cosView, const T* p, const T* fresnel) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    if constexpr (Lobes > 1) {
        float sum = 0.0f;
        for (int k = 0; k < Lobes; ++k)
            sum += Layout::weight(p, k);
        return sum;
    } else {
        const float alphaE = Self::isotropic ? p[0] : std::sqrt(p[0] * p[1]);
        return detail::EnergyPolicy<EP>::factor(cosLight, cosView, alphaE, fresnel[0]);
    }
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getEnergyCompensationTerm(T cosLight, T cosView, const T* p, const T* fresnel,
                                               T specularAmount) const
{
    if constexpr (Lobes > 1) {
        return 0.0f;
    } else {
        const float alphaE = Self::isotropic ? p[0] : std::sqrt(p[0] * p[1]);
        return detail::EnergyPolicy<EP>::term(cosLight, cosView, alphaE, fresnel[0], specularAmount);
    }
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::applyFresnel(T cosTheta, T value, const T* fresnel) const
{
    return fresnelValue(cosTheta, value, fresnel);
}

// Schlick's approximation. In the coloured form value itself acts as reflectance at normal
// incidence; otherwise value scales a scalar Fresnel curve built from f0. cosTheta is expected in
// 0 to 1.
KELMIRO_GGX_TEMPLATE
inline T KELMIRO_GGX_CLASS::fresnelValue(T cosTheta, T value, const T* fresnel) const
{
    const float s = ggxdetail::pow5(1.0f - cosTheta);
    // Without a parameter block F0 = 1, as the generic Fresnel terms read it:
    // the uncoloured term then returns the value unchanged.
    const float f0 = fresnel != nullptr ? fresnel[0] : 1.0f;
    if constexpr (Self::coloredFresnel) {
        // With f0 = 0.04, value = 0.5 and cosTheta = 0.5, s is 0.03125. Unnormalized, c = 0.02 and
        // the result is about 0.0506; normalized, c = 0.5 gives about 0.516.
        const float c = Self::normalized ? value : f0 * value;
        return c + (1.0f - c) * s;
    } else {
        const float f = (f0 + (1.0f - f0) * s) * value;
        // Dividing by f0 makes the result equal value at normal incidence, and requires a nonzero
        // f0. The numbers above give 0.07 * 0.5 = 0.035, or 0.875 after the division.
        return Self::normalized ? f / f0 : f;
    }
}

// Returns the weighted G / (4 cL cV) for directions in a local frame whose third component is the
// normal cosine. Unlike lobeValue it divides by both cosines and applies no 89.5 degree cutoff.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getShadowingTerm(T rotation, const T* p, const T* localLight, const T* localView,
                                      const T*) const
{
    using namespace ggxdetail;
    using Layout = LobeLayout<Self::isotropic, Lobes>;
    const float cL = localLight[2];
    const float cV = localView[2];
    // G is 0 at and below the horizon; the quotient by the cosines would be 0 / 0.
    if (!(cL > 0.0f) || !(cV > 0.0f))
        return 0.0f;
    // Rotating the directions into the lobe axes replaces building a rotated tangent frame;
    // getGrazingTerm uses the same convention.
    const float c = std::cos(rotation), s = std::sin(rotation);
    const float lx = localLight[0] * c - localLight[1] * s, ly = localLight[0] * s + localLight[1] * c;
    const float vx = localView[0] * c - localView[1] * s, vy = localView[0] * s + localView[1] * c;
    float sum = 0.0f;
    for (int k = 0; k < Lobes; ++k) {
        const float ax = Layout::ax(p, k);
        const float ay = Layout::ay(p, k);
        float aL = ax * ax, aV = ax * ax;
        if constexpr (!Self::isotropic) {
            aL = directionalRoughness(lx, ly, cL, ax, ay);
            aV = directionalRoughness(vx, vy, cV, ax, ay);
        }
        sum += Layout::weight(p, k) * shadowing<Self::heightCorrelated>(cL, cV, aL, aV);
    }
    return sum / (4.0f * cL * cV);
}

// Yields a weight that rises from 0 along the normal to 1 at the horizon, more steeply for smooth
// lobes. Several lobes are first merged into one weighted roughness.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getGrazingTerm(T rotation, const T* p, const T* localDirection) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    const float z = localDirection[2];
    // Matches the limit of the formula below, whose sine is 0 here, and keeps acos and the
    // division by 1 - z * z within their domain.
    if (z >= 1.0f)
        return 0.0f;
    float r;
    if constexpr (Self::isotropic) {
        r = 0.0f;
        for (int k = 0; k < Lobes; ++k)
            r += Layout::weight(p, k) * Layout::ax(p, k);
    } else {
        float axSum = 0.0f, aySum = 0.0f;
        for (int k = 0; k < Lobes; ++k) {
            axSum += Layout::weight(p, k) * Layout::ax(p, k);
            aySum += Layout::weight(p, k) * Layout::ay(p, k);
        }
        const float c = std::cos(rotation), s = std::sin(rotation);
        const float x = localDirection[0] * c - localDirection[1] * s;
        const float y = localDirection[0] * s + localDirection[1] * c;
        r = std::sqrt(std::max(0.0f, (aySum * aySum * y * y + axSum * axSum * x * x) / (1.0f - z * z)));
    }
    // The exponent is 2 from roughness 0.4 upwards and grows to 40 * 0.16 + 2 = 8.4 at roughness
    // 0.
    const float e = std::max(0.4f - r, 0.0f);
    // The constant is 1 / sin(67.5 degrees), so that z = 0, where 0.75 acos(z) is 67.5 degrees,
    // gives exactly the base 1 up to rounding.
    return std::pow(1.0823922f * std::sin(0.75f * std::acos(z)), 40.0f * e * e + 2.0f);
}

// Width is sqrt(2) times the weighted roughness, averaged over both axes when anisotropic.
// lobeParameterFromWidth undoes this exactly only for one lobe with equal axes, apart from
// rounding.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getLobeWidth(const T* p) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    float axSum = 0.0f, aySum = 0.0f;
    for (int k = 0; k < Lobes; ++k) {
        axSum += Layout::weight(p, k) * Layout::ax(p, k);
        aySum += Layout::weight(p, k) * Layout::ay(p, k);
    }
    if constexpr (Self::isotropic)
        return axSum * ggxdetail::sqrt2;
    else
        return (axSum + aySum) / 2.0f * ggxdetail::sqrt2;
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::lobeParameterFromWidth(T width) const
{
    return width * ggxdetail::inverseSqrt2;
}

// Writes two values, so out needs room for both even in the isotropic case, where they are equal.
KELMIRO_GGX_TEMPLATE
T* KELMIRO_GGX_CLASS::getAnisotropicLobeWidths(T* out, const T* p) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    if constexpr (Self::isotropic) {
        out[0] = out[1] = getLobeWidth(p);
    } else {
        float axSum = 0.0f, aySum = 0.0f;
        for (int k = 0; k < Lobes; ++k) {
            axSum += Layout::weight(p, k) * Layout::ax(p, k);
            aySum += Layout::weight(p, k) * Layout::ay(p, k);
        }
        out[0] = axSum * ggxdetail::sqrt2;
        out[1] = aySum * ggxdetail::sqrt2;
    }
    return out;
}

KELMIRO_GGX_TEMPLATE
int KELMIRO_GGX_CLASS::getNumberOfLobeParameters() const
{
    return Self::lobeParameterCount;
}

KELMIRO_GGX_TEMPLATE
int KELMIRO_GGX_CLASS::getNumberOfLobes() const
{
    return Lobes;
}

KELMIRO_GGX_TEMPLATE
bool KELMIRO_GGX_CLASS::hasEnergyCompensation() const
{
    return Self::energyPreserving;
}

KELMIRO_GGX_TEMPLATE
bool KELMIRO_GGX_CLASS::isAnisotropic() const
{
    return !Self::isotropic;
}

KELMIRO_GGX_TEMPLATE
bool KELMIRO_GGX_CLASS::hasColoredFresnel() const
{
    return Self::coloredFresnel;
}

KELMIRO_GGX_TEMPLATE
bool KELMIRO_GGX_CLASS::isFresnelNormalized() const
{
    return Self::normalized;
}

// Each further lobe gets half the glossiness and half the weight of the one before it. Two lobes
// end up with weights 2/3 and 1/3, three with 4/7, 2/7 and 1/7.
KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::initLobeParameters(T* out, T glossiness, T ratio) const
{
    constexpr int stride = Self::lobeStride;
    float weightSum = 0.0f;
    for (int k = 0; k < Lobes; ++k)
        weightSum += std::ldexp(1.0f, -k);
    for (int k = 0; k < Lobes; ++k) {
        const float scale = std::ldexp(1.0f, -k);
        const float alpha = glossinessToLobeParameter(glossiness * scale);
        float* lobe = out + k * stride;
        if constexpr (Self::isotropic) {
            lobe[0] = alpha;
        } else {
            // Splits alpha so that the axes average to it and ay / ax equals ratio: alpha 0.3 with
            // ratio 2 gives 0.2 and 0.4. The split values are not clamped to the roughness bounds.
            const float c = 2.0f * alpha / (ratio + 1.0f);
            lobe[0] = c;
            lobe[1] = c * ratio;
        }
        if constexpr (Lobes > 1)
            lobe[stride - 1] = scale / weightSum;
    }
}

KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::initDefaultLobeParameters(T* out) const
{
    initLobeParameters(out, 0.5f, 1.0f);
}

// Divides the roughness, so a factor above 1 sharpens the lobe and factor must not be 0. Weights
// stay as they are, and the bounds of lobe 0 apply whatever index is passed.
KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::scaleLobeParameters(T* lobe, T factor, int) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    const float lo = ggxdetail::minimumRoughness(0);
    const float hi = ggxdetail::maximumRoughness(0);
    for (int i = 0; i < Self::lobeParameterCount; ++i)
        if (!Layout::isWeight(i))
            lobe[i] = std::clamp(lobe[i] / factor, lo, hi);
}

// Linear and reversed: glossiness 0 gives the maximum roughness of lobe 0 and 1 gives its minimum.
// lobeParameterToGlossiness is the inverse within those bounds.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::glossinessToLobeParameter(T glossiness) const
{
    const float g = std::clamp(glossiness, 0.0f, 1.0f);
    return (1.0f - g) * ggxdetail::maximumRoughness(0) + g * ggxdetail::minimumRoughness(0);
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::lobeParameterToGlossiness(T alpha) const
{
    const float mx = ggxdetail::maximumRoughness(0);
    const float mn = ggxdetail::minimumRoughness(0);
    return std::clamp((alpha - mx) / (mn - mx), 0.0f, 1.0f);
}

// Expresses the lobe's own roughness bound on the scale of lobe 0, so index 0 gives 1 and another
// index can give less.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getMaximumGlossiness(int lobeIndex) const
{
    return lobeParameterToGlossiness(ggxdetail::minimumRoughness(lobeIndex));
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getMinimumGlossiness(int lobeIndex) const
{
    return lobeParameterToGlossiness(ggxdetail::maximumRoughness(lobeIndex));
}

// Writes the lobe parameters and then the Fresnel parameters. A null p is skipped without leaving
// a gap, so the Fresnel values then start at out[0].
KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::prepareSpecularParametersForBoundedOptimization(const T* p, const T* fresnel, T* out,
                                                                        int lobeIndex) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    using ggxdetail::clampedBound;
    if (p) {
        // The optimizer works on 0.1 / alpha, which reverses the order: the largest roughness
        // gives the lower bound. An alpha of 0.2 becomes 0.5 before the bound mapping.
        const float lo = 0.1f / ggxdetail::maximumRoughness(lobeIndex);
        const float hi = 0.1f / ggxdetail::minimumRoughness(lobeIndex);
        for (int i = 0; i < Self::lobeParameterCount; ++i)
            out[i] = Layout::isWeight(i) ? minimizer::toInternalParameter(p[i], 0.0f, 1.0f, clampedBound)
                                         : minimizer::toInternalParameter(0.1f / p[i], lo, hi, clampedBound);
        out += Self::lobeParameterCount;
    }
    if (fresnel)
        this->prepareFresnelParametersForBoundedOptimization(fresnel, out);
}

// Inverse of the lobe part of the preparation; Fresnel values are not written here. Several lobes
// also have their weights rescaled to sum to 1, so 0.6 and 0.9 come back as 0.4 and 0.6.
KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* out,
                                                                         int lobeIndex) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    using ggxdetail::clampedBound;
    const float lo = 0.1f / ggxdetail::maximumRoughness(lobeIndex);
    const float hi = 0.1f / ggxdetail::minimumRoughness(lobeIndex);
    for (int i = 0; i < Self::lobeParameterCount; ++i)
        out[i] = Layout::isWeight(i) ? minimizer::toExternalParameter(unbounded[i], 0.0f, 1.0f, clampedBound)
                                     : 0.1f / minimizer::toExternalParameter(unbounded[i], lo, hi, clampedBound);
    if constexpr (Lobes > 1) {
        float sum = 0.0f;
        for (int k = 0; k < Lobes; ++k)
            sum += Layout::weight(out, k);
        // All weights clamped to 0 leave no lobe to normalise by; share evenly.
        for (int k = 0; k < Lobes; ++k) {
            float& w = out[k * Self::lobeStride + Self::lobeStride - 1];
            w = sum > 0.0f ? w / sum : 1.0f / float(Lobes);
        }
    }
}

// Brings equivalent descriptions of a lobe to one form, since swapping the axes and turning by 90
// degrees leaves its shape unchanged. A null p leaves the rotation untouched.
KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::canonicalizeAnisotropy(T* p, T& rotation) const
{
    if constexpr (!Self::isotropic) {
        if (p == nullptr)
            return;
        constexpr int stride = Self::lobeStride;
        bool anyAnisotropic = false;
        for (int k = 0; k < Lobes; ++k) {
            float& ax = p[k * stride];
            float& ay = p[k * stride + 1];
            // Axes less than 5 percent apart are merged into their mean, because the rotation is
            // hardly defined for them. If this happens to all lobes, the rotation is reset to 0
            // below.
            if (std::max(ax, ay) / std::min(ax, ay) < 1.05f)
                ax = ay = (ax + ay) / 2.0f;
            else
                anyAnisotropic = true;
        }
        if (!anyAnisotropic) {
            rotation = 0.0f;
        } else if (p[0] > p[1]) {
            // Only the first lobe decides, but all lobes are swapped because they share the
            // rotation. Axes 0.3 and 0.1 at rotation 0.3 become 0.1 and 0.3 at about -1.271.
            for (int k = 0; k < Lobes; ++k)
                std::swap(p[k * stride], p[k * stride + 1]);
            rotation = ggxdetail::quarterTurn(rotation);
        }
    }
}

// Returns 1 plus the weighted penalties, so 1 is the neutral value.
KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getLobeRegularization(const T*, const T* p, const T*, int lobeIndex) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    using ggxdetail::overRoughness;
    const float mx = ggxdetail::maximumRoughness(lobeIndex);
    const float mn = ggxdetail::minimumRoughness(lobeIndex);
    float sum = 0.0f;
    for (int k = 0; k < Lobes; ++k) {
        float penalty;
        if constexpr (Self::isotropic) {
            const float alpha = Layout::ax(p, k);
            // A faint pull away from low roughness, 0.001 at the minimum and 0 at the maximum,
            // plus the steep penalty above 0.4, which already reaches 0.5 at alpha 0.5.
            penalty = (mx - alpha) / (mx - mn) * 0.001f + 0.5f * overRoughness(alpha);
        } else {
            const float lo = std::min(Layout::ax(p, k), Layout::ay(p, k));
            const float hi = std::max(Layout::ax(p, k), Layout::ay(p, k));
            const float ratio = std::max(0.0f, hi / lo - 6.0f);
            // The first term tolerates axes within 1 percent and reaches 0.01 when they sit at
            // opposite bounds. Axis ratios above 6 add a quadratic cost: a ratio of 8 contributes
            // 2 * 2 * 0.01 = 0.04.
            penalty = std::max(0.0f, 0.99f * hi - lo) / (0.99f * mx - mn) * 0.01f + (mx - lo) / (mx - mn) * 0.001f +
                      ratio * ratio * 0.01f + 0.25f * (overRoughness(lo) + overRoughness(hi));
        }
        sum += Layout::weight(p, k) * penalty;
    }
    return 1.0f + sum;
}

KELMIRO_GGX_TEMPLATE
T KELMIRO_GGX_CLASS::getLobeBoundPenalty(const T* unbounded, int lobeIndex, const T* userMinimumRoughness) const
{
    using Layout = ggxdetail::LobeLayout<Self::isotropic, Lobes>;
    using ggxdetail::clampedBound;
    const float mn = ggxdetail::minimumRoughness(lobeIndex);
    float lo = 0.1f / ggxdetail::maximumRoughness(lobeIndex);
    float hi = 0.1f / mn;
    // A minimum roughness from the user can only tighten the range. Because of the reciprocal it
    // lowers the upper bound: 0.05 gives 2. Null or a value at or below the built-in minimum has
    // no effect.
    if (userMinimumRoughness && *userMinimumRoughness > mn)
        hi = 0.1f / *userMinimumRoughness;
    lo = minimizer::toInternalParameter(lo, lo, hi, clampedBound);
    hi = minimizer::toInternalParameter(hi, lo, hi, clampedBound);
    const auto roughnessPenalty = [&](int k) {
        const float px = minimizer::boundPenalty(Layout::ax(unbounded, k), lo, hi);
        if constexpr (Self::isotropic)
            return px;
        else
            return std::max(px, minimizer::boundPenalty(Layout::ay(unbounded, k), lo, hi));
    };
    // A single lobe has no weight to check. Otherwise the roughness penalties are scaled by the
    // weights, while the penalties for weights outside 0 to 1 are averaged over the lobes.
    if constexpr (Lobes == 1) {
        return roughnessPenalty(0);
    } else {
        float lobes = 0.0f, weights = 0.0f;
        for (int k = 0; k < Lobes; ++k) {
            const float w = Layout::weight(unbounded, k);
            lobes += w * roughnessPenalty(k);
            weights += minimizer::boundPenalty(w, 0.0f, 1.0f);
        }
        return lobes + weights / float(Lobes);
    }
}

// Size in bytes, which is 24 or 48 with 4-byte floats. Buffers for precomputeLinearSample need
// this size and float alignment.
KELMIRO_GGX_TEMPLATE
int KELMIRO_GGX_CLASS::getLinearSampleRecordSize() const
{
    return (Self::isotropic ? ggxdetail::isotropicRecordValues : ggxdetail::anisotropicRecordValues) *
           int(sizeof(float));
}

KELMIRO_GGX_TEMPLATE
void KELMIRO_GGX_CLASS::precomputeLinearSample(const T* n, T rotation, T weight, const T* light, const T* view,
                                               void* record) const
{
    ggxdetail::writeLinearRecord<Self::isotropic, Self::heightCorrelated>(n, rotation, weight, light, view,
                                                                          static_cast<float*>(record));
}

// Writes the weighted diffuse factor, the weighted specular lobe without Fresnel, and the
// unweighted Schlick value. Apart from rounding, out[1] equals the sample weight times lobeValue
// for the same parameters.
KELMIRO_GGX_TEMPLATE
T* KELMIRO_GGX_CLASS::evaluateLinearTerms(T* out, const T* p, const void* record) const
{
    const float* r = static_cast<const float*>(record);
    out[0] = r[0];
    // A zero prefactor marks rejected geometry or a zero sample weight. Skipping the lobes then
    // also avoids dividing by a view cosine of 0.
    out[1] = r[1] != 0.0f ? r[1] * ggxdetail::linearLobeFactor<Self::isotropic, Self::heightCorrelated, Lobes>(
                                       p, ggxdetail::readLinearGeometry<Self::isotropic>(r))
                          : 0.0f;
    out[2] = ggxdetail::recordSchlick<Self::isotropic>(r);
    return out;
}

#undef KELMIRO_GGX_TEMPLATE
#undef KELMIRO_GGX_CLASS

// Explicitly instantiates one model for float with the TR distribution. G and EP are given as bare
// names because the macro adds the ggx namespace, and the macro stays defined for the including
// sources.
#define KELMIRO_GGX_INSTANTIATE_MODEL(G, I, N, C, EP, L)                                                               \
    template class KELMIRO::brdf::GGXBrdfModel<float, KELMIRO::brdf::ggx::TR, KELMIRO::brdf::ggx::G, I, N, C,         \
                                               KELMIRO::brdf::ggx::EP, L>;

} // namespace KELMIRO::brdf
