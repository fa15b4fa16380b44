/*
 * Tests the CPU decoder for coated stacks from choosing a decoder to evaluating and sampling.
 * Helpers build a stack of one rough coat over a GGX base, either as an item tree or written into
 * a small material, and the tests then load it through the registry or directly. Evaluation is
 * compared with a reference svbrdf converted by hand from the same stored stack. Other tests alter
 * one detail of a valid stack, such as its class, version or operands, and expect a refusal, in
 * several cases with a particular log message.
 */
#include "decode/TransmissiveLayeredCPU.h"

#include "brdf/CoatingLayer.h"
#include "brdf/LayeredRepresentation.h"
#include "brdf/Svbrdf.h"
#include "decode/DecoderRegistry.h"
#include "decode/FactorizedSamplerCPU.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace transmissive_layered_cpu_test {

using KELMIRO::brdf::ClearCoatSpec;
using KELMIRO::brdf::CoatingLayer;
using KELMIRO::brdf::LayeredRepresentation;
using KELMIRO::brdf::svbrdf;
using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::createCPUDecoderFromItem;
using KELMIRO::decode::TransmissiveLayeredCPU;
using KELMIRO::decode::decoder_testing::DecodeLog;
using KELMIRO::decode::decoder_testing::direction;
using KELMIRO::decode::decoder_testing::energyPreservingGGX;
using KELMIRO::decode::decoder_testing::fillGGX;
using KELMIRO::decode::decoder_testing::ggxSchlick;
using ymf::RepresentationClass;
using ymf::resource::YmfRepresentationItem;
using Item = std::unique_ptr<YmfRepresentationItem>;

// Item type passed to the YmfRepresentationItem constructor in the case of a filter that has no
// base below it.
constexpr int clearCoatFilter = 8;

// A rough coat, which a stack stores as a layering operator [coat, base].
std::shared_ptr<CoatingLayer> roughCoat()
{
    ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    auto layer = std::make_shared<CoatingLayer>();
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // Creation reports failure through its return value. Throwing stops the test at the cause
    // instead of letting it continue with an unusable layer.
    if (!layer->createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E()))
        throw std::runtime_error("coat not created");
    return layer;
}

// The stack of a coat over a GGX base of the model as an item tree.
Item stackItem(int baseModel = ggxSchlick)
{
    svbrdf base;
    fillGGX(base, baseModel);
    LayeredRepresentation layered;
    layered.setBaseLayer(base.toRepresentationItem(false));
    layered.addLayer(roughCoat());
    return layered.toRepresentationItem();
}

// A stack written into its own material. The node pointer leads into that material, so it may be
// used only as long as this object lives.
struct StoredStack
{
    explicit StoredStack(int baseModel = ggxSchlick)
    {
        // Filled in by saveInto with the position of the new representation. The -1 never reaches
        // the unsigned cast below unless saveInto reports success without setting it.
        std::int32_t index = -1;
        if (!stackItem(baseModel)->saveInto(&file.materialNode(), index, 1, false, nullptr))
            throw std::runtime_error("stack not written");
        node = file.materialNode().getRepresentation(static_cast<std::uint64_t>(index));
    }
    ymf::node_testing::SmallMaterial file;
    ymf::YmfRepresentationNode* node = nullptr;
};

// The same stack takes two routes, through the registry's decoder and through a conversion done by
// hand, and both must give the same colour.
TEST(TransmissiveLayeredCPU, EvaluatesTheStackConvertedIntoOneCoatedSvbrdf)
{
    StoredStack stored;
    ASSERT_TRUE(stored.node->getRepresentationClass(true) == RepresentationClass::TransmissiveLayered);
    auto decoder = createCPUDecoder(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                    nullptr);
    ASSERT_TRUE(decoder);
    // Compares the exact dynamic type, so a decoder of a derived class would not pass. It also
    // makes the static_cast further down valid.
    ASSERT_EQ(typeid(*decoder), typeid(TransmissiveLayeredCPU));
    EXPECT_FLOAT_EQ(decoder->widthMM(), 80.0f);
    EXPECT_FLOAT_EQ(decoder->heightMM(), 40.0f);
    EXPECT_TRUE(static_cast<TransmissiveLayeredCPU&>(*decoder).hasCoating);
    int sizes[5];
    decoder->brdfTableSizes(sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    EXPECT_EQ(std::vector<int>(sizes, sizes + 5), (std::vector<int>{16, 16, 128, 16, 1}));

    // Repeats the two loading steps of the decoder, reading the layers and converting them, with
    // the same colour spec.
    LayeredRepresentation layered;
    layered.loadFromMaterialNode(&stored.file.materialNode(), nullptr);
    svbrdf reference;
    reference.loadFromLayeredRepresentation(layered, ymf::resource::colorSpecSRGB_E(), false, nullptr);
    ASSERT_TRUE(reference.hasCoatingParameters());
    const std::vector<float> light = direction(35.0f, 20.0f);
    const std::vector<float> view = direction(15.0f, 160.0f);
    // The decoder takes relative coordinates, the reference millimetres. On a material of 80 by 40
    // mm, 0.5 * 80 gives 40 and 0.25 * 40 gives 10, the position passed to the reference below.
    const float uv[2] = {0.5f, 0.25f};
    float decoded[3];
    float expected[3];
    decoder->evaluate(decoded, nullptr, light.data(), view.data(), uv, nullptr);
    reference.evaluate(expected, nullptr, 3, light.data(), view.data(), {40.0, 10.0}, ymf::TextureOrigin::TOP_LEFT, 0,
                       false, true);
    // Exact equality is intended: both sides hold the same converted data, so no tolerance is
    // granted.
    EXPECT_EQ(std::vector<float>(decoded, decoded + 3), std::vector<float>(expected, expected + 3));
    // Same call as above but for the last argument, which leaves out the coat. If the results were
    // equal, the comparison above could not show that the decoder evaluates the coat.
    float uncoated[3];
    reference.evaluate(uncoated, nullptr, 3, light.data(), view.data(), {40.0, 10.0}, ymf::TextureOrigin::TOP_LEFT, 0,
                       false, false);
    EXPECT_NE(std::vector<float>(decoded, decoded + 3), std::vector<float>(uncoated, uncoated + 3))
        << "the coat is part of the evaluation";
}

TEST(TransmissiveLayeredCPU, LoadsItemsSplittingProgressAndLogsTheNodeWithoutDescription)
{
    StoredStack stored;
    TransmissiveLayeredCPU decoder;
    EXPECT_TRUE(decoder.supportsItems());
    {
        DecodeLog log;
        ASSERT_TRUE(decoder.initFromNode(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                         nullptr));
        // The newline directly after the class name is part of the expected text, so a description
        // appended to the message would break the match.
        const std::string loading
            = "Loading data for Ymf representation " + stored.node->getName() + ": TransmissiveLayered\n";
        EXPECT_TRUE(log.contains(loading)) << log.text();
    }

    Item item = stackItem();
    KELMIRO::utils::testing::RecordingListener progress;
    TransmissiveLayeredCPU fromItem;
    ASSERT_TRUE(fromItem.initFromItem(item.get(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                      &progress));
    ASSERT_FALSE(progress.progress.empty());
    // Starts at 1 to compare each value with the one before it. Repeated values are allowed,
    // falling ones are not.
    for (std::size_t i = 1; i < progress.progress.size(); ++i)
        EXPECT_LE(progress.progress[i - 1], progress.progress[i]);
    EXPECT_DOUBLE_EQ(progress.progress.back(), 1.0);
    // The first stage covers 0.0 to 0.5 and the second 0.5 to 1.0. Since 0.5 is exact in binary
    // floating point, searching for it by equality works.
    EXPECT_NE(std::find(progress.progress.begin(), progress.progress.end(), 0.5), progress.progress.end())
        << "the layered load ends at half";
    EXPECT_TRUE(createCPUDecoderFromItem(item.get(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                         nullptr));
}

TEST(TransmissiveLayeredCPU, RefusedStacksLogTheReason)
{
    // One refused stack: a label for the trace, a function that builds the tree, and text that
    // must appear in the log.
    struct Case
    {
        const char* why;
        std::function<Item()> tree;
        std::string logged;
    };
    const Case cases[] = {
        {"two coats",
         [] {
             Item tree = stackItem();
             // The first child of the stack is the layering operator with the operands [coat,
             // base].
             YmfRepresentationItem* layering = tree->childAt(0);
             // Inserts a copy of the coat in front, which makes the operands [coat, coat, base].
             // The base stays last, so the number of coats is the only thing wrong.
             layering->insertChild(std::make_unique<YmfRepresentationItem>(*layering->childAt(0), 0), 0);
             return tree;
         },
         "More than one transmissive layer not supported yet!"},
        {"a clear-coat filter without base",
         [] {
             // The class and version are acceptable, so this item gets past the first check and is
             // refused only while its layers are loaded.
             auto filter = std::make_unique<YmfRepresentationItem>(clearCoatFilter, ymf::YmfVersion{1, 1, 0});
             filter->setRepresentationClass(RepresentationClass::TransmissiveLayered);
             filter->setStringParameter("TransmissionModel", L"RefractiveDirac");
             filter->setStringParameter("TransmissionVariant", L"NoSolidAngleCompression");
             return filter;
         },
         "Base layer is missing!"},
        {"another class", [] {
             // Only the class changes. The operands are still those of a valid stack, which shows
             // that the label alone is enough for a refusal.
             Item tree = stackItem();
             tree->setRepresentationClass(RepresentationClass::SVBRDF);
             return tree;
         },
         "Unsupported representation (class SVBRDF, version 1.8.0)!"},
        {"a version from the future", [] {
             Item tree = stackItem();
             // The class stays right here, so the refusal comes from the version check.
             tree->setVersion(ymf::YmfVersion{9, 0, 0});
             return tree;
         },
         "Unsupported representation (class TransmissiveLayered, version 9.0.0)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Item tree = c.tree();
        // A new decoder for each case, so that the check for an empty svbrdf below cannot be
        // affected by an earlier one.
        TransmissiveLayeredCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(decoder.initFromItem(tree.get(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                          nullptr));
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        // A refused load must leave the decoder without data, not with a partly converted svbrdf.
        EXPECT_FALSE(decoder.svbrdf);
    }
    TransmissiveLayeredCPU decoder;
    EXPECT_FALSE(decoder.initFromItem(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                      nullptr));
}

// A stack that contains itself must end in a plain refusal, neither in endless recursion nor in an
// exception.
TEST(TransmissiveLayeredCPU, StackWhoseOperandLooksUpTheStackIsRefused)
{
    StoredStack stored;
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(ymf::findLayeringOperator(stored.node));
    ASSERT_NE(operands, nullptr);
    // Appending puts the lookup last, giving [coat, base, lookup]. The last operand is the one
    // taken as the base, so the support check meets the lookup and not the SVBRDF before it.
    auto* lookup = dynamic_cast<ymf::YmfRepresentationLookupNode*>(
        operands->appendOfType(ymf::YmfLookupNode<ymf::YmfRepresentationNode>::typeName()));
    ASSERT_NE(lookup, nullptr);
    // Closes the loop: the lookup now refers to the stack it is an operand of.
    lookup->writeLink("LookupDestination", stored.node->getPath());
    TransmissiveLayeredCPU decoder;
    EXPECT_FALSE(decoder.supportsRepresentation(stored.node));
    EXPECT_FALSE(decoder.initFromNode(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                      nullptr));
}

TEST(TransmissiveLayeredCPU, SupportsStacksWhoseLastOperandIsAnSvbrdf)
{
    TransmissiveLayeredCPU decoder;
    EXPECT_FALSE(decoder.supportsRepresentation(nullptr));
    {
        // Uses another base model than the other tests, as support must not depend on the default
        // one.
        StoredStack stored(energyPreservingGGX);
        EXPECT_TRUE(decoder.supportsRepresentation(stored.node));
        auto* layering = ymf::findLayeringOperator(stored.node);
        ASSERT_NE(layering, nullptr);
        // Here the node passed in is the layering operator, so the search below it is not needed.
        EXPECT_TRUE(decoder.supportsRepresentation(layering)) << "the operator itself";
        ymf::RepresentationOperands* operands = ymf::getOperandsNode(layering);
        ASSERT_NE(operands, nullptr);
        ymf::YmfRepresentationNode* base = ymf::getRepresentationAt(operands, operands->numChildren() - 1);
        // Changes the stored class of the base in place. The next call has to notice it, since the
        // check reads the nodes anew each time.
        base->writeString("RepresentationClass", L"CarPaint");
        EXPECT_FALSE(decoder.supportsRepresentation(stored.node)) << "a car-paint base";
    }
    {
        StoredStack stored;
        // The layering operator and its SVBRDF base are still there, yet the class of the stack
        // node is tested first and decides.
        stored.node->writeString("RepresentationClass", L"SVBRDF");
        EXPECT_FALSE(decoder.supportsRepresentation(stored.node)) << "another class";
    }
    {
        ymf::node_testing::SmallMaterial file;
        svbrdf s;
        fillGGX(s);
        ymf::YmfRepresentationNode* plain = KELMIRO::decode::decoder_testing::storeSvbrdf(file.materialNode(), s);
        // The opposite case: the label claims a stack, but the node is a plain SVBRDF with no
        // operator to find.
        plain->writeString("RepresentationClass", L"TransmissiveLayered");
        EXPECT_FALSE(decoder.supportsRepresentation(plain)) << "no layering operator below";
    }
}

TEST(TransmissiveLayeredCPU, StackOverGGXGetsTheFactorisedSampler)
{
    // Only a plain SVBRDF decoder selects the sampler of its model.
    StoredStack stored;
    auto decoder = createCPUDecoder(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                    nullptr);
    ASSERT_TRUE(decoder);
    // Declared after the decoder whose pointer it receives, and therefore destroyed before it.
    const auto sampler = KELMIRO::decode::createSampler(stored.node, decoder.get(), nullptr);
    ASSERT_TRUE(sampler);
    // The base is GGX, but the decoder is not a plain SVBRDF decoder, so the factorised sampler is
    // expected instead of one specific to GGX.
    EXPECT_EQ(typeid(*sampler), typeid(KELMIRO::decode::FactorizedSamplerCPU));
}

} // namespace transmissive_layered_cpu_test
