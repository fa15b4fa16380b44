/*
 * Checks the phase function, the dielectric optics and the Cook-Torrance surface against values
 * that can be worked out by hand. Random numbers come from a scripted sampler, so each sampled
 * direction is reproducible and its density can be compared with a separate evaluation. Out
 * parameters are filled with impossible vectors beforehand where a test must show that they stay
 * untouched. The later surface tests use the same sampler to tie sampling weights to the evaluated
 * reflection.
 */
#include "translucency/Backings.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/CookTorranceSurface.h"
#include "translucency/Optics.h"
#include "translucency/PhaseFunction.h"
#include "translucency/SampleGenerator.h"

#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace optics_test {

using namespace KELMIRO::translucency;
constexpr double pi = std::numbers::pi;

// Hands out a fixed list of numbers, repeating it.
class ScriptedSampler : public PathSampleGenerator
{
public:
    explicit ScriptedSampler(std::vector<double> values)
        : values(std::move(values))
    {
    }
    // The position carries over between calls and wraps at the end of the list, so the list must
    // not be empty.
    void nextValues(int count, double* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = values[next++ % values.size()];
    }
    int nextVertex() override { return 0; }
    void setSampleIndex(std::uint64_t) override { }

private:
    std::vector<double> values;
    std::size_t next = 0;
};

// A material surface of index 1.5 to test the optics on.
class Medium : public RoundHoleMaskBacking
{
public:
    explicit Medium(float index)
        : RoundHoleMaskBacking(0, 0, 0, RenderSpectrum(3, 0.5f))
    {
        // The index is an inherited member, so it is assigned in the body; the initialiser list
        // cannot set it.
        ior = index;
    }
};

TEST(HenyeyGreenstein, ValuesAndSamples)
{
    const HenyeyGreenstein isotropic(0.0);
    const Vec3 up(0, 0, 1);
    // With g = 0 the lobe is uniform over the sphere, so any pair of directions gives 1 / 4π.
    EXPECT_DOUBLE_EQ(isotropic.value(up, Vec3(1, 0, 0)), 1.0 / (4 * pi));
    double cosine = 0;
    isotropic.sampleDirection(up, 0.25, 0.0, cosine);
    // For the uniform lobe the first number maps linearly to the cosine: 1 - 2 · 0.25 = 0.5.
    EXPECT_DOUBLE_EQ(cosine, 0.5);

    HenyeyGreenstein forward(0.5);
    double density = 0;
    // Straight ahead with g = 0.5 the formula gives 0.75 / (4π · 0.25^1.5) = 1.5 / π.
    EXPECT_DOUBLE_EQ(forward.evaluate(up, up, &density), 1.5 / pi);
    EXPECT_DOUBLE_EQ(density, 1.5 / pi);

    forward.setG(0.9);
    // The inverted distribution at 0.5 gives (1 + 0.81 - 0.19²) / 1.8, about 0.9855, which the two
    // bounds enclose.
    const Vec3 w = forward.sampleDirection(up, 0.5, 0.3, cosine);
    EXPECT_GT(cosine, 0.98);
    EXPECT_LT(cosine, 0.99);
    EXPECT_NEAR(w.norm(), 1.0, 1e-12);
    EXPECT_NEAR(w.dot(up), cosine, 1e-12);

    // Sampled directions are unit vectors at the sampled cosine for any wi,
    // with the density of evaluate.
    ScriptedSampler sampler({0.1, 0.7, 0.9, 0.2, 0.5, 0.5});
    // Each sample uses two numbers, so the six scripted values give every direction its own pair.
    for (const Vec3& wi : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0.6, 0, -0.8)}) {
        const PhaseSample s = forward.sample(wi, sampler);
        EXPECT_NEAR(s.direction.norm(), 1.0, 1e-12);
        // The lobe is sampled in proportion to its own value, so value over density is 1.
        EXPECT_EQ(s.weight, 1.0);
        EXPECT_NEAR(s.density, forward.value(wi, s.direction), 1e-9);
    }
    EXPECT_EQ(forward.sampleDimensions(), 2);
}

TEST(HenyeyGreenstein, FullyForwardAndBackwardLobesStayFinite)
{
    const Vec3 up(0, 0, 1);
    // At g = 1 the textbook denominator vanishes straight ahead, and at 1.5 the numerator 1 - g²
    // turns negative. Values and densities must stay finite even so, while getG still returns the
    // number that was given.
    for (const double g : {1.0, -1.0, 1.5}) {
        const HenyeyGreenstein lobe(g);
        EXPECT_EQ(lobe.getG(), g);
        for (const Vec3& wo : {up, Vec3(-up), Vec3(1, 0, 0)}) {
            const double v = lobe.value(up, wo);
            EXPECT_TRUE(std::isfinite(v)) << g;
            EXPECT_GE(v, 0.0) << g;
        }
        ScriptedSampler sampler({0.1, 0.7, 0.9, 0.2});
        for (int k = 0; k < 2; ++k) {
            const PhaseSample s = lobe.sample(up, sampler);
            EXPECT_TRUE(std::isfinite(s.density)) << g;
            EXPECT_GT(s.density, 0.0) << g;
            // Only the sign of g decides the side here, so 1.5 has to behave like a forward lobe.
            EXPECT_NEAR(s.direction.dot(up), g > 0 ? 1.0 : -1.0, 1e-3) << g;
        }
    }
}

TEST(HenyeyGreenstein, FactoryByName)
{
    // The name is matched without regard to case, and the cast yields null if another type was
    // made.
    EXPECT_NE(std::dynamic_pointer_cast<HenyeyGreenstein>(makePhaseFunction("henyeyGREENSTEIN", 0.3)), nullptr);
    try {
        makePhaseFunction("Rayleigh", 0.0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // The message repeats the name as the caller wrote it.
        EXPECT_STREQ(e.what(), "Unsupported phase function type: Rayleigh");
    }
}

TEST(Optics, FresnelAndRefraction)
{
    const Medium glass(1.5f);
    const Vec3 n(0, 0, 1);
    const RenderSpectrum r = fresnelReflectance(glass, Vec3(0, 0, -1), n, 1.0f);
    ASSERT_EQ(r.numChannels, 3);
    // Head on the reflectance is ((1.5 - 1) / (1.5 + 1))² = 0.04.
    EXPECT_NEAR(r[0], 0.04f, 1e-7f);
    EXPECT_EQ(r[2], r[0]);
    // From inside at 45° beyond the critical angle (41.8°).
    const Vec3 out45(std::sqrt(0.5), 0, std::sqrt(0.5));
    EXPECT_EQ(fresnelReflectance(glass, out45, n, 1.0f)[0], 1.0f);
    // The same direction against an equal index reflects nothing, so the index contrast decides
    // and not the angle alone.
    EXPECT_EQ(fresnelReflectance(glass, out45, n, 1.5f)[0], 0.0f);

    Vec3 refracted(9, 9, 9);
    RenderSpectrum reflectance, transmittance;
    EXPECT_FALSE(refractWithFresnel(glass, n, Vec3(0, 0, -1), 1.0f, refracted, &reflectance, &transmittance));
    EXPECT_NEAR((refracted - Vec3(0, 0, -1)).norm(), 0.0, 1e-12);
    // Transmittance is the remainder, 1 - 0.04 = 0.96.
    EXPECT_NEAR(transmittance[1], 0.96f, 1e-6f);
    // Snell: sin 30° outside → sin θt = 1/3 inside, going down.
    const Vec3 in30(0.5, 0, -std::sqrt(0.75));
    EXPECT_FALSE(refractWithFresnel(glass, n, in30, 1.0f, refracted, nullptr, nullptr));
    EXPECT_NEAR(refracted.x(), 1.0 / 3, 1e-12);
    EXPECT_LT(refracted.z(), 0.0);
    EXPECT_NEAR(refracted.norm(), 1.0, 1e-12);
    // Refilled so that the total reflection below can be seen to leave the vector alone.
    refracted = Vec3(9, 9, 9);
    EXPECT_TRUE(refractWithFresnel(glass, n, out45, 1.0f, refracted, &reflectance, &transmittance));
    EXPECT_EQ(refracted, Vec3(9, 9, 9));
    EXPECT_EQ(transmittance[0], 0.0f);

    EXPECT_FALSE(refractDirection(n, in30, 1.3f, 1.3f, refracted));
    // Exact equality holds because equal indices copy the direction without any arithmetic.
    EXPECT_EQ(refracted, in30);
    // Index 1.5 behind the normal and 1 in front is the same boundary as the glass above, so the
    // sine must again be 0.5 / 1.5 = 1/3.
    EXPECT_FALSE(refractDirection(n, in30, 1.5f, 1.0f, refracted));
    EXPECT_NEAR(refracted.x(), 1.0 / 3, 1e-12);
    EXPECT_TRUE(refractDirection(n, out45, 1.5f, 1.0f, refracted));
}

TEST(Optics, FramesAndHemisphere)
{
    SurfaceHit hit;
    hit.normal = Vec3(0, 0, 1);
    hit.tangent = Vec3(1, 0, 0);
    // The second local axis is (1, 0, 0) × (0, 0, 1) = (0, -1, 0), which pins the handedness of
    // the frame.
    EXPECT_EQ(localToWorld(hit, Vec3(0, 1, 0)), Vec3(0, -1, 0));
    // The radius is √0.25 = 0.5 and the angle a quarter turn, so the point lies on the y axis. Its
    // x is only nearly 0 because π / 2 is rounded.
    const Vec3 w = sampleCosineHemisphere(0.25, 0.25);
    EXPECT_NEAR(w.x(), 0.0, 1e-12);
    EXPECT_NEAR(w.y(), 0.5, 1e-12);
    EXPECT_NEAR(w.z(), std::sqrt(0.75), 1e-12);
}

TEST(Optics, ResourcePredicates)
{
    using ymf::resource::makeUniformResource;
    const std::shared_ptr<const ymf::resource::Resource> none;
    const std::shared_ptr<const ymf::resource::Resource> zero = makeUniformResource({0.0f}, 0);
    const std::shared_ptr<const ymf::resource::Resource> rough = makeUniformResource({0.2f}, 0);
    EXPECT_TRUE(isZeroResource(none));
    EXPECT_TRUE(isZeroResource(zero));
    EXPECT_FALSE(isZeroResource(rough));
    EXPECT_TRUE(isSameResource(none, none));
    // An absent resource and a zero one both pass isZeroResource, yet they do not count as the
    // same.
    EXPECT_FALSE(isSameResource(none, zero));
    EXPECT_TRUE(isSameResource(rough, rough));
    // A second object with equal contents gets past the pointer comparison and tests the
    // comparison by value.
    EXPECT_TRUE(isSameResource(rough, makeUniformResource({0.2f}, 0)));
    EXPECT_FALSE(isSameResource(rough, zero));
}

CookTorranceSurface surfaceOf(float diffuse, float specular, double roughness, double f0)
{
    CookTorranceSurface s;
    s.diffuse = RenderSpectrum(2, diffuse);
    s.specular = RenderSpectrum(2, specular);
    s.roughness = roughness;
    s.F0 = f0;
    return s;
}

TEST(CookTorranceSurface, EvaluationSamplingAndAlbedo)
{
    const Vec3 n(0, 0, 1);
    const Vec3 view = Vec3(0.3, 0, 1).normalized();
    const CookTorranceSurface lambert = surfaceOf(1.0f, 0.0f, 0.3, 0.04);
    const RenderSpectrum albedo = directionalAlbedo(lambert, view);
    ASSERT_EQ(albedo.numChannels, 2);
    // The accepted range is 3e-5 to 7e-5 above 1, so the small numerical excess of the white
    // surface is pinned as well; exactly 1 would fail.
    EXPECT_NEAR(albedo[0] - 1.0f, 5e-5f, 2e-5f);

    const CookTorranceSurface glossy = surfaceOf(0.2f, 0.5f, 0.3, 0.04);
    const Vec3 light = Vec3(-0.3, 0, 1).normalized();
    const double cosLight = n.dot(light);
    // With F0 = 1 the Schlick factor is 1 at every angle, which isolates the rest of the specular
    // term. The glossy value must then be this one times its own Schlick factor.
    const double full = specularValue(surfaceOf(0.2f, 0.5f, 0.3, 1.0), n, light, view, cosLight);
    const double schlick = specularValue(glossy, n, light, view, cosLight);
    EXPECT_GT(full, 0.0);
    // Mirror geometry: h = n, so the Schlick factor is taken at n · v.
    EXPECT_NEAR(schlick, full * (0.04 + 0.96 * std::pow(1.0 - view.z(), 5.0)), 1e-12);
    const RenderSpectrum value = evaluateCookTorrance(glossy, n, light, view);
    // The cosine is written out only for the diffuse part, since specularValue already receives it
    // as an argument.
    EXPECT_NEAR(value[0], 0.2 * cosLight / pi + 0.5 * schlick, 1e-6);

    SurfaceHit hit;
    hit.normal = n;
    hit.tangent = Vec3(1, 0, 0);
    ScriptedSampler sampler({0.3, 0.6});
    const ScatterSample s = sampleCookTorrance(glossy, hit, view, sampler);
    EXPECT_FALSE(s.transmitted);
    // Even the glossy surface is sampled by the cosine density alone.
    EXPECT_NEAR(s.density, cosinePdf(hit, s.direction), 1e-12);
    const double f = specularValue(glossy, n, s.direction, view, s.direction.z());
    // The weight is value over density: the diffuse part reduces to its colour 0.2, and the
    // specular part is divided by the density explicitly.
    EXPECT_NEAR(s.weight[1], 0.2 + 0.5 * f / s.density, 1e-5);

    CookTorranceBackingBrdf record;
    // A flat spectrum over the whole configured range must give 0.5 in each channel, however it is
    // divided.
    record.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.5f, 0.5f});
    record.specularColor = record.diffuseColor;
    record.roughness = 0.2;
    record.f0 = 0.5;
    const CookTorranceSurface made = makeCookTorranceSurface(record, SpectralConfig{false, 4, 400, 700});
    EXPECT_EQ(made.diffuse.numChannels, 4);
    EXPECT_EQ(made.specular[3], 0.5f);
    EXPECT_EQ(made.F0, 0.5);
    CookTorranceSurface copy;
    // The target starts out default-constructed, so the checks show that the copy brings the
    // channel count along with the scalars.
    copySurfaceParameters(made, copy);
    EXPECT_EQ(copy.roughness, 0.2);
    EXPECT_EQ(copy.diffuse.numChannels, 4);
}

} // namespace optics_test
