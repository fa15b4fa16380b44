#include "translucency/KubelkaMunk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kubelka_munk_test {

using namespace KELMIRO::translucency;
using KubelkaMunk::Parameters;

TEST(KubelkaMunk, ReflectanceCoversAbsorbingScatteringAndMixedLayers)
{
    EXPECT_NEAR((Parameters{0.1, 1.0}.reflectance(0.0, 1.0)), 0.461034, 1e-6);
    // Pure absorber: attenuated twice through the layer.
    EXPECT_DOUBLE_EQ((Parameters{0.3, 0.0}.reflectance(0.8, 2.0)), 0.8 * std::exp(-1.2));
    // Pure scatterer.
    const double c = 0.5 * 2.0 * (1.0 - 0.2);
    EXPECT_DOUBLE_EQ((Parameters{0.0, 0.5}.reflectance(0.2, 2.0)), (0.2 + c) / (1.0 + c));
    // A vanishing layer shows the backing, in every case.
    for (const auto& p : {Parameters{0.3, 0.0}, Parameters{0.0, 0.5}, Parameters{0.1, 1.0}})
        EXPECT_NEAR(p.reflectance(0.37, 0.0), 0.37, 1e-12);
    // A thick layer tends to R_inf whatever lies below.
    const double a = 1.0 + 0.1 / 1.0;
    const double rInf = a - std::sqrt(a * a - 1.0);
    EXPECT_NEAR((Parameters{0.1, 1.0}.reflectance(0.0, 50.0)), rInf, 1e-9);
    EXPECT_NEAR((Parameters{0.1, 1.0}.reflectance(1.0, 50.0)), rInf, 1e-9);
}

TEST(KubelkaMunk, TransmittanceFallsWithAbsorptionAndThicknessAndIgnoresTheSlabCount)
{
    const Parameters p{0.2, 1.0};
    auto buffer = KubelkaMunk::makeTransmittanceComputeBuffer(50);
    const double t1 = p.transmittance(1.0, *buffer);
    EXPECT_GT(t1, 0.0);
    EXPECT_LT(t1, 1.0);
    EXPECT_EQ(p.transmittance(1.0, 100), t1);
    EXPECT_EQ(p.transmittance(1.0, *buffer), t1); // the buffer carries no state between calls
    EXPECT_LT(p.transmittance(2.0, *buffer), t1);
    EXPECT_LT((Parameters{0.4, 1.0}.transmittance(1.0, *buffer)), t1);
}

} // namespace kubelka_munk_test
