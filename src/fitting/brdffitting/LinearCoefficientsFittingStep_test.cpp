/*
 * Fits amplitudes to records whose answer is known beforehand and compares the outcome. The plain
 * tests call solveLinearCoefficients directly on hand-made records, where the expected number can
 * be worked out on paper or the call has to throw. The fixture tests run the step through exec():
 * where they generate records, a chosen truth is rendered through the model, some parameters are
 * preset in the FitArrays and the step must find the others. Checks on getIterations() pin the
 * number of solves, so a changed candidate grid shows up there too.
 */
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "brdf/testing/FakeModels.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Configuration = LinearCoefficientsFittingStep<float>::Configuration;
using testing::FitArrays;

// Specular term 2 · lobe[0] · cos(light); no upper bound on the amplitude.
class UnboundedFakeModel : public brdf::brdftest::FakeRootModel
{
public:
    // With no finite bound the raw result of the solve reaches the caller, which lets a test see
    // values above 1.
    float getSpecularUpperBound(float) const override { return std::numeric_limits<float>::infinity(); }
};

// No sampling flag is set, so the lobe, F0 and rotation in the data are taken as given and a
// single solve is enough. Tests switch on one sampling flag on top of this.
Configuration amplitudesOnly()
{
    Configuration c;
    c.solveDiffuse = true;
    c.solveSpecular = true;
    c.nonNegative = true;
    return c;
}

// The specular term is 2 · 0.5 · 1 = 1 for both records, so the amplitude alone must explain 8 and
// 27. Their cube roots are 2 and 3, the mean is 2.5, and 2.5³ = 15.625. A plain least squares fit
// would give the mean 17.5 instead, so the expected value tells the two apart.
TEST(LinearCoefficientsTest, SingleAmplitudeIsFittedOnCubeRoots)
{
    UnboundedFakeModel model;
    const auto samples = testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 8.0f, {8.0f}),
                                                testing::tuple({0, 0, 1}, {0, 0, 1}, 27.0f, {27.0f})});
    FitArrays arrays(1, 1, 0, 0);
    arrays.lobe[0] = 0.5f;  // specular term 1
    float d = 0, s = 0, h = 0;
    solveLinearCoefficients(model, samples, arrays.data, d, s, h, false, true, false, false, false, false, false,
                            false, nullptr);
    EXPECT_FLOAT_EQ(s, 15.625f);
    EXPECT_EQ(d, 0.0f);

    // The models' own bound clamps it.
    brdf::brdftest::FakeRootModel bounded;
    solveLinearCoefficients(bounded, samples, arrays.data, d, s, h, false, true, false, false, false, false, false,
                            false, nullptr);
    EXPECT_EQ(s, 1.0f);

}

// A request the model cannot serve has to throw instead of returning amplitudes. The text is
// compared as well, to make sure that the sheen check is the one that fired.
TEST(LinearCoefficientsTest, ConfigurationErrors)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto samples = testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 0.5f, {0.5f})});
    FitArrays arrays(1, *model);
    float d, s, h;
    try {
        solveLinearCoefficients(*model, samples, arrays.data, d, s, h, true, true, true, false, false, false, false,
                                false, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Wrong configuration: Cannot solve for Sheen since BRDF model has no Sheen.");
    }
    const auto sheenModel = brdf::BrdfModelInfo::fromModelId(63).createModel();
    FitArrays sheenArrays(1, *sheenModel);
    // This model does have a sheen lobe, but diffuse and sheen are requested without specular, and
    // that combination is rejected too.
    EXPECT_THROW(solveLinearCoefficients(*sheenModel, samples, sheenArrays.data, d, s, h, true, false, true, false,
                                         false, false, false, false, nullptr),
                 std::runtime_error);
}

class LinearCoefficientsRecoveryTest : public ::testing::Test
{
protected:
    // Writes the same amplitudes, 0.3 and 0.7, as channel colours and as integrals, so both kinds
    // of value describe one material. The lobe and F0 are the parts a test varies.
    void makeSamples(float lobe, float f0)
    {
        truth.lobe = {lobe};
        truth.fresnel = {f0};
        truth.diffuse = {0.3f};
        truth.specular = {0.7f};
        truth.diffuseIntegral = 0.3f;
        truth.specularIntegral = 0.7f;
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(40)));
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticBrdf truth;
    BrdfInputTuples<float> samples{1e30f};
};

// Lobe and F0 already hold the truth, which leaves two linear unknowns and noise-free records. The
// tolerance can therefore be tight, and one iteration proves that no candidates were tried.
TEST_F(LinearCoefficientsRecoveryTest, OneSolveRecoversTheAmplitudes)
{
    makeSamples(0.2f, 0.05f);
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 0.05f;
    LinearCoefficientsFittingStep<float> step(model.get(), amplitudesOnly());
    step.exec(samples, arrays.data);
    EXPECT_EQ(step.getIterations(), 1u);
    EXPECT_NEAR(arrays.data.diffuseIntegral, 0.3f, 1e-5f);
    EXPECT_NEAR(arrays.data.specularIntegral, 0.7f, 1e-5f);
    EXPECT_LT(step.getError(), 1e-5f);
}

// The records are built with a diffuse integral of -0.2, so the unconstrained optimum is negative.
// Since nonNegative is off, the zero must come from clamping the amplitude to its range after the
// solve and not from the solver's constraint.
TEST_F(LinearCoefficientsRecoveryTest, NegativeDiffuseSolutionBecomesZero)
{
    truth.lobe = {0.2f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.0f};
    truth.specular = {0.0f};
    truth.diffuseIntegral = -0.2f;
    truth.specularIntegral = 0.7f;
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(20)));
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 0.05f;
    Configuration c = amplitudesOnly();
    c.nonNegative = false;
    LinearCoefficientsFittingStep<float> step(model.get(), c);
    step.exec(samples, arrays.data);
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.0f);
    EXPECT_GT(arrays.data.specularIntegral, 0.0f);
}

// With e at about 46.16 the four grid positions are 5, 18.72, 32.44 and 46.16, evenly 13.72 apart.
// Each truth sits on one of them, so the search can hit it almost exactly.
TEST_F(LinearCoefficientsRecoveryTest, FresnelCandidatesAreFoundAmongFour)
{
    // F0 on the grid x = 5, e/3 + 10/3, 2e/3 + 5/3, e of the Fresnel
    // coordinate, e = 0.8 (39.062565^1.1111112 - 1).
    for (const float f0 : {0.1907f, 0.0582f, 0.0321f, 0.0206f}) {
        makeSamples(0.2f, f0);
        FitArrays arrays(1, *model);
        arrays.lobe[0] = 0.2f;
        // The start value is none of the four truths, so a step that kept it would fail the
        // comparison below.
        arrays.fresnel[0] = 0.5f;
        Configuration c = amplitudesOnly();
        c.sampleFresnel = true;
        LinearCoefficientsFittingStep<float> step(model.get(), c);
        step.exec(samples, arrays.data);
        EXPECT_EQ(step.getIterations(), 4u);
        EXPECT_NEAR(arrays.fresnel[0], f0, 1e-4f);
        EXPECT_NEAR(arrays.data.diffuseIntegral, 0.3f, 1e-3f) << f0;
        EXPECT_NEAR(arrays.data.specularIntegral, 0.7f, 2e-3f) << f0;
    }
}

// The truth is one of the step's own lobe candidates and the data starts at another one, so the
// search has to move from index 7 to index 3.
TEST_F(LinearCoefficientsRecoveryTest, LobeCandidatesAndKeptDiffuse)
{
    LinearCoefficientsFittingStep<float> probe(model.get(), {});
    const float lo = model->getMinimumGlossiness(0), hi = model->getMaximumGlossiness(0);
    // These range ends have to agree with the absolute grid used inside the step. Otherwise
    // candidates[3] would fall between two grid points and the float comparison of the lobe would
    // fail.
    const std::vector<float> candidates = probe.makeLobeCandidates(0.75f * lo + 0.25f * hi, 0.00999999f * lo + 0.99f * hi, 8);
    ASSERT_EQ(candidates.size(), 8u);
    makeSamples(candidates[3], 0.05f);
    FitArrays arrays(1, *model);
    arrays.lobe[0] = candidates[7];
    arrays.fresnel[0] = 0.05f;
    arrays.data.diffuseIntegral = 0.3f;  // kept: only the specular is solved
    Configuration c;
    c.sampleLobe = true;
    c.solveSpecular = true;
    LinearCoefficientsFittingStep<float> step(model.get(), c);
    step.exec(samples, arrays.data);
    EXPECT_FLOAT_EQ(arrays.lobe[0], candidates[3]);
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.3f);
    EXPECT_NEAR(arrays.data.specularIntegral, 0.7f, 1e-4f);
}

// The rotation is the sole sampled parameter and takes nine solves. The tolerance of 0.1 leaves
// room for an estimate near the truth of 0.6 instead of an exact hit.
TEST_F(LinearCoefficientsRecoveryTest, RotationRefinedBetweenCandidates)
{
    const auto anisotropic = brdf::BrdfModelInfo::fromModelId(46).createModel();
    truth.lobe = {0.1f, 0.3f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.3f};
    truth.specular = {0.7f};
    truth.rotation = 0.6f;
    truth.diffuseIntegral = 0.3f;
    truth.specularIntegral = 0.7f;
    samples.setTuples(testing::syntheticTuples(*anisotropic, truth, testing::hemisphereGeometries(60)));
    FitArrays arrays(1, *anisotropic);
    arrays.lobe[0] = 0.1f;
    arrays.lobe[1] = 0.3f;
    arrays.fresnel[0] = 0.05f;
    // Deliberately not the true 0.3: if the step wrote back its solved diffuse amplitude, the last
    // check would notice.
    arrays.data.diffuseIntegral = 0.125f;
    Configuration c = amplitudesOnly();
    c.sampleRotation = true;
    c.relativeLobeSampling = true;
    LinearCoefficientsFittingStep<float> step(anisotropic.get(), c);
    step.exec(samples, arrays.data);
    EXPECT_EQ(step.getIterations(), 9u);
    EXPECT_NEAR(arrays.data.rotation, 0.6f, 0.1f);
    // Only the rotation is taken over in this mode.
    EXPECT_EQ(arrays.lobe[0], 0.1f);
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.125f);
}

// One record cannot determine two amplitudes. The step then reports zero error and zero
// iterations, so a caller cannot read the zero error as a perfect fit without looking at the
// iteration count. The preset values show that nothing was written.
TEST_F(LinearCoefficientsRecoveryTest, TooFewRecordsLeaveTheDataAlone)
{
    const auto one = testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 0.5f, {0.5f})});
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.data.diffuseIntegral = 0.125f;
    LinearCoefficientsFittingStep<float> step(model.get(), amplitudesOnly());
    EXPECT_EQ(step.exec(one, arrays.data), 0.0f);
    EXPECT_EQ(step.getIterations(), 0u);
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.125f);
    EXPECT_EQ(arrays.lobe[0], 0.2f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
