/*
 * Lights shading points from a point source or from the inner wall of a sphere with an opening.
 * For area lights a subclass supplies the area, picks points and intersects rays, while the base
 * class turns that geometry into solid-angle densities and weighted radiance. Area, radiance and
 * tangent frame are derived in an update step, which the sphere light runs in its constructor and
 * which has to precede sampling and ray queries. A measurement's sphere and port radii are
 * converted into such a light, with the power chosen to give unit radiance.
 */
#include "translucency/Light.h"

#include "translucency/SampleGenerator.h"
#include "translucency/SpectralConfig.h"

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <utility>

namespace KELMIRO::translucency {

namespace {

RenderSpectrum zeroSpectrum(int channels)
{
    return RenderSpectrum(channels, 0.0f);
}

LightVector unitVector(const LightVector& v)
{
    // A zero vector comes back unchanged, so a shading point that coincides with the sampled point
    // causes no division by zero.
    const double length = v.norm();
    return length > 0.0 ? LightVector(v / length) : v;
}

} // namespace

PointLightBase::PointLightBase(const LightVector& lightPosition)
    : position(lightPosition)
{
}

PointLight::PointLight(const LightVector& lightPosition, const RenderSpectrum& lightIntensity)
    : PointLightBase(lightPosition)
    , intensity(lightIntensity)
{
}

LightSample PointLight::sampleLight(const LightVector& x, PathSampleGenerator&) const
{
    LightSample sample;
    sample.position = position;
    // With density 1 the value is the whole contribution: at distance 2 each channel is a quarter
    // of the intensity.
    sample.value = scaleSpectrum(intensity, 1.0f / static_cast<float>((position - x).squaredNorm()));
    sample.density = 1.0;
    return sample;
}

RenderSpectrum PointLight::emittedRadiance(const Ray&, LightPoint&, double* density) const
{
    if (density)
        *density = 0.0;
    return zeroSpectrum(intensity.numChannels);
}

LambertianAreaLight::LambertianAreaLight(const RenderSpectrum& power)
    : emittedPower(power)
{
}

void LambertianAreaLight::updateLight()
{
    // The area comes from the subclass, whose shape values must already be current here.
    lightArea = area();
    inverseArea = 1.0 / lightArea;
    radiance = emittedPower;
    // A Lambertian surface of area A and radiance L emits pi * A * L, so dividing the power by pi
    // * A gives the radiance.
    for (int i = 0; i < radiance.numChannels; ++i)
        radiance.values[i] = static_cast<float>(emittedPower.values[i] / (std::numbers::pi * lightArea));
}

double LambertianAreaLight::lightPdf(const LightVector& x, const LightPoint& point) const
{
    const LightVector d = x - point.position;
    const double c = d.dot(point.normal);
    // Rejects points that face away from x or are seen edge-on, where the division below would
    // blow up.
    if (c <= 1e-8)
        return 0.0;
    const double length = d.norm();
    // c is length times the cosine at the light, so this is length² / (area * cosine). Length 2,
    // cosine 0.5 and area 4 give c = 1 and a density of 8 / 4 = 2.
    return length * length * length / (lightArea * c);
}

RenderSpectrum LambertianAreaLight::emittedRadiance(const Ray& ray, LightPoint& point, double* density) const
{
    double t = 0.0;
    if (intersectLight(ray, point, t)) {
        const double c = -ray.direction.dot(point.normal);
        if (c > 1e-8) {
            // Equals lightPdf at the ray origin only for a unit direction, since t then is the
            // distance and c the cosine.
            if (density)
                *density = t * t / (lightArea * c);
            return radiance;
        }
    }
    // Hits on the back of the surface also end here, so the point can be filled in although the
    // result is zero.
    if (density)
        *density = 0.0;
    return zeroSpectrum(radiance.numChannels);
}

LightSample LambertianAreaLight::sampleLight(const LightVector& x, PathSampleGenerator& sampler) const
{
    double u[2];
    sampler.nextValues(2, u);
    LightSample sample;
    LightPoint point;
    if (samplePoint(x, u[0], u[1], point)) {
        sample.position = point.position;
        const double density = lightPdf(x, point);
        if (density > 1e-8) {
            sample.density = density;
            sample.value = scaleSpectrum(radiance, static_cast<float>(1.0 / density));
            return sample;
        }
    }
    sample.position = point.position;
    sample.density = 0.0;
    sample.value = zeroSpectrum(radiance.numChannels);
    return sample;
}

LambertianSphereLight::LambertianSphereLight(const LightVector& sphereCentre, const LightVector& sphereAxis,
                                             double sphereRadius, double cap, const RenderSpectrum& power)
    : LambertianAreaLight(power)
    , centre(sphereCentre)
    , axis(sphereAxis)
    , capAngle(cap)
    , radius(sphereRadius)
{
    updateLight();
}

// The cosine and squared radius must be set before the base update, which reads them through
// area(). The axis is not normalised, so it has to arrive with unit length.
void LambertianSphereLight::updateLight()
{
    cosCapAngle = std::cos(capAngle);
    capHeight = (1.0 - cosCapAngle) * radius;
    radiusSquared = radius * radius;
    LightVector t0;
    // Using the larger of x and y keeps the divisor above zero for any nonzero axis.
    if (std::abs(axis.x()) > std::abs(axis.y()))
        t0 = LightVector(-axis.z(), 0.0, axis.x()) / std::sqrt(axis.x() * axis.x() + axis.z() * axis.z());
    else
        t0 = LightVector(0.0, axis.z(), -axis.y()) / std::sqrt(axis.y() * axis.y() + axis.z() * axis.z());
    bitangent = unitVector(axis.cross(t0));
    tangent = unitVector(bitangent.cross(axis));
    LambertianAreaLight::updateLight();
}

double LambertianSphereLight::area() const
{
    return 2.0 * std::numbers::pi * radiusSquared * (1.0 - cosCapAngle);
}

bool LambertianSphereLight::samplePoint(const LightVector& x, double u1, double u2, LightPoint& point) const
{
    // Equal steps in the cosine cover equal areas on a sphere, which makes the points uniform.
    // With cosCapAngle = -0.8, u1 = 0.5 gives 0.1.
    const double cosTheta = cosCapAngle + (1.0 - cosCapAngle) * u1;
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    const double phi = 2.0 * std::numbers::pi * u2;
    const LightVector w = sinTheta * std::cos(phi) * tangent + sinTheta * std::sin(phi) * bitangent + cosTheta * axis;
    const LightVector p = centre + radius * w;
    point.position = p;
    point.normal = -w;

    // Seen from outside the sphere, the near wall may hide the sampled point.
    const LightVector toPoint = p - x;
    const double distance = toPoint.norm();
    const LightVector d = unitVector(toPoint);
    const LightVector offset = x - centre;
    double first = 0.0;
    double second = 0.0;
    if (!solveQuadratic(d.dot(d), 2.0 * d.dot(offset), offset.squaredNorm() - radiusSquared, first, second))
        return true;
    const double s = first > -1e-5 ? first : second;
    // A nearer hit inside the opening blocks nothing and keeps the sampled point. One on the wall
    // replaces it, and as its normal points away from an outside x, lightPdf then returns 0.
    if (s < distance - 1e-8) {
        const LightVector nearer = x + s * d;
        const LightVector q = unitVector(centre - nearer);
        if (-q.dot(axis) > cosCapAngle) {
            point.position = nearer;
            point.normal = q;
        }
    }
    return true;
}

bool LambertianSphereLight::intersectLight(const Ray& ray, LightPoint& point, double& t) const
{
    const LightVector offset = ray.origin - centre;
    double roots[2];
    if (!solveQuadratic(ray.direction.dot(ray.direction), 2.0 * ray.direction.dot(offset),
                        offset.squaredNorm() - radiusSquared, roots[0], roots[1]))
        return false;
    // The roots ascend, so the first one on the wall is the nearest hit; a ray entering through
    // the opening skips that root and reaches the far wall. t is meaningful only when true is
    // returned.
    for (const double root : roots) {
        t = root;
        if (root <= -1e-5)
            continue;
        const LightVector position = ray.origin + root * ray.direction;
        const LightVector normal = unitVector(centre - position);
        if (-normal.dot(axis) > cosCapAngle) {
            point.position = position;
            point.normal = normal;
            return true;
        }
    }
    return false;
}

SphereLight::SphereLight(const LightVector& lightPole, const LightVector& lightDirection, double sphere, double port)
    : pole(lightPole)
    , direction(lightDirection)
    , sphereRadius(sphere)
    , portRadius(port)
{
}

std::shared_ptr<Light> SphereLight::createLight(const SpectralConfig& config) const
{
    const double d = std::sqrt(sphereRadius * sphereRadius - portRadius * portRadius);
    // Angle from the axis to the rim of the port, which lies around the pole, opposite the axis.
    const double capAngle = std::numbers::pi - std::asin(portRadius / sphereRadius);
    const LightVector centre = pole + sphereRadius * direction;
    // This is pi times the cap's area, so updateLight arrives at radiance 1. Radii 5 and 3 give d
    // = 4, an area of 90 pi and a power of 90 pi².
    const float power
        = static_cast<float>(2.0 * std::numbers::pi * std::numbers::pi * sphereRadius * (sphereRadius + d));
    return std::make_shared<LambertianSphereLight>(centre, direction, sphereRadius, capAngle,
                                                   RenderSpectrum(config.numChannels, power));
}

std::shared_ptr<SphereLight> makeSphereLight(const LightVector& pole, const LightVector& direction, double sphereRadius,
                                             double portRadius)
{
    return std::make_shared<SphereLight>(pole, direction, sphereRadius, portRadius);
}

bool solveQuadratic(double a, double b, double c, double& first, double& second)
{
    if (a == 0.0) {
        if (b == 0.0)
            return false;
        first = second = -c / b;
        return true;
    }
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant < 0.0)
        return false;
    const double root = std::sqrt(discriminant);
    // Giving the root the sign of b avoids subtracting nearly equal numbers; the other solution
    // follows from the product of the roots, c / a. For 1, -5, 6: q = 3, first = 3, second = 2,
    // then swapped.
    const double s = b < 0.0 ? -root : root;
    const double q = -0.5 * (b + s);
    first = q / a;
    // Fails when the root is negligible beside b, including b = c = 0, where c / q would be 0 / 0.
    if (b + s != b) {
        second = c / q;
        if (second < first)
            std::swap(first, second);
    } else {
        second = first;
    }
    return true;
}

} // namespace KELMIRO::translucency
