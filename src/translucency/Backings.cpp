/*
 * Implements the flat backings behind a sample: ray hits on a plane, and the reflection at the
 * point found. PlaneBase turns a ray into a hit with (u, v) in its own frame, IdealPlanarBacking
 * maps these through the UV transform, and the derived classes choose a colour or surface from the
 * result. Incoming and light directions point towards the surface, while outgoing and view
 * directions point away, which explains the minus signs in the cosines.
 */
#include "translucency/Backings.h"

#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/Optics.h"
#include "translucency/SampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::translucency {

namespace {

// 1/π rounded to single precision, as the precomputed BRDF values use it.
constexpr float invPiFloat = static_cast<float>(std::numbers::inv_pi);

// A zero vector is returned as it is, because dividing by its length would spread NaNs through the
// frame.
Vec3 normalizedOrZero(const Vec3& v)
{
    const double length = v.norm();
    return length == 0.0 ? v : Vec3(v / length);
}

ScatterSample noScatter(std::int32_t channelCount)
{
    ScatterSample result;
    result.weight = RenderSpectrum(channelCount, 0.0f);
    result.direction = Vec3(0.0, 0.0, 1.0);
    return result;
}

} // namespace

PlaneBase::PlaneBase(const Vec3& origin, const Vec3& normal, const Vec3& tangent)
    : origin(origin)
    , normal(normal)
    , tangent(tangent)
{
    PlaneBase::updatePlane();
}

void PlaneBase::updatePlane()
{
    // The bitangent comes first, and the tangent is rebuilt from it, which removes whatever part
    // of the tangent lay along the normal. With normal (0, 0, 1) and tangent (1, 0, 1) the
    // bitangent is (0, 1, 0) and the tangent becomes (1, 0, 0). A tangent parallel to the normal
    // makes both zero. The normal is not rescaled, so pass a unit vector.
    bitangent = normalizedOrZero(normal.cross(tangent));
    tangent = normalizedOrZero(bitangent.cross(normal));
    planeNormal = normal;
    planeOffset = normal.dot(origin);
}

void PlaneBase::setOrigin(const Vec3& point)
{
    origin = point;
    updatePlane();
}

void PlaneBase::setNormal(const Vec3& vector)
{
    normal = vector;
    updatePlane();
}

void PlaneBase::setTangent(const Vec3& vector)
{
    tangent = vector;
    updatePlane();
}

void PlaneBase::place(const Placement& placement)
{
    // Every setter rebuilds the frame, so the tangent must come last: set before the normal, it
    // would be reduced to zero whenever it was parallel to the old one.
    setOrigin(placement.translation);
    setNormal(placement.rotation.col(2));
    setTangent(placement.rotation.col(0));
}

bool PlaneBase::intersectPlane(const Ray& ray, SurfaceHit& hit, double* t) const
{
    // A ray almost parallel to the plane is dropped here, before the division by this cosine could
    // blow up.
    const double c = planeNormal.dot(ray.direction);
    if (std::abs(c) < 1e-5) {
        return false;
    }
    // For a plane at height 2 and a ray from (0, 0, 5) along (0, 0, -1) this is (2 - 5) / -1 = 3.
    const double distance = (planeOffset - planeNormal.dot(ray.origin)) / c;
    // The distance is reported even when the plane lies behind the ray and the result is false;
    // the hit is filled only on success.
    if (t != nullptr) {
        *t = distance;
    }
    // The small tolerance keeps a ray that starts on the plane, but slightly past it through
    // rounding, from missing.
    if (distance < -rayEpsilon) {
        return false;
    }
    hit.point = ray.origin + distance * ray.direction;
    const Vec3 local = hit.point - origin;
    hit.u = local.dot(tangent);
    hit.v = local.dot(bitangent);
    hit.normal = normal;
    hit.tangent = tangent;
    return true;
}

Backing::Backing(std::int32_t channelCount)
    : Material(1.48f, channelCount)
{
    checkRenderChannelCount(channelCount);
}

RenderSpectrum Backing::mediumTransmittance(double) const
{
    return RenderSpectrum(channelCount, 0.0f);
}

// Leaves the sampler untouched, in keeping with mediumSampleDimensions() being 0.
PhaseSample Backing::samplePhase(const Vec3&, PathSampleGenerator&) const
{
    PhaseSample result;
    result.direction = Vec3(0.0, 0.0, 1.0);
    return result;
}

double Backing::evaluatePhase(const Vec3&, const Vec3&, double* density) const
{
    if (density != nullptr) {
        *density = 0.0;
    }
    return 0.0;
}

MediumSample Backing::sampleFreeFlight(const Ray&, double, PathSampleGenerator&) const
{
    MediumSample result;
    result.weight = RenderSpectrum(channelCount, 0.0f);
    return result;
}

IdealPlanarBacking::IdealPlanarBacking(std::int32_t channelCount, double height)
    : Backing(channelCount)
    , PlaneBase(Vec3(0.0, 0.0, height), Vec3(0.0, 0.0, 1.0), Vec3(1.0, 0.0, 0.0))
{
}

bool IdealPlanarBacking::intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const
{
    // Works on local copies, so a miss or a hit beyond tMax leaves the caller's hit and distance
    // unchanged.
    double distance = 0.0;
    SurfaceHit candidate;
    if (!intersectPlane(ray, candidate, &distance) || distance > tMax) {
        return false;
    }
    if (t != nullptr) {
        *t = distance;
    }
    // The third component is divided out to allow perspective maps; it is 1 when the last row is
    // (0, 0, 1). A shift of u by 2 takes (3, 1) to (5, 1).
    const Vec3 mapped = uvTransform * Vec3(candidate.u, candidate.v, 1.0);
    candidate.u = mapped.x() / mapped.z();
    candidate.v = mapped.y() / mapped.z();
    hit = candidate;
    return true;
}

void IdealPlanarBacking::setHeight(double z)
{
    // Also puts the origin back on the z axis, so any sideways shift from place() is lost.
    setOrigin(Vec3(0.0, 0.0, z));
}

DiffusePlanarBacking::DiffusePlanarBacking(std::int32_t channelCount)
    : IdealPlanarBacking(channelCount, 0.0)
{
}

ScatterSample DiffusePlanarBacking::sampleSurface(const SurfaceHit& hit, const Vec3& incoming, float,
                                                  PathSampleGenerator& sampler) const
{
    if (hit.normal.dot(incoming) > 0.0) {
        return noScatter(channelCount);
    }
    // Two numbers are drawn, as surfaceSampleDimensions() announces.
    double u[2];
    sampler.nextValues(2, u);
    const Vec3 local = sampleCosineHemisphere(u[0], u[1]);
    ScatterSample result;
    result.direction = localToWorld(hit, local);
    // The weight is the plain albedo because cosine and π cancel: (albedo / π) × cos divided by
    // the density cos / π.
    result.weight = albedoAt(hit);
    result.density = local.z() / std::numbers::pi;
    return result;
}

RenderSpectrum DiffusePlanarBacking::evaluateSurface(const SurfaceHit& hit, const Vec3& light, float, const Vec3&,
                                                     double* density) const
{
    const double c = std::max(0.0, -hit.normal.dot(light));
    if (density != nullptr) {
        *density = c / std::numbers::pi;
    }
    // The cosine is already part of the result. With albedo 0.5 and cosine 0.8 it is 0.5 / π ×
    // 0.8, about 0.127, at a density of about 0.255.
    return brdfValueAt(hit) * static_cast<float>(c);
}

double DiffusePlanarBacking::surfacePdf(const SurfaceHit& hit, const Vec3&, const Vec3& outgoing) const
{
    return cosinePdf(hit, outgoing);
}

PlanarDiffuseTwoColorBack::PlanarDiffuseTwoColorBack(const RenderSpectrum& colorA, const RenderSpectrum& colorB,
                                                     const Mat3& transform)
    : DiffusePlanarBacking(colorA.numChannels)
    , colorA(colorA)
    , colorB(colorB)
    , brdfA(colorA * invPiFloat)
    , brdfB(colorB * invPiFloat)
{
    setUVTransform(transform);
}

// Half the reciprocal cell size makes one full period, two cells, exactly 1 long for isB(). The
// cell sizes must not be zero.
CheckerboardBacking::CheckerboardBacking(const RenderSpectrum& colorA, const RenderSpectrum& colorB, double cellX,
                                         double cellY, const Mat3& transform)
    : DiffusePlanarBacking(colorA.numChannels)
    , colorA(colorA)
    , colorB(colorB)
    , brdfA(colorA * invPiFloat)
    , brdfB(colorB * invPiFloat)
    , cellX(cellX)
    , cellY(cellY)
    , halfPerCellX(0.5 / cellX)
    , halfPerCellY(0.5 / cellY)
{
    setUVTransform(transform);
}

// The first half of each period is one cell and the second half the next. With cells of 10, the
// point (12, 3) gives 0.6 and 0.15, so p and q differ and it is B. Using floor continues the
// pattern below zero: u = -3 gives -0.15, whose fraction is 0.85.
bool CheckerboardBacking::isB(const SurfaceHit& hit) const
{
    const double x = hit.u * halfPerCellX;
    const double y = hit.v * halfPerCellY;
    const bool p = x - std::floor(x) < 0.5;
    const bool q = y - std::floor(y) < 0.5;
    return p != q;
}

RoundHoleMaskBacking::RoundHoleMaskBacking(double centreU, double centreV, double radius, const RenderSpectrum& color)
    : DiffusePlanarBacking(color.numChannels)
    , color(color)
    , brdf(color * invPiFloat)
    , centreU(centreU)
    , centreV(centreV)
    , radius(radius)
    , radius2(radius * radius)
{
}

bool RoundHoleMaskBacking::intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const
{
    SurfaceHit candidate;
    double distance = 0.0;
    if (!IdealPlanarBacking::intersectFromOutside(ray, candidate, tMax, &distance)) {
        return false;
    }
    // The hole is measured in mapped coordinates, after the UV transform. Comparing squares avoids
    // a root, and the rim belongs to the plate: with radius 5 around (0, 0), the point (3, 4) is
    // hit.
    const double du = centreU - candidate.u;
    const double dv = centreV - candidate.v;
    if (du * du + dv * dv < radius2) {
        return false;
    }
    hit = candidate;
    if (t != nullptr) {
        *t = distance;
    }
    return true;
}

MeasuredBRDFTwoColorBack::MeasuredBRDFTwoColorBack(const SpectralConfig& config)
    : IdealPlanarBacking(config.numChannels, 0.0)
    , config(config)
{
}

void MeasuredBRDFTwoColorBack::setSurfaceA(const CookTorranceBackingBrdf& record)
{
    copySurfaceParameters(makeCookTorranceSurface(record, config), surfaceA);
}

void MeasuredBRDFTwoColorBack::setSurfaceB(const CookTorranceBackingBrdf& record)
{
    copySurfaceParameters(makeCookTorranceSurface(record, config), surfaceB);
}

ScatterSample MeasuredBRDFTwoColorBack::sampleSurface(const SurfaceHit& hit, const Vec3& incoming, float,
                                                      PathSampleGenerator& sampler) const
{
    if (hit.normal.dot(incoming) > 0.0) {
        return noScatter(channelCount);
    }
    // The ray direction is turned round so that it points away from the surface, like the view
    // direction in evaluateSurface().
    return sampleCookTorrance(surfaceAt(hit), hit, -incoming, sampler);
}

RenderSpectrum MeasuredBRDFTwoColorBack::evaluateSurface(const SurfaceHit& hit, const Vec3& light, float,
                                                         const Vec3& view, double* density) const
{
    // The density reported is the plain cosine one, whatever the shape of the specular lobe.
    if (density != nullptr) {
        *density = std::max(0.0, -hit.normal.dot(light)) / std::numbers::pi;
    }
    return evaluateCookTorrance(surfaceAt(hit), hit.normal, -light, view);
}

double MeasuredBRDFTwoColorBack::surfacePdf(const SurfaceHit& hit, const Vec3&, const Vec3& outgoing) const
{
    return cosinePdf(hit, outgoing);
}

} // namespace KELMIRO::translucency
