/*
 * Checks the adaptation matrix by what it must do to the white points, against known numbers, and
 * by its inverse, then the arguments it refuses.
 */
#include "vk/color/ChromaticAdaptation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

Eigen::Vector3f whiteXYZ(const vk::Chromaticity& c)
{
    return {c.x() / c.y(), 1.0f, (1.0f - c.x() - c.y()) / c.y()};
}

const vk::Chromaticity d65(0.3127f, 0.3290f);
const vk::Chromaticity d50(0.3457f, 0.3585f);

TEST(ChromaticAdaptation, BradfordTakesTheSourceWhiteToTheTargetWhite)
{
    const vk::MatrixT<float, 3, 3> a = vk::getChromaticAdaptationMatrix(d65, d50, 0);
    // The defining property: the source white lands on the target white.
    EXPECT_TRUE((a * whiteXYZ(d65)).isApprox(whiteXYZ(d50), 1e-6f));
    // Lindbloom's published Bradford D65 to D50 matrix (his white points
    // differ from the xy ones here in the fourth decimal).
    vk::MatrixT<float, 3, 3> published;
    published << 1.0478112f, 0.0228866f, -0.0501270f,
                 0.0295424f, 0.9904844f, -0.0170491f,
                -0.0092345f, 0.0150436f, 0.7521316f;
    EXPECT_LT((a - published).cwiseAbs().maxCoeff(), 1e-3f);

    EXPECT_TRUE(vk::getChromaticAdaptationMatrix(d65, d65, 0).isIdentity(1e-6f));
    // Swapping the whites inverts each cone ratio, so going there and back gives the identity.
    EXPECT_TRUE((vk::getChromaticAdaptationMatrix(d50, d65, 0) * a).isIdentity(1e-6f));
}

TEST(ChromaticAdaptation, RefusesUnknownMethodsAndWhitesWithoutLuminance)
{
    // Both whites are valid here, so only the method can be refused; the next line has a valid
    // method and a bad target white.
    EXPECT_THROW(vk::getChromaticAdaptationMatrix(d65, d50, 1), std::invalid_argument);
    EXPECT_THROW(vk::getChromaticAdaptationMatrix(d65, vk::Chromaticity(0.3f, 0.0f), 0), std::invalid_argument);
}

} // namespace
