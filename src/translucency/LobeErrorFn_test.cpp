/*
 * Tests the blur of simulated edge profiles by microfacet refraction, and the smoothing and
 * writing of a profile. Most cases build small profiles at 1 mm spacing, set a roughness, and look
 * at the convolved values or the accumulated error. setParameters has to come before either, since
 * it computes the shifts they use. The expected values come from geometry and symmetry, with
 * tolerances where a finite lobe sample stands in for the exact distribution.
 */
#include "translucency/LobeErrorFn.h"

#include "translucency/ErrorMetric.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lobe_error_fn_test {

using namespace KELMIRO::translucency;

// Positions 0 .. n-1 (mm) with the model values given; measured = model.
EdgeProfile makeProfile(std::vector<double> model, double thickness)
{
    // The incidence angle stays 0, so the light falls straight down and the shifts are nearly
    // symmetric about zero.
    EdgeProfile profile;
    profile.thickness = thickness;
    for (std::size_t i = 0; i < model.size(); ++i) {
        profile.positions.push_back(static_cast<double>(i));
    }
    profile.modelValues = model;
    profile.measuredValues = std::move(model);
    return profile;
}

std::vector<double> stepModel()
{
    // The edge lies between positions 4 and 5, where interpolation makes it a ramp.
    return {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
}

std::shared_ptr<const Metric> l1()
{
    return std::make_shared<L1Metric>();
}

TEST(LobeErrorFnTest, EqualIndicesLeaveTheModelUnblurred)
{
    std::vector<EdgeProfile> profiles{makeProfile(stepModel(), 2.0)};
    profiles[0].measuredValues.assign(10, 0.25);
    // Index 1 on both sides means no refraction, so at normal incidence the shifts are zero
    // whatever the roughness and thickness.
    LobeErrorFn fn(profiles, 1.0f, l1(), ErrorAccumulationAverage, 1.0);
    const double roughness = 0.8;
    fn.setParameters(&roughness);

    EXPECT_EQ(fn.convolvedProfile(0).modelValues, profiles[0].modelValues);
    EXPECT_DOUBLE_EQ(fn.evaluate(), (5 * 0.25 + 5 * 0.75) / 10.0);
}

TEST(LobeErrorFnTest, RoughnessIsTakenByMagnitudeAndNeverBelowTheMinimum)
{
    std::vector<EdgeProfile> profiles{makeProfile(stepModel(), 1.0)};
    LobeErrorFn fn(profiles, 1.5f, l1(), ErrorAccumulationAverage, 1.0);
    fn.startRoughness = 0.1;
    double start = 0.0;
    fn.getParameters(&start);
    EXPECT_EQ(start, 0.1);

    const struct
    {
        double parameter;
        double expected;
    } cases[] = {{0.0, 0.0001}, {0.0001, 0.0001}, {-0.00005, 0.0001}, {-0.3, 0.3}, {0.3, 0.3}};
    for (const auto& c : cases) {
        fn.setParameters(&c.parameter);
        EXPECT_EQ(fn.roughness, c.expected) << c.parameter;
    }
    const double negative = -0.3;
    fn.setParameters(&negative);
    const double atNegative = fn.evaluate();
    const double positive = 0.3;
    fn.setParameters(&positive);
    // Exact equality holds because both signs lead to the same roughness and the same fixed lobe
    // samples.
    EXPECT_EQ(fn.evaluate(), atNegative);
    EXPECT_GT(atNegative, 0.0);
}

TEST(LobeErrorFnTest, RoughnessAboveTheMaximumAddsTheSquaredExcess)
{
    std::vector<EdgeProfile> profiles{makeProfile(stepModel(), 1.0), makeProfile(stepModel(), 0.5)};
    profiles[1].measuredValues.assign(10, 0.5);
    LobeErrorFn fn(profiles, 1.5f, l1(), ErrorAccumulationAverage, 1.0);
    const double six = 6.0;
    fn.setParameters(&six);
    // The limit enters in evaluate, not in the shifts, so it can change without another
    // setParameters. With 10 there is no penalty; with 5 the excess is 6 - 5 = 1, and its square
    // 1.
    fn.maxRoughness = 10.0;
    const double unpenalised = fn.evaluate();
    fn.maxRoughness = 5.0;
    EXPECT_DOUBLE_EQ(fn.evaluate(), unpenalised + 1.0);
    EXPECT_DOUBLE_EQ(unpenalised, 0.5 * (fn.profileError(0) + fn.profileError(1)));
}

TEST(LobeErrorFnTest, RougherSurfacesBlurTheEdgeFurtherButKeepALinearProfile)
{
    std::vector<EdgeProfile> profiles{makeProfile(stepModel(), 1.0), makeProfile({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.5)};
    LobeErrorFn fn(profiles, 1.5f, l1(), ErrorAccumulationAverage, 1.0);
    std::vector<double> besideEdge;
    for (const double alpha : {0.05, 0.3, 1.0}) {
        fn.setParameters(&alpha);
        const EdgeProfile step = fn.convolvedProfile(0);
        besideEdge.push_back(step.modelValues[4]);
        // Far from the edge nothing moves; the blur is symmetric about it.
        EXPECT_NEAR(step.modelValues[0], 0.0, 1e-12);
        // At index 1.5 even a facet at 90 degrees bends the light by no more than 90 - 41.8 = 48.2
        // degrees. With thickness 1 the shift stays within tan 48.2° = 1.12 mm, too short to reach
        // the edge from either end.
        EXPECT_NEAR(step.modelValues[9], 1.0, 1e-12);
        EXPECT_NEAR(step.modelValues[4] + step.modelValues[5], 1.0, 0.02) << alpha;
        // A straight line inside its range stays where it is.
        const EdgeProfile line = fn.convolvedProfile(1);
        // The ends are left out because shifts past them take the end value, which would bend the
        // line.
        for (std::size_t i = 2; i < 8; ++i) {
            EXPECT_NEAR(line.modelValues[i], static_cast<double>(i), 0.01) << alpha << " " << i;
        }
    }
    EXPECT_LT(besideEdge[0], 0.02);
    EXPECT_GT(besideEdge[1], besideEdge[0]);
    EXPECT_GT(besideEdge[2], besideEdge[1]);
}

TEST(LobeErrorFnTest, CompensationScalesTheDisplacementLikeThickness)
{
    std::vector<EdgeProfile> thin{makeProfile(stepModel(), 1.0)};
    std::vector<EdgeProfile> thick{makeProfile(stepModel(), 2.0)};
    LobeErrorFn compensated(thin, 1.5f, l1(), ErrorAccumulationAverage, 2.0);
    LobeErrorFn plain(thick, 1.5f, l1(), ErrorAccumulationAverage, 1.0);
    const double alpha = 0.4;
    compensated.setParameters(&alpha);
    plain.setParameters(&alpha);
    // Exact, since thickness and compensation are both plain factors of the shift and a factor of
    // 2 adds no rounding.
    EXPECT_EQ(compensated.convolvedProfile(0).modelValues, plain.convolvedProfile(0).modelValues);
    // Guards against the two being equal just because nothing was blurred.
    EXPECT_GT(compensated.convolvedProfile(0).modelValues[4], 0.01);
}

TEST(LobeErrorFnTest, DisplacementsPastEitherEndTakeTheEndValues)
{
    // So thick that nearly every displacement leaves the profile.
    std::vector<EdgeProfile> profiles{makeProfile({5, 5.5, 6, 6.5, 7}, 1e6)};
    LobeErrorFn fn(profiles, 1.5f, l1(), ErrorAccumulationAverage, 1.0);
    const double alpha = 1.0;
    fn.setParameters(&alpha);
    for (const double value : fn.convolvedProfile(0).modelValues) {
        EXPECT_GE(value, 5.0);
        EXPECT_LE(value, 7.0);
        // About half the shifts land past the left end and take 5, the others past the right end
        // and take 7, so the mean is near 6.
        EXPECT_NEAR(value, 6.0, 0.05);
    }
}

TEST(LobeErrorFnTest, TotallyReflectedFacetsAreSkipped)
{
    // From a denser outside into a thinner sample steep facets reflect
    // totally; the rest still blur.
    std::vector<EdgeProfile> profiles{makeProfile(stepModel(), 1.0)};
    // The critical angle is asin 0.7 = 44.4 degrees. At alpha 2 the facets reach it at u = 0.49 /
    // 2.53 = 0.19, so roughly four fifths of them are skipped.
    LobeErrorFn fn(profiles, 0.7f, l1(), ErrorAccumulationAverage, 1.0);
    const double alpha = 2.0;
    fn.setParameters(&alpha);
    const EdgeProfile blurred = fn.convolvedProfile(0);
    for (const double value : blurred.modelValues) {
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    EXPECT_TRUE(std::isfinite(fn.evaluate()));
}

TEST(EdgeProfileTest, SmoothingAveragesWithGaussianWeightsOfTheOldValues)
{
    EdgeProfile constant = makeProfile({3, 3, 3, 3}, 1.0);
    constant.smoothModelValues(0.7);
    for (const double value : constant.modelValues) {
        EXPECT_DOUBLE_EQ(value, 3.0);
    }

    EdgeProfile three = makeProfile({0, 1, 4}, 1.0);
    three.smoothModelValues(1.0);
    const double w1 = std::exp(-0.5);
    const double w2 = std::exp(-2.0);
    EXPECT_DOUBLE_EQ(three.modelValues[0], (w1 * 1 + w2 * 4) / (1 + w1 + w2));
    // Uses the old 0 of the first position, not its smoothed 0.66, so smoothing in place would
    // fail here.
    EXPECT_DOUBLE_EQ(three.modelValues[1], (w1 * 0 + 1 + w1 * 4) / (1 + 2 * w1));
    EXPECT_DOUBLE_EQ(three.modelValues[2], (w2 * 0 + w1 * 1 + 4) / (1 + w1 + w2));
}

TEST(EdgeProfileTest, WritesAngleThicknessCountAndOneLinePerPosition)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    // writeEdgeProfile creates no folders; the error case below relies on that to make opening
    // fail.
    std::filesystem::create_directories(folder);
    EdgeProfile profile = makeProfile({0.25, 0.5}, 1.5);
    profile.measuredValues = {0.3, 0.6};
    profile.positions = {-1.5, 2.0};
    profile.writeEdgeProfile(folder / "curve_00.txt");
    std::ifstream file(folder / "curve_00.txt");
    std::stringstream text;
    text << file.rdbuf();
    // Angle 0 is the default of the struct; the measured value precedes the model value.
    EXPECT_EQ(text.str(), "0\n1.5\n2\n-1.5 0.3 0.25\n2 0.6 0.5\n");

    try {
        profile.writeEdgeProfile(folder / "missing" / "x.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + (folder / "missing" / "x.txt").string());
    }
}

} // namespace lobe_error_fn_test
