/*
 * Checks the planar backings through exact numbers: where rays hit the plane, which colour or
 * measured surface a (u, v) position selects, and what the surface sampling, density and
 * evaluation calls return. Intersection tests fire rays and read the filled hit, while most
 * surface tests skip the ray and start from a hand-built hit. Random input is replaced by a fixed
 * list of numbers, so sampled directions can be worked out by hand. Incoming directions point
 * along the travel of light or path, so a downward vector arrives at the upper side of a plane
 * whose normal is +z.
 */
#include "translucency/Backings.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/SampleGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace backings_test {

using namespace KELMIRO::translucency;
constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();

// Replays the given numbers in a cycle. The position carries over from one call to the next, so a
// test's results depend on how many values earlier calls drew. The list must not be empty, because
// its size is the divisor of the index.
class ScriptedSampler : public PathSampleGenerator
{
public:
    explicit ScriptedSampler(std::vector<double> values)
        : values(std::move(values))
    {
    }
    void nextValues(int count, double* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = values[next++ % values.size()];
    }
    int nextVertex() override { return 0; }
    // Ignoring the index means that choosing a sample does not rewind the script.
    void setSampleIndex(std::uint64_t) override { }

private:
    std::vector<double> values;
    std::size_t next = 0;
};

const RenderSpectrum colorA(3, 0.8f);
const RenderSpectrum colorB(3, 0.1f);

// Sets just the frame and the surface coordinates, which is what the lookups under test are given
// to work with. The hit point is not set here, so a test that needs it has to intersect a ray
// instead.
SurfaceHit hitAt(double u, double v)
{
    SurfaceHit hit;
    hit.normal = Vec3(0, 0, 1);
    hit.tangent = Vec3(1, 0, 0);
    hit.u = u;
    hit.v = v;
    return hit;
}

TEST(PlanarBacking, IntersectsFromBothSides)
{
    const PlanarDiffuseTwoColorBack plane(colorA, colorB, Mat3::Identity());
    SurfaceHit hit;
    double t = 0;
    ASSERT_TRUE(plane.intersectFromOutside({Vec3(3, 4, 10), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_EQ(t, 10.0);
    EXPECT_EQ(hit.u, 3.0);
    EXPECT_EQ(hit.v, 4.0);
    EXPECT_EQ(hit.normal, Vec3(0, 0, 1));
    // From below, the reported normal stays +z: it belongs to the plane and is not turned towards
    // the ray.
    ASSERT_TRUE(plane.intersectFromOutside({Vec3(3, 4, -10), Vec3(0, 0, 1)}, hit, inf, &t));
    EXPECT_EQ(hit.point, Vec3(3, 4, 0));
    EXPECT_EQ(hit.normal, Vec3(0, 0, 1));
    // The distance limit is inclusive: the hit at t = 10 counts with a limit of 10.0 and is
    // dropped at 9.999.
    EXPECT_TRUE(plane.intersectFromOutside({Vec3(3, 4, 10), Vec3(0, 0, -1)}, hit, 10.0, &t));
    EXPECT_FALSE(plane.intersectFromOutside({Vec3(3, 4, 10), Vec3(0, 0, -1)}, hit, 9.999, &t));
    // A unit vector almost parallel to the plane. The crossing would lie at t = 1e-6 / 0.5e-5 =
    // 0.2, ahead of the origin and within the limit, so the miss must come from the slant itself.
    const Vec3 grazing(std::sqrt(1 - 0.25e-10), 0, -0.5e-5);
    EXPECT_FALSE(plane.intersectFromOutside({Vec3(0, 0, 1e-6), grazing}, hit, inf, &t));
    EXPECT_FALSE(plane.intersectFromOutside({Vec3(0, 0, -1), Vec3(0, 0, -1)}, hit, inf, &t));
    // This ray would hit from outside at t = 1, yet the inside query still reports nothing.
    EXPECT_FALSE(plane.intersectFromInside({Vec3(0, 0, 1), Vec3(0, 0, -1)}, hit, &t));

    // (u, v) through the transform: a rotation by 90° about z.
    Mat3 rotation;
    rotation << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    const PlanarDiffuseTwoColorBack rotated(colorA, colorB, rotation);
    ASSERT_TRUE(rotated.intersectFromOutside({Vec3(3, 4, 10), Vec3(0, 0, -1)}, hit, inf, &t));
    // The matrix multiplies the point: (3, 4, 0) becomes (-4, 3, 0). Using the transpose would
    // give (4, -3).
    EXPECT_EQ(hit.u, -4.0);
    EXPECT_EQ(hit.v, 3.0);
}

TEST(PlanarBacking, PlacedByTranslationAndRotationColumns)
{
    MeasuredBRDFTwoColorBack backing(SpectralConfig{false, 4, 400, 700});
    Placement placement;
    placement.translation = Vec3(0, 0, 5);
    backing.place(placement);
    EXPECT_EQ(backing.getOrigin(), Vec3(0, 0, 5));
    EXPECT_EQ(backing.getNormal(), Vec3(0, 0, 1));
    // The offset is the origin's component along the normal, here (0, 0, 5) · (0, 0, 1).
    EXPECT_EQ(backing.getPlaneOffset(), 5.0);
    SurfaceHit hit;
    double t = 0;
    ASSERT_TRUE(backing.intersectFromOutside({Vec3(1, 2, 10), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_EQ(t, 5.0);

    // A tangent not in the plane is turned into it.
    backing.setTangent(Vec3(1, 0, 1));
    // Removing the normal part (0, 0, 1) from (1, 0, 1) leaves (1, 0, 0), and normal × tangent
    // then gives (0, 1, 0).
    EXPECT_NEAR((backing.getTangent() - Vec3(1, 0, 0)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((backing.getBitangent() - Vec3(0, 1, 0)).norm(), 0.0, 1e-12);
}

TEST(PlanarBacking, ColourLookups)
{
    const PlanarDiffuseTwoColorBack twoColor(colorA, colorB, Mat3::Identity());
    // The boundary v = 0 belongs to colour B; the smallest step below it selects colour A.
    EXPECT_EQ(twoColor.albedoAt(hitAt(0, 0))[0], colorB[0]);
    EXPECT_EQ(twoColor.albedoAt(hitAt(0, -1e-9))[0], colorA[0]);
    EXPECT_FLOAT_EQ(twoColor.brdfValueAt(hitAt(0, -1))[0], 0.8f * static_cast<float>(1 / pi));

    const CheckerboardBacking checker(colorA, colorB, 5, 5, Mat3::Identity());
    struct Case
    {
        double u, v;
        float expected;
    };
    // With cells of 5 by 5, one step sideways changes the colour and a diagonal step restores it.
    // The case u = -1 needs rounding down: -0.2 must land in cell -1, whereas truncation would put
    // it in cell 0 and give colour A.
    for (const Case& c : {Case{1, 1, 0.8f}, Case{6, 1, 0.1f}, Case{6, 6, 0.8f}, Case{-1, 1, 0.1f}}) {
        EXPECT_EQ(checker.albedoAt(hitAt(c.u, c.v))[0], c.expected) << c.u << ", " << c.v;
    }

    const RoundHoleMaskBacking mask(0, 0, 4, colorA);
    SurfaceHit hit;
    double t = 0;
    // The hole has radius 4: x = 3 passes through, while x = 4, exactly on the rim, already hits
    // the mask.
    EXPECT_FALSE(mask.intersectFromOutside({Vec3(3, 0, 1), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_TRUE(mask.intersectFromOutside({Vec3(4, 0, 1), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_TRUE(mask.intersectFromOutside({Vec3(0, -5, 1), Vec3(0, 0, -1)}, hit, inf, &t));
    EXPECT_EQ(mask.albedoAt(hit)[2], 0.8f);
}

TEST(PlanarBacking, LambertianSurface)
{
    const PlanarDiffuseTwoColorBack backing(colorA, colorB, Mat3::Identity());
    // The first value fixes the slope of a cosine-distributed direction: z = sqrt(1 - 0.36) = 0.8.
    // The script has as many values as one draw uses, so a draw starts at 0.36 whether or not the
    // call before it took its pair.
    ScriptedSampler sampler({0.36, 0.1});
    const SurfaceHit hit = hitAt(1, -1);

    // A path travelling upwards reaches the back of the plane. The sample then has zero density
    // and zero weight but keeps three channels, so spectral arithmetic on it still matches.
    const ScatterSample fromBelow = backing.sampleSurface(hit, Vec3(0, 0, 1), 1.0f, sampler);
    EXPECT_EQ(fromBelow.density, 0.0);
    EXPECT_EQ(fromBelow.weight.numChannels, 3);
    EXPECT_EQ(fromBelow.weight[0], 0.0f);

    const ScatterSample s = backing.sampleSurface(hit, Vec3(0, 0, -1), 1.0f, sampler);
    EXPECT_FALSE(s.transmitted);
    // The weight is BRDF times cosine over density, (0.8 / pi · cos) / (cos / pi), which leaves
    // the albedo.
    EXPECT_EQ(s.weight[1], 0.8f);
    EXPECT_NEAR(s.density, s.direction.z() / pi, 1e-12);
    EXPECT_NEAR(s.direction.z(), 0.8, 1e-12);
    EXPECT_NEAR(backing.surfacePdf(hit, Vec3(0, 0, -1), s.direction), s.density, 1e-12);

    double density = 0;
    const Vec3 light = Vec3(0.6, 0, -0.8);
    const RenderSpectrum value = backing.evaluateSurface(hit, light, 1.0f, Vec3(0, 0, 1), &density);
    EXPECT_NEAR(density, 0.8 / pi, 1e-12);
    // One 0.8 is the albedo of colour A and the other the cosine of the light direction, so the
    // value already includes the cosine.
    EXPECT_NEAR(value[0], 0.8 / pi * 0.8, 1e-6);

    // Medium operations answer "nothing" with the backing's channel count.
    EXPECT_EQ(backing.mediumTransmittance(1.0).numChannels, 3);
    EXPECT_EQ(backing.sampleFreeFlight({}, 1.0, sampler).weight.numChannels, 3);
    EXPECT_EQ(backing.samplePhase(Vec3(1, 0, 0), sampler).direction, Vec3(0, 0, 1));
    EXPECT_TRUE(backing.isOpaque());
    EXPECT_FALSE(backing.isNonScattering());
    EXPECT_EQ(backing.surfaceSampleDimensions(), 2);
    EXPECT_EQ(backing.mediumSampleDimensions(), 0);
    EXPECT_EQ(backing.getRefractiveIndex(), 1.48f);
}

TEST(PlanarBacking, MeasuredSurfacesBySide)
{
    const SpectralConfig config{false, 4, 400, 700};
    MeasuredBRDFTwoColorBack backing(config);
    CookTorranceBackingBrdf white;
    white.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.9f, 0.9f});
    white.specularColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.1f, 0.1f});
    white.roughness = 0.2;
    white.f0 = 0.04;
    // The sides differ in their diffuse colour alone, so the brighter result on side A below can
    // come from nothing else.
    CookTorranceBackingBrdf black = white;
    black.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.02f, 0.02f});
    backing.setSurfaceA(white);
    backing.setSurfaceB(black);
    EXPECT_EQ(backing.getSurfaceA().diffuse[3], 0.9f);
    EXPECT_EQ(backing.getSurfaceB().diffuse[0], 0.02f);

    const Vec3 light = Vec3(0.3, 0, -1).normalized();
    const Vec3 view = Vec3(0.3, 0, 1).normalized();
    double density = 0;
    const RenderSpectrum a = backing.evaluateSurface(hitAt(0, -1), light, 1.0f, view, &density);
    const RenderSpectrum b = backing.evaluateSurface(hitAt(0, 1), light, 1.0f, view, nullptr);
    EXPECT_EQ(a.numChannels, 4);
    EXPECT_GT(a[0], b[0]);
    // The density returned with the value is that of sampling the direction back towards the
    // light, hence the reversed vector.
    EXPECT_NEAR(density, backing.surfacePdf(hitAt(0, -1), Vec3(), -light), 1e-12);
    EXPECT_NEAR(a[0], evaluateCookTorrance(backing.getSurfaceA(), Vec3(0, 0, 1), -light, view)[0], 1e-7);

    ScriptedSampler sampler({0.5, 0.25});
    EXPECT_EQ(backing.sampleSurface(hitAt(0, 1), Vec3(0, 0, 1), 1.0f, sampler).density, 0.0);
    const ScatterSample s = backing.sampleSurface(hitAt(0, 1), -view, 1.0f, sampler);
    // Directions on the measured surface are also drawn by the cosine alone, so the specular part
    // shows up in the weight. That is why the weight is bounded from below by the diffuse 0.02 and
    // not compared for equality.
    EXPECT_NEAR(s.density, s.direction.z() / pi, 1e-12);
    EXPECT_GE(s.weight[0], 0.02f);
}

} // namespace backings_test
