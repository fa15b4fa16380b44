/*
 * Checks the GGX models through their common interface, mostly by comparing two routes to the same
 * number: a closed form, an isotropic and an anisotropic model, a sum of single lobes, or a
 * precomputed record and a direct evaluation. Tables of named factories let one test body run over
 * many model types, with the name printed on failure. The remaining tests pin down the parameter
 * handling that fitting relies on: ranges, initial values, canonical axes, the unbounded mapping
 * and its penalties. Parameter blocks are written by hand in the layout the model reports, with a
 * weight after each lobe's roughness when there are several lobes.
 */
#include "brdf/GGXBrdfModel.h"

#include "brdf/testing/BrdfTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace ggx_model_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::cosineOf;
using KELMIRO::brdf::brdftest::directionAt;
using KELMIRO::brdf::brdftest::Direction;
using Model = LambertBasedBrdfModel<float>;
using ggx::EPDassault;
using ggx::EPKullaConty;
using ggx::EPTabulated;
using ggx::HC;
using ggx::TR;

// Pairs a label for failure messages with a factory, so models of unrelated template arguments fit
// in one vector.
struct NamedModel
{
    std::string name;
    // Each call builds a new model, owned by the caller.
    std::function<std::unique_ptr<Model>()> make;
};

// M is fixed in the lambda's type, so nothing is captured. M must be default-constructible and
// derive from Model.
template <class M>
NamedModel named(const char* name)
{
    return {name, [] { return std::make_unique<M>(); }};
}

// One lobe each, covering both shadowing forms, both Fresnel flags and three energy policies. The
// last entry uses GGXBrdfModel directly, because no named class combines normalised Fresnel with
// an energy policy.
std::vector<NamedModel> singleLobeModels()
{
    return {
        named<GGXBrdfModelSmithFSchlick<float, 1, 0>>("Smith isotropic"),
        named<GGXBrdfModelSmithFSchlick<float, 0, 0>>("Smith anisotropic"),
        named<GGXBrdfModelSmithFSchlick<float, 1, 1>>("Smith isotropic coloured"),
        named<GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0>>("Smith normalised isotropic"),
        named<GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0>>("Smith normalised anisotropic"),
        named<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 1, 0>>("height-correlated isotropic"),
        named<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 0, 1>>("height-correlated anisotropic coloured"),
        named<GGXBrdfModelHeightCorrelatedSmithFSchlickNormalized<float, 0, 0>>("height-correlated normalised"),
        named<EPGGXBrdfModel<float, 1, EPDassault>>("energy-preserving Dassault2019"),
        named<EPGGXBrdfModel<float, 0, EPKullaConty>>("energy-preserving KullaConty2017 anisotropic"),
        named<GGXBrdfModel<float, TR, HC, 1, 1, 1, EPTabulated, 1>>("energy-preserving tabulated"),
    };
}

// Lobe parameters of roughness alpha in the model's own layout.
std::vector<float> lobeOf(const Model& model, float alpha)
{
    // The block size and stride come from the model, so this works for one or two axes and any
    // lobe count. Two isotropic lobes at 0.3 give {0.3, 1, 0.3, 0}.
    std::vector<float> p(model.getNumberOfLobeParameters());
    const int stride = p.size() / model.getNumberOfLobes();
    for (int k = 0; k < model.getNumberOfLobes(); ++k) {
        for (int i = 0; i < stride; ++i)
            p[k * stride + i] = alpha;
        // The last slot of a lobe is its weight, so this overwrites the roughness just stored
        // there. Only the first lobe contributes.
        if (model.getNumberOfLobes() > 1)
            p[k * stride + stride - 1] = k == 0 ? 1.0f : 0.0f;
    }
    return p;
}

// Used both as the surface normal and as a direction along it.
const float up[3] = {0.0f, 0.0f, 1.0f};

TEST(GGXBrdfModel, LobeAlongTheNormalIsQuarterOfTheDistribution)
{
    // Along the normal the distribution is 1 / (pi * alpha^2) and shadowing is 1. With alpha = 0.3
    // the quarter gives 1 / (4 * 0.09 * pi).
    const float expected = 1.0f / (0.36f * std::numbers::pi_v<float>);
    EXPECT_NEAR(expected, 0.884194f, 1e-6f);
    for (const auto& entry : singleLobeModels()) {
        const auto model = entry.make();
        const auto p = lobeOf(*model, 0.3f);
        // lobeOf sets both axes equal, so rotation must not change the result even in the
        // anisotropic models.
        for (const float rotation : {0.0f, 0.7f, -2.0f})
            EXPECT_NEAR(model->evaluateSpecularLobe(up, rotation, p.data(), up, up, 1.0f), expected, 1e-5f)
                << entry.name << " rotation " << rotation;
    }
}

TEST(GGXBrdfModel, ViewBeyondTheCutOffGivesZero)
{
    // The view cosine is about 0.007. The lobe must be exactly 0 there whatever the light does, so
    // the light goes from upright to equally grazing.
    const Direction view = directionAt(89.6f, 30.0f);
    for (const auto& entry : singleLobeModels()) {
        const auto model = entry.make();
        const auto p = lobeOf(*model, 0.3f);
        for (const float lightTheta : {0.0f, 45.0f, 89.6f}) {
            const Direction light = directionAt(lightTheta, 210.0f);
            EXPECT_EQ(model->evaluateSpecularLobe(up, 0.2f, p.data(), light.v, view.v, cosineOf({{0, 0, 1}}, light)),
                      0.0f)
                << entry.name;
        }
    }
}

TEST(GGXBrdfModel, AnisotropicWithEqualAxesEqualsIsotropicAtAnyRotation)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> isotropic;
    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    const GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 1, 0> hcIsotropic;
    const GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 0, 0> hcAnisotropic;
    const float alpha = 0.25f;
    // Equal axes leave no preferred direction, so the anisotropic models get the random rotation
    // while the isotropic ones get 0.
    const float axes[2] = {alpha, alpha};
    for (const auto& g : brdftest::randomGeometries(50, 7)) {
        const float cl = cosineOf(g.normal, g.light);
        EXPECT_NEAR(anisotropic.evaluateSpecularLobe(g.normal.v, g.rotation, axes, g.light.v, g.view.v, cl),
                    isotropic.evaluateSpecularLobe(g.normal.v, 0.0f, &alpha, g.light.v, g.view.v, cl), 1e-4f);
        EXPECT_NEAR(hcAnisotropic.evaluateSpecularLobe(g.normal.v, g.rotation, axes, g.light.v, g.view.v, cl),
                    hcIsotropic.evaluateSpecularLobe(g.normal.v, 0.0f, &alpha, g.light.v, g.view.v, cl), 1e-4f);
    }
}

TEST(GGXBrdfModel, MultiLobeSumsPositivelyWeightedLobes)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> single;
    const GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 2> two;
    const GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 3> three;
    const float a1 = 0.2f, a2 = 0.45f;
    // Blocks alternate roughness and weight. In mixed the third lobe has weight 0, so only the
    // first two lobes enter the expected sum.
    const float onlyFirst[4] = {a1, 1.0f, a2, 0.0f};
    const float negativeSecond[4] = {a1, 1.0f, a2, -0.7f};
    const float mixed[6] = {a1, 0.25f, a2, 0.75f, 0.3f, 0.0f};
    for (const auto& g : brdftest::randomGeometries(30, 11)) {
        const float cl = cosineOf(g.normal, g.light);
        const float first = single.evaluateSpecularLobe(g.normal.v, 0, &a1, g.light.v, g.view.v, cl);
        const float second = single.evaluateSpecularLobe(g.normal.v, 0, &a2, g.light.v, g.view.v, cl);
        EXPECT_NEAR(two.evaluateSpecularLobe(g.normal.v, 0, onlyFirst, g.light.v, g.view.v, cl), first, 1e-5f);
        // If negative weights were summed, this would be first - 0.7 * second instead of first.
        EXPECT_NEAR(two.evaluateSpecularLobe(g.normal.v, 0, negativeSecond, g.light.v, g.view.v, cl), first, 1e-5f)
            << "a negative weight is not subtracted";
        EXPECT_NEAR(three.evaluateSpecularLobe(g.normal.v, 0, mixed, g.light.v, g.view.v, cl),
                    0.25f * first + 0.75f * second, 1e-4f);
    }
    // These models have no energy policy, so the factor is the neutral 1, the term is 0 and a null
    // Fresnel block is acceptable.
    EXPECT_FLOAT_EQ(two.getEnergyCompensationFactor(1, 1, mixed, nullptr), 1.0f);
    EXPECT_EQ(two.getEnergyCompensationTerm(1, 1, mixed, nullptr, 1), 0.0f);
}

TEST(GGXBrdfModel, ReportsFamilyVariantAndCounts)
{
    // Expected answers for one model. ross stands for the height-correlated variant, and
    // lobeParameters counts the values of all lobes together.
    struct Case
    {
        NamedModel model;
        bool ross;
        int lobes, lobeParameters;
        bool anisotropic, normalized, colored, compensation;
    };
    // The counts follow from axes plus weight, times lobes: two anisotropic lobes give (2 + 1) * 2
    // = 6. The single anisotropic lobes give 2, having no weight.
    const Case cases[] = {
        {named<GGXBrdfModelSmithFSchlick<float, 1, 0>>("45"), false, 1, 1, false, false, false, false},
        {named<GGXBrdfModelSmithFSchlick<float, 0, 1>>("aniso coloured"), false, 1, 2, true, false, true, false},
        {named<GGXBrdfModelSmithFSchlickNormalizedMultiLobe<float, 1, 2>>("2 lobes"), false, 2, 4, false, true,
         false, false},
        {named<GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 3>>("3 lobes"), false, 3, 6, false, false, false, false},
        {named<GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 4>>("4 lobes"), false, 4, 8, false, false, false, false},
        {named<GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 2>>("2 aniso"), false, 2, 6, true, false, false, false},
        {named<GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 3>>("3 aniso"), false, 3, 9, true, false, false, false},
        {named<GGXBrdfModelSmithFSchlickNormalizedMultiLobe<float, 0, 4>>("4 aniso"), false, 4, 12, true, true,
         false, false},
        {named<GGXBrdfModelHeightCorrelatedSmithFSchlickNormalized<float, 1, 0>>("53"), true, 1, 1, false, true,
         false, false},
        {named<EPGGXBrdfModel<float, 0, EPDassault>>("60"), true, 1, 2, true, false, true, true},
    };
    for (const auto& c : cases) {
        const auto model = c.model.make();
        EXPECT_TRUE(model->getSpecularModel() == ymf::SpecularModel::GGX) << c.model.name;
        EXPECT_EQ(model->getSpecularModelVariant() == ymf::SpecularModelVariant::Ross2005, c.ross) << c.model.name;
        // Separable models report an empty variant rather than a name of their own.
        EXPECT_EQ(model->getSpecularModelVariant().empty(), !c.ross) << c.model.name;
        EXPECT_EQ(model->getNumberOfLobes(), c.lobes) << c.model.name;
        EXPECT_EQ(model->getNumberOfLobeParameters(), c.lobeParameters) << c.model.name;
        EXPECT_EQ(model->getNumberOfParameters(5), c.lobeParameters) << c.model.name;
        EXPECT_EQ(model->getNumberOfFresnelParameters(), 1);
        EXPECT_EQ(model->isAnisotropic(), c.anisotropic) << c.model.name;
        EXPECT_EQ(model->isFresnelNormalized(), c.normalized) << c.model.name;
        EXPECT_EQ(model->hasColoredFresnel(), c.colored) << c.model.name;
        EXPECT_EQ(model->hasEnergyCompensation(), c.compensation) << c.model.name;
        EXPECT_TRUE(model->hasFresnel());
        EXPECT_FALSE(model->hasSheenLobe());
        // Passing null shows that the normalisation is constant and reads no parameters.
        EXPECT_EQ(model->getLobeNormalization(nullptr), 1.0f);
    }
}

TEST(GGXBrdfModel, GlossinessRoughnessAndWidth)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    // Glossiness outside [0, 1] is clamped first: -1 acts as 0 and gives the widest roughness, 2
    // acts as 1 and gives the sharpest.
    EXPECT_FLOAT_EQ(model.glossinessToLobeParameter(-1), 0.6f);
    EXPECT_FLOAT_EQ(model.glossinessToLobeParameter(2), 0.003f);
    // 0.6 + 0.5 * (0.003 - 0.6) = 0.3015.
    EXPECT_FLOAT_EQ(model.glossinessToLobeParameter(0.5f), 0.3015f);
    EXPECT_FLOAT_EQ(model.lobeParameterToGlossiness(0.003f), 1.0f);
    EXPECT_FLOAT_EQ(model.lobeParameterToGlossiness(0.9f), 0.0f);
    EXPECT_FLOAT_EQ(model.getMaximumGlossiness(0), 1.0f);
    EXPECT_FLOAT_EQ(model.getMinimumGlossiness(2), 0.0f);
    // The sharpest lobe of index 1 has its smallest roughness, 0.095.
    EXPECT_NEAR(model.getMaximumGlossiness(1), (0.095f - 0.6f) / (0.003f - 0.6f), 1e-6f);
    // Roughness 0.35 is the widest of index 1, so the smallest glossiness is 0.25 / 0.597, about
    // 0.419.
    EXPECT_NEAR(model.getMinimumGlossiness(1), (0.35f - 0.6f) / (0.003f - 0.6f), 1e-6f);
    // The range table has three entries, so index 3 must throw rather than read past its end.
    EXPECT_THROW(model.getMaximumGlossiness(3), std::out_of_range);

    float alpha = 0.3f;
    // A tiny factor widens the lobe until the upper roughness limit stops it; the large factor
    // below ends at the lower limit.
    model.scaleLobeParameters(&alpha, 0.001f, 2);
    EXPECT_FLOAT_EQ(alpha, 0.6f);
    model.scaleLobeParameters(&alpha, 1000.0f, 0);
    EXPECT_FLOAT_EQ(alpha, 0.003f);

    alpha = 0.3f;
    EXPECT_FLOAT_EQ(model.getLobeWidth(&alpha), 0.3f * 1.4142135f);
    EXPECT_FLOAT_EQ(model.lobeParameterFromWidth(model.getLobeWidth(&alpha)), 0.3f);
    float widths[2];
    // An isotropic model still fills both widths, from its single roughness.
    model.getAnisotropicLobeWidths(widths, &alpha);
    EXPECT_EQ(widths[0], widths[1]);
    EXPECT_FLOAT_EQ(model.getEquivalentRoughness(&alpha), 0.3f);

    const GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 2> anisotropic;
    // Two lobes of first axis, second axis and weight. The weighted means are 0.5 * 0.1 + 0.5 *
    // 0.2 = 0.15 and 0.5 * 0.3 + 0.5 * 0.4 = 0.35.
    const float p[6] = {0.1f, 0.3f, 0.5f, 0.2f, 0.4f, 0.5f};
    anisotropic.getAnisotropicLobeWidths(widths, p);
    EXPECT_FLOAT_EQ(widths[0], 0.15f * 1.4142135f);
    EXPECT_FLOAT_EQ(widths[1], 0.35f * 1.4142135f);
    // The single width uses the arithmetic mean of the axes, (0.15 + 0.35) / 2, unlike the energy
    // terms, which use the geometric mean.
    EXPECT_FLOAT_EQ(anisotropic.getLobeWidth(p), 0.25f * 1.4142135f);
}

TEST(GGXBrdfModel, InitialLobesGetWiderAndWeakerPerLobe)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> one;
    float alpha;
    one.initLobeParameters(&alpha, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(alpha, one.glossinessToLobeParameter(0.5f));
    // The defaults are those of glossiness 0.5 with equal axes.
    one.initDefaultLobeParameters(&alpha);
    EXPECT_FLOAT_EQ(alpha, one.glossinessToLobeParameter(0.5f));

    const GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 3> three;
    float p[6];
    three.initLobeParameters(p, 0.5f, 1.0f);
    // Glossiness halves from lobe to lobe, and so does the weight. The raw weights 1, 0.5 and 0.25
    // sum to 1.75, by which each is divided.
    const float expected[6] = {three.glossinessToLobeParameter(0.5f),   1 / 1.75f,
                               three.glossinessToLobeParameter(0.25f),  0.5f / 1.75f,
                               three.glossinessToLobeParameter(0.125f), 0.14285715f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(p[i], expected[i]) << i;

    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    float axes[2];
    anisotropic.initLobeParameters(axes, 0.5f, 3.0f);
    // The ratio is second axis over first and leaves the mean unchanged: 0.3015 with ratio 3 gives
    // 0.15075 and 0.45225.
    EXPECT_FLOAT_EQ((axes[0] + axes[1]) / 2, anisotropic.glossinessToLobeParameter(0.5f));
    EXPECT_FLOAT_EQ(axes[1] / axes[0], 3.0f);

    const GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 4> four;
    float q[8];
    four.initLobeParameters(q, 0.8f, 1.0f);
    // Four raw weights sum to 1.875, so the last is 0.125 / 1.875.
    EXPECT_FLOAT_EQ(q[7], 0.06666667f);
    EXPECT_FLOAT_EQ(q[1] + q[3] + q[5] + q[7], 1.0f);
}

TEST(GGXBrdfModel, CanonicalAnisotropyPutsTheSmallerRoughnessFirst)
{
    const GGXBrdfModelSmithFSchlick<float, 0, 0> model;
    struct Case
    {
        float ax, ay, rotation, expectedX, expectedY, expectedRotation;
        const char* why;
    };
    // Swapping the axes turns the lobe by a quarter, which the rotation has to undo. The turn goes
    // against the sign of the rotation: 0.3 becomes about -1.271 and -0.3 about 1.271, so an angle
    // within a quarter turn of zero stays so.
    const Case cases[] = {
        {0.2f, 0.205f, 0.4f, 0.2025f, 0.2025f, 0.0f, "nearly equal axes become isotropic"},
        {0.4f, 0.1f, 0.3f, 0.1f, 0.4f, 0.3f - 1.5707964f, "swapped, quarter turn back"},
        {0.4f, 0.1f, -0.3f, 0.1f, 0.4f, -0.3f + 1.5707964f, "swapped, quarter turn forward"},
        {0.1f, 0.4f, -0.2f, 0.1f, 0.4f, -0.2f, "already canonical"},
    };
    for (const auto& c : cases) {
        float p[2] = {c.ax, c.ay};
        float rotation = c.rotation;
        model.canonicalizeAnisotropy(p, rotation);
        EXPECT_FLOAT_EQ(p[0], c.expectedX) << c.why;
        EXPECT_FLOAT_EQ(p[1], c.expectedY) << c.why;
        EXPECT_FLOAT_EQ(rotation, c.expectedRotation) << c.why;
    }
    float rotation = 1.0f;
    // A null block has no axes to order, so the rotation must survive.
    model.canonicalizeAnisotropy(nullptr, rotation);
    EXPECT_EQ(rotation, 1.0f);

    const GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 2> two;
    // The two lobes share one rotation, so it is turned once for the whole block. The second lobe
    // has equal axes and shows no swap.
    float p[6] = {0.3f, 0.1f, 0.5f, 0.2f, 0.2f, 0.5f};
    rotation = 0.5f;
    two.canonicalizeAnisotropy(p, rotation);
    EXPECT_FLOAT_EQ(p[0], 0.1f);
    EXPECT_FLOAT_EQ(p[1], 0.3f);
    EXPECT_FLOAT_EQ(p[3], 0.2f);
    EXPECT_FLOAT_EQ(rotation, 0.5f - 1.5707964f);
}

TEST(GGXBrdfModel, BoundedParametersRoundTripAndClamp)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    // Includes both limits of the range, 0.003 and 0.6, which must come back unchanged too.
    for (const float alpha : {0.003f, 0.05f, 0.3f, 0.6f}) {
        const float f0 = 0.2f;
        float unbounded[2];
        model.prepareSpecularParametersForBoundedOptimization(&alpha, &f0, unbounded, 0);
        // For alpha = 0.05 this is 2. Smaller roughness gives larger values, and the F0 value
        // follows in slot 1.
        EXPECT_FLOAT_EQ(unbounded[0], 0.1f / alpha);
        float restored = 0, restoredF0 = 0;
        model.restoreSpecularParametersFromBoundedOptimization(unbounded, &restored, &restoredF0, 0);
        EXPECT_NEAR(restored, alpha, alpha * 1e-5f);
        EXPECT_NEAR(restoredF0, f0, 1e-5f);
    }
    // Roughness outside the range does not survive the round trip: it returns as the nearest
    // limit.
    for (const auto& [alpha, clamped] : {std::pair{0.001f, 0.003f}, std::pair{0.9f, 0.6f}}) {
        float unbounded, restored;
        model.prepareSpecularParametersForBoundedOptimization(&alpha, nullptr, &unbounded, 0);
        model.restoreSpecularParametersFromBoundedOptimization(&unbounded, &restored, 0);
        EXPECT_NEAR(restored, clamped, 1e-6f);
    }
    const float f0 = 0.5f;
    float unboundedF0, restoredF0;
    model.prepareSpecularParametersForBoundedOptimization(nullptr, &f0, &unboundedF0, 0);
    model.restoreSpecularParametersFromBoundedOptimization(&unboundedF0, nullptr, &restoredF0, 0);
    EXPECT_NEAR(restoredF0, 0.5f, 1e-5f) << "without lobe values the Fresnel value comes first";

    const GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 3> three;
    // Index 1 allows 0.095 to 0.35, so only the third roughness, 0.4, changes. The weights sum to
    // 1.2 and are rescaled, so 0.6 becomes 0.5.
    const float p[6] = {0.1f, 0.6f, 0.2f, 0.3f, 0.4f, 0.3f};
    float unbounded[6], restored[6];
    three.prepareSpecularParametersForBoundedOptimization(p, nullptr, unbounded, 1);
    three.restoreSpecularParametersFromBoundedOptimization(unbounded, restored, 1);
    EXPECT_NEAR(restored[0], 0.1f, 1e-6f) << "clamped to the range of lobe index 1";
    EXPECT_NEAR(restored[2], 0.2f, 1e-6f);
    EXPECT_NEAR(restored[4], 0.35f, 1e-6f);
    EXPECT_NEAR(restored[1] + restored[3] + restored[5], 1.0f, 1e-6f);
    EXPECT_NEAR(restored[1], 0.5f, 1e-6f);

    // An unbounded value of 0 has no finite roughness under 0.1 / alpha and is restored as the
    // widest, 0.6. Negative weights count as 0, which leaves a zero sum that must not be divided
    // by.
    const float zeroWeights[6] = {0.0f, -1.0f, 0.0f, -2.0f, 0.0f, -0.5f};
    three.restoreSpecularParametersFromBoundedOptimization(zeroWeights, restored, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(restored[2 * k + 1], 1.0f / 3.0f) << "no weight left: shared evenly";
        EXPECT_FLOAT_EQ(restored[2 * k], 0.6f);
    }
}

TEST(GGXBrdfModel, RegularisationAndBoundPenalty)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    const float rough = 0.6f, smooth = 0.003f;
    // The regularisation grows with roughness, from just above 1 at the sharpest lobe to 3 at the
    // widest.
    EXPECT_FLOAT_EQ(model.getLobeRegularization(nullptr, &rough, nullptr, 0), 3.0f);
    const float r = model.getLobeRegularization(nullptr, &smooth, nullptr, 0);
    EXPECT_GT(r, 1.0f);
    EXPECT_LT(r, 1.01f);

    // The penalty takes values already mapped by 0.1 / alpha. Here outside is 100, beyond the
    // limit of about 33.3 that belongs to roughness 0.003.
    const float inside = 0.1f / 0.3f, outside = 0.1f / 0.001f;
    EXPECT_EQ(model.getLobeBoundPenalty(&inside, 0, nullptr), 0.0f);
    EXPECT_GT(model.getLobeBoundPenalty(&outside, 0, nullptr), 0.0f);
    // With a smallest roughness of 0.4, the value for 0.3 falls outside the range and is
    // penalised.
    const float userMinimum = 0.4f;
    EXPECT_GT(model.getLobeBoundPenalty(&inside, 0, &userMinimum), 0.0f)
        << "a caller's smallest roughness narrows the range";

    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    const float axes[2] = {inside, outside};
    // The first axis is inside the range and adds nothing, so the sum equals the penalty of the
    // second axis alone.
    EXPECT_EQ(anisotropic.getLobeBoundPenalty(axes, 0, nullptr), model.getLobeBoundPenalty(&outside, 0, nullptr));
    const float aniso[2] = {0.1f, 0.6f};
    EXPECT_GT(anisotropic.getLobeRegularization(nullptr, aniso, nullptr, 0), 1.0f);
}

TEST(GGXBrdfModel, FresnelWithoutParameterBlockReadsFZeroAsOne)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    EXPECT_FLOAT_EQ(model.applyFresnel(0.5f, 0.7f, nullptr), 0.7f);
    // With F0 = 1 Schlick's formula has no angular part left, 1 + 0 * (1 - cos)^5, so a missing
    // block and an explicit 1 must agree.
    const float one = 1.0f;
    EXPECT_FLOAT_EQ(model.applyFresnel(0.2f, 0.7f, nullptr), model.applyFresnel(0.2f, 0.7f, &one));
}

TEST(GGXBrdfModel, ShadowingTermIsZeroAtAndBelowTheHorizon)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> isotropic;
    const GGXBrdfModelSmithFSchlick<float, 0, 0> anisotropic;
    const float alpha[2] = {0.3f, 0.2f};
    // Unit length with z = 0, so exactly on the horizon; the next vector points below it.
    const float horizon[3] = {0.5f, 0.8660254f, 0.0f};
    const float below[3] = {0.6f, 0.0f, -0.8f};
    // Each direction is tried as light and as view, because either one alone has to force the
    // zero.
    for (const float* l : {horizon, below}) {
        EXPECT_EQ(isotropic.getShadowingTerm(0, alpha, l, up, up), 0.0f);
        EXPECT_EQ(isotropic.getShadowingTerm(0, alpha, up, l, up), 0.0f);
        EXPECT_EQ(anisotropic.getShadowingTerm(0.4f, alpha, l, up, up), 0.0f);
        EXPECT_EQ(anisotropic.getShadowingTerm(0.4f, alpha, up, l, up), 0.0f);
    }
}

TEST(GGXBrdfModel, ShadowingAndGrazingTermsInTheLocalFrame)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    const float alpha = 0.3f;
    // Nothing is shadowed along the normal, which leaves 1 / (4 * 1 * 1).
    EXPECT_FLOAT_EQ(model.getShadowingTerm(0, &alpha, up, up, up), 0.25f);
    const Direction l = directionAt(60, 0);
    const float a = alpha * alpha;
    // The Smith term for one direction at cosine 0.5, about 0.940. The view along the normal
    // contributes 1, so the expected value is about 0.470.
    const float g1 = 2 * 0.5f / (0.5f + std::sqrt(0.25f * (1 - a) + a));
    EXPECT_NEAR(model.getShadowingTerm(0, &alpha, l.v, up, up), g1 / (4 * 0.5f), 1e-6f);

    // The grazing term runs from 0 along the normal to 1 at the horizon. Its scale 1.0823922 is 1
    // / sin(0.75 * pi / 2), which makes the value at 90 degrees exactly 1.
    EXPECT_EQ(model.getGrazingTerm(0, &alpha, up), 0.0f);
    const Direction grazing = directionAt(90, 0);
    EXPECT_NEAR(model.getGrazingTerm(0, &alpha, grazing.v), 1.0f, 1e-5f);
    const Direction mid = directionAt(45, 0);
    // For alpha = 0.3 the exponent is 40 * 0.01 + 2 = 2.4, and at 45 degrees the term is about
    // 0.295.
    const float e = 0.4f - alpha;
    EXPECT_NEAR(model.getGrazingTerm(0, &alpha, mid.v),
                std::pow(1.0823922f * std::sin(0.75f * 0.78539816f), 40 * e * e + 2), 1e-5f);
}

// Linear records: diffuse factor, specular factor equal to weight times the
// lobe, Schlick factor; for every GGX form and up to four lobes.
TEST(GGXBrdfModel, LinearRecordsEqualDirectEvaluation)
{
    using ggx::EPNone;
    using ggx::SG;
    const std::vector<NamedModel> models = {
        named<GGXBrdfModelSmithFSchlick<float, 1, 0>>("separable isotropic"),
        named<GGXBrdfModelSmithFSchlick<float, 0, 0>>("separable anisotropic"),
        named<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 1, 0>>("height-correlated isotropic"),
        named<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 0, 0>>("height-correlated anisotropic"),
        named<GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 2>>("2 isotropic lobes"),
        named<GGXBrdfModelSmithFSchlickMultiLobe<float, 1, 3>>("3 isotropic lobes"),
        named<GGXBrdfModelSmithFSchlickNormalizedMultiLobe<float, 1, 4>>("4 isotropic lobes"),
        named<GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 2>>("2 anisotropic lobes"),
        named<GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 3>>("3 anisotropic lobes"),
        named<GGXBrdfModelSmithFSchlickMultiLobe<float, 0, 4>>("4 anisotropic lobes"),
        named<EPGGXBrdfModel<float, 0, EPTabulated>>("energy-preserving anisotropic"),
    };
    const auto geometries = brdftest::randomGeometries(200, 3);
    for (const auto& entry : models) {
        const auto model = entry.make();
        std::vector<float> p(model->getNumberOfLobeParameters());
        const int lobes = model->getNumberOfLobes();
        const int stride = p.size() / lobes;
        for (int k = 0; k < lobes; ++k) {
            // Roughness differs per lobe and axis, so mixing up lobes or axes in the record path
            // would show: the first axis rises from 0.05 while the second falls from 0.4.
            p[k * stride] = 0.05f + 0.1f * k;
            if (model->isAnisotropic())
                p[k * stride + 1] = 0.4f - 0.08f * k;
            // The second lobe gets a negative weight, so both paths have to skip it in the same
            // way.
            if (lobes > 1)
                p[k * stride + stride - 1] = k == 1 ? -0.2f : 0.5f / (k + 1);
        }
        std::vector<unsigned char> record(model->getLinearSampleRecordSize());
        for (const auto& g : geometries) {
            // A weight other than 1 shows that the record carries it: it is not passed again when
            // the terms are evaluated.
            const float weight = 1.7f;
            model->precomputeLinearSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, record.data());
            float terms[3];
            model->evaluateLinearTerms(terms, p.data(), record.data());
            const float cl = cosineOf(g.normal, g.light);
            const float direct = model->evaluateSpecularLobe(g.normal.v, g.rotation, p.data(), g.light.v, g.view.v, cl);
            // The tolerance is relative for large values, since sharp lobes can far exceed 1, and
            // absolute below 1.
            EXPECT_NEAR(terms[1], weight * direct, 2e-4f * std::max(1.0f, weight * direct)) << entry.name;
            // The diffuse factor is the Lambert term with the light cosine included, independent
            // of the lobe parameters.
            EXPECT_NEAR(terms[0], weight * cl / std::numbers::pi_v<float>, 1e-6f);
        }
    }
}

TEST(GGXBrdfModel, HeightCorrelatedPathsAgreeAlongTheNormal)
{
    const GGXBrdfModelHeightCorrelatedSmithFSchlick<float, 1, 0> model;
    const float alpha = 0.3f;
    const Direction view = directionAt(40, 0);
    std::vector<unsigned char> record(model.getLinearSampleRecordSize());
    // A weight of 1 lets the specular term be compared with the lobe directly.
    model.precomputeLinearSample(up, 0, 1, up, view.v, record.data());
    float terms[3];
    model.evaluateLinearTerms(terms, &alpha, record.data());
    EXPECT_NEAR(terms[1], model.evaluateSpecularLobe(up, 0, &alpha, up, view.v, 1.0f), 1e-5f)
        << "a light along the normal has squared tangent 0 in both paths";
}

TEST(GGXBrdfModel, PrecomputedNormalisedSamplesEqualWeightedEvaluation)
{
    const std::vector<NamedModel> models = {
        named<GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0>>("isotropic"),
        named<GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0>>("anisotropic"),
    };
    // Same template arguments as the anisotropic class under test, but without its overrides, so
    // evaluate runs the general code.
    const GGXBrdfModel<float, TR, ggx::SG, 0, 1, 0, ggx::EPNone, 1> generalAnisotropic;
    for (const auto& entry : models) {
        const auto model = entry.make();
        // Record sizes in bytes for float. The anisotropic record is twice as large.
        EXPECT_EQ(model->getSampleRecordSize(), model->isAnisotropic() ? 48 : 24);
        // The isotropic model reads only the first value.
        const float p[2] = {0.15f, 0.35f};
        const float f0 = 0.04f, diffuse = 0.3f, specular = 0.8f, weight = 0.6f;
        std::vector<unsigned char> record(model->getSampleRecordSize());
        for (const auto& g : brdftest::randomGeometries(100, 5)) {
            model->precomputeSample(g.normal.v, g.rotation, weight, g.light.v, g.view.v, record.data());
            float precomputed, evaluated, general;
            model->evaluatePrecomputedSample(&precomputed, &diffuse, &specular, p, &f0, record.data());
            model->evaluate(g.normal.v, g.rotation, &diffuse, &specular, p, &f0, g.light.v, g.view.v, &evaluated, 1);
            // evaluate knows no sample weight, so its result is multiplied here; the record
            // already contains it.
            EXPECT_NEAR(precomputed, weight * evaluated, 1e-4f * std::max(1.0f, evaluated)) << entry.name;
            // The reference model is anisotropic and reads both axes, so it is comparable only
            // with the anisotropic class.
            if (model->isAnisotropic()) {
                generalAnisotropic.evaluate(g.normal.v, g.rotation, &diffuse, &specular, p, &f0, g.light.v,
                                            g.view.v, &general, 1);
                EXPECT_NEAR(evaluated, general, 1e-4f * std::max(1.0f, general));
            }
        }
    }
}

} // namespace ggx_model_test
