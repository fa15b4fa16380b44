/*
 * Checks TranslucencySimulator against a slab scene whose straight-through transmission is known
 * to be exp(-1). The tests cover which engine is built after which setter, the curves and
 * statistics of spot lists, the route errors take to the caller, image rendering with
 * cancellation, and the hand-over of the shared generator between images and regions. Listener
 * stands in for the user interface and ThrowingBacking provokes failures inside the parallel
 * loops.
 */
#include "translucency/TranslucencySimulator.h"

#include "translucency/DiscretizedFluxEngine.h"
#include "translucency/PathTracingEngine.h"
#include "translucency/SampleGenerator.h"
#include "translucency/testing/SlabScene.h"
#include "utils/Progress.h"
#include "utils/ProgressListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace translucency_simulator_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::SlabScene;
namespace utils = KELMIRO::utils;

// Reports a thread count of its own and cancels after a number of rows.
class Listener : public utils::ProgressListener
{
public:
    Listener(int threads, int rowsBeforeCancel)
        : threads(threads)
        , rowsBeforeCancel(rowsBeforeCancel)
    {
    }
    // A negative limit means the listener does not cancel. With a limit of 2 it answers true from
    // the second progress call on.
    bool isCanceled() const override { return rowsBeforeCancel >= 0 && rows.load() >= rowsBeforeCancel; }
    void setProgress(double fraction) override
    {
        // renderImage() reports progress once per finished row, so counting the calls counts the
        // rows.
        ++rows;
        last = fraction;
    }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
    utils::ThreadingHint threadingHint() const override { return utils::ThreadingHint(threads, 0); }

    int threads;
    int rowsBeforeCancel;
    std::atomic<int> rows{0};
    // A plain double is enough because renderImage() makes its progress calls inside a critical
    // section.
    double last = 0.0;
};

// A white backing whose surface sampling fails.
class ThrowingBacking : public PlanarDiffuseTwoColorBack
{
public:
    ThrowingBacking(int channels, bool standard)
        : PlanarDiffuseTwoColorBack(RenderSpectrum(channels, 1.0f), RenderSpectrum(channels, 1.0f), Mat3::Identity())
        , standard(standard)
    {
    }
    ScatterSample sampleSurface(const SurfaceHit&, const Vec3&, float, PathSampleGenerator&) const override
    {
        // The two kinds take different routes: the runtime_error is caught by its base class and
        // its text kept, while the int can only be caught by a catch-all handler.
        if (standard)
            throw std::runtime_error("material broken");
        throw 42;
    }

private:
    bool standard;
};

RenderSettings settingsOf(int engineType, int numSamples)
{
    RenderSettings settings;
    settings.engineType = engineType;
    settings.numSamples = numSamples;
    return settings;
}

// Returns the message of a runtime_error so that tests can compare it as text. Other exception
// types pass through and fail the test.
std::string failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(TranslucencySimulator, EngineFollowsSceneGeneratorAndType)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.5f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    TranslucencySimulator simulator(slab.config);
    const std::vector<std::vector<Spot>> spots{{slab.centreSpot(1.0)}};

    EXPECT_EQ(failure([&] { simulator.renderRegions(spots); }), "Simulator not fully initialized");
    // Without a scene any type is accepted until one is set.
    simulator.setRenderSettings(settingsOf(3, 8));
    // The scene is stored before the type is rejected, so the next setRenderSettings() call
    // already has a scene to build with.
    EXPECT_EQ(failure([&] { simulator.setScene(&slab.scene); }), "Unsupported engine type");
    simulator.setRenderSettings(settingsOf(2, 8));
    EXPECT_EQ(simulator.getEngine(), nullptr); // path tracing waits for a generator
    EXPECT_EQ(failure([&] { simulator.renderRegions(spots); }), "Simulator not fully initialized");
    // The type is checked even though the generator is still missing, because only the path
    // tracing cases ask for one.
    EXPECT_EQ(failure([&] { simulator.setRenderSettings(settingsOf(-1, 8)); }), "Unsupported engine type");

    simulator.setRenderSettings(settingsOf(1, 8));
    EXPECT_NE(dynamic_cast<const DiscretizedFluxEngine*>(simulator.getEngine()), nullptr);
    SimulatorStats stats;
    // A value that is not zero shows that the statistics are overwritten and not merely left
    // alone. The discretized flux engine reports no samples, hence the zeros below.
    stats.samplesPerRegion = 5;
    const std::vector<Curve> curves = simulator.renderRegions(spots, &stats);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_GT(curves[0].value(0, 0), 0.0f);
    EXPECT_EQ(stats.samplesPerRegion, 0);
    EXPECT_EQ(stats.meanPathDepth, 0.0);
    EXPECT_EQ(stats.maxRelativeError, 0.0);

    // With type 1 still set this call rebuilds the flux engine; the path tracer appears only with
    // the type change that follows.
    simulator.setSampleGenerator(&generator);
    simulator.setRenderSettings(settingsOf(0, 8));
    EXPECT_NE(dynamic_cast<const PathTracingEngine*>(simulator.getEngine()), nullptr);
}

TEST(TranslucencySimulator, RegionsGiveOneCurvePerSpotListWithStatistics)
{
    SlabScene slab(2, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    HaltonSampleGenerator generator(true);
    TranslucencySimulator simulator(slab.config);
    simulator.setSampleGenerator(&generator);
    simulator.setRenderSettings(settingsOf(2, 40));
    simulator.setScene(&slab.scene);

    Spot offCentre = slab.centreSpot(0.001);
    // Moves the spot by 5 along x without changing its shape.
    for (auto& corner : offCentre.corners)
        corner[0] += 5.0;
    SimulatorStats stats;
    // The empty list in the middle must still yield a curve, so that curves and lists keep
    // matching by index.
    const std::vector<Curve> curves
        = simulator.renderRegions({{slab.centreSpot(0.001), offCentre}, {}, {slab.centreSpot(0.001)}}, &stats);
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].spots.size(), 2u);
    EXPECT_EQ(curves[0].numChannels, 2);
    EXPECT_TRUE(curves[1].spots.empty());
    EXPECT_NEAR(curves[0].value(0, 1), std::exp(-1.0), 1e-5);
    EXPECT_GT(curves[0].value(0, 0), curves[0].value(1, 0)); // longer way through the chip off axis
    // Three spots of 40 samples are pooled and divided by three; the empty list adds nothing to
    // either number.
    EXPECT_EQ(stats.samplesPerRegion, 40);
    EXPECT_EQ(stats.meanPathDepth, 2.0); // light found behind the chip's two surfaces

    // Without spots the statistics are zero, not a division by zero.
    simulator.renderRegions({{}}, &stats);
    EXPECT_EQ(stats.samplesPerRegion, 0);
    EXPECT_EQ(stats.meanPathDepth, 0.0);
}

TEST(TranslucencySimulator, ErrorsOfTheMaterialReachTheCaller)
{
    // Runs once with a standard exception and once with a thrown int, which end up under different
    // message prefixes.
    for (const bool standard : {true, false}) {
        SlabScene slab(1, 1.0f, 0.0f, 1.0f);
        slab.finish(true);
        ThrowingBacking backing(1, standard);
        SceneObject backingObject;
        initSceneObject(backingObject, &backing, &backing);
        slab.scene.addObject(&backingObject);
        HaltonSampleGenerator generator(true);
        TranslucencySimulator simulator(slab.config);
        simulator.setSampleGenerator(&generator);
        simulator.setRenderSettings(settingsOf(2, 16));
        simulator.setScene(&slab.scene);
        // Every thread that met the error adds its text.
        const std::string text = standard ? "material broken" : "Unreconized exception type";
        const std::string regions = failure([&] { simulator.renderRegions({{slab.centreSpot(1.0)}}); });
        // Searching backwards from position 0 tests for a prefix. The rest of the message depends
        // on how many threads failed, so it is only printed on failure.
        EXPECT_EQ(regions.rfind((standard ? "Render error: " : "Render Samples: ") + text, 0), 0u) << regions;

        // A single thread can add its text only once, which allows an exact comparison for the
        // image.
        Listener listener(1, -1);
        const utils::Progress progress(&listener);
        KELMIRO::utils::Texture<float> image;
        EXPECT_EQ(failure([&] { simulator.renderImage(image, progress); }),
                  (standard ? "Render error: " : "Render Image: ") + text);
    }
}

TEST(TranslucencySimulator, ImagesArePathTracedAndCanBeCancelled)
{
    SlabScene slab(2, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    slab.scene.camera = Camera(Vec3(0, 0, 50), Vec3(0, 0, -1), Vec3(0, 1, 0), 8, 6, 0.1);
    HaltonSampleGenerator generator(true);
    TranslucencySimulator simulator(slab.config);
    KELMIRO::utils::Texture<float> image;
    Listener listener(2, -1);
    const utils::Progress progress(&listener);
    EXPECT_EQ(failure([&] { simulator.renderImage(image, progress); }), "Simulator not fully initialized");

    simulator.setScene(&slab.scene);
    simulator.setRenderSettings(settingsOf(1, 4)); // discretized flux for regions
    simulator.setSampleGenerator(&generator);
    SimulatorStats stats;
    simulator.renderImage(image, progress, &stats);
    ASSERT_EQ(image.width(), 8u);
    ASSERT_EQ(image.height(), 6u);
    // This pixel lies just off the axis: the tangent is 0.05 * 0.5 / 8 = 0.003125, which lengthens
    // the path by only about 0.0005 percent, so the value is still close to 0.368.
    EXPECT_NEAR(image(3, 2, 0, 1), std::exp(-1.0 / std::cos(std::atan(0.05 * 0.5 / 8))), 1e-3);
    EXPECT_NEAR(image(4, 3, 0, 0), std::exp(-1.0), 1e-3);
    // The flux engine would report 0 here, so 4 shows that the image was path traced although the
    // settings ask for type 1.
    EXPECT_EQ(stats.samplesPerRegion, 4);
    EXPECT_EQ(listener.rows.load(), 6);
    EXPECT_FLOAT_EQ(static_cast<float>(listener.last), 1.0f);

    // With one thread no other row is under way when the listener cancels, so exactly two rows
    // finish.
    Listener cancelling(1, 2);
    const utils::Progress cancelled(&cancelling);
    simulator.renderImage(image, cancelled, &stats);
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(cancelling.rows.load(), 2);
    // Two rows of 8 pixels at 4 samples make 64 samples; over the 48 pixels of the full image
    // integer division gives 1.
    EXPECT_EQ(stats.samplesPerRegion, 2 * 8 * 4 / 48); // two of six rows
}

TEST(TranslucencySimulator, RegionsAfterAnImageGetStreamsForEveryThread)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.0f);
    slab.finish(false);
    slab.scene.camera = Camera(Vec3(0, 0, 50), Vec3(0, 0, -1), Vec3(0, 1, 0), 2, 2, 0.1);
    HaltonSampleGenerator generator(true);
    TranslucencySimulator simulator(slab.config);
    simulator.setSampleGenerator(&generator);
    simulator.setRenderSettings(settingsOf(2, 64));
    simulator.setScene(&slab.scene);
    // The pointer stays valid through the test because no setter, and so no rebuild, follows.
    const auto* engine = dynamic_cast<const PathTracingEngine*>(simulator.getEngine());
    ASSERT_NE(engine, nullptr);

    Listener oneThread(1, -1);
    KELMIRO::utils::Texture<float> image;
    simulator.renderImage(image, utils::Progress(&oneThread));
    // The image leaves the shared generator with a single stream. The region call below must
    // restore one per engine thread before it samples.
    EXPECT_EQ(generator.threadCount(), 1u);
    const std::vector<Curve> curves = simulator.renderRegions({{slab.centreSpot(0.001)}});
    EXPECT_EQ(generator.threadCount(), static_cast<std::size_t>(engine->getThreadCount()));
    EXPECT_NEAR(curves[0].value(0, 0), std::exp(-1.0), 1e-5);
}

} // namespace translucency_simulator_test
