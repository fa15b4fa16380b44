/*
 * Checks which storage form a coat gets over different base classes and what the writers leave
 * behind in items and in a material node. The coats come from two helpers: coat sets the model
 * names, and layerOf adds constants or maps. The tests then ask a predicate or run a writer and
 * read the result back. Three of them write more than once into the same target, so the order of
 * their calls matters: a later write has to replace what an earlier one stored.
 */
#include "brdf/CoatingLayer.h"

#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>
#include <hdf5.h>

namespace coating_layer_storage_test {

using namespace KELMIRO::brdf;
using ymf::RepresentationClass;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;

// A smooth coat leaves the specular model empty, which the filter form requires; a rough one names
// GGX with Ross2005, which the layer form requires.
ClearCoatSpec coat(ymf::TransmissionModel model, ymf::TransmissionVariant variant, bool rough)
{
    ClearCoatSpec spec;
    spec.transmissionModel = model;
    spec.transmissionVariant = variant;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    if (rough) {
        spec.specularModel = ymf::SpecularModel::GGX;
        spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    }
    return spec;
}

// Yields a 2x2 map of 10 by 10 physical units, so it counts as a texture and not as a uniform
// value. The first element becomes 0.5 so that the pixels are not all alike.
std::shared_ptr<Resource> texture(ResourceType type, std::uint64_t channels, float value)
{
    auto data = std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0},
                                           ymf::TextureOrigin::TOP_LEFT, true);
    vk::Image<float> pixels(2, 2, 1, channels);
    pixels.fill(value);
    pixels.data()[0] = 0.5f;
    data->appendImageLayer(pixels, {}, {});
    return data;
}

const float up[3] = {0.0f, 0.0f, 1.0f};

// With at least one map the coat is built from resources, and a map left null is passed on as
// null. Without maps it is built from constants, with an IOR of 1.5 and an upright normal.
std::unique_ptr<CoatingLayer> layerOf(const ClearCoatSpec& spec, std::shared_ptr<Resource> normal = nullptr,
                                      std::shared_ptr<Resource> ior = nullptr)
{
    auto layer = std::make_unique<CoatingLayer>();
    if (normal || ior)
        layer->createFromResources(spec, normal, ior, nullptr, nullptr, nullptr, nullptr,
                                   ymf::resource::colorSpecSRGB_E());
    else
        layer->createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E());
    return layer;
}

TEST(ClearCoatStorage, FormByCoatAndBaseClass)
{
    const auto smooth = layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, false));
    EXPECT_EQ(smooth->storageForm(RepresentationClass::SVBRDF), 2);
    EXPECT_EQ(smooth->storageForm(RepresentationClass::CarPaint), 1);
    // A default class matches none of the named ones and falls under the stricter filter rule,
    // which refuses a refractive coat with an empty variant.
    EXPECT_EQ(smooth->storageForm(RepresentationClass()), 2);

    const auto compressed =
        layerOf(coat(ymf::TransmissionModel::RefractiveDirac, ymf::TransmissionVariant::NoSolidAngleCompression, false));
    EXPECT_EQ(compressed->storageForm(RepresentationClass::SVBRDF), 1);

    const auto rough = layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, true));
    EXPECT_EQ(rough->storageForm(RepresentationClass::SVBRDF), 0);
    EXPECT_EQ(rough->storageForm(RepresentationClass::EnergyPreservingSVBRDF), 0);
    // Neither form is left here: CarPaint has no layer form, and the filter refuses a coat that
    // names a specular model.
    EXPECT_EQ(rough->storageForm(RepresentationClass::CarPaint), 2);
    EXPECT_EQ(rough->storageForm(RepresentationClass::Volumetric), 2);

    // GGX transmission swaps the answers: Volumetric takes it as a layer and SVBRDF does not.
    const auto roughGGX = layerOf(coat(ymf::TransmissionModel::GGX, {}, true));
    EXPECT_EQ(roughGGX->storageForm(RepresentationClass::Volumetric), 0);
    EXPECT_EQ(roughGGX->storageForm(RepresentationClass::SVBRDF), 2);
}

TEST(ClearCoatStorage, MapsKeepSmoothCoatsOutOfSomeFilters)
{
    const auto spec = coat(ymf::TransmissionModel::RefractiveDirac, {}, false);
    const auto mapped = layerOf(spec, texture(ResourceType::Normal, 3, 1.0f));
    EXPECT_TRUE(mapped->canStoreAsClearCoatFilter(RepresentationClass::CarPaint));
    // A CarPaint filter stores the normal, whereas a Volumetric one is written without it.
    EXPECT_FALSE(mapped->canStoreAsClearCoatFilter(RepresentationClass::Volumetric));

    const auto spec2 = coat(ymf::TransmissionModel::NonRefractiveDirac, {}, false);
    const auto texturedIor = layerOf(spec2, nullptr, texture(ResourceType::IOR, 1, 1.5f));
    EXPECT_TRUE(texturedIor->canStoreAsClearCoatFilter(RepresentationClass::SVBRDF));
    EXPECT_FALSE(texturedIor->canStoreAsClearCoatFilter(RepresentationClass::VudUrira2));
}

TEST(ClearCoatStorage, FilterItemAndParameters)
{
    YmfRepresentationItem filter(8, ymf::YmfVersion{});
    const auto nonRefractive = layerOf(coat(ymf::TransmissionModel::NonRefractiveDirac, {}, false));
    nonRefractive->writeFilterParameters(filter);
    EXPECT_EQ(filter.getVersion().minor, 3);
    // The fallback would come back if the parameter were missing, so an empty result shows that
    // the empty variant was really written.
    EXPECT_EQ(ymf::resource::getStringParameter(&filter, "TransmissionVariant", L"x"), L"");

    const auto smooth = layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, false));
    // The filter still holds the model and the version 1.3.0 of the non-refractive coat. Both must
    // be overwritten, which brings the minor version back from 3 to 1.
    ASSERT_TRUE(smooth->writeClearCoatFilterItem(filter, RepresentationClass::CarPaint));
    EXPECT_EQ(filter.getVersion().minor, 1);
    EXPECT_EQ(ymf::resource::getStringParameter(&filter, "TransmissionModel", L""), L"RefractiveDirac");
    EXPECT_TRUE(filter.hasResource(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatNormal)));
    EXPECT_TRUE(filter.hasResource(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatIor)));

    // What was written loads back as the same coat.
    std::shared_ptr<YmfRepresentationItem> stored = filter.clone(0);
    CoatingLayer reloaded;
    ASSERT_TRUE(reloaded.loadFromRepresentationItem(stored, ymf::resource::colorSpecSRGB_E()));
    EXPECT_FLOAT_EQ(reloaded.ior(), 1.5f);

    // Kind 15 is wrong for a filter but right for a layering item, so the second refusal comes
    // from the coat and the base class, not from the kind.
    YmfRepresentationItem wrongKind(15, ymf::YmfVersion{});
    EXPECT_FALSE(smooth->writeClearCoatFilterItem(wrongKind, RepresentationClass::CarPaint));
    EXPECT_FALSE(smooth->writeLayerItem(wrongKind, RepresentationClass::CarPaint, false));
}

TEST(ClearCoatStorage, LayerItemGoesFirstAndReplacesOldCoats)
{
    const auto rough = layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, true));
    YmfRepresentationItem layering(15, ymf::YmfVersion{1, 8, 0});
    // The base carries the class SVBRDF, so dropping old coats, which goes by SVBSDF, leaves it in
    // place.
    auto base = layering.addChild(std::make_unique<YmfRepresentationItem>(1, ymf::YmfVersion{1, 8, 0}));
    base->setRepresentationClass(RepresentationClass::SVBRDF);
    ASSERT_TRUE(rough->writeLayerItem(layering, RepresentationClass::SVBRDF, true));
    // The second write first drops the coat of the first, which leaves 2 children instead of 3.
    ASSERT_TRUE(rough->writeLayerItem(layering, RepresentationClass::SVBRDF, true));
    ASSERT_EQ(layering.numChildren(), 2u);
    EXPECT_EQ(layering.childAt(0)->getKind(), 11);
    EXPECT_EQ(layering.childAt(1), base);
    EXPECT_NE(layering.childAt(0), rough->representationItem().get());
    EXPECT_FALSE(rough->writeLayerItem(layering, RepresentationClass::CarPaint, true));
}

TEST(ClearCoatStorage, FilterNodeDatasets)
{
    ymf::node_testing::SmallMaterial file;
    auto* node = dynamic_cast<ymf::YmfClearCoatFilterNode*>(
        file.materialNode().getOrCreateRepresentations(true)->appendOfType(ymf::YmfClearCoatFilterNode::typeName()));
    ASSERT_NE(node, nullptr);
    const auto read = [&](const char* name) {
        // Neither 0 nor 1, so a read that does not fill the value shows up in the comparisons
        // below.
        std::uint8_t value = 7;
        EXPECT_TRUE(node->readDataset(name, &value, 1, H5T_NATIVE_UINT8)) << name;
        return int(value);
    };

    const auto smooth = layerOf(coat(ymf::TransmissionModel::NonRefractiveDirac, {}, false),
                                texture(ResourceType::Normal, 3, 1.0f));
    ASSERT_TRUE(smooth->writeClearCoatFilterNode(node, RepresentationClass::SVBRDF));
    EXPECT_EQ(read("NoRefraction"), 1);
    EXPECT_EQ(read("UseSolidAngleCompression"), 1);
    EXPECT_EQ(node->getVersion().minor, 3);
    auto* resources = node->getResources(false);
    ASSERT_NE(resources, nullptr);
    EXPECT_NE(resources->getChild(ymf::semanticResourceName(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatNormal))),
              nullptr);
    EXPECT_NE(resources->getChild(ymf::semanticResourceName(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatIor))),
              nullptr);

    // Reusing the node shows that a Volumetric write removes the compression flag stored just
    // before and that NoRefraction goes from 1 to 0.
    const auto carPaint = layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, false));
    ASSERT_TRUE(carPaint->writeClearCoatFilterNode(node, RepresentationClass::Volumetric));
    EXPECT_EQ(read("NoRefraction"), 0);
    EXPECT_FALSE(node->hasDataset("UseSolidAngleCompression"));
    EXPECT_EQ(node->getVersion().minor, 1);

    EXPECT_FALSE(carPaint->writeClearCoatFilterNode(nullptr, RepresentationClass::CarPaint));
    EXPECT_FALSE(layerOf(coat(ymf::TransmissionModel::RefractiveDirac, {}, true))
                     ->writeClearCoatFilterNode(node, RepresentationClass::CarPaint));
}

} // namespace coating_layer_storage_test
