/*
 * Checks the normal fit for linear light sweeps at two levels. The building blocks get inputs
 * whose results can be worked out by hand: line distance, normal from two parameters, residuals of
 * the normal fit and parameter layout of the Gaussian mixture. The other tests pack a synthetic
 * Sweep into BrdfInputSamples, run fitLLSNormal as a whole and either compare the outcome with the
 * normal and albedo held by the sweep or provoke a refusal. These start from defaultOptions, so a
 * value changed there shifts what several of them prove.
 */
#include "fitting/brdffitting/LLSNormalFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/InMemoryInputData.h"
#include "fitting/testing/LinearLightSweep.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using svbrdffitting::Area;
using svbrdffitting::AreaLightGeometry;
using svbrdffitting::Luminance;
using svbrdffitting::SampleIndex;
using svbrdffitting::SampleLight;
using testing::InMemoryInputData;
using testing::direction;
using testing::Sweep;
using testing::dot;

constexpr float degree = 3.14159265f / 180.0f;

// With maxError this large the outlier removal has no reason to start, so a test that wants it
// must lower the value. The positive gapPeakValue turns the search for gaps on.
LLSNormalFitOptions defaultOptions()
{
    LLSNormalFitOptions o;
    o.valueThreshold = 0.0f;
    o.maxError = 1e9f;
    o.tolerance = 1e-7f;
    o.maxIterations = 200;
    o.numGaussians = 2;
    o.shareCentres = true;
    o.initialSigma = 1.0f;
    o.sigmaMin = 0.1f;
    o.sigmaMax = 1e30f;
    o.acceptSigmaMax = 15.0f;
    o.minObservations = 2;
    // 45° in radians; the views of a test must spread further than this in azimuth to be accepted.
    o.minAzimuthSpread = 0.7853982f;
    o.gapPeakValue = 15.0f;
    return o;
}

float angleBetween(const float* a, const std::array<float, 3>& b)
{
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN;
    // hence the clamp.
    return std::acos(std::clamp(dot(b, a), -1.0f, 1.0f)) / degree;
}

TEST(LineToLineDistanceTest, SkewIntersectingAndParallelLines)
{
    struct Case
    {
        LLSLine a, b;
        float distance, s, t;
        const char* why;
    };
    // Worked by hand: in the second case (-1, 0, 0) + 3·(1, 0, 0) and (2, -3, 0) + 3·(0, 1, 0)
    // both give (2, 0, 0). In the third the offset (5, 3, 4) has the part (3, 4) across the lines,
    // so the distance is 5, and t = -5 leads back to x = 0.
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 2}, {0, 1, 0}}, 2.0f, 0.0f, 0.0f, "skew lines two apart along z"},
        {{{-1, 0, 0}, {1, 0, 0}}, {{2, -3, 0}, {0, 1, 0}}, 0.0f, 3.0f, 3.0f, "lines crossing at (2, 0, 0)"},
        {{{0, 0, 0}, {1, 0, 0}}, {{5, 3, 4}, {1, 0, 0}}, 5.0f, 0.0f, -5.0f, "parallel: distance of a point, not NaN"},
        {{{0, 0, 0}, {1, 0, 0}}, {{0, 3, 0}, {-1, 0, 0}}, 3.0f, 0.0f, 0.0f, "antiparallel lines"},
    };
    for (const Case& c : cases) {
        const LineDistance d = lineToLineDistance(c.a, c.b);
        EXPECT_NEAR(d.distance, c.distance, 1e-6f) << c.why;
        EXPECT_NEAR(d.s, c.s, 1e-6f) << c.why;
        EXPECT_NEAR(d.t, c.t, 1e-6f) << c.why;
    }
}

// Inside the disc z follows from unit length: sqrt(1 - 0.36) = 0.8. Outside it (3, 4) is divided
// by its length 5, and z must be exactly 0.
TEST(LLSNormalFitCostFunctionTest, NormalFromParametersLeavesTheUnitDiscOnTheEquator)
{
    float n[3];
    normalFromParameters(0.6f, 0.0f, n);
    EXPECT_FLOAT_EQ(n[2], 0.8f);
    normalFromParameters(3.0f, 4.0f, n);
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_FLOAT_EQ(n[1], 0.8f);
    EXPECT_EQ(n[2], 0.0f);
}

// The parameters (0, 0) give the normal (0, 0, 1), so the mirror ray runs up the z axis and passes
// each light line, which is parallel to x, at distance 0.5. With the weight 2 the plain residual
// is 1; only the place of the meeting point differs between the three observations: on the light,
// below the surface, and at -1 along a light that covers 0 to 2.
TEST(LLSNormalFitCostFunctionTest, PenalisesMeetingPointsBehindTheSurfaceAndOffTheLight)
{
    // View along the normal: the mirror ray is the normal itself.
    LLSViewObservation o;
    o.viewDirection[2] = 1.0f;
    o.weight = 2.0f;
    o.lineDirection[0] = 1.0f;
    std::vector<LLSViewObservation> observations(3, o);
    const float points[3][3] = {{-1.0f, 0.5f, 1.0f}, {-1.0f, 0.5f, -1.0f}, {1.0f, 0.5f, 1.0f}};
    for (int i = 0; i < 3; ++i)
        std::copy_n(points[i], 3, observations[i].linePoint);
    LLSNormalFitCostFunction f(&observations, 2.0f);
    const float p[2] = {0, 0};
    f.setParameters(p);
    float r[3];
    f.getAllResiduals(r, 1);
    EXPECT_FLOAT_EQ(r[0], 0.5f * 2.0f);               // meets the line 1 along it
    EXPECT_FLOAT_EQ(r[1], 0.5f * 2.0f * 100.0f);      // behind the surface
    EXPECT_FLOAT_EQ(r[2], 0.5f * 2.0f * (1.0f + 0.1f * 1.0f));  // 1 before the line's start
    // The three weights are equal and the penalties are left out here, so the mean falls back to
    // the bare distance.
    EXPECT_FLOAT_EQ(f.meanLineDistance(p), 0.5f);
}

// A term has three parameters, but with shared centres a middle term gives up its own. Three terms
// therefore need 9 - 1 = 8 and four need 12 - 2 = 10, while two terms have no middle one and keep
// all 6.
TEST(LLSGaussCostFunctionTest, ParameterLayoutSharesTheCentresOfMiddleTerms)
{
    const std::vector<const SampleRecord*> none;
    struct Case
    {
        std::uint64_t n;
        bool share;
        int parameters;
    };
    for (const Case& c : {Case{1, true, 3}, Case{2, true, 6}, Case{3, true, 8}, Case{3, false, 9}, Case{4, true, 10}}) {
        LLSGaussCostFunction f(&none, c.n, c.share, 1.0f, 1.0f, LLSGap{}, none);
        EXPECT_EQ(f.numParameters(), c.parameters) << c.n << " terms";
    }
    LLSGaussCostFunction f(&none, 3, true, 1.0f, 1.0f, LLSGap{}, none);
    // The order is sigma, mu, amplitude. The middle centre 99 is far from the first one, 10, so
    // the check on terms[1].mu would notice if it survived the round trip.
    const std::vector<GaussianLobe1D> start = {{2, 10, 1}, {8, 99, 3}, {45, 20, 7}};
    const std::vector<float> p = f.internalParameters(start);
    ASSERT_EQ(p.size(), 8u);
    f.setParameters(p.data());
    EXPECT_NEAR(f.terms[1].mu, 10.0f, 1e-4f) << "a middle term takes the first term's centre";
    EXPECT_NEAR(f.terms[1].sigma, 8.0f, 1e-4f);
    EXPECT_NEAR(f.terms[2].mu, 20.0f, 1e-4f);
    EXPECT_NEAR(f.terms[2].amplitude, 7.0f, 1e-4f);
}

// The azimuths cover 80°, well over the required 45°. The size of widths is asserted before it is
// indexed, as a view with fewer terms would be read out of bounds.
TEST(LLSNormalFitTest, RecoversTheNormalAndAlbedoOfASweep)
{
    Sweep sweep;
    sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130), direction(30, -110)};
    const BrdfInputSamples samples = sweep.pack();
    LLSNormalFitResult result;
    KELMIRO::utils::Texture<float> image;
    ASSERT_TRUE(fitLLSNormal(samples, defaultOptions(), result, "", image));
    EXPECT_LT(angleBetween(result.normal, sweep.normal), 2.0f);
    EXPECT_EQ(result.observations.size(), 4u);
    EXPECT_NEAR(result.albedo, sweep.albedo, 0.02f);
    EXPECT_LT(result.error, 0.05f);
    for (const LLSViewObservation& o : result.observations) {
        ASSERT_EQ(o.widths.size(), 2u);
        EXPECT_LT(o.widths[0], o.widths[1]) << "narrowest term first";
    }
}

TEST(LLSNormalFitTest, AGapBesideThePeakRaisesThePeakToTheGapValue)
{
    Sweep sweep;
    sweep.views = {direction(35, -90), direction(35, -50), direction(40, -130)};
    // The first view (in map order: smallest x, so the third) keeps its
    // sweep only up to its peak region.
    std::swap(sweep.views[0], sweep.views[2]);
    // A first run on the complete sweep supplies the peak value that the run with the gap is
    // compared with.
    LLSNormalFitResult probe;
    KELMIRO::utils::Texture<float> image;
    ASSERT_TRUE(fitLLSNormal(sweep.pack(), defaultOptions(), probe, "", image));
    float peak = 0.0f;
    for (const LLSViewObservation& o : probe.observations)
        if (o.viewDirection[0] == sweep.views[0][0])
            peak = o.peakValue;
    ASSERT_GT(peak, 0.0f);

    // Leave out the positions from just after the peak sample onwards for a
    // while: the peak sample borders a gap.
    sweep.gapFrom = 31.2f;
    sweep.gapTo = 36.0f;
    LLSNormalFitResult result;
    ASSERT_TRUE(fitLLSNormal(sweep.pack(), defaultOptions(), result, "", image));
    bool found = false;
    for (const LLSViewObservation& o : result.observations) {
        if (o.viewDirection[0] != sweep.views[0][0])
            continue;
        found = true;
        EXPECT_EQ(o.peakValue, std::max(15.0f, peak)) << "the model must reach the gap value";
    }
    // Without this the loop would pass silently if the view with the gap had given no observation.
    EXPECT_TRUE(found);
}

// The azimuths -80° to -100° cover only 20°, less than the 45° asked for. The albedo of 7 is a
// marker: finding it again shows that a refusal at this stage does not write to the result.
TEST(LLSNormalFitTest, RefusesViewsOfOneAzimuthAndLeavesTheResultAlone)
{
    Sweep sweep;
    sweep.views = {direction(35, -90), direction(40, -100), direction(30, -80)};
    const BrdfInputSamples samples = sweep.pack();
    LLSNormalFitResult result;
    result.albedo = 7.0f;
    KELMIRO::utils::Texture<float> image;
    EXPECT_FALSE(fitLLSNormal(samples, defaultOptions(), result, "", image));
    EXPECT_TRUE(result.observations.empty());
    EXPECT_EQ(result.albedo, 7.0f);
    EXPECT_EQ(result.normal[2], 0.0f);
}

TEST(LLSNormalFitTest, PeaksAtTheEndOfTheSweepOrOutsideTheWeightedRangeGiveNoObservation)
{
    struct Case
    {
        float first, last;
        const char* why;
    };
    // The peaks of these views lie between 25° and 40°.
    for (const Case& c : {Case{-20.0f, 15.0f, "peak beyond the last sample"}, Case{45.0f, 80.0f, "peak before the first"}}) {
        Sweep sweep;
        sweep.specular = 3.0f;
        sweep.albedo = 0.0f;
        sweep.firstAngle = c.first;
        sweep.lastAngle = c.last;
        sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130)};
        LLSNormalFitResult result;
        KELMIRO::utils::Texture<float> image;
        EXPECT_FALSE(fitLLSNormal(sweep.pack(), defaultOptions(), result, "", image)) << c.why;
    }
}

// Removal goes on while the error is above maxError, so a limit of 0 drives it down to
// minObservations. The call fails, yet the observations are filled in, unlike after a refusal for
// azimuth spread.
TEST(LLSNormalFitTest, OutlierRemovalStopsAtTheFewestObservations)
{
    Sweep sweep;
    sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130), direction(30, -110)};
    LLSNormalFitOptions options = defaultOptions();
    options.maxError = 0.0f;  // never reached: error 0 is not below it
    LLSNormalFitResult result;
    KELMIRO::utils::Texture<float> image;
    EXPECT_FALSE(fitLLSNormal(sweep.pack(), options, result, "", image));
    EXPECT_GE(result.observations.size(), options.minObservations);
    EXPECT_LE(result.observations.size(), 4u);
}

// An angle lands in column 180 + 2·angle, so -20° is column 140 and a width of 200 ends just
// before 10°. Views are two rows apart: the third would need row 4 of an image with 3 rows.
// Writing must skip such pixels without disturbing those that fit.
TEST(LLSNormalFitTest, DebugOutputWritesTracesAndSkipsPixelsOutsideTheImage)
{
    Sweep sweep;
    sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130)};
    const vk::testing::StdTemporaryFolder folder;
    const auto path = folder.path() / "llsnormal.txt";
    // Too small for 3 views and the sweep up to 75° (column 330).
    KELMIRO::utils::Texture<float> image(200, 3, 1, 3);
    LLSNormalFitResult result;
    ASSERT_TRUE(fitLLSNormal(sweep.pack(), defaultOptions(), result, path.string(), image));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(text.str().rfind("View ", 0), 0u);
    std::size_t views = 0;
    for (std::size_t at = text.str().find("View "); at != std::string::npos; at = text.str().find("View ", at + 1))
        ++views;
    EXPECT_EQ(views, 3u);
    // Column of -20°: the first sample of the first view, row 0.
    EXPECT_GT(image(140, 0, 0, 0), 0.0f);
    EXPECT_EQ(image(0, 0, 0, 0), 0.0f);
    EXPECT_GT(image(1, 0, 0, 0), 20.0f) << "peak position in degrees";
    EXPECT_GT(image(1, 2, 0, 0), 20.0f) << "second view's row 2";
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
