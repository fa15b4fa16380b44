/*
 * Tests path counting, error handling and shadow connections of the Monte-Carlo engine with a stub
 * whose paths return a radiance the test picks, so the expected averages and totals follow by
 * arithmetic. The tests put a StubEngine on top of a SlabScene and a Halton generator and then
 * call the engine's public methods. The stub's constructor initialises the generator for its own
 * thread count; where engines share a generator, the last one built sets the number of streams, so
 * an engine has to render before the next is built. The nearest-object and transmittance tests
 * render nothing and depend on the scene's geometry alone.
 */
#include "translucency/MonteCarloEngine.h"

#include "translucency/SampleGenerator.h"
#include "translucency/testing/SlabScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace monte_carlo_engine_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::SlabScene;

// Paths whose radiance a test chooses; three events each.
class StubEngine : public MonteCarloEngine
{
public:
    // Gives the generator one stream per engine thread (the third argument of init). The base
    // class receives the generator before init has run, so the streams are ready only once this
    // constructor has finished.
    StubEngine(const SlabScene& slab, const RenderSettings& settings, int threads, SampleGenerator* generator,
               std::function<double(PathSampleGenerator&)> radiance)
        : MonteCarloEngine(slab.config, settings, threads, slab.scene, generator)
        , radiance(std::move(radiance))
    {
        generator->init(3, 1, static_cast<std::size_t>(threads), 1);
    }

    // Ignores the ray, so the scene has no influence on rendered values. `events` is set rather
    // than added to, since it holds the count of one path; n paths then total 3n. The engine's
    // threads call this at the same time, so a radiance function should change nothing but the
    // sampler it is handed.
    RenderSpectrumT<double> tracePath(const Ray&, PathSampleGenerator& sampler, std::uint64_t& events) const override
    {
        events = 3;
        return RenderSpectrumT<double>(channelCount(), radiance(sampler));
    }

    std::function<double(PathSampleGenerator&)> radiance;
};

// Settings with numSamples 0, which selects accuracy-driven sampling. numSamplesMax is then the
// budget from which batches are planned, not an exact count: 8000 on two threads ends at 9000
// paths below.
RenderSettings accuracyDriven(int numSamplesMax)
{
    RenderSettings settings;
    settings.numSamples = 0;
    settings.numSamplesMax = numSamplesMax;
    return settings;
}

RegionCorners square()
{
    return {Vec3(-1, -1, 1), Vec3(1, -1, 1), Vec3(1, 1, 1), Vec3(-1, 1, 1)};
}

// Returns 0 or 2 with equal chance: mean 1, standard deviation 1. For independent draws the
// standard error after 9000 paths is 1 / √9000 ≈ 0.0105, so the tolerance of 0.1 on the mean is
// more than nine standard errors wide.
double noisy(PathSampleGenerator& sampler)
{
    double u = 0.0;
    sampler.nextValues(1, &u);
    return u < 0.5 ? 0.0 : 2.0;
}

TEST(MonteCarloEngine, RegionBatchesFollowTheBudget)
{
    // One pass is 8 × 5000 = 40000 paths and 2000000 / 40000 = 50; the plan holds one pass more,
    // so the capacity of 2040000 lies slightly above the budget.
    const auto plan = MonteCarloEngine::regionBatches(8, 2000000);
    EXPECT_EQ(plan.batchSize, 5000u);
    EXPECT_EQ(plan.passes, 51u);
    EXPECT_EQ(plan.capacity, 8u * 5000u * 51u);
    // Here a pass is 2 × 500 = 1000 paths, and 8000 / 1000 = 8 passes again become one more.
    const auto small = MonteCarloEngine::regionBatches(2, 8000);
    EXPECT_EQ(small.batchSize, 500u);
    EXPECT_EQ(small.passes, 9u);
}

TEST(MonteCarloEngine, FixedCountRegionAveragesItsPaths)
{
    SlabScene slab(3, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    RenderSettings settings;
    settings.numSamples = 1001; // not a multiple of the threads
    // 1001 = 4 × 250 + 1, so a count rounded to equal shares would show up as 1000 or 1004 in the
    // totals.
    StubEngine engine(slab, settings, 4, &generator, [](PathSampleGenerator&) { return 0.25; });
    float out[3] = {};
    RenderStats stats;
    engine.renderRegion(square(), out, &stats);
    for (const float v : out)
        EXPECT_FLOAT_EQ(v, 0.25f);
    EXPECT_EQ(stats.totalSamples, 1001u);
    EXPECT_EQ(stats.maxSamples, 1001u);
    EXPECT_EQ(stats.totalEvents, 3u * 1001u);

    // Fewer paths than threads still renders every one of them.
    settings.numSamples = 3;
    // 3 / 8 is 0 in integers, so a share taken from that division alone would render nothing. Nine
    // events show that three paths ran.
    StubEngine few(slab, settings, 8, &generator, [](PathSampleGenerator&) { return 1.0; });
    few.renderRegion(square(), out, &stats);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_EQ(stats.totalEvents, 9u);
}

TEST(MonteCarloEngine, AccuracyDrivenRegionStopsWhenConvergedOrAtCapacity)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    float out[1] = {};
    RenderStats stats;

    // Without variance two passes of 8 × 5000 paths decide.
    StubEngine constant(slab, accuracyDriven(2000000), 8, &generator, [](PathSampleGenerator&) { return 0.5; });
    constant.renderRegion(square(), out, &stats);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_EQ(stats.totalSamples, 2u * 8u * 5000u);
    EXPECT_EQ(stats.maxError, 0.0);

    // Noise that never reaches the accuracy uses the whole capacity.
    StubEngine noise(slab, accuracyDriven(8000), 2, &generator, noisy);
    noise.renderRegion(square(), out, &stats);
    // The capacity planned for 8000 paths on two threads: 2 × 500 × 9.
    EXPECT_EQ(stats.totalSamples, 9000u);
    EXPECT_GT(stats.maxError, 0.001);
    // With one channel, the mean and the maximum are taken over the same single error.
    EXPECT_NEAR(stats.meanError, stats.maxError, 1e-12);
    EXPECT_NEAR(out[0], 1.0f, 0.1f);

    // A budget the first passes exhaust is never evaluated.
    StubEngine tiny(slab, accuracyDriven(600), 2, &generator, noisy);
    // 600 / 1000 is 0, which leaves a single pass of 2 × 500 paths. `stats` still holds the errors
    // of the noisy render when this call starts, so the zero below also shows that they are
    // overwritten.
    tiny.renderRegion(square(), out, &stats);
    EXPECT_EQ(stats.totalSamples, 1000u);
    EXPECT_EQ(stats.maxError, 0.0);
}

TEST(MonteCarloEngine, PixelWorkspacesHoldTheBudgetAndAtLeastTwoBatches)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    const double inverse[2] = {1.0 / 64, 1.0 / 64};
    float out[1] = {};

    // 10000 / 20 gives batches of 500; 21 of them hold 10500 paths, one batch more than the budget
    // fills.
    StubEngine budget(slab, accuracyDriven(10000), 2, &generator, noisy);
    auto workspaces = budget.createWorkspaces();
    ASSERT_EQ(workspaces.size(), 2u);
    EXPECT_EQ(workspaces[1].threadIndex, 1);
    EXPECT_EQ(workspaces[0].batches.size(), 21u);
    EXPECT_EQ(workspaces[0].sampleCapacity, 10500u);
    // Where this pixel stops depends on the noise, so the checks give bounds: two batches of 500
    // at the least, all 21 at the most.
    budget.renderPixel(3, 4, inverse, out, workspaces[0]);
    EXPECT_GE(workspaces[0].pixelStats.totalSamples, 1000u);
    EXPECT_LE(workspaces[0].pixelStats.totalSamples, 10500u);
    EXPECT_EQ(workspaces[0].pixelCount, 1u);

    // Below 500 paths the two batches the first evaluation needs are there.
    StubEngine small(slab, accuracyDriven(100), 1, &generator, noisy);
    // 100 / 20 would be 5 paths per batch; the lower limit of 500 applies instead, and two batches
    // make 1000 paths, ten times the budget.
    auto one = small.createWorkspaces();
    EXPECT_EQ(one[0].batches.size(), 2u);
    small.renderPixel(0, 0, inverse, out, one[0]);
    EXPECT_EQ(one[0].pixelStats.totalSamples, 1000u);
    EXPECT_EQ(one[0].pixelStats.maxError, 0.0);
    // The workspace has rendered one pixel so far, so the accumulated events are its 1000 paths
    // times 3.
    EXPECT_EQ(one[0].accumulatedStats.totalEvents, 3000u);

    // A constant pixel converges at the first evaluation.
    StubEngine constant(slab, accuracyDriven(10000), 1, &generator, [](PathSampleGenerator&) { return 2.0; });
    auto ws = constant.createWorkspaces();
    constant.renderPixel(0, 0, inverse, out, ws[0]);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    EXPECT_EQ(ws[0].pixelStats.totalSamples, 1000u);
}

TEST(MonteCarloEngine, PathErrorsAreCollectedAfterTheRegion)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    RenderSettings settings;
    settings.numSamples = 64;
    float out[1] = {};
    // Renders with a new engine and returns the error text, or "no error" if nothing was thrown.
    // The null stats pointer is deliberate: statistics are optional. Building the engine also sets
    // the shared generator up again for `threads` streams.
    const auto message = [&](std::function<double(PathSampleGenerator&)> radiance, int threads) {
        StubEngine engine(slab, settings, threads, &generator, std::move(radiance));
        try {
            engine.renderRegion(square(), out, nullptr);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // All 64 paths throw, yet the text appears once in the message.
    EXPECT_EQ(message([](PathSampleGenerator&) -> double { throw std::runtime_error("bad path"); }, 1),
              "Render error: bad path");
    // An int carries no message, so a fixed text is reported. Its spelling is compared literally
    // and must match the engine's.
    EXPECT_EQ(message([](PathSampleGenerator&) -> double { throw 42; }, 1),
              "Render Samples: Unreconized exception type");

    // A generator with fewer streams than the engine's threads is refused
    // per path, not read past its end. With no stream at all every thread is
    // refused: with one, the threads that have none may get no path when the
    // others take them all first (dynamic sharing on a busy machine).
    StubEngine engine(slab, settings, 4, &generator, [](PathSampleGenerator&) { return 1.0; });
    // Has to follow the construction of the engine, which has just given the generator four
    // streams.
    generator.init(3, 1, 0, 1);
    EXPECT_THROW(engine.renderRegion(square(), out, nullptr), std::runtime_error);
}

TEST(MonteCarloEngine, NearestObjectSkipsOnlyTheCurrentSurface)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.addBacking(1.0f, 1.0f);
    slab.finish(true);
    HaltonSampleGenerator generator(true);
    StubEngine engine(slab, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    SurfaceHit hit;

    // The chip's top is at z = 1, a distance of 4 from this origin, so the limit of 3 further down
    // finds nothing.
    const Ray down{Vec3(0, 0, 5), Vec3(0, 0, -1)};
    EXPECT_EQ(engine.findNearestObject(down, hit, 1e10, nullptr), &slab.chipObject);
    EXPECT_NEAR(hit.point.z(), 1.0, 1e-12);
    EXPECT_EQ(engine.findNearestObject(down, hit, 3.0, nullptr), nullptr);

    // From the chip's bottom, the backing at distance 0 counts; the chip
    // does not when skipped.
    const Ray fromBottom{Vec3(0, 0, 0), Vec3(0, 0, -1)};
    EXPECT_EQ(engine.findNearestObject(fromBottom, hit, 1e10, &slab.chipObject), &slab.backingObject);
    // Going up from z = 0, the ray enters the chip through its bottom at distance 0. That counts
    // unless the chip itself is skipped, which the two chip-only checks below tell apart.
    const Ray up{Vec3(0, 0, 0), Vec3(0, 0, 1)};
    EXPECT_EQ(engine.findNearestObject(up, hit, 1e10, &slab.backingObject), &slab.chipObject);
    // After a change of the object list a new engine is built; the earlier one is not asked about
    // the new list.
    slab.scene.clearObjects();
    slab.scene.addObject(&slab.chipObject);
    StubEngine chipOnly(slab, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    EXPECT_EQ(chipOnly.findNearestObject(up, hit, 1e10, &slab.chipObject), nullptr);
    EXPECT_EQ(chipOnly.findNearestObject(up, hit, 1e10, nullptr), &slab.chipObject);

    SlabScene empty(1, 1.0f, 0.0f, 1.0f);
    empty.finish(true);
    empty.scene.clearObjects();
    StubEngine none(empty, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    EXPECT_EQ(none.findNearestObject(down, hit, 1e10, nullptr), nullptr);
    RenderSpectrumT<double> t;
    Vec3 direction;
    double factor = 0.0;
    // With no object in between nothing is lost, and the product of no factors is 1.
    none.computeTransmittance(t, nullptr, hit, Vec3(0, 0, 10), direction, factor, false);
    EXPECT_EQ(t[0], 1.0);
    EXPECT_EQ(factor, 1.0);
}

TEST(MonteCarloEngine, ShadowConnectionsRefractThroughMediaAndStopAtBackings)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f); // σa t = 1, no refraction
    slab.addBacking(1.0f, 1.0f);
    slab.finish(true);
    HaltonSampleGenerator generator(true);
    StubEngine engine(slab, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    RenderSpectrumT<double> t;
    Vec3 direction;
    double factor = 0.0;

    // From the backing up through the chip, straight and at 60°.
    SurfaceHit vertex;
    vertex.normal = Vec3(0, 0, 1);
    // The chip is 1 thick with absorption 1, hence e^-1 ≈ 0.368. For a vertex on a surface the
    // direction is the one light travels in, from the light down to the vertex, so z is -1.
    engine.computeTransmittance(t, &slab.backingObject, vertex, Vec3(0, 0, 30), direction, factor, false);
    EXPECT_NEAR(t[0], std::exp(-1.0), 1e-6);
    EXPECT_NEAR(direction.z(), -1.0, 1e-9);
    // 30√3 across and 30 up is 60° from the normal. The way through the chip grows to 1 / cos 60°
    // = 2, hence e^-2 ≈ 0.135.
    engine.computeTransmittance(t, &slab.backingObject, vertex, Vec3(30 * std::sqrt(3.0), 0, 30), direction, factor,
                                false);
    EXPECT_NEAR(t[0], std::exp(-2.0), 1e-6);

    // From inside the chip toward a point above: the rest of the way up.
    SurfaceHit inside;
    inside.point = Vec3(0, 0, 0.25);
    // From z = 0.25 a length of 0.75 remains, hence e^-0.75 ≈ 0.472. For a vertex inside, the
    // direction points toward the exit, so its sign is opposite to the surface case above.
    engine.computeTransmittance(t, &slab.chipObject, inside, Vec3(0, 0, 30), direction, factor, true);
    EXPECT_NEAR(t[0], std::exp(-0.75), 1e-6);
    EXPECT_NEAR(direction.z(), 1.0, 1e-9);

    // The backing blocks a light below it; a light point at the vertex is
    // blocked rather than a direction of NaN.
    SurfaceHit above;
    above.point = Vec3(0, 0, 2);
    engine.computeTransmittance(t, nullptr, above, Vec3(0, 0, -10), direction, factor, false);
    EXPECT_EQ(t[0], 0.0);
    engine.computeTransmittance(t, nullptr, above, above.point, direction, factor, false);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_FALSE(std::isnan(direction.x()));
}

TEST(MonteCarloEngine, TouchingPiecesConnectWithoutTheBoundaryBetweenThem)
{
    // Two clear pieces of index 1.5 side by side (x -10 .. 0 and 0 .. 10),
    // a vertex inside the first, the light beyond the second along x.
    SlabScene slab(1, 0.0f, 0.0f, 1.5f);
    slab.finish(true);
    MultiThicknessChip first(10.0);
    first.addPiece(1.0, 10.0);
    first.setTranslation(-5.0, 0.0, 0.0);
    MultiThicknessChip second(10.0);
    second.addPiece(1.0, 10.0);
    second.setTranslation(5.0, 0.0, 0.0);
    SceneObject a;
    SceneObject b;
    initSceneObject(a, &slab.material, &first);
    initSceneObject(b, &slab.material, &second);
    // Takes the slab's own chip out, leaving a and b as the whole scene. The scene refers to
    // objects by address, so a and b must live as long as it is used.
    slab.scene.clearObjects();
    slab.scene.addObject(&a);
    slab.scene.addObject(&b);
    HaltonSampleGenerator generator(true);
    SurfaceHit vertex;
    vertex.point = Vec3(-5, 0, 0.5);
    const Vec3 light(30, 0, 0.5);
    // The reflectance at normal incidence is ((1.5 - 1) / (1.5 + 1))² = 0.04.
    const double outward = 1.0 - 0.04; // normal incidence, 1.5 to 1
    RenderSpectrumT<double> t;
    Vec3 direction;
    double factor = 0.0;

    StubEngine apart(slab, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    // Not linked, the pieces are separate bodies although no gap lies between them: out of a, into
    // b and out of b gives 0.96³ ≈ 0.885.
    apart.computeTransmittance(t, &a, vertex, light, direction, factor, true);
    EXPECT_NEAR(t[0], outward * outward * outward, 1e-6);

    // The link is made before the second engine is built. The boundary at x = 0 then costs
    // nothing, and the exit at x = 10 leaves 0.96.
    a.link(b);
    StubEngine touching(slab, RenderSettings{}, 1, &generator, [](PathSampleGenerator&) { return 1.0; });
    EXPECT_TRUE(touching.hasTouchingObjects());
    touching.computeTransmittance(t, &a, vertex, light, direction, factor, true);
    EXPECT_NEAR(t[0], outward, 1e-6);
    EXPECT_NEAR(direction.x(), 1.0, 1e-9);
}

} // namespace monte_carlo_engine_test
