/*
 * Tests the band layout, the averaged reflectances, the outside bands, the angle lookup and the
 * quadrature helpers. Most cases use index 1.5, whose critical angle is about 41.81 degrees; other
 * indices show that the outside bounds stay put and where construction is refused. Exact
 * comparisons are used where values are copied or set outright, tolerances where they are
 * integrated or pass through trigonometric functions.
 */
#include "multiflux/Channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

using namespace KELMIRO::multiflux;

constexpr double channelsTestDegree = std::numbers::pi / 180.0;

TEST(MultifluxChannels, InsideBoundariesAreRefractedImagesThenFixedAngles)
{
    const Channels channels(1.5);
    ASSERT_EQ(channels.insideChannels.size(), 26u);
    ASSERT_EQ(channels.outsideChannels.size(), 13u);
    // The early values follow from Snell's law: sin 5 degrees / 1.5 = 0.0581, which is 3.331
    // degrees. From 52 on they are the fixed edges.
    const double expectedDegrees[] = {0.0, 3.331, 15.4098, 25.374, 30.7102, 38.1603, 41.2944,
                                      41.7133, 41.8103, 52, 63, 73, 82, 90};
    for (std::size_t j = 0; j + 1 < std::size(expectedDegrees); ++j) {
        EXPECT_NEAR(channels.insideChannels[j].lowerAngle / channelsTestDegree, expectedDegrees[j], 1e-3) << j;
        // Neighbouring bands are built from the same stored edge, so no gap or overlap from
        // rounding is tolerated.
        EXPECT_EQ(channels.insideChannels[j].upperAngle, channels.insideChannels[j + 1].lowerAngle);
    }
    EXPECT_NEAR(channels.insideChannels[8].lowerAngle, std::asin(1 / 1.5), 1e-12) << "critical angle";
    EXPECT_DOUBLE_EQ(channels.insideChannels[25].upperAngle, std::numbers::pi);
    const Channel& c3 = channels.insideChannels[3];
    EXPECT_DOUBLE_EQ(c3.meanCosine, (std::cos(c3.lowerAngle) + std::cos(c3.upperAngle)) / 2);
    EXPECT_DOUBLE_EQ(std::cos(c3.centerAngle), c3.meanCosine);
}

TEST(MultifluxChannels, MirroredChannelsShareReflectanceAndSolidAngle)
{
    const Channels channels(1.5);
    double total = 0.0;
    for (std::size_t j = 0; j < 26; ++j) {
        const Channel& channel = channels.insideChannels[j];
        const Channel& mirror = channels.insideChannels[25 - j];
        EXPECT_EQ(channel.mirror, 25 - j);
        // Reflectance is copied to the mirror and must be identical. Solid angle and cosine are
        // computed separately from edges subtracted from pi, so they get a small tolerance.
        EXPECT_EQ(channel.fresnel, mirror.fresnel) << j;
        EXPECT_NEAR(channel.solidAngle, mirror.solidAngle, 1e-12) << j;
        EXPECT_NEAR(channel.meanCosine, -mirror.meanCosine, 1e-12) << j;
        total += channel.solidAngle;
    }
    // The full sphere is 4 pi = 12.56637; the midpoint rule overestimates slightly, and the
    // expected sum includes that excess.
    EXPECT_NEAR(total, 12.56641, 1e-5);
}

TEST(MultifluxChannels, FresnelIsNormalReflectanceAtTheTopAndOneBeyondTheCriticalAngle)
{
    const Channels channels(1.5);
    EXPECT_NEAR(channels.insideChannels[0].fresnel, 0.04, 1e-5);
    // Below the critical angle the averages must rise from band to band and stay under 0.999, the
    // limit from which they are rounded up to 1.
    for (std::size_t j = 1; j < 8; ++j) {
        EXPECT_GT(channels.insideChannels[j].fresnel, channels.insideChannels[j - 1].fresnel) << j;
        EXPECT_LT(channels.insideChannels[j].fresnel, 0.999) << j;
    }
    // The range covers five downward bands and their five mirrors, which take over the same value.
    for (std::size_t j = 8; j <= 17; ++j)
        EXPECT_EQ(channels.insideChannels[j].fresnel, 1.0) << j;
}

TEST(MultifluxChannels, OutsideChannelsKeepTheirBoundsAndMarkTotalReflection)
{
    const Channels channels(1.5);
    const double expectedDegrees[] = {0, 5, 23.4895, 40, 50, 67.9406, 81.847, 86.4718, 90};
    for (std::size_t j = 0; j < 8; ++j) {
        const Channel& channel = channels.outsideChannels[j];
        EXPECT_NEAR(channel.lowerAngle / channelsTestDegree, expectedDegrees[j], 1e-4) << j;
        EXPECT_NEAR(channel.upperAngle / channelsTestDegree, expectedDegrees[j + 1], 1e-4) << j;
        EXPECT_GT(channel.solidAngle, 0.0) << j;
        EXPECT_FALSE(channel.totalReflection) << j;
    }
    // These bands collapse to zero width at 90 degrees. Channel 8 starts right at the critical
    // angle, so only its upper edge counts as reflected and the flag stays false until channel 9.
    for (std::size_t j = 8; j < 13; ++j) {
        const Channel& channel = channels.outsideChannels[j];
        EXPECT_EQ(channel.lowerAngle, std::numbers::pi / 2) << j;
        EXPECT_EQ(channel.upperAngle, std::numbers::pi / 2) << j;
        EXPECT_EQ(channel.solidAngle, 0.0) << j;
        EXPECT_EQ(channel.totalReflection, j >= 9) << j;
    }
    // The same outside bounds for another index.
    const Channels denser(2.0);
    // The inside edges change with the index, but refracting them back out must return the same
    // fixed angles.
    for (std::size_t j = 0; j < 8; ++j)
        EXPECT_NEAR(denser.outsideChannels[j].upperAngle / channelsTestDegree, expectedDegrees[j + 1], 1e-4) << j;
}

TEST(MultifluxChannels, FindsTheOutsideChannelOfAnAngle)
{
    const Channels channels(1.5);
    struct Case {
        double degrees;
        std::size_t expected;
        const char* why;
    };
    // The cases take in both sides of a shared edge and angles that no band contains, which all
    // end in channel 12.
    const Case cases[] = {
        {0, 0, "normal incidence"},
        {5, 1, "a lower bound belongs to its channel"},
        {4.999, 0, "just below a bound"},
        {45, 3, "inside 40-50"},
        {89.9, 7, "grazing"},
        {90, 12, "90 degrees lies in no interval"},
        {120, 12, "beyond the hemisphere"},
        {-1, 12, "negative angle"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channels.findOutsideChannel(c.degrees * channelsTestDegree), c.expected) << c.why;
}

TEST(MultifluxChannels, RefusesAnIndexWhoseCriticalAngleIsBeyondTheFixedEdge)
{
    // Critical angle of n = 1.2 is 56.44 degrees, beyond the fixed 52: the
    // band of channel 8 would be reversed.
    for (double n : {1.0, 1.1, 1.2, 1.25, 1.269, std::numeric_limits<double>::quiet_NaN()}) {
        // Reaching the line after construction means the index was accepted, which is recorded as
        // a failure without stopping the loop.
        try {
            const Channels channels(n);
            ADD_FAILURE() << n << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("too low for the multi-flux channels"), std::string::npos);
        }
    }
    // The loop above already requires 1.2 to be refused; this pins the wording, with the index
    // printed in its short form.
    try {
        const Channels channels(1.2);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Refractive index 1.2 is too low for the multi-flux channels: they need an index "
                               "above 1.269");
    }
    // At 1.27 the critical angle is about 51.94 degrees, so channel 8 is very narrow but still has
    // a positive solid angle.
    const Channels lowest(1.27);
    for (const Channel& channel : lowest.insideChannels)
        EXPECT_GT(channel.solidAngle, 0.0);
}

TEST(MultifluxChannels, QuadratureHelpers)
{
    // The tolerances reflect the 20 midpoint intervals: the error is about 0.0016 over the
    // hemisphere and about 0.013 over the full range, where each interval is twice as wide.
    EXPECT_NEAR(coneSolidAngle(0, std::numbers::pi / 2), 2 * std::numbers::pi, 2e-3);
    EXPECT_NEAR(coneSolidAngle(0, std::numbers::pi), 4 * std::numbers::pi, 2e-2);
    EXPECT_EQ(coneSolidAngle(0.3, 0.3), 0.0);

    // Beyond the critical angle R = 1: the integral of 2 pi cos sin.
    const double a = 50 * channelsTestDegree, b = 70 * channelsTestDegree;
    // The integral of 2 pi cos sin is pi sin^2, which gives about 0.9305 between these angles.
    const double expected = std::numbers::pi * (std::sin(b) * std::sin(b) - std::sin(a) * std::sin(a));
    EXPECT_NEAR(integratedFresnel(a, b, 1 / 1.5, 1.5), expected, 1e-9);

    const std::vector<double> angles = {0.0, 60 * channelsTestDegree, std::numbers::pi / 2};
    const std::vector<double> w = weightedFresnel(angles, 1 / 1.5, 1.5);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], 0.0) << "sin 0";
    const double sixty = 60 * channelsTestDegree;
    EXPECT_NEAR(w[1], std::cos(sixty) * std::sin(sixty), 1e-15) << "total reflection";
    EXPECT_NEAR(w[2], 0.0, 1e-15) << "cos 90";
    // At normal incidence from outside into glass (p = n, q = 1/n) R is 0.04 too.
    const std::vector<double> small = weightedFresnel({1e-4}, 1.5, 1 / 1.5);
    // A tiny angle replaces 0, where dividing out cos sin would be 0 / 0.
    EXPECT_NEAR(small[0] / (std::cos(1e-4) * std::sin(1e-4)), 0.04, 1e-8);
}

} // namespace
