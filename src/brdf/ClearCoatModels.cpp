/*
 * Computes the lobe a rough clear coat adds and the factor by which a coat scales the base BRDF.
 * Two factories at the end turn the specification of a coating layer into a stateless model
 * object, or throw. The transmission models follow one of two routes: the refracting ones bend
 * light and view in place through the interface and gather Fresnel losses on the way, the others
 * leave both directions alone and combine transmittances. An index of exactly 1 is tested before
 * the calculations, so it gives no lobe and a factor of 1.
 */
#include "brdf/ClearCoatModels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float clamp01(float x)
{
    return std::min(std::max(x, 0.0f), 1.0f);
}

float pow5(float x)
{
    const float x2 = x * x;
    return x2 * x2 * x;
}

float schlickReflectance(const float* normal, const float* direction)
{
    // A direction below the surface is treated as grazing: the cosine becomes 0 and the
    // reflectance 0.96 + 0.04 = 1, so nothing is transmitted.
    const float c = std::max(dot(normal, direction), 0.0f);
    return 0.96f * pow5(1.0f - c) + 0.04f;
}

// Refracts d into the coat (interface normal −N, from index 1 into ior).
bool enterCoat(const float* normal, float ior, float* d, float& transmitted, float& cosRatio)
{
    // Directions point away from the surface, while the refraction routine expects d against its
    // normal. Flipping the normal satisfies that, and the refracted d still points to the outer
    // side.
    const float m[3] = {-normal[0], -normal[1], -normal[2]};
    float reflectance = 0.0f;
    float cosIncidence = 0.0f;
    float cosTransmission = 0.0f;
    if (refractThroughInterface(m, d, 1.0f, ior, reflectance, cosIncidence, cosTransmission))
        return false;
    transmitted = 1.0f - clamp01(reflectance);
    // Ratio of the cosine outside the coat to the one inside; 1 along the normal and smaller for
    // oblique directions when ior is above 1.
    cosRatio = cosIncidence / cosTransmission;
    return true;
}

} // namespace

bool refractThroughInterface(const float* m, float* d, float n1, float n2, float& reflectance,
                             float& cosIncidence, float& cosTransmission)
{
    const float eta = n1 / n2;
    const float c = dot(d, m);
    // Squared cosine of the refracted direction by Snell's law. From index 1 into 1.5 with
    // incident cosine 0.8 it is 1 - 0.36 / 2.25 = 0.84.
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    // Total internal reflection, possible for unit vectors only when n1 exceeds n2. It has to be
    // caught before the square root, and no output has been written yet.
    if (k < 0.0f)
        return true;
    const float cT = std::sqrt(k);
    const float cI = -c;
    // The cosines are stored before the side test, so they are set even when that test fails;
    // reflectance is not.
    cosTransmission = cT;
    cosIncidence = cI;
    if (cI <= 0.0f)
        return true;
    // Scales the tangential part by eta and replaces the normal part, so that the new d has the
    // component -cT along m and unit length.
    const float f = eta * c + cT;
    for (int i = 0; i < 3; ++i)
        d[i] = eta * d[i] - f * m[i];
    // Fresnel amplitudes of the two polarisations, averaged as squares below. At normal incidence
    // from 1 into 1.5 both have magnitude 0.2, which gives a reflectance of 0.04.
    const float rs = (n1 * cI - n2 * cT) / (n1 * cI + n2 * cT);
    const float rp = (n1 * cT - n2 * cI) / (n1 * cT + n2 * cI);
    reflectance = 0.5f * (rs * rs + rp * rp);
    return false;
}

// Evaluates D F G / (4 cosView); the light cosine in the denominator cancels against the one the
// result must include.
float RoughClearCoatReflectionYmf18::evaluate(const float* normal, float ior, float roughness,
                                              const float* light, const float* view) const
{
    if (ior == 1.0f)
        return 0.0f;
    const float nL = dot(normal, light);
    const float nV = dot(normal, view);
    // Roughness 0 must leave here because the final expression divides by its square.
    if (nL <= 0.0f || nV <= 0.0f || roughness == 0.0f)
        return 0.0f;
    float h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
    const float length = std::sqrt(dot(h, h));
    if (length > 0.0f)
        for (float& x : h)
            x /= length;
    const float hV = dot(h, view);
    if (hV <= 0.0f)
        return 0.0f;
    const float r0 = (1.0f - ior) / (1.0f + ior);
    const float f0 = r0 * r0;
    const float fresnel = clamp01(f0 + (1.0f - f0) * pow5(1.0f - hV));
    const float a2 = roughness * roughness;
    // Squared tangents clamp at 0 like the GGX models' height-correlated term,
    // so G varies continuously towards the normal.
    const float tanL = std::max(0.0f, 1.0f / (nL * nL) - 1.0f);
    const float tanV = std::max(0.0f, 1.0f / (nV * nV) - 1.0f);
    // The height-correlated Smith term 1 / (1 + LambdaL + LambdaV) with the halves folded
    // together. With both directions along the normal the roots are 1 and g is 1.
    const float g = 2.0f / (std::sqrt(1.0f + a2 * tanL) + std::sqrt(1.0f + a2 * tanV));
    const float c2 = dot(h, normal) * dot(h, normal);
    // Holds D without its factor 1 / (pi a2). At the peak q is a2 / a2 = 1, so the initial value
    // covers c2 = 1 and a c2 that rounding pushed above 1.
    float dn = 1.0f;
    if (c2 < 1.0f) {
        const float q = a2 / (c2 * a2 + 1.0f - c2);
        dn = q * q;
    }
    // The constant is 1 / (4 pi), which joins the factor left out of D with the 4 of the
    // microfacet denominator.
    return 0.07957747f / (a2 * nV) * dn * fresnel * g;
}

float ExactFresnelTransmission::transmittance(const float* normal, float ior, const float* direction) const
{
    if (ior == 1.0f)
        return 1.0f;
    const float c = dot(normal, direction);
    // Full reflection is the starting value, so both skipped branches below end in a transmittance
    // of 0.
    float r = 1.0f;
    // Below this cosine the coat counts as a mirror.
    if (c >= 0.008f) {
        const float k = 1.0f - (1.0f - c * c) / (ior * ior);
        // k is negative only for an index below 1, where total reflection can occur on entry.
        if (k >= 0.0f) {
            const float s = std::sqrt(k);
            const float rs = (c - ior * s) / (c + ior * s);
            const float rp = (s - ior * c) / (s + ior * c);
            r = 0.5f * (rs * rs + rp * rp);
        }
    }
    return 1.0f - clamp01(r);
}

// Computes its Fresnel losses inside the refraction routine, so the mirror cut-off of
// transmittance() does not apply here.
float RefractiveCCTModel::evaluate(const float* normal, float ior, float* light, float* view) const
{
    if (ior == 1.0f)
        return 1.0f;
    float tL = 0.0f, ratioL = 0.0f, tV = 0.0f, ratioV = 0.0f;
    if (!enterCoat(normal, ior, light, tL, ratioL))
        return 0.0f;
    // Light has already been replaced at this point, so a failure for view returns 0 with light
    // refracted.
    if (!enterCoat(normal, ior, view, tV, ratioV))
        return 0.0f;
    // Only the cosine ratio of the light enters. Along the normal with index 1.5 the result is
    // 0.96 * 0.96 * 1 = 0.9216.
    return tL * tV * ratioL;
}

float RefractiveCCTModelYmf18::evaluate(const float* normal, float ior, float* light, float* view) const
{
    if (ior == 1.0f)
        return 1.0f;
    // The qualified name calls the base version directly; an unqualified call would dispatch back
    // to this override and recurse without end.
    return RefractiveCCTModel::evaluate(normal, ior, light, view) / (ior * ior);
}

float NonRefractiveCCTModel::evaluate(const float* normal, float ior, float* light, float* view) const
{
    return transmittance(normal, ior, light) * transmittance(normal, ior, view);
}

float SimpleNonRefractiveCCTModel::transmittance(const float* normal, float ior, const float* direction) const
{
    if (ior == 1.0f)
        return 1.0f;
    return 1.0f - clamp01(schlickReflectance(normal, direction));
}

float SimpleNonRefractiveCCTModel::evaluate(const float* normal, float ior, float* light, float* view) const
{
    if (ior == 1.0f)
        return 1.0f;
    // Takes the larger of the two losses instead of multiplying the transmittances, so normal
    // incidence gives 0.96 and not 0.9216.
    return 1.0f - std::max(clamp01(schlickReflectance(normal, light)), clamp01(schlickReflectance(normal, view)));
}

// The interfaces have protected, non-virtual destructors. That works because a shared_ptr made by
// make_shared destroys the object as its concrete type.
std::shared_ptr<const ClearCoatReflectionModel> createClearCoatReflectionModel(
    const ymf::SpecularModel& model, const ymf::SpecularModelVariant& variant,
    const ymf::FresnelVariant& fresnelVariant)
{
    if (model == ymf::SpecularModel::GGX && variant == ymf::SpecularModelVariant::Ross2005 &&
        fresnelVariant == ymf::FresnelVariant::SimpleFresnel)
        return std::make_shared<RoughClearCoatReflectionYmf18>();
    // An unspecified model means a smooth coat, and here the Fresnel variant may be left empty
    // too; the rough coat above needs all three values.
    if (model.empty() && variant.empty() &&
        (fresnelVariant.empty() || fresnelVariant == ymf::FresnelVariant::SimpleFresnel))
        return std::make_shared<SmoothClearCoat>();
    throw std::runtime_error("Invalid reflection model specification for coating layer");
}

std::shared_ptr<const ClearCoatTransmissionModel> createClearCoatTransmissionModel(
    const ymf::TransmissionModel& model, const ymf::TransmissionVariant& variant)
{
    if (model == ymf::TransmissionModel::RefractiveDirac) {
        if (variant == ymf::TransmissionVariant::NoSolidAngleCompression)
            return std::make_shared<RefractiveCCTModel>();
        // Any other variant, the empty one included, ends up here, and the returned model then
        // reports an empty variant.
        return std::make_shared<RefractiveCCTModelYmf18>();
    }
    if (model == ymf::TransmissionModel::NonRefractiveDirac) {
        if (variant == ymf::TransmissionVariant::DSPBR2020x)
            return std::make_shared<SimpleNonRefractiveCCTModel>();
        return std::make_shared<NonRefractiveCCTModel>();
    }
    // Kept apart from the general error so that a known but unsupported model gets its own
    // message.
    if (model == ymf::TransmissionModel::GGX)
        throw std::runtime_error("GGX transmission not supported");
    throw std::runtime_error("Invalid transmission model specification for coating layer");
}

} // namespace KELMIRO::brdf
