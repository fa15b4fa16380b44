/*
 * Checks the multi-flux solver through the numbers compute writes, against a closed form when
 * nothing scatters, flux balance, the adding-doubling solution, and the engine's own results under
 * equivalent set-ups. The fixture builds slabs of index 1.5 from one channel set that boundaries,
 * pickup, illumination and engine share, since they index channels by the same numbers. With 26
 * channels, out[0..12] holds channels 13..25 arriving at the top and out[13..25] channels 0..12
 * arriving at the bottom. These are fluxes inside the slab, so tests that need reflectance or
 * transmittance first multiply by one minus the surface reflectance.
 */
#include "multiflux/MultiFluxEngine.h"

#include "multiflux/testing/AddingDoubling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace KELMIRO::multiflux;

// Reads the absorbed flux: absorption times the integral over depth of the
// channel fluxes divided by |mu|, from the modes in the pickup convention.
class AbsorbedFluxPickup : public Pickup {
public:
    // absorption must be the value later passed to compute: evaluate sees only the modes and
    // cannot learn it from the engine. It must not lie below minimumAbsorption either, where the
    // engine would solve with a larger one.
    AbsorbedFluxPickup(std::shared_ptr<const Channels> channels, double absorption)
        : Pickup(std::move(channels)), absorption_(absorption)
    {
    }

    std::size_t outputCount() const override { return 1; }

    void evaluate(const Eigen::VectorXd& lambda, const Eigen::MatrixXd& v, const Eigen::VectorXd& x, double d,
                  double* out) const override
    {
        double absorbed = 0.0;
        for (Eigen::Index k = 0; k < lambda.size(); ++k) {
            // Integral of the mode's amplitude over [0, d].
            const double r = d * lambda[k];
            double integral = d;
            // Per unit x_k the amplitude is e^(lambda z), or e^(lambda (z - d)) when rescaled, so
            // the integral is (e^r - 1) / lambda or (1 - e^-r) / lambda. With d = 1 and lambda =
            // 0.5 the first gives 0.6487 / 0.5 = 1.297. expm1 keeps the digits that e^r - 1 would
            // lose for small r, and at r = 0 the limit d replaces a possible 0 / 0.
            if (std::abs(r) > 1e-300)
                integral = isRescaledMode(lambda[k], d) ? -std::expm1(-r) / lambda[k] : std::expm1(r) / lambda[k];
            // Slanted flux travels 1 / |mu| per unit depth and is absorbed in proportion, so a
            // channel with |mu| = 0.5 counts double.
            for (Eigen::Index i = 0; i < v.rows(); ++i)
                absorbed += v(i, k) * x[k] * integral / std::abs(channels_->insideChannels[i].meanCosine);
        }
        *out = absorption_ * absorbed;
    }

private:
    double absorption_;
};

class MultifluxEngine : public ::testing::Test {
protected:
    std::shared_ptr<Channels> channels = std::make_shared<Channels>(1.5);
    std::shared_ptr<SmoothFresnelBoundary> boundary = std::make_shared<SmoothFresnelBoundary>(channels);
    std::shared_ptr<DirectionalPickup> pickup = std::make_shared<DirectionalPickup>(channels);
    std::shared_ptr<IsotropicPhaseFunction> isotropic = std::make_shared<IsotropicPhaseFunction>();

    std::shared_ptr<DirectionalIllumination> illuminationAt(double degrees) const
    {
        auto illumination = std::make_shared<DirectionalIllumination>(channels);
        illumination->setDirection(degrees * std::numbers::pi / 180.0);
        return illumination;
    }

    // The index 1.5 passed to the engine has to match the one channels was built with. Both
    // surfaces share one boundary object.
    std::shared_ptr<MultiFluxEngineImpl> slabEngine(std::shared_ptr<const PhaseFunction> phase,
                                                    std::vector<Probe> probes) const
    {
        std::vector<Configuration> configurations {{boundary, boundary, std::move(probes)}};
        return std::make_shared<MultiFluxEngineImpl>(channels, 1.5, std::move(phase), std::move(configurations));
    }

    // Flux leaving the slab through both surfaces.
    double leaving(const double* out) const
    {
        // Each flux is weighted by the transmittance of its own channel, hence the crossed
        // offsets: out[0] is channel 13 and pairs with insideChannels[13], out[13] is channel 0. A
        // channel with fresnel 1 is totally reflected and adds nothing.
        double sum = 0.0;
        for (int i = 0; i < 13; ++i) {
            sum += out[i] * (1.0 - channels->insideChannels[13 + i].fresnel);
            sum += out[13 + i] * (1.0 - channels->insideChannels[i].fresnel);
        }
        return sum;
    }
};

TEST_F(MultifluxEngine, WithoutScatteringMatchesTheClosedFormOfMultipleReflections)
{
    const auto engine = slabEngine(isotropic, {{pickup, illuminationAt(0)}});
    ASSERT_EQ(engine->outputCount(), 26u);
    const double f = channels->insideChannels[0].fresnel;
    const double mu = channels->insideChannels[0].meanCosine;
    struct Case {
        double absorption, thickness;
    };
    for (const Case c : {Case {0.5, 1.0}, Case {2.0, 0.1}, Case {0.5, 0.0}, Case {1e-3, 3.0}}) {
        double out[26];
        engine->compute(c.absorption, 0.0, c.thickness, out);
        // Of the incident flux 1 - f enters, each crossing multiplies it by e and each reflection
        // by f, so the arrivals at the bottom form a geometric series with ratio f^2 e^2. Channel
        // 0 is read from out[13]; its mirror, channel 25, from out[12], after one more reflection
        // and crossing.
        const double e = std::exp(-c.absorption * c.thickness / mu);
        const double down = (1 - f) * e / (1 - f * f * e * e);
        EXPECT_NEAR(out[13], down, 1e-12) << c.absorption << " " << c.thickness;
        EXPECT_NEAR(out[12], f * e * down, 1e-12) << c.absorption << " " << c.thickness;
        for (int i = 0; i < 26; ++i) {
            if (i != 12 && i != 13) {
                EXPECT_NEAR(out[i], 0.0, 1e-14) << i;
            }
        }
    }
    double out[26];
    engine->compute(0.5, 0.0, 1.0, out);
    // Fixed numbers also catch a wrong f or mu, which the formula above would share with the
    // engine. With f = 0.04 and e = 0.60628, down is 0.96 * 0.60628 / (1 - 0.0016 * 0.36758) =
    // 0.58237, and f e times that is 0.014123.
    EXPECT_NEAR(out[13], 0.58237, 5e-6);
    EXPECT_NEAR(out[12], 0.014123, 5e-7);

    // No absorption at all: the lossless channels beyond the critical angle
    // make the system nearly singular, which costs some digits.
    engine->compute(0.0, 0.0, 3.0, out);
    EXPECT_NEAR(out[13], (1 - f) / (1 - f * f), 1e-8);
    EXPECT_NEAR(out[12], f * (1 - f) / (1 - f * f), 1e-8);
    for (int i = 0; i < 26; ++i) {
        if (i != 12 && i != 13) {
            EXPECT_NEAR(out[i], 0.0, 1e-8) << i;
        }
    }
}

TEST_F(MultifluxEngine, ConservesFluxForEveryAsymmetryAndThickness)
{
    // Far above minimumAbsorption, so the engine solves with the same value the absorbing pickup
    // multiplies by. That pickup's single result lands in out[26], after the 26 directional
    // values, because its probe comes second.
    const double absorption = 1e-6;
    const auto absorbed = std::make_shared<AbsorbedFluxPickup>(channels, absorption);
    const auto light = illuminationAt(0);
    const double injected = light->sourceVector()[0];
    for (double g : {0.0, 0.5, 0.9}) {
        const auto phase = std::make_shared<LegendrePhaseFunction>(PhaseFunctorHenyeyGreenstein(g));
        const auto engine = slabEngine(phase, {{pickup, light}, {absorbed, light}});
        ASSERT_EQ(engine->outputCount(), 27u);
        for (double thickness : {0.001, 0.1, 1.0, 10.0, 100.0, 1000.0}) {
            double out[27];
            engine->compute(absorption, 1.0, thickness, out);
            EXPECT_NEAR(leaving(out) + out[26], injected, 1e-6) << "g " << g << " d " << thickness;
            EXPECT_GE(out[26], 0.0);
        }
    }
}

TEST_F(MultifluxEngine, ZeroAbsorptionWithScatteringIsSolvedWithFlooredAbsorption)
{
    const auto light = illuminationAt(30);
    const auto engine = slabEngine(isotropic, {{pickup, light}});
    double out[26];
    double floored[26];
    for (double thickness : {0.01, 1.0, 50.0}) {
        engine->compute(0.0, 2.0, thickness, out);
        // Exact equality can be asked for because zero absorption is replaced by the floor before
        // solving, so both calls work on identical inputs.
        engine->compute(MultiFluxEngineImpl::minimumAbsorption, 2.0, thickness, floored);
        for (int i = 0; i < 26; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            EXPECT_EQ(out[i], floored[i]) << i;
        }
        EXPECT_NEAR(leaving(out), light->sourceVector().sum(), 1e-6) << thickness;
    }
}

// Slabs of optical thickness tau and albedo a at normal incidence against
// the adding-doubling reference: R includes the specular share of channel 0.
TEST_F(MultifluxEngine, SlabReflectanceAndTransmittanceMatchAddingDoubling)
{
    const auto engine = slabEngine(isotropic, {{pickup, illuminationAt(0)}});
    const double specular = channels->insideChannels[0].fresnel;
    for (double albedo : {0.0, 0.5, 0.9, 0.99, 1.0}) {
        for (double tau : {0.1, 1.0, 2.18, 6.8, 11.1776 * 2.0, 25.0, 28.5, 100.0}) {
            double out[26];
            // Thickness 1 turns the coefficients into optical depths: albedo 0.9 and tau 25 give
            // absorption 2.5 and scattering 22.5, which add up to tau.
            engine->compute((1.0 - albedo) * tau, albedo * tau, 1.0, out);
            double r = specular, t = 0.0;
            for (int i = 0; i < 13; ++i) {
                r += out[i] * (1.0 - channels->insideChannels[13 + i].fresnel);
                t += out[13 + i] * (1.0 - channels->insideChannels[i].fresnel);
            }
            const auto reference = KELMIRO::multiflux::slabreference::addingDoublingSlab(albedo, tau, 1.5);
            EXPECT_NEAR(r, reference.reflectance, 0.002) << "albedo " << albedo << " tau " << tau;
            EXPECT_NEAR(t, reference.transmittance, 0.002) << "albedo " << albedo << " tau " << tau;
        }
    }
    // The volumetric decoder's own call in a band that once swapped R and T.
    double out[26];
    // The optical thickness is 2 * 11.1776 = 22.3552, the tau given to the reference below with
    // albedo 1. Without absorption, reflectance and transmittance must add up to 1.
    engine->compute(0.0, 2.0, 11.1776, out);
    EXPECT_NEAR(leaving(out) + specular, 1.0, 1e-6);
    double back = specular;
    for (int i = 0; i < 13; ++i)
        back += out[i] * (1.0 - channels->insideChannels[13 + i].fresnel);
    EXPECT_NEAR(back, KELMIRO::multiflux::slabreference::addingDoublingSlab(1.0, 22.3552, 1.5).reflectance, 0.002);
}

TEST(MultifluxEngineLowIndex, IndicesJustAboveTheChannelLimitMatchAddingDoubling)
{
    for (double n : {1.27, 1.33}) {
        const auto channels = std::make_shared<Channels>(n);
        const auto boundary = std::make_shared<SmoothFresnelBoundary>(channels);
        const auto light = std::make_shared<DirectionalIllumination>(channels);
        light->setDirection(0.0);
        const auto engine = std::make_shared<MultiFluxEngineImpl>(
            channels, n, std::make_shared<IsotropicPhaseFunction>(),
            std::vector<Configuration> {{boundary, boundary, {{std::make_shared<DirectionalPickup>(channels), light}}}});
        for (double albedo : {0.5, 1.0}) {
            for (double tau : {0.5, 5.0, 50.0}) {
                double out[26];
                engine->compute((1.0 - albedo) * tau, albedo * tau, 1.0, out);
                double r = channels->insideChannels[0].fresnel, t = 0.0;
                for (int i = 0; i < 13; ++i) {
                    r += out[i] * (1.0 - channels->insideChannels[13 + i].fresnel);
                    t += out[13 + i] * (1.0 - channels->insideChannels[i].fresnel);
                }
                const auto reference = KELMIRO::multiflux::slabreference::addingDoublingSlab(albedo, tau, n);
                EXPECT_NEAR(r, reference.reflectance, 0.002) << "n " << n << " albedo " << albedo << " tau " << tau;
                EXPECT_NEAR(t, reference.transmittance, 0.002) << "n " << n << " albedo " << albedo << " tau " << tau;
            }
        }
    }
}

TEST_F(MultifluxEngine, VeryThickSlabGivesFiniteSemiInfiniteResponse)
{
    const auto engine = slabEngine(isotropic, {{pickup, illuminationAt(10)}});
    double semiInfinite[26];
    // Thickness 100 is an optical thickness of 350, deep enough that extra depth no longer changes
    // what returns, so it serves as the limit for the thicker slabs.
    engine->compute(0.5, 3.0, 100.0, semiInfinite);
    // d lambda far beyond 709, where e^(d lambda) is no longer a double.
    for (double thickness : {1e3, 1e5}) {
        double out[26];
        engine->compute(0.5, 3.0, thickness, out);
        for (int i = 0; i < 13; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            EXPECT_NEAR(out[i], semiInfinite[i], 1e-12) << "reflection " << i;
            EXPECT_NEAR(out[13 + i], 0.0, 1e-12) << "transmission " << i;
        }
    }
    // Rules out a solver that passes the comparisons by returning zeros everywhere.
    EXPECT_GT(semiInfinite[0] + semiInfinite[5], 0.01);
}

TEST_F(MultifluxEngine, OutputsFollowConfigurationsAndProbesInOrder)
{
    const auto first = illuminationAt(0);
    const auto second = illuminationAt(45);
    // A black bottom: nothing is reflected there.
    struct Black : BoundaryCondition {
        using BoundaryCondition::BoundaryCondition;
        // Sized 13 x 13 to couple the 13 channels arriving at a surface to the 13 going back; a
        // member, so the returned reference stays valid.
        const Eigen::MatrixXd& matrix() const override { return zero; }
        Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(13, 13);
    };
    const auto black = std::make_shared<Black>(channels);
    const std::vector<Configuration> configurations = {
        {boundary, boundary, {{pickup, first}, {pickup, second}}},
        {boundary, boundary, {}},
        {boundary, black, {{pickup, second}}},
    };
    const auto engine = std::make_shared<MultiFluxEngineImpl>(channels, 1.5, isotropic, configurations);
    ASSERT_EQ(engine->outputCount(), 78u);
    ASSERT_EQ(engine->configurations().size(), 3u);
    EXPECT_EQ(engine->configurations()[2].bottom, black) << "shared, not cloned";

    // Three probes write 26 values each: 0..25 for first, 26..51 for second, 52..77 for the
    // black-bottom slab. The configuration without probes takes no room, and element 78 is a
    // sentinel.
    std::vector<double> out(79, -1.0);
    engine->compute(0.2, 1.5, 0.8, out.data());
    EXPECT_EQ(out[78], -1.0) << "nothing beyond outputCount";

    double alone[26];
    slabEngine(isotropic, {{pickup, first}})->compute(0.2, 1.5, 0.8, alone);
    for (int i = 0; i < 26; ++i)
        EXPECT_NEAR(out[i], alone[i], 1e-13) << i;
    slabEngine(isotropic, {{pickup, second}})->compute(0.2, 1.5, 0.8, alone);
    for (int i = 0; i < 26; ++i)
        EXPECT_NEAR(out[26 + i], alone[i], 1e-13) << i;
    // Without the bottom reflection less comes back up at the top.
    EXPECT_LT(out[52] + out[53] + out[54], out[26] + out[27] + out[28]);

    const auto empty = std::make_shared<MultiFluxEngineImpl>(channels, 1.5, isotropic, std::vector<Configuration> {});
    EXPECT_EQ(empty->outputCount(), 0u);
    empty->compute(0.2, 1.5, 0.8, out.data());
}

TEST_F(MultifluxEngine, KeepsItsOwnCopiesOfSourcesAndTakesNewPhaseFunctions)
{
    const auto light = illuminationAt(0);
    const auto engine = slabEngine(isotropic, {{pickup, light}});
    double before[26];
    engine->compute(0.3, 2.0, 1.0, before);

    // Changes the very object the engine's configuration still refers to; equal results show that
    // compute uses the source vector copied at construction.
    light->setDirection(60 * std::numbers::pi / 180.0);
    double after[26];
    engine->compute(0.3, 2.0, 1.0, after);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(after[i], before[i]) << "a later direction does not reach the engine";

    const auto forward = std::make_shared<LegendrePhaseFunction>(PhaseFunctorHenyeyGreenstein(0.7));
    engine->setPhaseFunction(forward);
    double replaced[26];
    engine->compute(0.3, 2.0, 1.0, replaced);
    double fresh[26];
    // A new illumination is needed here, because light now points to 60 degrees.
    slabEngine(forward, {{pickup, illuminationAt(0)}})->compute(0.3, 2.0, 1.0, fresh);
    for (int i = 0; i < 26; ++i)
        EXPECT_NEAR(replaced[i], fresh[i], 1e-14) << i;
    // Forward scattering sends more through and less back.
    double backBefore = 0.0, backAfter = 0.0;
    for (int i = 0; i < 13; ++i) {
        backBefore += before[i];
        backAfter += replaced[i];
    }
    EXPECT_GT(replaced[13], before[13]);
    EXPECT_LT(backAfter, backBefore);
}

} // namespace
