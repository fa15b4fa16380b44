/*
 * Tests the clear coat models through the two factories, using the same interface a renderer or
 * fitter would. Expected values come from Snell's law, the Fresnel equations and the textbook GGX
 * formula, mostly for index 1.5, where the reflectance along the normal is 0.04. Because
 * refracting models overwrite the light and view arrays, the tests pass copies and keep or rebuild
 * the incident directions they compare against. The last test goes through the accepted and
 * refused combinations of the factories.
 */
#include "brdf/ClearCoatModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace clearcoat_models_test {

using namespace KELMIRO::brdf;

// The surface normal used throughout, so the z component of a direction is its cosine.
const float up[3] = {0.0f, 0.0f, 1.0f};

// Leaving out the variant passes an empty one, which selects the fallback model of each family.
std::shared_ptr<const ClearCoatTransmissionModel> transmission(ymf::TransmissionModel model,
                                                               ymf::TransmissionVariant variant = {})
{
    return createClearCoatTransmissionModel(model, variant);
}

TEST(ClearCoatTransmission, NormalIncidenceThroughIndexOnePointFive)
{
    const auto refractive = transmission(ymf::TransmissionModel::RefractiveDirac,
                                         ymf::TransmissionVariant::NoSolidAngleCompression);
    const auto compressed = transmission(ymf::TransmissionModel::RefractiveDirac);
    const auto nonRefractive = transmission(ymf::TransmissionModel::NonRefractiveDirac);
    // The three share one Fresnel calculation: ((1 - 1.5) / (1 + 1.5))^2 = 0.04 is reflected and
    // 0.96 passes.
    for (const auto& model : {refractive, compressed, nonRefractive})
        EXPECT_NEAR(model->transmittance(up, 1.5f, up), 0.96f, 1e-6f);

    // evaluate() may write to both arrays, so each model gets its own pair. Along the normal the
    // cosine ratio is 1 and the factor is 0.96 * 0.96 = 0.9216.
    float light[3] = {0, 0, 1}, view[3] = {0, 0, 1};
    EXPECT_NEAR(refractive->evaluate(up, 1.5f, light, view), 0.9216f, 1e-5f);
    float light2[3] = {0, 0, 1}, view2[3] = {0, 0, 1};
    // Here the squared index 2.25 divides the same product, leaving about 0.41.
    EXPECT_NEAR(compressed->evaluate(up, 1.5f, light2, view2), 0.9216f / 2.25f, 1e-5f);
    float light3[3] = {0, 0, 1}, view3[3] = {0, 0, 1};
    EXPECT_NEAR(nonRefractive->evaluate(up, 1.5f, light3, view3), 0.9216f, 1e-5f);

    // What the coat does not transmit it mirrors; the smooth coat adds no lobe.
    const auto smooth = createClearCoatReflectionModel({}, {}, {});
    EXPECT_NEAR(1.0f - refractive->transmittance(up, 1.5f, up), 0.04f, 1e-6f);
    EXPECT_EQ(smooth->evaluate(up, 1.5f, 0.3f, up, up), 0.0f);
    EXPECT_FALSE(smooth->isRough());
}

TEST(ClearCoatTransmission, IndexOneIsNoCoat)
{
    // Unit vectors with exact-looking decimals: 0.36 + 0.64 = 1, and 0.0784 + 0.9216 = 1 for the
    // other one.
    const float oblique[3] = {0.6f, 0.0f, 0.8f};
    const float otherSide[3] = {-0.28f, 0.0f, 0.96f};
    for (const auto& model : {transmission(ymf::TransmissionModel::RefractiveDirac),
                              transmission(ymf::TransmissionModel::RefractiveDirac,
                                           ymf::TransmissionVariant::NoSolidAngleCompression),
                              transmission(ymf::TransmissionModel::NonRefractiveDirac),
                              transmission(ymf::TransmissionModel::NonRefractiveDirac,
                                           ymf::TransmissionVariant::DSPBR2020x)}) {
        float light[3] = {oblique[0], oblique[1], oblique[2]};
        float view[3] = {otherSide[0], otherSide[1], otherSide[2]};
        // Exact comparison is right because index 1 returns the literal 1 before any arithmetic on
        // the directions.
        EXPECT_EQ(model->evaluate(up, 1.0f, light, view), 1.0f);
        EXPECT_EQ(model->transmittance(up, 1.0f, oblique), 1.0f);
        // Holds for the refracting models too, as they return before touching the arrays.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(light[i], oblique[i]);
            EXPECT_EQ(view[i], otherSide[i]);
        }
    }
    const auto rough = createClearCoatReflectionModel(ymf::SpecularModel::GGX, ymf::SpecularModelVariant::Ross2005,
                                                      ymf::FresnelVariant::SimpleFresnel);
    // The rough coat has the same convention: index 1 means no lobe, although both directions are
    // above the surface.
    EXPECT_EQ(rough->evaluate(up, 1.0f, 0.3f, oblique, otherSide), 0.0f);
}

TEST(ClearCoatTransmission, RefractionBendsBothDirectionsIntoTheCoat)
{
    const auto model = transmission(ymf::TransmissionModel::RefractiveDirac,
                                    ymf::TransmissionVariant::NoSolidAngleCompression);
    // Light lies in the xz plane and view in the yz plane, both 0.7 radians from the normal. The
    // equal angles give equal transmittances, and the negative y of view checks that the sign
    // survives refraction.
    const float s = std::sin(0.7f), c = std::cos(0.7f);
    float light[3] = {s, 0.0f, c};
    float view[3] = {0.0f, -s, c};
    const float value = model->evaluate(up, 1.5f, light, view);
    // Snell: sin θ' = sin θ / n, the refracted direction still points up.
    EXPECT_NEAR(light[0], s / 1.5f, 1e-6f);
    EXPECT_NEAR(view[1], -s / 1.5f, 1e-6f);
    // Cosine inside the coat, with 2.25 as the squared index: about 0.903, against 0.765 outside.
    const float cT = std::sqrt(1.0f - s * s / 2.25f);
    EXPECT_NEAR(light[2], cT, 1e-6f);
    // light now holds the refracted direction, so the incident one is built again for
    // transmittance().
    const float incident[3] = {s, 0.0f, c};
    const float tL = model->transmittance(up, 1.5f, incident);
    // tL appears twice because the view has the same angle as the light; c / cT, about 0.847, is
    // the cosine ratio of the light.
    EXPECT_NEAR(value, tL * tL * c / cT, 1e-5f);
}

TEST(ClearCoatTransmission, GrazingAndUnderTheSurface)
{
    const auto refractive = transmission(ymf::TransmissionModel::RefractiveDirac,
                                         ymf::TransmissionVariant::NoSolidAngleCompression);
    // A cosine below the limit of 0.008 at which transmittance() treats the coat as a mirror.
    const float z = 0.005f;
    const float grazing[3] = {std::sqrt(1.0f - z * z), 0.0f, z};
    EXPECT_EQ(refractive->transmittance(up, 1.5f, grazing), 0.0f);
    EXPECT_EQ(transmission(ymf::TransmissionModel::NonRefractiveDirac)->transmittance(up, 1.5f, grazing), 0.0f);
    float light[3] = {grazing[0], grazing[1], grazing[2]};
    float view[3] = {0, 0, 1};
    // The refracting path has no such limit: it still yields a small positive factor for the
    // direction whose transmittance() is 0.
    const float value = refractive->evaluate(up, 1.5f, light, view);
    EXPECT_GT(value, 0.0f);
    EXPECT_LT(value, 1.0f);

    // A light under the surface fails the side test, so the factor is 0 and the array must keep
    // its values.
    float below[3] = {0.6f, 0.0f, -0.8f};
    float view2[3] = {0, 0, 1};
    EXPECT_EQ(refractive->evaluate(up, 1.5f, below, view2), 0.0f);
    EXPECT_EQ(below[0], 0.6f);
    EXPECT_EQ(below[2], -0.8f);
}

TEST(ClearCoatTransmission, SchlickModelIgnoresTheIndex)
{
    const auto model = transmission(ymf::TransmissionModel::NonRefractiveDirac, ymf::TransmissionVariant::DSPBR2020x);
    EXPECT_FALSE(model->usesIorFresnel());
    const float a[3] = {0.6f, 0.0f, 0.8f};
    float l1[3] = {0.6f, 0.0f, 0.8f}, v1[3] = {0, 0, 1};
    float l2[3] = {0.6f, 0.0f, 0.8f}, v2[3] = {0, 0, 1};
    // The light's reflectance, 0.96 * 0.2^5 + 0.04 = 0.0403, exceeds the view's 0.04 and alone
    // decides the result, about 0.9597.
    const float value = model->evaluate(up, 1.5f, l1, v1);
    // Exact equality, since the index takes no part in the arithmetic once it differs from 1.
    EXPECT_EQ(value, model->evaluate(up, 2.0f, l2, v2));
    EXPECT_NEAR(value, 1.0f - (0.96f * std::pow(0.2f, 5.0f) + 0.04f), 1e-6f);
    EXPECT_NEAR(model->transmittance(up, 1.5f, up), 0.96f, 1e-6f);
    EXPECT_EQ(model->transmittance(up, 1.5f, a), model->transmittance(up, 3.0f, a));
}

// Rebuilds the lobe from separate D, F and G factors, whereas the model uses a rearranged form
// with shared terms.
TEST(ClearCoatReflection, RoughLobeMatchesTheGGXFormula)
{
    const auto rough = createClearCoatReflectionModel(ymf::SpecularModel::GGX, ymf::SpecularModelVariant::Ross2005,
                                                      ymf::FresnelVariant::SimpleFresnel);
    EXPECT_TRUE(rough->isRough());
    const float pi = 3.14159265f;
    const float l[3] = {0.6f, 0.0f, 0.8f};
    const float v[3] = {-0.28f, 0.0f, 0.96f};
    const float alpha = 0.3f, n = 1.5f;
    // The sum is (0.32, 0, 1.76) with length sqrt(3.2), so the squared cosine between half vector
    // and normal is 3.0976 / 3.2 = 0.968.
    float h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
    const float len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    for (float& x : h)
        x /= len;
    const float a2 = alpha * alpha;
    const float c = h[2];
    // Same denominator as in the model: c^2 (a2 - 1) + 1 equals c^2 a2 + 1 - c^2, here about
    // 0.119.
    const float d = a2 / (pi * std::pow(c * c * (a2 - 1.0f) + 1.0f, 2.0f));
    // The y product is left out because both directions have y = 0.
    const float hv = h[0] * v[0] + h[2] * v[2];
    // The value of ((1 - n) / (1 + n))^2 for n = 1.5.
    const float f0 = 0.04f;
    const float f = f0 + (1.0f - f0) * std::pow(1.0f - hv, 5.0f);
    const auto lambda = [&](float cosine) { return std::sqrt(1.0f + a2 * (1.0f / (cosine * cosine) - 1.0f)); };
    const float g = 2.0f / (lambda(0.8f) + lambda(0.96f));
    // 0.96 is the view cosine. The light cosine 0.8 is missing from the denominator because the
    // lobe value includes it as a factor.
    EXPECT_NEAR(rough->evaluate(up, n, alpha, l, v), d * f * g / (4.0f * 0.96f), 1e-5f);

    // Roughness 0 gives no lobe, even on a model that reports itself as rough.
    EXPECT_EQ(rough->evaluate(up, n, 0.0f, l, v), 0.0f);
    const float below[3] = {0.6f, 0.0f, -0.8f};
    EXPECT_EQ(rough->evaluate(up, n, alpha, below, v), 0.0f);
}

// Compares a light exactly along the normal, where the squared tangent is 0, with one tilted by
// about a thousandth of a radian. A jump in the shadowing term between the two would show up here.
TEST(ClearCoatReflection, ShadowingIsContinuousTowardsTheNormal)
{
    const auto rough = createClearCoatReflectionModel(ymf::SpecularModel::GGX, ymf::SpecularModelVariant::Ross2005,
                                                      ymf::FresnelVariant::SimpleFresnel);
    const float v[3] = {0.6f, 0.0f, 0.8f};
    const float e = 1e-3f;
    const float nearUp[3] = {0.0f, e, std::sqrt(1.0f - e * e)};
    const float alongUp = rough->evaluate(up, 1.5f, 0.8f, up, v);
    const float nextToIt = rough->evaluate(up, 1.5f, 0.8f, nearUp, v);
    // The tolerance is relative, 0.1 percent of the lobe value.
    EXPECT_NEAR(alongUp, nextToIt, 1e-3f * alongUp);
}

TEST(ClearCoatFactories, ChooseByTheirTablesAndRefuseTheRest)
{
    using TM = ymf::TransmissionModel;
    using TV = ymf::TransmissionVariant;
    // The first two fields are the request, the other three what the created model must report
    // about itself.
    struct Case
    {
        TM model;
        TV variant;
        TM expectedModel;
        TV expectedVariant;
        bool usesIor;
    };
    // A variant that belongs to the other family is not an error: RefractiveDirac with DSPBR2020x
    // gives the refracting fallback, which reports an empty variant.
    const Case cases[] = {
        {TM::RefractiveDirac, TV::NoSolidAngleCompression, TM::RefractiveDirac, TV::NoSolidAngleCompression, true},
        {TM::RefractiveDirac, {}, TM::RefractiveDirac, {}, true},
        {TM::RefractiveDirac, TV::DSPBR2020x, TM::RefractiveDirac, {}, true},
        {TM::NonRefractiveDirac, TV::DSPBR2020x, TM::NonRefractiveDirac, TV::DSPBR2020x, false},
        {TM::NonRefractiveDirac, {}, TM::NonRefractiveDirac, {}, true},
        {TM::NonRefractiveDirac, TV::NoSolidAngleCompression, TM::NonRefractiveDirac, {}, true},
    };
    for (const auto& c : cases) {
        const auto model = createClearCoatTransmissionModel(c.model, c.variant);
        EXPECT_EQ(model->transmissionModel(), c.expectedModel) << c.model << "/" << c.variant;
        EXPECT_EQ(model->transmissionVariant(), c.expectedVariant) << c.model << "/" << c.variant;
        EXPECT_EQ(model->usesIorFresnel(), c.usesIor);
    }

    // Fails when the call returns normally or the text differs. An exception of another type is
    // not caught here and is left to the test framework.
    const auto expectThrow = [](auto&& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), text);
        }
    };
    expectThrow([] { createClearCoatTransmissionModel(TM::GGX, {}); }, "GGX transmission not supported");
    expectThrow([] { createClearCoatTransmissionModel({}, {}); },
                "Invalid transmission model specification for coating layer");
    // These values can be built from arbitrary strings, so the factory must also refuse a name it
    // does not know.
    expectThrow([] { createClearCoatTransmissionModel(TM(std::wstring(L"Unheard")), {}); },
                "Invalid transmission model specification for coating layer");

    using SM = ymf::SpecularModel;
    using SV = ymf::SpecularModelVariant;
    using FV = ymf::FresnelVariant;
    const std::string reflectionText = "Invalid reflection model specification for coating layer";
    // Each of the four requests misses an accepted row by one value. The first shows that an empty
    // Fresnel variant, fine for a smooth coat, is refused for the GGX one.
    expectThrow([] { createClearCoatReflectionModel(SM::GGX, SV::Ross2005, {}); }, reflectionText);
    expectThrow([] { createClearCoatReflectionModel(SM::GGX, {}, FV::SimpleFresnel); }, reflectionText);
    expectThrow([] { createClearCoatReflectionModel({}, {}, FV::Schlick1994); }, reflectionText);
    // A variant without a model is refused as well, and does not fall back to the smooth coat.
    expectThrow([] { createClearCoatReflectionModel({}, SV::Ross2005, {}); }, reflectionText);

    // The smooth coat accepts the Fresnel variant either spelled out, as here, or left empty, as
    // in the first test.
    const auto smooth = createClearCoatReflectionModel({}, {}, FV::SimpleFresnel);
    EXPECT_TRUE(smooth->model().empty());
    EXPECT_EQ(smooth->fresnelVariant(), FV::SimpleFresnel);
    const auto rough = createClearCoatReflectionModel(SM::GGX, SV::Ross2005, FV::SimpleFresnel);
    EXPECT_EQ(rough->model(), SM::GGX);
    EXPECT_EQ(rough->variant(), SV::Ross2005);
}

} // namespace clearcoat_models_test
