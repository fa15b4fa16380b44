#pragma once

#include "translucency/Geometry.h"
#include "translucency/ProcessingBase.h"
#include "translucency/RenderSpectrum.h"
#include "vk/image/MatrixT.h"

#include <memory>

namespace KELMIRO::translucency {

class PathSampleGenerator;

using LightVector = Vec3;

// A point on a light chosen for lighting a point x.
struct LightSample
{
    LightVector position = LightVector::Zero();
    // Emitted radiance divided by the density: the contribution's weight.
    RenderSpectrum value;
    // Per steradian at x; 1 for a point light, 0 for no contribution.
    double density = 0.0;
};

struct LightPoint
{
    LightVector position = LightVector::Zero();
    LightVector normal = LightVector::Zero(); // of the emitting side
};

// The lights the engines sample and hit. Render-time operations only read
// the light and allocate nothing; each thread passes its own sampler.
class Light
{
public:
    virtual ~Light() = default;

    virtual LightSample sampleLight(const LightVector& x, PathSampleGenerator& sampler) const = 0;
    // Numbers sampleLight draws.
    virtual int lightSampleDimensions() const = 0;
    // Only area lights can be hit by rays.
    virtual bool isAreaLight() const = 0;
    // Radiance arriving along the ray; the density is that of sampleLight
    // producing the point that was hit, 0 on a miss.
    virtual RenderSpectrum emittedRadiance(const Ray& ray, LightPoint& point, double* density) const = 0;
    // Solid-angle density at x of sampleLight producing the point.
    virtual double lightPdf(const LightVector& x, const LightPoint& point) const = 0;
};

class PointLightBase : public Light
{
public:
    explicit PointLightBase(const LightVector& position);

    int lightSampleDimensions() const override { return 0; }
    bool isAreaLight() const override { return false; }

    const LightVector& getPosition() const noexcept { return position; }
    double lightPdf(const LightVector&, const LightPoint&) const override { return 0.0; }

protected:
    LightVector position;
};

// The light of preview images.
class PointLight : public PointLightBase
{
public:
    PointLight(const LightVector& position, const RenderSpectrum& intensity);

    // Intensity over the squared distance, density 1.
    LightSample sampleLight(const LightVector& x, PathSampleGenerator& sampler) const override;
    // Rays never hit a point light: zero, density 0.
    RenderSpectrum emittedRadiance(const Ray& ray, LightPoint& point, double* density) const override;

private:
    RenderSpectrum intensity;
};

// A surface emitting the same radiance everywhere and in every direction.
class LambertianAreaLight : public Light
{
public:
    LightSample sampleLight(const LightVector& x, PathSampleGenerator& sampler) const override;
    int lightSampleDimensions() const override { return 2; }
    bool isAreaLight() const override { return true; }
    RenderSpectrum emittedRadiance(const Ray& ray, LightPoint& point, double* density) const override;
    double lightPdf(const LightVector& x, const LightPoint& point) const override;

    // Recomputes area and radiance; must run after any parameter change.
    virtual void updateLight();
    virtual double area() const = 0;
    // A point on the light for x from two numbers in [0, 1).
    virtual bool samplePoint(const LightVector& x, double u1, double u2, LightPoint& point) const = 0;
    virtual bool intersectLight(const Ray& ray, LightPoint& point, double& t) const = 0;

    const RenderSpectrum& getRadiance() const noexcept { return radiance; }
    double getArea() const noexcept { return lightArea; }

protected:
    // The radiance stays empty until updateLight.
    explicit LambertianAreaLight(const RenderSpectrum& emittedPower);

    RenderSpectrum emittedPower;
    RenderSpectrum radiance;
    double lightArea = 0.0;
    double inverseArea = 0.0;
};

// The inside of a sphere without a cap around the port: the set of points
// p with (p - centre) / R · axis > cos(capAngle), emitting toward the centre.
class LambertianSphereLight : public LambertianAreaLight
{
public:
    LambertianSphereLight(const LightVector& centre, const LightVector& axis, double radius, double capAngle,
                          const RenderSpectrum& emittedPower);

    void updateLight() override;
    double area() const override;
    // Uniform over the cap's area; when the line of sight from x meets the
    // emitting cap before the sampled point, that nearer point is taken.
    bool samplePoint(const LightVector& x, double u1, double u2, LightPoint& point) const override;
    bool intersectLight(const Ray& ray, LightPoint& point, double& t) const override;

    const LightVector& getCentre() const noexcept { return centre; }
    // From the centre toward the middle of the emitting cap.
    const LightVector& getAxis() const noexcept { return axis; }
    double getRadius() const noexcept { return radius; }
    double getCapAngle() const noexcept { return capAngle; }

private:
    LightVector centre;
    LightVector axis;
    double capAngle;
    double radius;
    LightVector tangent = LightVector::Zero();
    LightVector bitangent = LightVector::Zero();
    double cosCapAngle = 0.0;
    double capHeight = 0.0; // (1 - cos capAngle) R
    double radiusSquared = 0.0;
};

// The integrating sphere of a measurement: pole on the sample, centre at
// pole + R · direction, port of radius r around the pole.
class SphereLight : public FittingBase::DataLightSource
{
public:
    SphereLight(const LightVector& pole, const LightVector& direction, double sphereRadius, double portRadius);

    // A Lambertian sphere light of radiance 1 in every channel, open at the
    // port. The port radius must not exceed the sphere radius.
    std::shared_ptr<Light> createLight(const SpectralConfig& config) const override;
    // The sphere lies below the sample.
    bool isTransmission() const override { return direction.z() < 0.0; }

    const LightVector& getPole() const noexcept { return pole; }
    const LightVector& getDirection() const noexcept { return direction; }
    double getSphereRadius() const noexcept { return sphereRadius; }
    double getPortRadius() const noexcept { return portRadius; }

private:
    LightVector pole;
    LightVector direction;
    double sphereRadius;
    double portRadius;
};

std::shared_ptr<SphereLight> makeSphereLight(const LightVector& pole, const LightVector& direction, double sphereRadius,
                                             double portRadius);

// Real roots of a t² + b t + c = 0 in ascending order (both the same for a
// linear equation); false without real roots.
bool solveQuadratic(double a, double b, double c, double& first, double& second);

} // namespace KELMIRO::translucency
