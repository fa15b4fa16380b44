/*
 * Checks the flux engine on small slab scenes, each built by SlabScene, completed with finish and
 * then handed to a new engine. Results are compared with a closed formula where nothing scatters,
 * and otherwise by order: a brighter backing reflects more, a thicker piece transmits less. The
 * remaining tests provoke each refusal and compare the whole message. The scene has to be complete
 * before the engine is constructed, because the constructor reads it only once.
 */
#include "translucency/DiscretizedFluxEngine.h"

#include "multiflux/DiscretizedFluxModel.h"
#include "translucency/testing/SlabScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace discretized_flux_engine_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::SlabScene;

// A unit square whose corners average to (x, y, z), the only point the engine derives from a
// region.
RegionCorners around(double x, double y, double z)
{
    return {Vec3(x - 0.5, y - 0.5, z), Vec3(x + 0.5, y - 0.5, z), Vec3(x + 0.5, y + 0.5, z), Vec3(x - 0.5, y + 0.5, z)};
}

// Returns the message of a std::runtime_error, or "no error" when the action completes. An
// exception of another type passes through and fails the test.
std::string failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(DiscretizedFluxEngine, TransmissionWithoutScatteringMatchesTheSlabFormula)
{
    SlabScene slab(2, 1.0f, 0.0f, 1.5f); // σa t = 1
    slab.finish(false);
    DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
    EXPECT_FALSE(engine.isFrontLit());
    float out[2] = {};
    engine.renderRegion(around(0, 0, 1), out, nullptr);

    // Multiple reflections between the two interfaces of the model's first
    // stream.
    const KELMIRO::multiflux::DiscretizedFluxModel model(2, 1.5, 0.0);
    // These are the first stream's direction cosine and interface reflectance, read from the model
    // itself so that the expected value uses the same discretization. The slab has depth 1, so
    // this stream travels 1/mu0 through it.
    const double mu0 = model.layerMatrices()[1](0, 0);
    const double r0 = model.layerMatrices()[2](0, 0);
    const double e = std::exp(-1.0 / mu0);
    // Light enters with 1 - r0, is attenuated by e and leaves with 1 - r0; every further round
    // trip inside multiplies by r0² e², and the geometric series sums to the quotient. With r0 =
    // 0.04 and e = 0.3 that is 0.27648 / 0.999856, about 0.2765.
    const double expected = (1 - r0) * (1 - r0) * e / (1 - r0 * r0 * e * e);
    EXPECT_NEAR(out[0], expected, 1e-5) << "mu0 " << mu0 << " R0 " << r0;
    // Both channels have the same coefficients, so they must agree exactly and not just closely.
    EXPECT_EQ(out[1], out[0]);
}

TEST(DiscretizedFluxEngine, ReflectionGrowsWithTheBackingUnderTheRegion)
{
    SlabScene slab(1, 0.1f, 2.0f, 1.5f);
    slab.addBacking(0.05f, 0.9f); // dark for y < 0
    slab.finish(true);
    // The link has to precede the engine, whose constructor asks for contact and picks the model
    // type from the answer.
    slab.chipObject.link(slab.backingObject);
    DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
    EXPECT_TRUE(engine.isFrontLit());
    EXPECT_TRUE(engine.chipTouchesBacking());
    float dark[1] = {};
    float light[1] = {};
    RenderStats stats;
    // An arbitrary mark that would change if the engine wrote to the statistics.
    stats.totalSamples = 77;
    engine.renderRegion(around(0, -5, 1), dark, &stats);
    engine.renderRegion(around(0, 5, 1), light, &stats);
    EXPECT_GT(dark[0], 0.0f);
    EXPECT_LT(dark[0], light[0]);
    EXPECT_LT(light[0], 1.0f);
    EXPECT_EQ(stats.totalSamples, 77u); // statistics are not this engine's
}

TEST(DiscretizedFluxEngine, RefusesScenesItCannotSolve)
{
    const auto transmission = [](SlabScene& s) { s.finish(false); };
    const auto reflection = [](SlabScene& s) {
        s.addBacking(0.5f, 0.5f);
        s.finish(true);
    };
    // Each case alters a fresh scene and names the expected message. Some fail in the constructor
    // and some in renderRegion, so both run inside the checked action.
    struct Case
    {
        const char* why;
        std::function<void(SlabScene&)> setUp;
        const char* text;
        double x = 0.0; // of the region's centre
    };
    const Case cases[] = {
        {"no chip",
         [](SlabScene& s) {
             s.addBacking(0.5f, 0.5f);
             s.finish(true);
             s.scene.clearObjects();
             s.scene.addObject(&s.backingObject);
         },
         "Cannot find chip object with homogeneous material"},
        {"chip of another material",
         [](SlabScene& s) {
             s.addBacking(0.5f, 0.5f);
             s.finish(true);
             // The backing serves as a valid material of the wrong type, so the chip itself is
             // found but the cast of its material gives null.
             s.chipObject.material = s.backing.get();
         },
         "Cannot find chip object with homogeneous material"},
        {"no light",
         [](SlabScene& s) {
             s.finish(true);
             s.scene.light = nullptr;
         },
         "Cannot find compatible light source"},
        {"backing lit from below",
         [](SlabScene& s) {
             s.addBacking(0.5f, 0.5f);
             s.finish(false);
         },
         "Cannot compute reflection with back lighting"},
        {"transmission lit from the camera side", [](SlabScene& s) { s.finish(true); },
         "Cannot compute transmission with front lighting"},
        {"region beside the chip", transmission, "Cannot find chip piece for given region", 30.0},
        {"backing parallel to the way down",
         [&](SlabScene& s) {
             reflection(s);
             // The normal now lies along x while the ray runs along z. Their product is 0, so the
             // ray never meets the plane and no albedo can be read.
             s.backing->setNormal(Vec3(1, 0, 0));
             s.backing->setTangent(Vec3(0, 1, 0));
             s.backing->updatePlane();
         },
         "Cannot determine backing albedo"},
    };
    for (const Case& c : cases) {
        SlabScene slab(1, 0.5f, 1.0f, 1.5f);
        c.setUp(slab);
        EXPECT_EQ(failure([&] {
                      DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
                      float out[1];
                      engine.renderRegion(around(c.x, 0, 1), out, nullptr);
                  }),
                  c.text)
            << c.why;
    }

    // Point lights on either side fail at the first region.
    for (const bool above : {true, false}) {
        SlabScene slab(1, 0.5f, 1.0f, 1.5f);
        if (above)
            reflection(slab);
        else
            transmission(slab);
        // The point light stands on the side its set-up calls for, z = 100 for reflection and -100
        // for transmission. The lighting-side checks therefore pass and the refusal of directional
        // light is reached. The light is declared before the engine, which keeps its address.
        const PointLight point(Vec3(0, 0, above ? 100 : -100), RenderSpectrum(1, 1.0f));
        slab.scene.light = &point;
        // Constructed outside the checked action: a point light is accepted here and refused only
        // when a region is rendered.
        DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
        float out[1];
        EXPECT_EQ(failure([&] { engine.renderRegion(around(0, 0, 1), out, nullptr); }),
                  "Directional lighting currently not supported in the DiscretizedFluxEngine")
            << above;
    }
}

TEST(DiscretizedFluxEngine, RefusesLowIndicesWithTheValuesInTheText)
{
    struct Case
    {
        float ior;
        bool backing;
        const char* text;
    };
    // The index is stored as float and widened to double for the solver, so 1.2f appears in the
    // message as 1.2000000476837158.
    const Case cases[] = {
        {1.0f, false, "Number of internal angles must be equal 14 - BuildBoundaryTables"},
        {1.2f, false, "Refractive index 1.2000000476837158 is too low: the flux tables need an index above 1.269 - "
                      "BuildBoundaryTables"},
        {1.1f, true, "Refractive index 1.100000023841858 is too low: the flux tables need an index above 1.269 - "
                     "BuildBoundaryTables"},
    };
    for (const Case& c : cases) {
        SlabScene slab(1, 0.5f, 1.0f, c.ior);
        if (c.backing)
            slab.addBacking(0.5f, 0.5f);
        // Lights the scene from the side its kind needs, so that the index is the only reason left
        // to fail.
        slab.finish(c.backing);
        DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
        float out[1];
        EXPECT_EQ(failure([&] { engine.renderRegion(around(0, 0, 1), out, nullptr); }), c.text) << c.ior;
    }
}

TEST(DiscretizedFluxEngine, RegionOnAStepBelongsToTheLaterPiece)
{
    SlabScene slab(1, 1.0f, 0.0f, 1.5f);
    slab.chip.clearPieces();
    slab.chip.addPiece(1.0, 10.0); // x -10 .. 0
    slab.chip.addPiece(2.0, 10.0); // x 0 .. 10
    slab.finish(false);
    DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
    float onStep[1] = {};
    float thick[1] = {};
    // The centre x = 0 satisfies the bounds of both pieces, and the later one, of thickness 2, is
    // used.
    engine.renderRegion(around(0, 0, 1), onStep, nullptr);
    // The region's height differs from the previous call, but transmission depends only on the
    // piece found from x and y, so the results can be equal to the last bit.
    engine.renderRegion(around(5, 0, 2), thick, nullptr);
    EXPECT_EQ(onStep[0], thick[0]);
    float thin[1] = {};
    engine.renderRegion(around(-5, 0, 1), thin, nullptr);
    // Without scattering, absorption depth 1 must let more light through than depth 2.
    EXPECT_GT(thin[0], thick[0]);
}

} // namespace discretized_flux_engine_test
