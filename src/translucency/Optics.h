#pragma once

#include "translucency/Geometry.h"
#include "translucency/RenderSpectrum.h"

#include <memory>

namespace ymf::resource {
class Resource;
}

namespace KELMIRO::translucency {

class Material;

// Dielectric optics at a material's surface. The material's own index is
// that of the medium behind the surface normal (the normal points out of
// the medium); `otherIor` is the index on the normal's side. A direction
// with direction · normal <= 0 enters the material. Total internal
// reflection is a result, not an error; nothing here allocates.

// Unpolarised Fresnel reflectance in every channel of the material: 0 for
// equal indices, 1 under total internal reflection.
RenderSpectrum fresnelReflectance(const Material& material, const Vec3& direction, const Vec3& normal, float otherIor);

// The refracted direction with reflectance and transmittance (optional);
// true on total internal reflection, which leaves `refracted` untouched.
bool refractWithFresnel(const Material& material, const Vec3& normal, const Vec3& direction, float otherIor,
                        Vec3& refracted, RenderSpectrum* reflectance, RenderSpectrum* transmittance);

// Refraction alone between the index behind the normal and the one in front
// of it; true on total internal reflection (`refracted` untouched).
bool refractDirection(const Vec3& normal, const Vec3& direction, float iorBehind, float iorFront, Vec3& refracted);

// x · tangent + y · (tangent × normal) + z · normal of the hit.
Vec3 localToWorld(const SurfaceHit& hit, const Vec3& local);

// A direction about +z with density z / π.
Vec3 sampleCosineHemisphere(double u1, double u2);

// True for an absent resource or one whose finest level holds only zeros.
bool isZeroResource(const std::shared_ptr<const ymf::resource::Resource>& resource);
// Both absent, the same object, or equal colour specs and equal contents.
bool isSameResource(const std::shared_ptr<const ymf::resource::Resource>& a,
                    const std::shared_ptr<const ymf::resource::Resource>& b);

} // namespace KELMIRO::translucency
