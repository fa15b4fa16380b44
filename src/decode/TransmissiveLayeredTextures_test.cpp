/*
 * Exercises two texture decoders: one fed with a clear-coat layer directly, the other with a
 * stored coat-over-base tree from which it hands out sub-decoders for coat and base. Small
 * builders make the inputs: a coat description becomes a coat layer, and that layer's stored form
 * becomes the first child of a layering item, which may then be wrapped in filter items. Each test
 * initialises a decoder for one target and then reads its descriptors, texture names or
 * sub-decoders. Refusals are checked by return value and, for unsupported representation classes,
 * by the captured log text.
 */
#include "decode/TransmissiveLayeredTextures.h"

#include "brdf/CoatingLayer.h"
#include "brdf/Svbrdf.h"
#include "decode/DecoderRegistry.h"
#include "decode/SvbsdfTextures.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELMIRO::decode {
namespace {

using ymf::RepresentationClass;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;
using Item = std::unique_ptr<YmfRepresentationItem>;

// Item kinds as the YmfRepresentationItem constructor takes them. The kind is separate from the
// representation class, which item() sets in a second step.
constexpr int summation = 11;
constexpr int transparencyFilter = 9;
constexpr int displacementFilter = 10;
constexpr int layeringOperator = 15;

// With the default argument the item gets an empty representation class. Its version is fixed at
// 1.8.0, which the log message expected in RefusesRootRepresentationsAndOtherLayers repeats.
Item item(int kind, const RepresentationClass& representationClass = {})
{
    auto result = std::make_unique<YmfRepresentationItem>(kind, ymf::YmfVersion{1, 8, 0});
    result->setRepresentationClass(representationClass);
    return result;
}

// A GGX SVBRDF of 8 x 4 texels over 80 x 40 mm.
Item svbrdfBase()
{
    brdf::svbrdf base;
    decoder_testing::fillGGX(base);
    // This item brings its own version instead of the one item() sets: RefusesOtherClasses expects
    // 1.7.0 in the message about it.
    return base.toRepresentationItem(false);
}

// Without roughSpecular the specular model and its variant keep the defaults of ClearCoatSpec. The
// flag matters for the texture list: the two smooth cases in
// OtherTargetsGetTheCoatResourcesInOrder expect only IOR and Normal.
brdf::ClearCoatSpec coatSpec(ymf::TransmissionModel transmission, bool roughSpecular)
{
    brdf::ClearCoatSpec spec;
    spec.transmissionModel = transmission;
    if (roughSpecular) {
        spec.specularModel = ymf::SpecularModel::GGX;
        spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    }
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    return spec;
}

// Builds a coat from constant values, so that two coats differ only by their spec. A failed
// creation is reported through EXPECT_TRUE and the layer is still returned, because the ASSERT
// macros cannot be used in a function that returns a value.
std::shared_ptr<brdf::CoatingLayer> coatOf(const brdf::ClearCoatSpec& spec)
{
    auto layer = std::make_shared<brdf::CoatingLayer>();
    const float up[3] = {0.0f, 0.0f, 1.0f};
    EXPECT_TRUE(layer->createFromValues(spec, up, 1.5f, 0.1f, 0.2f, std::nullopt, 0.3f,
                                        ymf::resource::colorSpecSRGB_E()));
    return layer;
}

// A resource with the single value given, so one channel; stack() uses it for the height and alpha
// of its filters.
std::shared_ptr<Resource> uniform(float value, ResourceType type)
{
    return ymf::resource::makeUniformResourceOfType({value}, type);
}

// Names come in index order, so comparing the result with a list checks the order of the textures
// as well as their presence.
std::vector<std::string> layerTextureNames(const TextureDecoder& decoder)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
        names.push_back(decoder.texture(i).name);
    return names;
}

// A layer that is no clear coat.
class OtherLayer : public brdf::BSDFLayer
{
public:
    // Loading is refused because the tests hand the object over ready made and need nothing from a
    // stored item.
    bool loadFromRepresentationItem(const brdf::RepresentationItemPtr&, const brdf::ColorSpecPtr&) override
    {
        return false;
    }
    bool isTransmissive() const override { return false; }
    ymf::TransmissionModel transmissionModel() const override { return {}; }
    ymf::TransmissionVariant transmissionVariant() const override { return {}; }
    // Phong is the marker of this class: after a refused initialisation the test finds it in the
    // decoder and so knows that the descriptors had been copied by then.
    ymf::SpecularModel specularModel() const override { return ymf::SpecularModel::Phong; }
    ymf::SpecularModelVariant specularModelVariant() const override { return {}; }
    ymf::FresnelVariant fresnelVariant() const override { return {}; }
    std::pair<double, double> physicalSize() const override { return {10.0, 10.0}; }
    std::pair<std::int32_t, std::int32_t> resolution() const override { return {1, 1}; }
    void clear() override {}
};

// Fixes the colour space to sRGB,E and passes null as last argument, so that a test states only
// the layer, the target and, for the refusal of a bad origin, the texture origin.
bool initFromLayer(SvbsdfTextures& decoder, const std::shared_ptr<brdf::BSDFLayer>& layer, std::int32_t target,
                   ymf::TextureOrigin origin = ymf::TextureOrigin::TOP_LEFT)
{
    return decoder.initFromLayer(layer, ymf::resource::colorSpecSRGB_E(), origin, target, nullptr);
}

// For the GLSL target the coat's numbers are not exported as textures, yet the models that
// describe the coat must still be readable from the decoder. The spec uses GGX for both
// transmission and reflection, with the Ross2005 variant, so these descriptors can be compared
// with known values.
TEST(SvbsdfTextures, GlslTargetGetsNoTexturesButTheCoatModel)
{
    SvbsdfTextures decoder;
    ASSERT_TRUE(initFromLayer(decoder, coatOf(coatSpec(ymf::TransmissionModel::GGX, true)), v1_9::ID_KELMIRO_GLSL));
    EXPECT_EQ(decoder.textureCount(), 0);
    EXPECT_TRUE(decoder.representationType() == RepresentationClass::SVBSDF);
    EXPECT_TRUE(decoder.coatTransmissionModel() == ymf::TransmissionModel::GGX);
    EXPECT_TRUE(decoder.specularModel() == ymf::SpecularModel::GGX);
    EXPECT_TRUE(decoder.specularModelVariant() == ymf::SpecularModelVariant::Ross2005);
    EXPECT_TRUE(decoder.fresnelVariant() == ymf::FresnelVariant::SimpleFresnel);
    EXPECT_TRUE(decoder.hasFresnel());
    EXPECT_TRUE(decoder.diffuseModel().empty());
    EXPECT_FALSE(decoder.supportsItems());
    EXPECT_TRUE(decoder.fragmentShader().empty());
    EXPECT_TRUE(decoder.shadowShader().empty());
}

// The same builder values go in each time and only the spec changes, so a difference between the
// lists comes from the transmission and specular models alone.
TEST(SvbsdfTextures, OtherTargetsGetTheCoatResourcesInOrder)
{
    const struct
    {
        const char* why;
        brdf::ClearCoatSpec spec;
        std::vector<std::string> names;
    } cases[] = {
        // A coat that reflects internally has no rough transmission, so no
        // coat has all six.
        {"rough transmission, rough coat", coatSpec(ymf::TransmissionModel::GGX, true),
         {"IOR", "Normal", "TransmissionColor", "TransmissionRoughness", "SpecularRoughness"}},
        {"refractive transmission, rough coat", coatSpec(ymf::TransmissionModel::RefractiveDirac, true),
         {"IOR", "Normal", "TransmissionColor", "SpecularRoughness", "InternalReflectionAmount"}},
        {"smooth refractive coat", coatSpec(ymf::TransmissionModel::RefractiveDirac, false), {"IOR", "Normal"}},
        {"non-refractive coat", coatSpec(ymf::TransmissionModel::NonRefractiveDirac, false), {"IOR", "Normal"}},
    };
    // A new decoder per case keeps the textures of one coat from showing up in the list of the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SvbsdfTextures decoder;
        ASSERT_TRUE(initFromLayer(decoder, coatOf(c.spec), v1_9::ID_WEBGL));
        EXPECT_EQ(layerTextureNames(decoder), c.names);
        // A name alone does not prove that there is data: each texture must have levels in at
        // least one of the two formats, float or half.
        for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
            EXPECT_FALSE(decoder.texture(i).floatLevels.empty() && decoder.texture(i).halfLevels.empty())
                << decoder.texture(i).name;
    }
}

// One decoder goes through three refusals in turn: a null layer, a layer of another type, and a
// good coat with a value-initialised texture origin. The last shows that the origin is checked
// even for the GLSL target, which exports no textures.
TEST(SvbsdfTextures, RefusesRootRepresentationsAndOtherLayers)
{
    SvbsdfTextures decoder;
    // Set up before the first refusal, so that messages from here on are captured and can be
    // searched below.
    const testing::LogCapture log{testing::allRecords()};
    EXPECT_FALSE(initFromLayer(decoder, nullptr, v1_9::ID_KELMIRO_GLSL));
    EXPECT_FALSE(initFromLayer(decoder, std::make_shared<OtherLayer>(), v1_9::ID_KELMIRO_GLSL));
    // A refused layer does not leave the decoder as it was. Code that reads descriptors must
    // therefore look at the result of the initialisation first.
    EXPECT_TRUE(decoder.specularModel() == ymf::SpecularModel::Phong) << "the descriptors are copied first";
    EXPECT_FALSE(initFromLayer(decoder, coatOf(coatSpec(ymf::TransmissionModel::GGX, true)), v1_9::ID_KELMIRO_GLSL,
                               ymf::TextureOrigin{}));

    const auto coat = coatOf(coatSpec(ymf::TransmissionModel::GGX, true));
    // An item without children is enough here, as the expected message is about the class and the
    // version of the root.
    Item svbsdf = item(summation, RepresentationClass::SVBSDF);
    // The factory reports the refusal with a null pointer, whereas initFromLayer reports it with
    // false.
    EXPECT_EQ(createTextureDecoder(svbsdf.get(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                   v1_9::ID_KELMIRO_GLSL, nullptr),
              nullptr);
    EXPECT_NE(log.text().find("Unsupported representation (class SVBSDF, version 1.8.0 not supported as root "
                              "representation)!"),
              std::string::npos)
        << log.text();
}

// A stack as stored: [coat, base] in a layering operator, under the
// transparency and displacement filters the test asks for.
Item stack(const brdf::CoatingLayer& coat, bool withAlpha, bool withHeight)
{
    // The innermost item starts with the class TransmissiveLayered. It keeps it only if no filter
    // follows, since the class belongs to the root.
    Item stored = item(layeringOperator, RepresentationClass::TransmissiveLayered);
    // The child is a copy of the coat's item, so the coat remains usable. The order of the two
    // addChild calls matters: the coat becomes sub-decoder 0 and the base sub-decoder 1.
    stored->addChild(std::make_unique<YmfRepresentationItem>(*coat.representationItem(), 0));
    stored->addChild(svbrdfBase());
    // Wraps the tree built so far in one more item, which becomes the new root. The resource goes
    // into the slot that its semantic stands for.
    const auto filter = [&](int kind, ymf::ResourceSemantic semantic, ResourceType type, float value) {
        Item outer = item(kind, RepresentationClass::TransmissiveLayered);
        outer->setResource(ymf::semanticIndex(semantic),
                           std::make_unique<ymf::resource::YmfResourceItem>(uniform(value, type), false));
        // Only the root may name the class, so the former root loses it before it moves below the
        // new one.
        stored->setRepresentationClass({});
        outer->addChild(std::move(stored));
        stored = std::move(outer);
    };
    // Height comes first and so ends up inside. With both flags the tree reads transparency
    // filter, displacement filter, layering operator, and then coat and base.
    if (withHeight)
        filter(displacementFilter, ymf::ResourceSemantic::Height, ResourceType::Height, 0.1f);
    if (withAlpha)
        filter(transparencyFilter, ymf::ResourceSemantic::Alpha, ResourceType::Alpha, 0.5f);
    return stored;
}

// Takes a raw pointer, so the caller keeps the ownership; the tests hold the item in a local
// variable declared before the decoder.
bool initFromItem(TextureDecoder& decoder, YmfRepresentationItem* stored, std::int32_t target)
{
    return decoder.initFromItem(stored, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT, target,
                                nullptr);
}

// Without filters the root is the layering operator itself. The layered decoder supports items and
// has no fragment shader of its own, and the parts are reached through the sub-decoders, which
// take over the target of their parent.
TEST(TransmissiveLayeredTextures, CoatOverBaseGivesTwoSubDecoders)
{
    Item stored = stack(*coatOf(coatSpec(ymf::TransmissionModel::RefractiveDirac, true)), false, false);
    TransmissiveLayeredTextures decoder;
    ASSERT_TRUE(initFromItem(decoder, stored.get(), v1_9::ID_KELMIRO_GLSL));
    EXPECT_TRUE(decoder.representationType() == RepresentationClass::TransmissiveLayered);
    EXPECT_TRUE(decoder.supportsItems());
    EXPECT_TRUE(decoder.fragmentShader().empty());
    EXPECT_EQ(decoder.subDecoderCount(), 2);

    const auto coat = decoder.subDecoder(0);
    ASSERT_NE(coat, nullptr);
    EXPECT_TRUE(coat->representationType() == RepresentationClass::SVBSDF);
    EXPECT_EQ(coat->targetSystemId(), v1_9::ID_KELMIRO_GLSL);
    const auto base = decoder.subDecoder(1);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->representationType() == RepresentationClass::SVBRDF);
    EXPECT_NE(decoder.subDecoder(0), coat) << "a new decoder for each call";
    // An index past the end or below zero gives a null pointer, so a caller can test the result
    // instead of catching an exception.
    EXPECT_EQ(decoder.subDecoder(2), nullptr);
    EXPECT_EQ(decoder.subDecoder(-1), nullptr);
}

// Sends the stack through a material file node before decoding it, so the tree is rebuilt from
// stored data. The transparency filter goes along to show that a wrapped stack still yields coat
// and base.
TEST(TransmissiveLayeredTextures, LoadsTheStackOfAStoredRepresentation)
{
    ymf::node_testing::SmallMaterial file;
    // saveInto writes the position of the new representation here. The ASSERT_TRUE around the call
    // ends the test if saving fails, before the index is cast to an unsigned number.
    std::int32_t index = -1;
    ASSERT_TRUE(stack(*coatOf(coatSpec(ymf::TransmissionModel::RefractiveDirac, true)), true, false)
                    ->saveInto(&file.materialNode(), index, 1, false, nullptr));
    ymf::YmfRepresentationNode* node = file.materialNode().getRepresentation(static_cast<std::uint64_t>(index));
    TransmissiveLayeredTextures decoder;
    ASSERT_TRUE(decoder.initFromNode(node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                     v1_9::ID_WEBGL, nullptr));
    EXPECT_EQ(decoder.subDecoderCount(), 2);
    // The list of the outer decoder holds the filter's texture only; what belongs to the coat or
    // the base is not part of it.
    EXPECT_EQ(layerTextureNames(decoder), std::vector<std::string>{"Alpha"});
    const auto base = decoder.subDecoder(1);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->representationType() == RepresentationClass::SVBRDF);
    EXPECT_EQ(base->targetSystemId(), v1_9::ID_WEBGL);
}

// Runs through the four combinations of the two filters. The texture list has to follow the
// nesting from the outside in, and the two flags have to agree with the list.
TEST(TransmissiveLayeredTextures, ExportsTransparencyBeforeDisplacement)
{
    const struct
    {
        bool alpha;
        bool height;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, {}},
        {true, false, {"Alpha"}},
        {false, true, {"Height"}},
        {true, true, {"Alpha", "Height"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << ", height " << c.height);
        // Declared inside the loop, so each combination starts from a tree of its own; stack()
        // moves its items and leaves nothing to share.
        Item stored = stack(*coatOf(coatSpec(ymf::TransmissionModel::RefractiveDirac, true)), c.alpha, c.height);
        TransmissiveLayeredTextures decoder;
        ASSERT_TRUE(initFromItem(decoder, stored.get(), v1_9::ID_WEBGL));
        EXPECT_EQ(layerTextureNames(decoder), c.names);
        EXPECT_EQ(decoder.hasAlpha(), c.alpha);
        EXPECT_EQ(decoder.hasDisplacement(), c.height);
    }
}

// A null item and a plain SVBRDF are both refused, although the latter is a valid base inside a
// stack: the class of the root decides.
TEST(TransmissiveLayeredTextures, RefusesOtherClasses)
{
    TransmissiveLayeredTextures decoder;
    const testing::LogCapture log{testing::allRecords()};
    EXPECT_FALSE(initFromItem(decoder, nullptr, v1_9::ID_KELMIRO_GLSL));
    const auto base = svbrdfBase();
    EXPECT_FALSE(initFromItem(decoder, base.get(), v1_9::ID_KELMIRO_GLSL));
    // The message names the class and version of the item that was passed, so it is specific to
    // the second call.
    EXPECT_NE(log.text().find("Unsupported representation (class SVBRDF, version 1.7.0)!"), std::string::npos)
        << log.text();

}

} // namespace
} // namespace KELMIRO::decode
