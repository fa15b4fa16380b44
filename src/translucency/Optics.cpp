/*
 * Computes reflection and refraction at a smooth boundary between two refractive indices, and
 * provides small helpers for local frames, hemisphere sampling and resource comparison. The
 * Fresnel functions first orient the boundary towards the incoming light, then apply Snell's law,
 * and only then take a square root, because a negative value there means total internal
 * reflection. Directions and normals are expected to have unit length, since their dot products
 * are used as cosines.
 */
#include "translucency/Optics.h"

#include "translucency/Material.h"
#include "ymf/resource/Resource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::translucency {

namespace {

// The boundary as the light meets it: ni is the index it leaves, nt the one it enters, and cosI is
// not negative.
struct DielectricCrossing
{
    double ni;
    double nt;
    double cosI;
    Vec3 incidentNormal; // the normal on the side the light comes from
};

DielectricCrossing crossing(const Material& material, const Vec3& direction, const Vec3& normal, float otherIor)
{
    const double c = direction.dot(normal);
    // A grazing direction with c = 0 counts as entering.
    if (c <= 0.0) {
        return {otherIor, material.ior, -c, normal};
    }
    return {material.ior, otherIor, c, -normal};
}

// Averages the squared amplitude ratios of the two polarisations. From index 1 to 1.5 head on both
// ratios are -0.2, giving 0.04.
double unpolarisedReflectance(double ni, double nt, double cosI, double cosT)
{
    const double s = (ni * cosT - nt * cosI) / (ni * cosT + nt * cosI);
    const double p = (ni * cosI - nt * cosT) / (ni * cosI + nt * cosT);
    return 0.5 * (s * s + p * p);
}

} // namespace

RenderSpectrum fresnelReflectance(const Material& material, const Vec3& direction, const Vec3& normal, float otherIor)
{
    // Equal indices must leave early: at grazing incidence both cosines would be 0 and the
    // reflectance 0 / 0.
    if (material.ior == otherIor) {
        return RenderSpectrum(material.channelCount, 0.0f);
    }
    const DielectricCrossing x = crossing(material, direction, normal, otherIor);
    const double eta = x.ni / x.nt;
    // The squared cosine of the refracted angle. Going from 1.5 to 1 at 45° it is 1 - 0.5 · 2.25 =
    // -0.125, so no refracted ray exists.
    const double k = 1.0 - (1.0 - x.cosI * x.cosI) * eta * eta;
    if (k < 0.0) {
        return RenderSpectrum(material.channelCount, 1.0f);
    }
    return RenderSpectrum(material.channelCount,
                          static_cast<float>(unpolarisedReflectance(x.ni, x.nt, x.cosI, std::sqrt(k))));
}

bool refractWithFresnel(const Material& material, const Vec3& normal, const Vec3& direction, float otherIor,
                        Vec3& refracted, RenderSpectrum* reflectance, RenderSpectrum* transmittance)
{
    if (material.ior == otherIor) {
        refracted = direction;
        if (reflectance != nullptr) {
            *reflectance = RenderSpectrum(material.channelCount, 0.0f);
        }
        if (transmittance != nullptr) {
            *transmittance = RenderSpectrum(material.channelCount, 1.0f);
        }
        return false;
    }
    const DielectricCrossing x = crossing(material, direction, normal, otherIor);
    const double eta = x.ni / x.nt;
    const double k = 1.0 - (1.0 - x.cosI * x.cosI) * eta * eta;
    if (k < 0.0) {
        if (reflectance != nullptr) {
            *reflectance = RenderSpectrum(material.channelCount, 1.0f);
        }
        if (transmittance != nullptr) {
            *transmittance = RenderSpectrum(material.channelCount, 0.0f);
        }
        return true;
    }
    const double cosT = std::sqrt(k);
    const float r = static_cast<float>(unpolarisedReflectance(x.ni, x.nt, x.cosI, cosT));
    if (reflectance != nullptr) {
        *reflectance = RenderSpectrum(material.channelCount, r);
    }
    if (transmittance != nullptr) {
        *transmittance = RenderSpectrum(material.channelCount, 1.0f - r);
    }
    // Scaling by eta leaves a normal component of -eta · cosI; the second term turns it into
    // -cosT, which keeps the result at unit length.
    refracted = eta * direction + (eta * x.cosI - cosT) * x.incidentNormal;
    return false;
}

bool refractDirection(const Vec3& normal, const Vec3& direction, float iorBehind, float iorFront, Vec3& refracted)
{
    if (iorBehind == iorFront) {
        refracted = direction;
        return false;
    }
    const double c = normal.dot(direction);
    double eta;
    Vec3 n;
    if (c <= 0.0) {
        // The cast makes the division run in double, not float.
        eta = static_cast<double>(iorFront) / iorBehind;
        n = normal;
    } else {
        eta = static_cast<double>(iorBehind) / iorFront;
        n = -normal;
    }
    const double k = 1.0 - (1.0 - c * c) * eta * eta;
    if (k < 0.0) {
        return true;
    }
    // The normal was flipped for c > 0 but c was not, hence the absolute value.
    refracted = eta * direction + (eta * std::abs(c) - std::sqrt(k)) * n;
    return false;
}

// The second axis is tangent × normal, so the frame is left-handed; swapping the cross product
// would mirror every local direction.
Vec3 localToWorld(const SurfaceHit& hit, const Vec3& local)
{
    return local.x() * hit.tangent + local.y() * hit.tangent.cross(hit.normal) + local.z() * hit.normal;
}

Vec3 sampleCosineHemisphere(double u1, double u2)
{
    const double r = std::sqrt(u1);
    const double phi = 2.0 * std::numbers::pi * u2;
    const double x = r * std::cos(phi);
    const double y = r * std::sin(phi);
    // Lifts a uniform point on the unit disc to the hemisphere. The clamp catches a slightly
    // negative rounding result when u1 is close to 1.
    return {x, y, std::sqrt(std::max(0.0, 1.0 - x * x - y * y))};
}

bool isZeroResource(const std::shared_ptr<const ymf::resource::Resource>& resource)
{
    return !resource || !resource->containsValueOtherThan(0.0f, 0);
}

bool isSameResource(const std::shared_ptr<const ymf::resource::Resource>& a,
                    const std::shared_ptr<const ymf::resource::Resource>& b)
{
    // Also covers two absent resources, so the next check only has to reject the case where one is
    // missing.
    if (a == b) {
        return true;
    }
    if (!a || !b) {
        return false;
    }
    return a->isEqualTo(b);
}

} // namespace KELMIRO::translucency
