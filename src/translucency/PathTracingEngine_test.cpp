/*
 * Checks the path tracer on a slab scene, from single roulette decisions up to whole rendered
 * spots. A test sets up the slab, adds a backing where it wants one, calls finish, and only then
 * builds the engine, whose constructor also initialises the sample generator passed to it.
 * Rendered values are compared with closed forms such as Beer-Lambert transmission, with
 * tolerances that leave room for sampling noise. The seed source is shared by the whole program,
 * so tests that replace it do so through a guard object.
 */
#include "translucency/PathTracingEngine.h"

#include "translucency/SampleGenerator.h"
#include "translucency/testing/FixedPathSampler.h"
#include "translucency/testing/SlabScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace path_tracing_engine_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::FixedPathSampler;
using KELMIRO::translucency::testing::SlabScene;

RegionCorners cornersOf(const Spot& spot)
{
    RegionCorners corners;
    for (int k = 0; k < 4; ++k)
        corners[k] = Vec3(spot.corners[k][0], spot.corners[k][1], spot.height);
    return corners;
}

RenderSettings paths(int count)
{
    RenderSettings settings;
    settings.numSamples = count;
    return settings;
}

std::int32_t fixedSeed()
{
    return 1234;
}

// SeedSource is a plain function pointer and carries no state of its own, so the count has to live
// at namespace scope.
int seedCalls = 0;
std::int32_t countingSeed()
{
    ++seedCalls;
    return 7;
}

// Restores the calendar-time seed whatever a test does.
struct SeedGuard
{
    // The destructor sets null, not the source that was active here, so guards must not be nested:
    // the inner one would bring back calendar time for the rest of the outer scope.
    explicit SeedGuard(PathTracingEngine::SeedSource source) { PathTracingEngine::setSeedSource(source); }
    ~SeedGuard() { PathTracingEngine::setSeedSource(nullptr); }
};

TEST(PathTracingEngine, RussianRouletteKeepsBrightPathsMostly)
{
    SlabScene slab(2, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    RenderSettings settings;
    settings.minRRDepth = 2;
    const PathTracingEngine engine(slab.config, settings, 1, slab.scene, &generator);

    struct Case
    {
        double brightest;
        double u;
        bool continues;
        double scale;
    };
    // The first two cases bracket a survival probability of 0.95, the last two one of 0.5. A draw
    // has to lie strictly below it: 0.49 continues, 0.5 itself ends the path. Survivors are
    // divided by the probability, so 0.2 becomes 0.2 / 0.95 = 0.2105 and 0.05 becomes 0.1, which
    // keeps the expected throughput unchanged.
    for (const Case& c : {Case{0.2, 0.94, true, 1 / 0.95}, Case{0.2, 0.96, false, 1.0}, Case{0.05, 0.49, true, 2.0},
                          Case{0.05, 0.5, false, 1.0}}) {
        FixedPathSampler sampler({c.u});
        PathTracingEngine::PathState state;
        state.depth = 2;
        state.sampler = &sampler;
        // Channel 0 stays at 0.01 in all four cases, so the two different survival probabilities
        // can come only from channel 1, the brightest.
        state.throughput = RenderSpectrumT<double>(2, 0.01);
        state.throughput[1] = c.brightest;
        EXPECT_EQ(engine.continuePath(state), c.continues) << c.brightest << " " << c.u;
        if (c.continues) {
            EXPECT_NEAR(state.throughput[1], c.brightest * c.scale, 1e-12);
        }
    }

    // Below the roulette depth nothing is drawn; at the maximum depth and
    // below the minimum path density the path ends.
    FixedPathSampler none({});
    PathTracingEngine::PathState state;
    state.sampler = &none;
    state.throughput = RenderSpectrumT<double>(2, 0.0);
    // One short of minRRDepth = 2, so even a black throughput goes on and the empty sampler is not
    // asked for a number.
    state.depth = 1;
    EXPECT_TRUE(engine.continuePath(state));
    state.depth = settings.maxRayDepth;
    EXPECT_FALSE(engine.continuePath(state));
}

TEST(PathTracingEngine, DepthZeroRendersNothing)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    RenderSettings settings = paths(16);
    settings.maxRayDepth = 0;
    PathTracingEngine engine(slab.config, settings, 1, slab.scene, &generator);
    // Starting at 1 proves that the render writes the zero; a value left alone would fail.
    float out[1] = {1.0f};
    RenderStats stats;
    engine.renderRegion(cornersOf(slab.centreSpot(1.0)), out, &stats);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(stats.totalEvents, 0u);
}

TEST(PathTracingEngine, TransmissionWithoutScatteringIsBeerLambert)
{
    HaltonSampleGenerator generator(true);
    // With n = 1 the ray is not bent, so the path through the slab is t / cos(angle): the expected
    // values are 0.3679, 0.3200 and 0.1571.
    for (const double angle : {0.0, 0.5, 1.0}) {
        SlabScene slab(1, 1.0f, 0.0f, 1.0f); // σa t = 1, n = 1
        slab.finish(false, angle);
        PathTracingEngine engine(slab.config, paths(64), 2, slab.scene, &generator);
        float out[1] = {};
        engine.renderRegion(cornersOf(slab.centreSpot(0.001)), out, nullptr);
        EXPECT_NEAR(out[0], std::exp(-1.0 / std::cos(angle)), 1e-5) << "view angle " << angle;
    }
}

// E₃(1) = ∫₁^∞ e^(−x) / x³ dx.
double exponentialIntegral3At1()
{
    // The substitution gives dx = -ds / s², which turns the integrand into s e^(−1/s) on a finite
    // interval. Midpoints never reach s = 0, where 1 / s is undefined, and the strip width 1 / n
    // is applied once at the end.
    double sum = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        // x = 1 / s over s in (0, 1]: ∫₀¹ s e^(−1/s) ds, midpoint rule.
        const double s = (i + 0.5) / n;
        sum += s * std::exp(-1.0 / s);
    }
    return sum / n;
}

TEST(PathTracingEngine, WhiteBackingUnderTheSphereMatchesTheClosedForm)
{
    // Diffuse light reaches the backing with the share 2 E₃(1) = 0.2194, and the straight way back
    // up to the viewer costs another factor e^−1 = 0.3679.
    const double expected = std::exp(-1.0) * 2.0 * exponentialIntegral3At1();
    ASSERT_NEAR(expected, 0.080707, 1e-6);
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.addBacking(1.0f, 1.0f);
    slab.finish(true);
    HaltonSampleGenerator generator(true);
    PathTracingEngine engine(slab.config, paths(40000), 2, slab.scene, &generator);
    float out[1] = {};
    RenderStats stats;
    engine.renderRegion(cornersOf(slab.centreSpot(0.001)), out, &stats);
    EXPECT_NEAR(out[0], expected, 0.01 * expected);
    EXPECT_GT(stats.totalEvents, 0u);
}

TEST(PathTracingEngine, LosslessSceneReturnsAllButThePortsShare)
{
    // Over a white backing through a clear chip, the only light missing is
    // that of the directions leaving through the sphere's port: the port
    // circle lies h = t + R - sqrt(R² - r²) above the backing, and the
    // cosine-weighted share of directions outside it is h² / (h² + r²).
    SlabScene slab(1, 0.0f, 0.0f, 1.0f);
    slab.addBacking(1.0f, 1.0f);
    slab.finish(true);
    // The square root is 72.6055, so h is the thickness plus 2.3945. For a thickness of 1, h² is
    // 11.52 and the expected value 1 - 11.52 / 364.96 = 0.9684.
    const double h = slab.thickness + 75.0 - std::sqrt(75.0 * 75.0 - 18.8 * 18.8);
    const double expected = 1.0 - h * h / (h * h + 18.8 * 18.8);
    HaltonSampleGenerator generator(true);
    RenderSettings settings = paths(20000);
    // Roulette would start at the very depth where paths end anyway, so it adds no noise here.
    settings.maxRayDepth = 100;
    settings.minRRDepth = 100;
    PathTracingEngine engine(slab.config, settings, 2, slab.scene, &generator);
    float out[1] = {};
    engine.renderRegion(cornersOf(slab.centreSpot(0.001)), out, nullptr);
    EXPECT_NEAR(out[0], expected, 0.005 * expected);
}

TEST(PathTracingEngine, PointLightReachesTheBackingThroughTheChip)
{
    // Radiance of a white Lambertian backing under a point light straight
    // above, seen straight down, both ways through σa t = 1: I / (π D²) e^−2.
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.addBacking(1.0f, 1.0f);
    slab.finish(true);
    const double distance = 100.0;
    // The intensity π · 10⁴ cancels π D² at D = 100, which leaves just the factor e^−2 = 0.1353.
    const PointLight point(Vec3(0, 0, distance), RenderSpectrum(1, static_cast<float>(std::numbers::pi * 1e4)));
    slab.scene.light = &point;
    HaltonSampleGenerator generator(true);
    PathTracingEngine engine(slab.config, paths(256), 2, slab.scene, &generator);
    float out[1] = {};
    engine.renderRegion(cornersOf(slab.centreSpot(0.001)), out, nullptr);
    EXPECT_NEAR(out[0], std::exp(-2.0), 1e-4);
}

TEST(PathTracingEngine, FixedSeedOnOneThreadRepeatsExactly)
{
    const SeedGuard guard(&fixedSeed);
    SlabScene slab(3, 0.2f, 2.0f, 1.5f);
    slab.addBacking(0.9f, 0.1f);
    slab.finish(true);
    float first[3] = {};
    float second[3] = {};
    // Generator and engine are built anew for both runs, so each starts its streams from the same
    // seed.
    for (float* out : {first, second}) {
        HaltonSampleGenerator generator(true);
        PathTracingEngine engine(slab.config, paths(500), 1, slab.scene, &generator);
        engine.renderRegion(cornersOf(slab.centreSpot(4.0)), out, nullptr);
    }
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
    // Two black renders would also match bit for bit; this rules them out.
    EXPECT_GT(first[0], 0.0f);
}

TEST(PathTracingEngine, EveryEngineTakesItsSeedFromTheSeedSource)
{
    const SeedGuard guard(&countingSeed);
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    seedCalls = 0;
    PathTracingEngine engine(slab.config, paths(1), 1, slab.scene, &generator);
    EXPECT_EQ(seedCalls, 1);
    engine.initSampleGenerator();
    EXPECT_EQ(seedCalls, 2);
}

} // namespace path_tracing_engine_test
