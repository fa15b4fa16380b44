#pragma once

#include "translucency/Geometry.h"
#include "translucency/PhaseFunction.h"
#include "translucency/RenderSpectrum.h"

#include <cstdint>

namespace KELMIRO::translucency {

class PathSampleGenerator;

// How light leaves a surface it arrived at.
struct ScatterSample
{
    bool transmitted = false; // into the object; false for reflection
    RenderSpectrum weight; // surface value × cosine / density
    Vec3 direction = Vec3::Zero();
    double density = 0.0;
};

// A free-flight distance inside a medium.
struct MediumSample
{
    bool scattered = false; // an event before the maximum distance
    double distance = 0.0;
    RenderSpectrum weight;
    double density = 0.0;
};

// The render material of a scene object, for its surface and, for media,
// its inside. Directions are unit world vectors; an incoming direction is
// the one the ray travels in when it reaches the surface; densities are per
// steradian. Every spectrum returned carries the material's channel count.
// All operations but updateMaterial only read the material and are called
// from every rendering thread at once, each with its own sampler.
class Material
{
public:
    virtual ~Material() = default;

    // Fraction of light crossing the distance inside the medium.
    virtual RenderSpectrum mediumTransmittance(double distance) const = 0;
    // Random numbers sampleSurface draws.
    virtual int surfaceSampleDimensions() const = 0;
    // Random numbers sampleFreeFlight draws.
    virtual int mediumSampleDimensions() const = 0;
    // `ior`: refractive index of the medium the ray travels in.
    virtual ScatterSample sampleSurface(const SurfaceHit& hit, const Vec3& incoming, float ior,
                                        PathSampleGenerator& sampler) const = 0;
    // Only discrete directions: the engines skip light sampling here.
    virtual bool isSpecularSurface() const = 0;
    // Surface value × light-side cosine for light travelling along `light`
    // (into the surface) and leaving along `view`; `density` that of
    // sampleSurface producing the reversed light direction.
    virtual RenderSpectrum evaluateSurface(const SurfaceHit& hit, const Vec3& light, float ior, const Vec3& view,
                                           double* density) const = 0;
    virtual double surfacePdf(const SurfaceHit& hit, const Vec3& incoming, const Vec3& outgoing) const = 0;
    virtual PhaseSample samplePhase(const Vec3& direction, PathSampleGenerator& sampler) const = 0;
    virtual double evaluatePhase(const Vec3& wi, const Vec3& wo, double* density) const = 0;
    virtual MediumSample sampleFreeFlight(const Ray& ray, double maxDistance, PathSampleGenerator& sampler) const = 0;
    virtual double averageTransmittance(double distance) const = 0;
    // Transmission from a point inside to a point outside through the exit
    // surface; may move exitHit.point to where the connection crosses it.
    virtual void connectInsidePoint(const Vec3& start, SurfaceHit& exitHit, const Vec3& target, float iorBehind,
                                    RenderSpectrum& transmittance, double& factor) const = 0;
    // Transmission from a point outside through the entry and exit surfaces
    // (along `direction` from the start) to the target; may move the hits.
    virtual void connectSurfacePoint(const Vec3& start, float iorBefore, SurfaceHit& entryHit, SurfaceHit& exitHit,
                                     const Vec3& direction, const Vec3& target, float iorBehind,
                                     RenderSpectrum& transmittance, double& factor) const = 0;
    virtual bool isNonScattering() const = 0;
    // Surface only: light never enters.
    virtual bool isOpaque() const = 0;
    // Recomputes derived quantities after the parameters changed.
    virtual void updateMaterial() = 0;

    float getRefractiveIndex() const noexcept { return ior; }
    std::int32_t getChannelCount() const noexcept { return channelCount; }

    // The index of the medium behind the surface normal (the normal points
    // out of the medium).
    float ior;
    std::int32_t channelCount;

protected:
    Material(float ior, std::int32_t channelCount)
        : ior(ior)
        , channelCount(channelCount)
    {
    }
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;
};

} // namespace KELMIRO::translucency
