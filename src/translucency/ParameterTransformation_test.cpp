/*
 * Pins down the numbers of both parameter mappings, including out-of-range input, and the lookup
 * by name. The albedo mapping is checked in each direction alone and then as a round trip.
 */
#include "translucency/ParameterTransformation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {
namespace {

TEST(ParameterTransformation, Identity)
{
    const IdentityParameterTransformation identity;
    const double parameters[2] = {-0.3, 0.2};
    double coefficients[2] = {};
    identity.fromParameters(coefficients, parameters);
    EXPECT_EQ(coefficients[0], 0.3);
    EXPECT_EQ(coefficients[1], 0.2);
    // Only fromParameters drops signs; this direction hands a negative value through unchanged.
    const double negative[2] = {-0.5, 0.25};
    double back[2] = {};
    identity.toParameters(negative, back);
    EXPECT_EQ(back[0], -0.5);
    EXPECT_EQ(back[1], 0.25);
}

TEST(ParameterTransformation, AlbedoFromParametersClampsTheAlbedo)
{
    const AlbedoParameterTransformation albedo;
    struct Case {
        double p0, p1, sigmaA, sigmaS;
    };
    // Albedo 1.5 is cut to 0.9999, giving sigma_s = 0.1 * 0.9999 / 0.0001, about 999.9, and the
    // negative p1 loses its sign. Albedo -0.2 is cut to 0, which leaves no scattering.
    for (const Case& c : {Case{1.5, -0.1, 0.1, 0.1 * 0.9999 / (1.0 - 0.9999)}, Case{-0.2, 0.4, 0.4, 0.0},
                          Case{0.5, 0.3, 0.3, 0.3}}) {
        const double parameters[2] = {c.p0, c.p1};
        double coefficients[2] = {};
        albedo.fromParameters(coefficients, parameters);
        EXPECT_DOUBLE_EQ(coefficients[0], c.sigmaA) << c.p0;
        EXPECT_DOUBLE_EQ(coefficients[1], c.sigmaS) << c.p0;
    }
}

TEST(ParameterTransformation, AlbedoToParametersAndRoundTrip)
{
    const AlbedoParameterTransformation albedo;
    struct Case {
        double sigmaA, sigmaS, p0, p1;
    };
    // The first case has no extinction at all and must give albedo 1, not NaN.
    for (const Case& c : {Case{0, 0, 1.0, 0}, Case{0.5, 0.5, 0.5, 0.5}, Case{2, 0, 0, 2}}) {
        const double coefficients[2] = {c.sigmaA, c.sigmaS};
        double parameters[2] = {};
        albedo.toParameters(coefficients, parameters);
        EXPECT_DOUBLE_EQ(parameters[0], c.p0);
        EXPECT_DOUBLE_EQ(parameters[1], c.p1);
    }
    // Every pair stays below the 0.9999 limit, the highest albedo being 3 / 3.02, about 0.993. A
    // pair above it would not come back unchanged.
    for (const auto& [sigmaA, sigmaS] : {std::pair{0.02, 3.0}, std::pair{1.5, 0.25}, std::pair{0.7, 0.0}}) {
        const double coefficients[2] = {sigmaA, sigmaS};
        double parameters[2] = {};
        double back[2] = {};
        albedo.toParameters(coefficients, parameters);
        albedo.fromParameters(back, parameters);
        EXPECT_NEAR(back[0], sigmaA, 1e-12);
        EXPECT_NEAR(back[1], sigmaS, 1e-12);
    }
}

TEST(ParameterTransformation, CreatesByName)
{
    EXPECT_NE(dynamic_cast<AlbedoParameterTransformation*>(createParameterTransformation("Albedo").get()), nullptr);
    EXPECT_NE(dynamic_cast<IdentityParameterTransformation*>(createParameterTransformation("IDENTITY").get()),
              nullptr);
    // The exact text matters here, because the message has to name the rejected transformation.
    try {
        createParameterTransformation("log");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unsupported parameter transformation: log");
    }
}

} // namespace
} // namespace KELMIRO::translucency
