/*
 * Checks that a layered node decodes as its operands side by side and that nodes it cannot decode
 * are refused. The fixture stores SVBRDFs that differ in their diffuse start value, so a decoded
 * colour tells which operand produced it, and links them into a layered node through lookup
 * operands. The tests go from the choice of an operand by u, through evaluation with a decoder
 * made by the registry, to the reported size and progress. The refusal cases start from the same
 * fixture, add one bad operand or leave the operands out, and expect false.
 */
#include "decode/LayeredCPU.h"

#include "decode/DecoderRegistry.h"
#include "decode/SvbrdfCPU.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace layered_cpu_test {

using KELMIRO::brdf::svbrdf;
using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::LayeredCPU;
using KELMIRO::decode::decoder_testing::DecodeLog;
using KELMIRO::decode::decoder_testing::direction;
using KELMIRO::decode::decoder_testing::energyPreservingGGX;
using KELMIRO::decode::decoder_testing::fillGGX;
using KELMIRO::decode::decoder_testing::ggxSchlick;
using KELMIRO::decode::decoder_testing::rampImage;
using KELMIRO::decode::decoder_testing::storeSvbrdf;

using Lookup = ymf::YmfRepresentationLookupNode;

// A material with SVBRDFs of the given diffuse starts and a layered
// representation whose operands look them up in that order.
struct LayeredMaterial
{
    // The SVBRDFs are stored before the lookups are added, because a lookup needs the path of its
    // destination. With an empty list the loop adds no lookup, so this constructor never asks for
    // an operands node; the test of a node without operands relies on that.
    explicit LayeredMaterial(const std::vector<float>& diffuseStarts, double widthMM = 80.0)
    {
        for (float start : diffuseStarts) {
            svbrdf s;
            fillGGX(s, ggxSchlick, start, widthMM, widthMM / 2.0);
            layers.push_back(storeSvbrdf(file.materialNode(), s));
        }
        layered = file.addRepresentation<ymf::YmfLayeredNode>();
        layered->setVersion(ymf::YmfVersion::current(), false, false);
        for (ymf::YmfRepresentationNode* layer : layers)
            addLookup(layer->getPath());
    }
    // Appends one more operand after those already there, so a test can extend the material after
    // construction. It throws instead of using a fatal test assertion, which cannot stand in a
    // function that returns a value or in the constructor that calls this one.
    Lookup* addLookup(const std::string& destination)
    {
        auto* lookup = dynamic_cast<Lookup*>(
            ymf::getOrCreateOperandsNode(layered, true)->appendOfType(ymf::YmfLookupNode<ymf::YmfRepresentationNode>::typeName()));
        if (lookup == nullptr)
            throw std::runtime_error("lookup not created");
        lookup->writeLink("LookupDestination", destination);
        return lookup;
    }
    bool load(LayeredCPU& decoder, KELMIRO::utils::ProgressListener* progress = nullptr)
    {
        return decoder.initFromNode(layered, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                    progress);
    }

    ymf::node_testing::SmallMaterial file;
    std::vector<ymf::YmfRepresentationNode*> layers;
    ymf::YmfLayeredNode* layered = nullptr;
};

TEST(LayeredCPU, OperandIndexSplitsUIntoEqualBands)
{
    // The expected index follows from the fraction of |u| times the count, rounded down.
    struct Case
    {
        float u;
        std::size_t count;
        std::size_t expected;
    };
    // With three operands 0.33 gives 0.99 and so 0, while 0.34 gives 1.02 and so 1. For -0.5 the
    // absolute value gives 1.5 and so 1, and 2.5 of two operands keeps the fraction 0.5, which
    // gives 1. The last three inputs have no usable fraction or would overflow a float when
    // multiplied by 3, and must still give a valid index.
    const Case cases[] = {
        {0.0f, 3, 0},  {0.33f, 3, 0}, {0.34f, 3, 1}, {0.6666f, 3, 1}, {0.67f, 3, 2},  {0.99f, 3, 2},
        {1.0f, 3, 0},  {-0.5f, 3, 1}, {1.0f, 5, 0},  {-0.2f, 5, 1},   {2.5f, 2, 1},   {0.7f, 1, 0},
        {std::numeric_limits<float>::quiet_NaN(), 3, 0}, {std::numeric_limits<float>::infinity(), 3, 0},
        {3e38f, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayeredCPU::operandIndex(c.u, c.count), c.expected) << c.u << " of " << c.count;
}

TEST(LayeredCPU, ThreeOperandsAreEvaluatedSideBySide)
{
    LayeredMaterial material({0.05f, 0.3f, 0.6f});
    // Goes through the registry instead of constructing the decoder, so the cast below also shows
    // that a layered node is matched to this class.
    auto created = createCPUDecoder(material.layered, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                    nullptr);
    auto* decoder = dynamic_cast<LayeredCPU*>(created.get());
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->operandDecoders.size(), 3u);
    // The three operands share one size, 80 by 40 mm, so their mean is that same size.
    EXPECT_FLOAT_EQ(decoder->widthMM(), 80.0f);
    EXPECT_FLOAT_EQ(decoder->heightMM(), 40.0f);
    EXPECT_EQ(decoder->widthPixels(), 8);
    EXPECT_EQ(decoder->heightPixels(), 4);

    const std::vector<float> light = direction(25.0f, 0.0f);
    const std::vector<float> view = direction(10.0f, 90.0f);
    // Generic because it is called both with the layered decoder and with an operand through its
    // interface. The v coordinate and both directions stay fixed, so u alone decides which operand
    // is seen.
    const auto valueOf = [&](const auto& d, float u) {
        const float uv[2] = {u, 0.4f};
        std::vector<float> out(3);
        d.evaluate(out.data(), nullptr, light.data(), view.data(), uv, nullptr);
        return out;
    };
    // Covers both sides of the first band edge at 1/3, the last band, the wrap at 1.0 and a
    // negative coordinate.
    for (const auto& [u, operand] : std::vector<std::pair<float, std::size_t>>{
             {0.0f, 0}, {0.33f, 0}, {0.34f, 1}, {0.99f, 2}, {1.0f, 0}, {-0.5f, 1}}) {
        SCOPED_TRACE(u);
        // The operand is asked at the same u as the layered decoder, not at a u stretched to its
        // band, and the values must match exactly. The inequality for the others proves that the
        // operands can be told apart, without which the match would mean little.
        const std::vector<float> value = valueOf(*decoder, u);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i == operand)
                EXPECT_EQ(value, valueOf(*decoder->operandDecoders[i], u));
            else
                EXPECT_NE(value, valueOf(*decoder->operandDecoders[i], u));
        }
    }
    // No block of its own: the layered decoder's block is empty and unused.
    EXPECT_EQ(decoder->parameterBlockSize(), 0u);
    // Starts from -1 so that zeros in the result must have been written by the call.
    float transmission[3] = {-1.0f, -1.0f, -1.0f};
    const float uv[2] = {0.5f, 0.5f};
    decoder->evaluateTransmission(transmission, view.data(), uv, nullptr);
    EXPECT_EQ(std::vector<float>(transmission, transmission + 3), std::vector<float>(3, 0.0f));
}

TEST(LayeredCPU, ReportsTheMeanSizeAndSplitsProgress)
{
    // The first operand has the fixture's default size of 80 by 40 mm and the one added below has
    // 40 by 20 mm, so the means are 60 and 30 mm.
    LayeredMaterial material({0.1f});
    svbrdf s;
    fillGGX(s, ggxSchlick, 0.2f, 40.0, 20.0);
    material.addLookup(storeSvbrdf(material.file.materialNode(), s)->getPath());
    LayeredCPU decoder;
    KELMIRO::utils::testing::RecordingListener progress;
    ASSERT_TRUE(material.load(decoder, &progress));
    EXPECT_FLOAT_EQ(decoder.widthMM(), 60.0f);
    EXPECT_FLOAT_EQ(decoder.heightMM(), 30.0f);
    EXPECT_EQ(decoder.widthPixels(), 8);
    ASSERT_FALSE(progress.progress.empty());
    EXPECT_DOUBLE_EQ(progress.progress.back(), 1.0);
    // Two operands share the progress range equally, so the exact value 0.5 must turn up where the
    // first ends and the second begins.
    EXPECT_NE(std::find(progress.progress.begin(), progress.progress.end(), 0.5), progress.progress.end());
}

TEST(LayeredCPU, RefusesNodesItCannotDecode)
{
    {
        SCOPED_TRACE("an operand that no decoder accepts names its destination");
        LayeredMaterial material({0.1f});
        auto* other = material.file.addRepresentation<ymf::YmfLambertDiffuseModelNode>();
        // The first operand can be decoded; this class on the second is what leaves it without a
        // decoder.
        other->writeString("RepresentationClass", L"Volumetric");
        material.addLookup(other->getPath());
        LayeredCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(material.load(decoder));
        EXPECT_TRUE(log.contains("Corrupt Ymf structure: decoder for referenced representation " + other->getPath()
                                 + " could not be created"))
            << log.text();
        // The decoder of the good first operand must not stay behind after the refusal.
        EXPECT_TRUE(decoder.operandDecoders.empty());
    }
    {
        SCOPED_TRACE("an operand that is no lookup is named by its index");
        LayeredMaterial material({0.1f});
        // This operand has no destination path that a message could name, so the log gives its
        // index, 1 for the second operand counted from zero.
        ymf::getOrCreateOperandsNode(material.layered, true)
            ->appendOfType(ymf::YmfLambertDiffuseModelNode::typeName());
        LayeredCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(material.load(decoder));
        EXPECT_TRUE(log.contains("Corrupt Ymf structure: decoder for referenced representation 1 could not be created"))
            << log.text();
    }
    {
        SCOPED_TRACE("a layered node without operands");
        // Tests two states in turn: first no operand was ever added, then an operands node exists
        // but holds nothing.
        LayeredMaterial material({});
        LayeredCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(material.load(decoder));
        EXPECT_TRUE(log.contains("without operands")) << log.text();
        ymf::getOrCreateOperandsNode(material.layered, true);
        EXPECT_FALSE(material.load(decoder)) << "an empty operands node";
    }
    {
        SCOPED_TRACE("a layered node that looks itself up");
        LayeredMaterial material({0.1f});
        // The good first operand does not save the node: the second one leads straight back to it.
        material.addLookup(material.layered->getPath());
        LayeredCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(material.load(decoder));
        EXPECT_TRUE(log.contains("references itself")) << log.text();
    }
    {
        SCOPED_TRACE("two layered nodes that look each other up");
        LayeredMaterial material({0.1f});
        // The cycle here takes two steps, so comparing an operand's destination with its own
        // parent would not find it. Loading has to end with false instead of recursing without
        // limit.
        auto* other = material.file.addRepresentation<ymf::YmfLayeredNode>();
        other->setVersion(ymf::YmfVersion::current(), false, false);
        material.addLookup(other->getPath());
        auto* back = dynamic_cast<Lookup*>(ymf::getOrCreateOperandsNode(other, true)
                                               ->appendOfType(ymf::YmfLookupNode<ymf::YmfRepresentationNode>::typeName()));
        ASSERT_NE(back, nullptr);
        back->writeLink("LookupDestination", material.layered->getPath());
        LayeredCPU decoder;
        EXPECT_FALSE(material.load(decoder));
    }
    {
        SCOPED_TRACE("another node type");
        LayeredMaterial material({0.1f});
        LayeredCPU decoder;
        EXPECT_FALSE(decoder.supportsRepresentation(material.layers[0]));
        EXPECT_TRUE(decoder.supportsRepresentation(material.layered));
        DecodeLog log;
        // Called directly, without acting on the answer of supportsRepresentation, to show that
        // initialisation checks the node type by itself.
        EXPECT_FALSE(decoder.initFromNode(material.layers[0], ymf::resource::colorSpecSRGB_E(),
                                          ymf::TextureOrigin::TOP_LEFT, nullptr));
        EXPECT_TRUE(log.contains("Corrupt Ymf structure: expected TypeKey com.vemko.Layered not found")) << log.text();
    }
}

} // namespace layered_cpu_test
