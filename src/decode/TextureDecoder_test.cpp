/*
 * Checks what the texture decoder base class does without help from a concrete format. A small
 * subclass holds two textures and two uniforms and can report fewer textures than it holds, so the
 * tests can tell the stored count from the reported one. The tests cover the index check on
 * texture access, the copying of uniforms, initialisation from a node with the answers a plain
 * decoder gives afterwards, and the registry's reply to a null item.
 */
#include "decode/TextureDecoder.h"

#include "decode/DecoderRegistry.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KELMIRO::decode {
namespace {

// A decoder of nothing in particular: the base with two textures, of which
// it hands out only `visible`.
class PlainTextureDecoder : public TextureDecoder
{
public:
    PlainTextureDecoder()
    {
        // The order of the calls fixes the indices: "first" is texture 0 and "second" is texture
        // 1.
        appendTexture().name = "first";
        appendTexture().name = "second";
        // The literals decide the stored types, float here and int below. The uniform test reads
        // them back with boost::get, which throws when the requested type differs from the held
        // one.
        uniforms["scale"] = 2.0f;
        uniforms["count"] = 3;
    }
    std::int32_t textureCount() const override { return visible; }
    std::string fragmentShader() const override { return {}; }
    ymf::RepresentationType representationType() const override { return ymf::RepresentationType::SVBRDF; }

    // Public and writable so that a test can lower the reported count while both textures stay
    // stored.
    std::int32_t visible = 2;
};

// Takes the decoder by const reference, so the const overload of texture() is the one tested. An
// exception of another type is not caught here and fails the calling test.
void expectIndexOutOfRange(const PlainTextureDecoder& decoder, std::int32_t index)
{
    SCOPED_TRACE(index);
    try {
        decoder.texture(index);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "index out of range");
    }
}

TEST(TextureDecoder, TextureIndexMustLieBelowTheReportedCount)
{
    PlainTextureDecoder decoder;
    EXPECT_EQ(decoder.texture(1).name, "second");
    decoder.texture(0).name = "renamed";
    EXPECT_EQ(static_cast<const PlainTextureDecoder&>(decoder).texture(0).name, "renamed");
    // With two textures reported, the valid indices are 0 and 1, so -1 and 2 are the nearest
    // values outside the range.
    expectIndexOutOfRange(decoder, -1);
    expectIndexOutOfRange(decoder, 2);
    // Held but not reported.
    decoder.visible = 1;
    expectIndexOutOfRange(decoder, 1);
    // With a count of zero no index is valid, not even 0.
    decoder.visible = 0;
    expectIndexOutOfRange(decoder, 0);
}

TEST(TextureDecoder, UniformCopyReplacesTheTargetAndLeavesTheOwnMapAlone)
{
    PlainTextureDecoder decoder;
    // The "stale" entry must be gone after the call. Merging into the target instead of replacing
    // it would leave three entries, not two.
    v1_9::UniformMap copy{{"stale", 1}};
    decoder.getUniforms(copy);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(boost::get<float>(copy.at("scale")), 2.0f);
    EXPECT_EQ(boost::get<int>(copy.at("count")), 3);

    // A decoder asked for a copy into its own map keeps it.
    struct Self : PlainTextureDecoder
    {
        // Source and target are the same map here. Clearing the target before copying would lose
        // both entries.
        void copyIntoOwn() { getUniforms(uniforms); }
        std::size_t uniformCount() const { return uniforms.size(); }
    } self;
    self.copyIntoOwn();
    EXPECT_EQ(self.uniformCount(), 2u);
}

TEST(TextureDecoder, BaseInitialisationTakesTheNodeAndAnswersNoFeature)
{
    ymf::node_testing::SmallMaterial material;
    auto* node = material.addRepresentation<ymf::YmfSvbrdfNode>();
    ASSERT_NE(node, nullptr);
    const auto spec = ymf::resource::colorSpecSRGB_E();

    PlainTextureDecoder decoder;
    // Before initialisation the id is 0, which matches none of the TargetSystem values 1 to 3.
    EXPECT_EQ(decoder.targetSystemId(), 0);
    ASSERT_TRUE(decoder.initFromNode(node, spec, ymf::TextureOrigin::BOTTOM_LEFT, v1_9::ID_KELMIRO_GLSL, nullptr));
    EXPECT_EQ(decoder.targetSystemId(), 1);
    EXPECT_EQ(decoder.colorSpec(), spec);
    EXPECT_TRUE(decoder.textureOrigin() == ymf::TextureOrigin::BOTTOM_LEFT);
    EXPECT_EQ(decoder.widthPixels(), node->widthPixels());
    EXPECT_EQ(decoder.heightMM(), node->heightMM());
    EXPECT_FALSE(decoder.hasAlpha() || decoder.hasTransmission() || decoder.isVolumetric() ||
                 decoder.hasDisplacement() || decoder.hasFlakes() || decoder.hasClearCoat() || decoder.hasSheen() ||
                 decoder.isAnisotropic() || decoder.hasFresnel() || decoder.supportsItems());
    EXPECT_TRUE(decoder.specularModel().empty());
    EXPECT_TRUE(decoder.fresnelVariant().empty());
    EXPECT_TRUE(decoder.factorizationVariant().empty());
    EXPECT_TRUE(decoder.coatTransmissionVariant().empty());
    EXPECT_EQ(decoder.subDecoderCount(), 0);
    // Asking for a sub-decoder that does not exist yields null rather than an exception, unlike a
    // bad texture index.
    EXPECT_EQ(decoder.subDecoder(0), nullptr);
    EXPECT_EQ(decoder.colorTransform(0), nullptr);
    EXPECT_EQ(decoder.shadowShader(), "");
    // The base class refuses to load from an item or a CPU decoder; a format that supports either
    // has to override the method.
    EXPECT_FALSE(decoder.initFromItem(nullptr, spec, ymf::TextureOrigin::TOP_LEFT, 1, nullptr));
    EXPECT_FALSE(decoder.initFromCPUDecoder(node, nullptr, 1, nullptr));

    // A fresh decoder, so the refusals do not depend on the successful load above. A
    // default-constructed origin is refused just like a null node.
    PlainTextureDecoder refused;
    EXPECT_FALSE(refused.initFromNode(node, spec, ymf::TextureOrigin(), 1, nullptr));
    EXPECT_FALSE(refused.initFromNode(nullptr, spec, ymf::TextureOrigin::TOP_LEFT, 1, nullptr));
}

TEST(TextureDecoderRegistry, NullItemGivesNoDecoder)
{
    EXPECT_EQ(createTextureDecoder(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                   v1_9::ID_KELMIRO_GLSL, nullptr),
              nullptr);
    EXPECT_FALSE(textureDecoderRegistry().contains("Layered"));
}

} // namespace
} // namespace KELMIRO::decode
