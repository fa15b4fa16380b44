/*
 * Follows a coat from its creation or loading to its stored item and its cached resources. The
 * tests feed constants, maps or a hand-made item into a CoatingLayer and compare what the
 * accessors return with what the item's children hold. They also pin down which model names go
 * together, that loading turns a filter into a different item, and that a refused load leaves the
 * layer empty. The last test updates the cached resources in two steps, and the second builds on
 * the first.
 */
#include "brdf/CoatingLayer.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

namespace coating_layer_test {

using namespace KELMIRO::brdf;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

// The children of a coat's item are found by these numbers: 4 holds the lobe and 5 the
// transmission.
constexpr int specularKind = 4;
constexpr int transmissionKind = 5;

// Without arguments this gives a valid coat: refractive, with SimpleFresnel and no specular model.
ClearCoatSpec smoothSpec(ymf::TransmissionModel model = ymf::TransmissionModel::RefractiveDirac,
                         ymf::TransmissionVariant variant = {})
{
    ClearCoatSpec spec;
    spec.transmissionModel = model;
    spec.transmissionVariant = variant;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    return spec;
}

// Adds GGX reflection with Ross2005 to the smooth specification, which also makes GGX transmission
// valid.
ClearCoatSpec roughSpec(ymf::TransmissionModel model = ymf::TransmissionModel::RefractiveDirac,
                        ymf::TransmissionVariant variant = {})
{
    ClearCoatSpec spec = smoothSpec(model, variant);
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    return spec;
}

const float up[3] = {0.0f, 0.0f, 1.0f};

std::shared_ptr<Resource> normalTexture()
{
    auto data = std::make_shared<Resource>(1, ResourceType::Normal, Resource::PhysicalSize{30.0, 15.0},
                                           ymf::TextureOrigin::TOP_LEFT, true);
    vk::Image<float> pixels(4, 2, 1, 3);
    pixels.fill(0.0f);
    // Sets z of the 8 pixels, at indices 2, 5 and so on up to 23, which makes them upright. The
    // first pixel is then tilted to (0.6, 0, 0.8), still of length 1 since 0.36 + 0.64 = 1, so the
    // map is not uniform.
    for (std::size_t i = 0; i < 8; ++i)
        pixels.data()[3 * i + 2] = 1.0f;
    pixels.data()[0] = 0.6f;
    pixels.data()[2] = 0.8f;
    data->appendImageLayer(pixels, {}, {});
    return data;
}

// A layer that nothing was loaded into still answers: it has an IOR of 1 and an upright uniform
// normal, but no lobe resource and no transmission model.
TEST(CoatingLayer, DefaultLayer)
{
    CoatingLayer layer;
    EXPECT_FLOAT_EQ(layer.ior(), 1.0f);
    const auto normal = layer.normalResource(true);
    ASSERT_NE(normal, nullptr);
    EXPECT_FALSE(normal->isSpatial());
    float n[3] = {};
    layer.evaluateNormal(n, 0.5f, 0.5f);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], 1.0f);
    EXPECT_FALSE(layer.hasNormalMap());
    EXPECT_EQ(layer.specularLobeResource(true), nullptr);
    EXPECT_EQ(layer.createTransmissionModel(), nullptr);
    EXPECT_EQ(layer.physicalSize(), (std::pair<double, double>{0.0, 0.0}));
    EXPECT_TRUE(layer.isTransmissive());
}

TEST(CoatingLayer, SpecValidity)
{
    EXPECT_TRUE(smoothSpec().isValid());
    EXPECT_TRUE(roughSpec(ymf::TransmissionModel::GGX).isValid());
    EXPECT_TRUE(smoothSpec(ymf::TransmissionModel::NonRefractiveDirac, ymf::TransmissionVariant::DSPBR2020x).isValid());
    // GGX transmission needs a specular model beside it; the rough specification above passes with
    // the same transmission.
    EXPECT_FALSE(smoothSpec(ymf::TransmissionModel::GGX).isValid());
    EXPECT_FALSE(smoothSpec({}).isValid());
    // DSPBR2020x goes with NonRefractiveDirac, as accepted above, and not with the refractive
    // model.
    EXPECT_FALSE(smoothSpec(ymf::TransmissionModel::RefractiveDirac, ymf::TransmissionVariant::DSPBR2020x).isValid());
    EXPECT_FALSE(roughSpec(ymf::TransmissionModel::GGX, ymf::TransmissionVariant::NoSolidAngleCompression).isValid());
    ClearCoatSpec variantOnly = smoothSpec();
    variantOnly.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    EXPECT_FALSE(variantOnly.isValid());
    // A model object can be made from an unknown name, so it is isValid that has to catch it.
    ClearCoatSpec unknown = smoothSpec(ymf::TransmissionModel(std::wstring(L"NoSuchModel")));
    EXPECT_FALSE(unknown.isValid());
}

TEST(CoatingLayer, CreatedRoughCoatRoundTripsThroughItsItem)
{
    CoatingLayer layer;
    ymf::resource::UniformColor tint(0.9f, 0.8f, 0.7f, ymf::resource::colorSpecSRGB_E());
    // After the normal come the IOR 1.5, the transmission roughness 0, the lobe value 0.2, the
    // tint and the internal reflection 0.1. With Dirac transmission the roughness gets no
    // resource, hence the null expected below.
    ASSERT_TRUE(layer.createFromValues(roughSpec(), up, 1.5f, 0.0f, 0.2f, tint, 0.1f,
                                       ymf::resource::colorSpecSRGB_E()));
    EXPECT_FLOAT_EQ(layer.ior(), 1.5f);
    EXPECT_FLOAT_EQ(layer.specularLobeResource(false)->getMeanValue(), 0.2f);
    EXPECT_EQ(layer.transmissionRoughnessResource(true), nullptr);
    EXPECT_NEAR(layer.internalReflectionResource(false)->getMeanValue(), 0.1f, 1e-6f);
    ASSERT_NE(layer.transmissionColorResource(false), nullptr);

    const auto item = layer.representationItem();
    const YmfRepresentationItem* specular = item->findChildByType(specularKind);
    const YmfRepresentationItem* transmission = item->findChildByType(transmissionKind);
    ASSERT_NE(specular, nullptr);
    ASSERT_NE(transmission, nullptr);
    // A rough coat has its specular child first, whereas the smooth coat converted from a filter
    // further down starts with the transmission.
    EXPECT_EQ(item->childAt(0), specular);
    EXPECT_EQ(ymf::resource::getStringParameter(specular, "Model", L""), L"GGX");
    EXPECT_EQ(ymf::resource::getStringParameter(transmission, "TransmissionModel", L""), L"RefractiveDirac");
    // The fallbacks in these three checks differ from the expected values, so a missing parameter
    // cannot pass for a right one.
    EXPECT_TRUE(specular->boolParameter("Fresnel", false));
    EXPECT_FALSE(specular->boolParameter("Anisotropic", true));
    EXPECT_EQ(specular->intParameter("NumLobes", 0), 1);
    EXPECT_FALSE(transmission->hasParameter("GeometryTerm"));
    EXPECT_EQ(item->getVersion().minor, 8);

    CoatingLayer reloaded;
    ASSERT_TRUE(reloaded.loadFromRepresentationItem(item, ymf::resource::colorSpecSRGB_E()));
    EXPECT_TRUE(reloaded.specularModel() == ymf::SpecularModel::GGX);
    EXPECT_FLOAT_EQ(reloaded.ior(), 1.5f);
    EXPECT_NE(reloaded.createTransmissionModel(), nullptr);
}

TEST(CoatingLayer, NoSolidAngleCoatHasNoColourOrInternalReflection)
{
    CoatingLayer layer;
    // An internal reflection of 0.2 is handed in, and the coat has to drop it both from the layer
    // and from the transmission child of its item.
    ASSERT_TRUE(layer.createFromValues(roughSpec(ymf::TransmissionModel::NonRefractiveDirac,
                                                 ymf::TransmissionVariant::DSPBR2020x),
                                       up, 1.5f, 0.0f, 0.3f, std::nullopt, 0.2f, ymf::resource::colorSpecSRGB_E()));
    EXPECT_EQ(layer.transmissionColorResource(true), nullptr);
    EXPECT_EQ(layer.internalReflectionResource(true), nullptr);
    EXPECT_TRUE(layer.isNonRefractive());
    const YmfRepresentationItem* transmission = layer.representationItem()->findChildByType(transmissionKind);
    EXPECT_FALSE(transmission->hasResource(ymf::semanticIndex(ymf::ResourceSemantic::TransmissionColor)));
    EXPECT_FALSE(transmission->hasResource(ymf::semanticIndex(ymf::ResourceSemantic::InternalReflectionAmount)));
}

TEST(CoatingLayer, GGXTransmissionSharesAnEqualLobe)
{
    const int lobe = ymf::semanticIndex(ymf::ResourceSemantic::Lobes);
    const int roughness = ymf::semanticIndex(ymf::ResourceSemantic::TransmissionLobes);
    // With 0.25 the lobe equals the transmission roughness and both children must hold the same
    // data; with 0.4 they must not. The exact float comparison below works because both sides come
    // from the same literal.
    for (const float lobeValue : {0.25f, 0.4f}) {
        CoatingLayer layer;
        ASSERT_TRUE(layer.createFromValues(roughSpec(ymf::TransmissionModel::GGX), up, 1.5f, 0.25f, lobeValue,
                                           std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E()));
        const auto item = layer.representationItem();
        const auto specularData = item->findChildByType(specularKind)->findResource(lobe, false)->getData();
        const auto transmissionData = item->findChildByType(transmissionKind)->findResource(roughness, false)->getData();
        EXPECT_EQ(specularData == transmissionData, lobeValue == 0.25f) << lobeValue;
        EXPECT_EQ(ymf::resource::getStringParameter(item->findChildByType(transmissionKind), "GeometryTerm", L""),
                  L"Ross2005");
        // GGX transmission has no internal reflection.
        EXPECT_EQ(layer.internalReflectionResource(true), nullptr);
    }
}

std::shared_ptr<YmfRepresentationItem> filterItem(const std::wstring& model)
{
    auto filter = std::make_shared<YmfRepresentationItem>(8, ymf::YmfVersion{1, 1, 0});
    // An empty name leaves the parameter out altogether, which is not the same as storing an empty
    // text.
    if (!model.empty())
        filter->setStringParameter("TransmissionModel", model);
    return filter;
}

TEST(CoatingLayer, ClearCoatFilterIsConverted)
{
    CoatingLayer layer;
    // A filter without a model is refused and leaves the layer without an item; the same layer
    // must then still load a proper filter.
    EXPECT_FALSE(layer.loadFromRepresentationItem(filterItem(L""), ymf::resource::colorSpecSRGB_E()));
    EXPECT_EQ(layer.representationItem(), nullptr);
    EXPECT_TRUE(layer.transmissionModel().empty());

    auto filter = filterItem(L"RefractiveDirac");
    filter->setResource(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatNormal),
                        std::make_unique<YmfResourceItem>(normalTexture(), false));
    filter->setResource(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatIor),
                        std::make_unique<YmfResourceItem>(std::vector<float>{1.6f}, ResourceType::IOR));
    ASSERT_TRUE(layer.loadFromRepresentationItem(filter, ymf::resource::colorSpecSRGB_E()));
    // The filter names no Fresnel variant, so SimpleFresnel has to be supplied by the loading.
    EXPECT_TRUE(layer.fresnelVariant() == ymf::FresnelVariant::SimpleFresnel);
    EXPECT_TRUE(layer.specularModel().empty());
    EXPECT_FLOAT_EQ(layer.ior(), 1.6f);
    EXPECT_TRUE(layer.hasNormalMap());
    const auto item = layer.representationItem();
    // The filter itself is not kept. The layer holds another item, of kind 11, with the
    // transmission child first and a specular child whose lobe is 0, although the specular model
    // stays empty.
    ASSERT_NE(item, filter);
    EXPECT_EQ(item->getKind(), 11);
    EXPECT_EQ(item->childAt(0)->getKind(), transmissionKind);
    const auto lobe = item->findChildByType(specularKind)->findResource(ymf::semanticIndex(ymf::ResourceSemantic::Lobes), false);
    ASSERT_NE(lobe, nullptr);
    EXPECT_EQ(lobe->evaluate(false)->getMeanValue(), 0.0f);
    // Both values come from the normal map, since the IOR is a single number without an extent.
    EXPECT_EQ(layer.physicalSize(), (std::pair<double, double>{30.0, 15.0}));
    EXPECT_EQ(layer.resolution(), (std::pair<std::int32_t, std::int32_t>{4, 2}));
}

TEST(CoatingLayer, MalformedSummationsDoNotLoad)
{
    const auto make = [](std::vector<int> kinds) {
        auto item = std::make_shared<YmfRepresentationItem>(11, ymf::YmfVersion{1, 8, 0});
        for (const int kind : kinds) {
            // The children get the same parameters whatever their kind, so the list of kinds alone
            // decides the first three results.
            auto child = item->addChild(std::make_unique<YmfRepresentationItem>(kind, ymf::YmfVersion{1, 8, 0}));
            child->setStringParameter("TransmissionModel", L"RefractiveDirac");
            child->setStringParameter("FresnelVariant", L"SimpleFresnel");
        }
        return item;
    };
    CoatingLayer layer;
    // One child of kind 4 with one of kind 5 loads. A second 5 is too many, and it cannot take the
    // place of the 4 either.
    EXPECT_TRUE(layer.loadFromRepresentationItem(make({4, 5}), ymf::resource::colorSpecSRGB_E()));
    EXPECT_FALSE(layer.loadFromRepresentationItem(make({4, 5, 5}), ymf::resource::colorSpecSRGB_E()));
    EXPECT_FALSE(layer.loadFromRepresentationItem(make({5, 5}), ymf::resource::colorSpecSRGB_E()));
    EXPECT_FALSE(layer.loadFromRepresentationItem(nullptr, ymf::resource::colorSpecSRGB_E()));

    auto wrongFresnel = make({4, 5});
    // Child 1 is the transmission, kind 5. A Fresnel variant other than SimpleFresnel there is
    // enough to refuse an otherwise good item.
    wrongFresnel->childAt(1)->setStringParameter("FresnelVariant", L"Schlick");
    EXPECT_FALSE(layer.loadFromRepresentationItem(wrongFresnel, ymf::resource::colorSpecSRGB_E()));
    // Nothing of the refused coat stays behind.
    EXPECT_TRUE(layer.transmissionModel().empty());
    EXPECT_EQ(layer.representationItem(), nullptr);
}

TEST(CoatingLayer, CachedValuesFollowTheMaterial)
{
    CoatingLayer layer;
    ASSERT_TRUE(layer.createFromResources(smoothSpec(), normalTexture(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          ymf::resource::colorSpecSRGB_E()));
    std::pair<double, double> size{0.0, 0.0};
    // size goes in as 0 by 0 and comes back as the normal map's 30 by 15. The 4x2 map is brought
    // to 8x4, and the default origin passed in gives BOTTOM_LEFT in place of the map's TOP_LEFT.
    layer.updateCachedValues(CoatingLayer::useOrigin | CoatingLayer::useResolution | CoatingLayer::usePhysicalSize,
                             {}, {8, 4}, size, nullptr);
    EXPECT_EQ(size, (std::pair<double, double>{30.0, 15.0}));
    EXPECT_EQ(layer.resolution(), (std::pair<std::int32_t, std::int32_t>{8, 4}));
    const auto normal = layer.normalResource(false);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getResolution(0), (Resource::Resolution{8, 4}));
    EXPECT_TRUE(normal->getTextureOrigin() == ymf::TextureOrigin::BOTTOM_LEFT);
    // Without spreadUniform the constant IOR stays a single value despite the requested
    // resolution. The next call sets that flag, and the IOR becomes an 8x4 map.
    EXPECT_FALSE(layer.iorResource(true)->isSpatial());

    layer.updateCachedValues(CoatingLayer::useResolution | CoatingLayer::spreadUniform, {}, {8, 4}, size, nullptr);
    const auto ior = layer.iorResource(true);
    EXPECT_TRUE(ior->isSpatial());
    EXPECT_EQ(ior->getResolution(0), (Resource::Resolution{8, 4}));
}

} // namespace coating_layer_test
