#pragma once

#include "translucency/CookTorranceSurface.h"
#include "translucency/Geometry.h"
#include "translucency/Material.h"
#include "translucency/SpectralConfig.h"

namespace KELMIRO::translucency {

struct CookTorranceBackingBrdf;

// An unbounded two-sided plane with a surface frame: u along the tangent, v
// along the bitangent normal × tangent.
class PlaneBase
{
public:
    PlaneBase(const Vec3& origin, const Vec3& normal, const Vec3& tangent);
    virtual ~PlaneBase() = default;

    // Makes the frame orthonormal (the tangent is turned into the plane; a
    // zero vector stays as it is) and derives the plane equation.
    virtual void updatePlane();

    void setOrigin(const Vec3& point);
    void setNormal(const Vec3& vector);
    void setTangent(const Vec3& vector);
    // Sets the origin to the translation, the normal to the rotation's third
    // column and the tangent to its first.
    void place(const Placement& placement);

    // No hit for |normal · direction| < 1e-5 or t < -1e-5. The hit carries
    // the plane's normal and tangent whichever side the ray comes from.
    bool intersectPlane(const Ray& ray, SurfaceHit& hit, double* t) const;

    const Vec3& getOrigin() const noexcept { return origin; }
    const Vec3& getNormal() const noexcept { return normal; }
    const Vec3& getTangent() const noexcept { return tangent; }
    const Vec3& getBitangent() const noexcept { return bitangent; }
    double getPlaneOffset() const noexcept { return planeOffset; }

protected:
    Vec3 origin;
    Vec3 normal;
    Vec3 tangent;
    Vec3 bitangent = Vec3::Zero();
    Vec3 planeNormal = Vec3::Zero();
    double planeOffset = 0.0;
};

// A surface-only scene object that is its own material: light never enters
// it, so every medium operation answers "nothing" (zero spectra of the
// backing's channel count). Backings ignore the refractive-index arguments
// and never transmit.
class Backing : public Geometry, public Material
{
public:
    bool intersectFromInside(const Ray&, SurfaceHit&, double*) const override { return false; }
    bool exitsUnobstructed(const Vec3&, const Vec3&, float, float, SurfaceHit&, double*) const override
    {
        return false;
    }
    bool entryAndExit(const Vec3&, const Vec3&, float, float, float, SurfaceHit&, SurfaceHit&, Vec3&, double*,
                      double*) const override
    {
        return false;
    }

    RenderSpectrum mediumTransmittance(double distance) const override;
    int mediumSampleDimensions() const override { return 0; }
    PhaseSample samplePhase(const Vec3& direction, PathSampleGenerator& sampler) const override;
    double evaluatePhase(const Vec3& wi, const Vec3& wo, double* density) const override;
    MediumSample sampleFreeFlight(const Ray& ray, double maxDistance, PathSampleGenerator& sampler) const override;
    double averageTransmittance(double) const override { return 0.0; }
    void connectInsidePoint(const Vec3&, SurfaceHit&, const Vec3&, float, RenderSpectrum&, double&) const override { }
    void connectSurfacePoint(const Vec3&, float, SurfaceHit&, SurfaceHit&, const Vec3&, const Vec3&, float,
                             RenderSpectrum&, double&) const override
    {
    }
    bool isNonScattering() const override { return false; }
    bool isOpaque() const override { return true; }
    void updateMaterial() override { }

protected:
    explicit Backing(std::int32_t channelCount);
};

// A backing plane, at height z with normal +z until moved, whose hits carry
// (u, v) mapped through a projective 3 × 3 transform (identity at first).
class IdealPlanarBacking : public Backing, public PlaneBase
{
public:
    // A hit at t == tMax counts.
    bool intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const override;

    void setHeight(double z);
    void setUVTransform(const Mat3& transform) { uvTransform = transform; }
    const Mat3& getUVTransform() const noexcept { return uvTransform; }

protected:
    IdealPlanarBacking(std::int32_t channelCount, double height);

    Mat3 uvTransform = Mat3::Identity();
};

// A Lambertian backing whose colour depends on where it is hit.
class DiffusePlanarBacking : public IdealPlanarBacking
{
public:
    int surfaceSampleDimensions() const override { return 2; }
    // Cosine-distributed reflection weighted by the albedo; a zero sample
    // for a ray arriving from behind.
    ScatterSample sampleSurface(const SurfaceHit& hit, const Vec3& incoming, float ior,
                                PathSampleGenerator& sampler) const override;
    bool isSpecularSurface() const override { return false; }
    RenderSpectrum evaluateSurface(const SurfaceHit& hit, const Vec3& light, float ior, const Vec3& view,
                                   double* density) const override;
    double surfacePdf(const SurfaceHit& hit, const Vec3& incoming, const Vec3& outgoing) const override;

    virtual RenderSpectrum albedoAt(const SurfaceHit& hit) const = 0;
    // The albedo divided by π.
    virtual RenderSpectrum brdfValueAt(const SurfaceHit& hit) const = 0;

protected:
    explicit DiffusePlanarBacking(std::int32_t channelCount);
};

// Colour A where v < 0, colour B elsewhere.
class PlanarDiffuseTwoColorBack : public DiffusePlanarBacking
{
public:
    PlanarDiffuseTwoColorBack(const RenderSpectrum& colorA, const RenderSpectrum& colorB, const Mat3& uvTransform);

    RenderSpectrum albedoAt(const SurfaceHit& hit) const override { return hit.v < 0.0 ? colorA : colorB; }
    RenderSpectrum brdfValueAt(const SurfaceHit& hit) const override { return hit.v < 0.0 ? brdfA : brdfB; }

private:
    RenderSpectrum colorA;
    RenderSpectrum colorB;
    RenderSpectrum brdfA;
    RenderSpectrum brdfB;
};

// Cells of sx × sy alternating between A and B; A in the cell at the
// origin's upper right.
class CheckerboardBacking : public DiffusePlanarBacking
{
public:
    CheckerboardBacking(const RenderSpectrum& colorA, const RenderSpectrum& colorB, double cellX, double cellY,
                        const Mat3& uvTransform);

    RenderSpectrum albedoAt(const SurfaceHit& hit) const override { return isB(hit) ? colorB : colorA; }
    RenderSpectrum brdfValueAt(const SurfaceHit& hit) const override { return isB(hit) ? brdfB : brdfA; }

private:
    bool isB(const SurfaceHit& hit) const;

    RenderSpectrum colorA;
    RenderSpectrum colorB;
    RenderSpectrum brdfA;
    RenderSpectrum brdfB;
    double cellX;
    double cellY;
    double halfPerCellX;
    double halfPerCellY;
};

// A plate of colour C with a round hole: points inside the hole are not hit.
class RoundHoleMaskBacking : public DiffusePlanarBacking
{
public:
    RoundHoleMaskBacking(double centreU, double centreV, double radius, const RenderSpectrum& color);

    bool intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const override;
    RenderSpectrum albedoAt(const SurfaceHit&) const override { return color; }
    RenderSpectrum brdfValueAt(const SurfaceHit&) const override { return brdf; }

private:
    RenderSpectrum color;
    RenderSpectrum brdf;
    double centreU;
    double centreV;
    double radius;
    double radius2;
};

// The measuring backing: two measured Cook-Torrance surfaces, A where v < 0
// and B elsewhere.
class MeasuredBRDFTwoColorBack : public IdealPlanarBacking
{
public:
    explicit MeasuredBRDFTwoColorBack(const SpectralConfig& config);

    void setSurfaceA(const CookTorranceBackingBrdf& record);
    void setSurfaceB(const CookTorranceBackingBrdf& record);
    const CookTorranceSurface& getSurfaceA() const noexcept { return surfaceA; }
    const CookTorranceSurface& getSurfaceB() const noexcept { return surfaceB; }
    const SpectralConfig& getSpectralConfig() const noexcept { return config; }

    int surfaceSampleDimensions() const override { return 2; }
    ScatterSample sampleSurface(const SurfaceHit& hit, const Vec3& incoming, float ior,
                                PathSampleGenerator& sampler) const override;
    bool isSpecularSurface() const override { return false; }
    RenderSpectrum evaluateSurface(const SurfaceHit& hit, const Vec3& light, float ior, const Vec3& view,
                                   double* density) const override;
    double surfacePdf(const SurfaceHit& hit, const Vec3& incoming, const Vec3& outgoing) const override;

private:
    const CookTorranceSurface& surfaceAt(const SurfaceHit& hit) const { return hit.v < 0.0 ? surfaceA : surfaceB; }

    CookTorranceSurface surfaceA;
    CookTorranceSurface surfaceB;
    SpectralConfig config;
};

} // namespace KELMIRO::translucency
