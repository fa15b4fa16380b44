/*
 * Checks the point light, the sphere light and the quadratic solver against values worked out by
 * hand. The measuring sphere in these tests has radius 75 and passes through the origin, with a
 * port of radius 18.8 cut out around that point and the axis along +z. Sampled points, ray hits
 * and densities are compared with one another as well as with fixed numbers. FixedPathSampler
 * supplies chosen random numbers, which makes the sampled points predictable.
 */
#include "translucency/Light.h"

#include "translucency/SpectralConfig.h"
#include "translucency/testing/FixedPathSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace light_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::FixedPathSampler;

constexpr double pi = std::numbers::pi;
const SpectralConfig threeChannels{false, 3, 400.0f, 700.0f};

Ray ray(LightVector origin, LightVector direction)
{
    Ray r;
    r.origin = origin;
    r.direction = direction;
    return r;
}

std::shared_ptr<LambertianSphereLight> measuringSphere(const SphereLight& sphere)
{
    auto light = std::dynamic_pointer_cast<LambertianSphereLight>(sphere.createLight(threeChannels));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot stand
    // in a function that returns one. A failed cast therefore reaches the caller as null.
    EXPECT_TRUE(light);
    return light;
}

TEST(PointLight, FallsOffWithTheSquaredDistanceAndIsNeverHit)
{
    const PointLight light(LightVector(0, 0, 10), RenderSpectrum(3, 100.0f));
    FixedPathSampler sampler({});
    const LightSample sample = light.sampleLight(LightVector(0, 0, 0), sampler);
    EXPECT_EQ(sample.position, LightVector(0, 0, 10));
    // Intensity 100 at distance 10 gives 100 / 10² = 1.
    EXPECT_FLOAT_EQ(sample.value[0], 1.0f);
    EXPECT_EQ(sample.value.numChannels, 3);
    EXPECT_EQ(sample.density, 1.0);
    EXPECT_EQ(sampler.used(), 0u);

    LightPoint point;
    // Starts at a value unlike the result, so the zero expected below shows that the density is
    // written even without a hit.
    double density = 7.0;
    const RenderSpectrum radiance = light.emittedRadiance(ray({0, 0, 0}, {0, 0, 1}), point, &density);
    EXPECT_EQ(radiance.numChannels, 3);
    EXPECT_EQ(radiance[0], 0.0f);
    EXPECT_EQ(density, 0.0);
    EXPECT_FALSE(light.isAreaLight());
    EXPECT_EQ(light.lightSampleDimensions(), 0);
}

TEST(SphereLight, MeasuringSphereHasRadianceOneOverTheWholeWallButThePort)
{
    const auto transmission = makeSphereLight({0, 0, 0}, {0, 0, -1}, 75.0, 18.8);
    EXPECT_TRUE(transmission->isTransmission());
    EXPECT_FALSE(makeSphereLight({0, 0, 2}, {0, 0, 1}, 75.0, 18.8)->isTransmission());

    const auto light = measuringSphere(*makeSphereLight({0, 0, 0}, {0, 0, 1}, 75.0, 18.8));
    ASSERT_TRUE(light);
    // The sphere without the cap behind the port: the port plane lies sqrt(75² - 18.8²) = 72.61
    // from the centre, so the area is 2π · 75 · (75 + 72.61).
    EXPECT_NEAR(light->getArea(), 2 * pi * 75 * (75 + std::sqrt(75.0 * 75 - 18.8 * 18.8)), 1e-6);
    EXPECT_NEAR(light->getArea(), 69557.46, 0.01);
    ASSERT_EQ(light->getRadiance().numChannels, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(light->getRadiance()[i], 1.0f, 1e-6);
    EXPECT_TRUE(light->isAreaLight());
    EXPECT_EQ(light->lightSampleDimensions(), 2);
    EXPECT_EQ(light->getCentre(), LightVector(0, 0, 75));
    EXPECT_EQ(light->getAxis(), LightVector(0, 0, 1));
}

TEST(SphereLight, RaysHitTheWallButNotThePort)
{
    const auto light = measuringSphere(*makeSphereLight({0, 0, 0}, {0, 0, 1}, 75.0, 18.8));
    LightPoint point;
    double t = 0.0;
    // From the pole the near crossing is the port itself; the far wall is lit.
    ASSERT_TRUE(light->intersectLight(ray({0, 0, 0}, {0, 0, 1}), point, t));
    EXPECT_NEAR(t, 150.0, 1e-9);
    EXPECT_NEAR((point.normal - LightVector(0, 0, -1)).norm(), 0.0, 1e-12);

    double density = 0.0;
    const RenderSpectrum radiance = light->emittedRadiance(ray({0, 0, 0}, {0, 0, 1}), point, &density);
    EXPECT_NEAR(radiance[1], 1.0f, 1e-6);
    // Area density turned into solid angle, distance² / (area · cosine). The wall is met head on,
    // so the cosine is 1 and the density is 22500 / 69557.46 = 0.323.
    EXPECT_NEAR(density, 150.0 * 150.0 / light->getArea(), 1e-9);
    EXPECT_NEAR(light->lightPdf({0, 0, 0}, point), density, 1e-9);

    // From the centre downwards the crossing ahead is the port, and the wall lies behind the start
    // of the ray, so there is no hit.
    EXPECT_FALSE(light->intersectLight(ray({0, 0, 75}, {0, 0, -1}), point, t));
    const RenderSpectrum none = light->emittedRadiance(ray({0, 0, 75}, {0, 0, -1}), point, &density);
    EXPECT_EQ(none.numChannels, 3);
    EXPECT_EQ(none[0], 0.0f);
    EXPECT_EQ(density, 0.0);
}

TEST(SphereLight, SamplesTheCapAndPrefersTheNearerWall)
{
    const auto light = measuringSphere(*makeSphereLight({0, 0, 0}, {0, 0, 1}, 75.0, 18.8));
    LightPoint point;
    // u1 = 1: the point farthest from the port.
    ASSERT_TRUE(light->samplePoint({0, 0, 10}, 1.0, 0.3, point));
    EXPECT_NEAR((point.position - LightVector(0, 0, 150)).norm(), 0.0, 1e-9);
    EXPECT_NEAR((point.normal - LightVector(0, 0, -1)).norm(), 0.0, 1e-12);

    // Seen from beside and below the port, a point on the far wall lies
    // behind the near wall, which becomes the sample.
    const LightVector x(60, 0, -5);
    const double cosMax = std::cos(pi - std::asin(18.8 / 75.0));
    // The first number maps linearly to the cosine of the polar angle, from cosMax = -0.968 at the
    // port's rim to 1 opposite it. The value 0.968 / 1.968 = 0.492 gives cosine 0, a point level
    // with the centre.
    ASSERT_TRUE(light->samplePoint(x, -cosMax / (1 - cosMax), 0.25, point));
    const LightVector farWall(-75, 0, 75);
    const LightVector centre(0, 0, 75);
    EXPECT_NEAR((point.position - centre).norm(), 75.0, 1e-9);
    // The far wall is 156.9 away and the near wall about 27.9 along the same line, hence the wide
    // margin of 50.
    EXPECT_LT((point.position - x).norm(), (farWall - x).norm() - 50.0);
    EXPECT_NEAR(((point.position - x).normalized() - (farWall - x).normalized()).norm(), 0.0, 1e-9);
    EXPECT_NEAR((point.normal - (centre - point.position) / 75.0).norm(), 0.0, 1e-9);
    // From inside the sphere the far wall is seen directly.
    ASSERT_TRUE(light->samplePoint({0, 0, 75}, -cosMax / (1 - cosMax), 0.25, point));
    EXPECT_NEAR((point.position - farWall).norm(), 0.0, 1e-9);

    // Behind the emitting side nothing is sampled.
    LightPoint wall{LightVector(0, 0, 150), LightVector(0, 0, -1)};
    EXPECT_EQ(light->lightPdf({0, 0, 200}, wall), 0.0);

    FixedPathSampler sampler({1.0, 0.3});
    const LightSample sample = light->sampleLight({0, 0, 10}, sampler);
    EXPECT_EQ(sampler.used(), 2u);
    // The point opposite the port is 140 away and faces the viewer, so the density is 19600 /
    // 69557.46 = 0.282. With radiance 1 the value is the reciprocal, 3.55.
    EXPECT_NEAR(sample.density, 140.0 * 140.0 / light->getArea(), 1e-9);
    EXPECT_NEAR(sample.value[0], light->getArea() / (140.0 * 140.0), 1e-3);
}

TEST(SolveQuadratic, GivesAscendingRealRoots)
{
    struct Case
    {
        double a, b, c;
        bool solvable;
        // Not compared when solvable is false; a double or linear root is expected in both.
        double first, second;
    };
    const std::vector<Case> cases{
        {1, -3, 2, true, 1, 2}, // two roots
        {1, 0, -4, true, -2, 2}, // b = 0
        {2, 4, 2, true, -1, -1}, // double root
        {1, 0, 1, false, 0, 0}, // no real root
        {0, 2, -4, true, 2, 2}, // linear
        {0, 0, 1, false, 0, 0}, // constant
        {1, 0, 0, true, 0, 0}, // both zero: c / q is not taken
        {-1, 0, 9, true, -3, 3}, // negative leading coefficient
    };
    for (const Case& c : cases) {
        double first = 0.0, second = 0.0;
        EXPECT_EQ(solveQuadratic(c.a, c.b, c.c, first, second), c.solvable) << c.a << " " << c.b << " " << c.c;
        if (c.solvable) {
            EXPECT_DOUBLE_EQ(first, c.first) << c.a << " " << c.b << " " << c.c;
            EXPECT_DOUBLE_EQ(second, c.second) << c.a << " " << c.b << " " << c.c;
        }
    }
}

} // namespace light_test
