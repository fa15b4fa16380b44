/*
 * Checks the model lookups on small item trees built in memory, and the conversion of an image
 * sample into a Resource. addModel and layers build the trees; the top item is held by a
 * unique_ptr, and the raw pointers to items below it are used only while it lives. The lookup
 * tests cover ambiguous, absent, unknown and wrongly typed parameters, then the order in which
 * clear-coat sources are tried.
 */
#include "ymf/resource/LayerModelParameters.h"

#include "vk/measurement/Geometry.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <memory>

namespace ymf::resource {
namespace {

using Item = YmfRepresentationItem;

constexpr std::int32_t layeringKind = 15;
constexpr std::int32_t specularKind = 4;
constexpr std::int32_t transmissionKind = 5;

// A null key leaves the model item without any parameter, and the value is then not read.
Item* addModel(Item& parent, std::int32_t kind, const char* key, const wchar_t* value)
{
    Item* model = parent.addChild(std::make_unique<Item>(kind, YmfVersion{1, 8, 0}));
    if (key)
        model->setStringParameter(key, value);
    return model;
}

// A layered item whose layering operator holds one layer per entry, each
// layer a summation with a specular and a transmission model.
std::unique_ptr<Item> layers(std::initializer_list<const wchar_t*> transmissionModels)
{
    auto top = std::make_unique<Item>(2, YmfVersion{1, 8, 0});
    Item* op = top->addChild(std::make_unique<Item>(layeringKind, YmfVersion{1, 8, 0}));
    for (const wchar_t* model : transmissionModels) {
        Item* layer = op->addChild(std::make_unique<Item>(11, YmfVersion{1, 8, 0}));
        addModel(*layer, specularKind, "Model", L"GGX");
        addModel(*layer, transmissionKind, "TransmissionModel", model);
    }
    return top;
}

TEST(LayerModelParameters, SeveralModelItemsOfAKindGiveNoneWithAWarning)
{
    auto top = layers({L"GGX", L"RefractiveDirac"});
    testing::CapturedLog log;
    // Each of the two layers holds one specular item, so a search from the top meets two and must
    // give null.
    EXPECT_EQ(findSingleItemOfType(top.get(), specularKind), nullptr);
    // Checked before the next lookups, since another ambiguous search would add to the same log.
    EXPECT_EQ(log.count("Found multiple nodes unexpectedly"), 1);
    EXPECT_TRUE(getModelParameter(top.get(), 2).empty());
    EXPECT_TRUE(getModelParameter(top.get(), 0) == SpecularModel::GGX) << "one per layer";

    Item* specular = getSpecularModelItem(top.get(), 0);
    // Puts a second specular item below the first, so that only the test of the item's own kind
    // can give the expected result.
    specular->addChild(std::make_unique<Item>(specularKind, YmfVersion{1, 8, 0}));
    EXPECT_EQ(findSingleItemOfType(specular, specularKind), specular) << "its own kind wins";
}

TEST(LayerModelParameters, AbsentOrUnknownVariantNames)
{
    // A lone specular item without layers. The name set below can only be read back if getLayer(2)
    // leads to this item itself.
    Item specular(specularKind, {1, 8, 0});
    EXPECT_TRUE(getFresnelVariantParameter(&specular, 2).empty());
    specular.setStringParameter("FresnelVariant", L"Schlick2099");
    const FresnelVariant unknown = getFresnelVariantParameter(&specular, 2);
    ASSERT_FALSE(unknown.empty());
    EXPECT_EQ(unknown.wstring(), L"Schlick2099");
    // A second lookup of the unknown name must give a value equal to the first.
    EXPECT_TRUE(getFresnelVariantParameter(&specular, 2) == unknown);
    // An integer stored under a text key is an error, unlike an absent key, which gives the empty
    // value.
    specular.setIntParameter("Variant", 3);
    EXPECT_THROW(getVariantParameter(&specular, 2), boost::bad_get);
    EXPECT_TRUE(getVariantParameter(nullptr, 0).empty());
}

TEST(LayerModelParameters, ClearCoatTransmissionWithoutFilterComesFromTheLayerBelowTheTop)
{
    auto top = layers({L"GGX", L"NonRefractiveDirac", L"RefractiveDirac"});
    // The expected value is that of the middle entry, so the first of layerRoles() must not lead
    // to the first entry, GGX.
    EXPECT_TRUE(getClearCoatTransmissionModelParameter(top.get()) == TransmissionModel::NonRefractiveDirac);

    Item* filter = top->addChild(std::make_unique<Item>(8, YmfVersion{1, 8, 0}));
    filter->setStringParameter("TransmissionVariant", L"DSPBR2020x");
    EXPECT_TRUE(getClearCoatTransmissionVariantParameter(top.get()) == TransmissionVariant::DSPBR2020x);
    // The filter has a variant but no model. The same call gave NonRefractiveDirac before the
    // filter was added, so this shows that the layers are no longer asked.
    EXPECT_TRUE(getClearCoatTransmissionModelParameter(top.get()).empty());
}

TEST(ResourceFromSample, ImageSampleBecomesASpatialColourResource)
{
    // Geometry takes 48 before 64, while the image below takes 64 before 48. The resolution is
    // expected in the image's order, {64, 48}, and the dimension names list V before U.
    auto geometry = std::make_shared<const vk::measurement::Geometry>(L"image", vk::measurement::Illumination(), 48, 64);
    vk::MatrixT<float, 3, 3> toXYZ;
    const float m[9] = {0.4f, 0.35f, 0.18f, 0.21f, 0.72f, 0.07f, 0.02f, 0.12f, 0.95f};
    std::copy(m, m + 9, toXYZ.data());
    vk::measurement::Sample sample(geometry, vk::Image<float>(64, 48, 1, 3), toXYZ);
    // The last two numbers are expected back as the physical width and height.
    sample.setMeasurementSpot({0.0, 0.0, 20.0, 15.0});

    const Resource resource(sample);
    ASSERT_EQ(resource.getLayers().size(), 1u);
    ASSERT_EQ(resource.getLayers().front()->size(), 1u);
    EXPECT_EQ(resource.getResolution(0), (Resource::Resolution{64, 48}));
    EXPECT_TRUE(resource.getType() == ResourceType::Color);
    ASSERT_TRUE(resource.getColorSpec());
    EXPECT_FALSE(resource.getColorSpec()->isSpectral());
    EXPECT_EQ(resource.getPhysicalWidth(), 20.0);
    EXPECT_EQ(resource.getPhysicalHeight(), 15.0);
    EXPECT_TRUE(resource.getTextureOrigin() == TextureOrigin::TOP_LEFT);
    EXPECT_EQ(resource.getStorageType(), 2u);
    EXPECT_TRUE(resource.isSpatial());
    EXPECT_EQ(resource.getDimensionNames(), (std::vector<std::wstring>{L"V", L"U", L"R,G,B"}));
}

} // namespace
} // namespace ymf::resource
