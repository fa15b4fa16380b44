/*
 * Tests writeBrdfToSvbrdf and the helpers fillImage and copyFloats. The write helper gives a fresh
 * brdf::svbrdf a model, runs the function under a log capture and leaves target and log text in a
 * Written; the tests then read maps back through firstImage and compare them with the inputs. The
 * inputs that vary are the lobe and Fresnel vectors, the colour specs and the index of refraction,
 * where 1.0 must give no clear coat.
 */
#include "fitting/brdffitting/BrdfToSvbrdf.h"

#include <gtest/gtest.h>

#include <span>
#include <stdexcept>

#include "vk/color/ColorTransform.h"

#include "brdf/Svbrdf.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using ymf::ResourceSemantic;
using ymf::semanticIndex;

// Filled by write: the svbrdf after the call and what the library logged meanwhile, so that one
// run can be checked on both.
struct Written
{
    brdf::svbrdf target;
    std::string log;
};

const float normal[3] = {0.0f, 0.0f, 1.0f};
const float diffuse[3] = {0.5f, 0.25f, 0.125f};
const float specular[3] = {0.04f, 0.04f, 0.04f};

// The model must be created first, since writeBrdfToSvbrdf throws on an svbrdf without one. The
// capture starts after that, so the log covers the tested call and not the model creation. With an
// empty source the colours are stored unconverted.
void write(Written& w, int modelId, const std::vector<float>& lobe, const std::vector<float>& fresnel, float ior,
           bool nonRefractive, const boost::shared_ptr<const ymf::resource::ColorSpec>& source = {},
           const boost::shared_ptr<const ymf::resource::ColorSpec>& targetSpec = ymf::resource::colorSpecXYZ_E())
{
    w.target.createBrdfModel(brdf::BrdfModelInfo::fromModelId(modelId), 0);
    brdf::testing::LibraryLogCapture capture;
    EXPECT_TRUE(writeBrdfToSvbrdf(w.target, source, targetSpec, normal, 0.25f, diffuse, specular, lobe, fresnel, ior,
                                  nonRefractive));
    w.log = capture.text();
}

// Copies the first level of the named map into out and returns out, so that a call fits inside an
// EXPECT_EQ.
const std::vector<float>& firstImage(const brdf::svbrdf& s, const std::string& name, std::vector<float>& out)
{
    const auto& level = s.textures.at(name)->front();
    out.assign(level.data(), level.data() + level.elementCount());
    return out;
}

TEST(BrdfToSvbrdf, WritesTheMapsTheModelAsksFor)
{
    struct Case
    {
        const char* why;
        int modelId;
        std::vector<float> lobe, fresnel;
        bool anisotropic, fresnelMap;
        std::string lobeLine;
    };
    // The maps depend on both model and input: model 45 gets a Fresnel map only when the vector
    // has an entry, while model 12 gets none although 0.04 is passed. The newline in the last
    // lobeLine pins that nothing follows the label for an empty lobe.
    const Case cases[] = {
        {"isotropic GGX with F0", 45, {0.2f}, {0.04f}, false, true, "Lobe: [0.2]"},
        {"isotropic GGX, empty Fresnel vector", 45, {0.2f}, {}, false, false, "Lobe: [0.2]"},
        {"anisotropic Ward, no Fresnel term", 12, {0.1f, 0.3f}, {0.04f}, true, false, "Lobe: [0.1 0.3]"},
        {"an empty lobe", 8, {}, {}, false, false, "Lobe: \n"},
    };
    for (const auto& c : cases) {
        Written w;
        write(w, c.modelId, c.lobe, c.fresnel, 1.0f, false);
        const auto& s = w.target;
        EXPECT_TRUE(s.parameterResource(semanticIndex(ResourceSemantic::Normal))) << c.why;
        EXPECT_EQ(bool(s.parameterResource(semanticIndex(ResourceSemantic::AnisotropicRotation))), c.anisotropic)
            << c.why;
        // The rotation 0.25 is passed in each case but may reach the log only for the anisotropic
        // model.
        EXPECT_EQ(w.log.find("Anisorot: 0.25") != std::string::npos, c.anisotropic) << c.why;
        EXPECT_EQ(bool(s.parameterResource(semanticIndex(ResourceSemantic::Fresnel))), c.fresnelMap) << c.why;
        EXPECT_NE(w.log.find(c.lobeLine), std::string::npos) << c.why << "\n" << w.log;
        EXPECT_NE(w.log.find("Normal: 0 0 1"), std::string::npos) << c.why;
        std::vector<float> values;
        EXPECT_EQ(firstImage(s, "lobe", values), c.lobe) << c.why;
        // One channel per lobe parameter: two for {0.1, 0.3}, zero for the empty lobe.
        EXPECT_EQ(s.textures.at("lobe")->front().channels(), c.lobe.size()) << c.why;
        EXPECT_FALSE(s.parameterResource(semanticIndex(ResourceSemantic::ClearCoatIor))) << c.why;
        EXPECT_FALSE(s.hasClearCoat) << c.why;
        EXPECT_EQ(s.colorSpec, ymf::resource::colorSpecXYZ_E()) << c.why;
    }
}

TEST(BrdfToSvbrdf, ColoursAreCopiedOrConvertedIntoTheTarget)
{
    Written copied;
    write(copied, 45, {0.2f}, {0.04f}, 1.0f, false);
    std::vector<float> values;
    // Without a source spec the floats must arrive unchanged, hence the exact comparison.
    EXPECT_EQ(firstImage(copied.target, "diffuse", values), std::vector<float>(diffuse, diffuse + 3));
    EXPECT_EQ(firstImage(copied.target, "specular", values), std::vector<float>(specular, specular + 3));
    EXPECT_EQ(copied.target.parameterResource(semanticIndex(ResourceSemantic::DiffuseColor))->getColorSpec(),
              ymf::resource::colorSpecXYZ_E());

    Written converted;
    write(converted, 45, {0.2f}, {0.04f}, 1.0f, false, ymf::resource::colorSpecXYZ_E(),
          ymf::resource::colorSpecSRGB_E());
    // The expected colour comes from the library's own transform, so this checks that the
    // conversion is applied in the right direction, not the colour math itself.
    const auto transform = ymf::resource::colorSpecXYZ_E()->transformTo(*ymf::resource::colorSpecSRGB_E(), 1, 1);
    std::vector<float> expected(3);
    transform->apply(std::span<const float>(diffuse, 3), expected);
    firstImage(converted.target, "diffuse", values);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-6f);
    EXPECT_EQ(converted.target.colorSpec, ymf::resource::colorSpecSRGB_E());
}

TEST(BrdfToSvbrdf, ClearCoatOfAnotherIndexSetsTheCoat)
{
    for (bool nonRefractive : {true, false}) {
        Written w;
        write(w, 45, {0.2f}, {0.04f}, 1.5f, nonRefractive);
        std::vector<float> values;
        EXPECT_EQ(firstImage(w.target, "clearcoat_ior", values), std::vector<float>{1.5f});
        EXPECT_NE(w.log.find("ClearcoatIOR: 1.5"), std::string::npos);
        ASSERT_TRUE(w.target.hasClearCoat);
        const auto& coat = w.target.clearCoatSpec;
        EXPECT_EQ(coat.transmissionModel,
                  nonRefractive ? ymf::TransmissionModel::NonRefractiveDirac : ymf::TransmissionModel::RefractiveDirac);
        // Only the refractive coat names a transmission variant.
        EXPECT_EQ(coat.transmissionVariant.empty(), nonRefractive);
        EXPECT_TRUE(coat.specularModel.empty());
        EXPECT_EQ(coat.fresnelVariant, ymf::FresnelVariant::SimpleFresnel);
    }
}

TEST(BrdfToSvbrdf, RefusesAnSvbrdfWithoutModel)
{
    brdf::svbrdf empty;
    EXPECT_THROW(writeBrdfToSvbrdf(empty, {}, ymf::resource::colorSpecXYZ_E(), normal, 0.0f, diffuse, specular, {}, {},
                                   1.0f, false),
                 std::runtime_error);
}

TEST(BrdfToSvbrdf, ImageAndCopyHelpers)
{
    vk::Image<float> image;
    const float values[4] = {1, 2, 3, 4};
    fillImage(image, 2, 1, 1, 2, values);
    EXPECT_EQ(image.elementCount(), 4u);
    EXPECT_EQ(image.data()[3], 4.0f);
    // Filling the same image again must resize it from 2 · 1 · 1 · 2 = 4 to 1 · 1 · 1 · 3 = 3
    // elements. A null source is accepted; the contents are left open here.
    fillImage(image, 1, 1, 1, 3, nullptr);
    EXPECT_EQ(image.elementCount(), 3u);
    float target[4] = {};
    // The result points just past the last float written, so calls can be chained; a count of zero
    // returns target itself.
    EXPECT_EQ(copyFloats(values, 3, target), target + 3);
    EXPECT_EQ(target[2], 3.0f);
    EXPECT_EQ(copyFloats(values, 0, target), target);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
