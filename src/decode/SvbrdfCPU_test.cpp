/*
 * Checks the CPU decoders against an svbrdf loaded directly from the same node, so that the
 * mapping of texture positions and the forwarding of arguments are what is under test.
 * StoredSvbrdf writes a small GGX material and hands out its node, which goes to the registry or a
 * decoder, directly or wrapped in an item. The last two tests skip storage: they fill an svbrdf in
 * memory and give it to initFromSvbrdf to examine sizes, refusal and parameter textures. The
 * expected numbers rest on the filled material measuring 80 × 40 mm at 8 × 4 pixels.
 */
#include "decode/SvbrdfCPU.h"

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "decode/DecoderRegistry.h"
#include "decode/testing/DecoderTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace svbrdf_cpu_test {

using KELMIRO::brdf::BrdfModelInfo;
using KELMIRO::brdf::svbrdf;
using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::createCPUDecoderFromItem;
using KELMIRO::decode::EPSvbrdfCPU;
using KELMIRO::decode::SvbrdfCPU;
using KELMIRO::decode::SvbrdfCPUBase;
using S = ymf::ResourceSemantic;

using KELMIRO::decode::decoder_testing::DecodeLog;
using KELMIRO::decode::decoder_testing::direction;
using KELMIRO::decode::decoder_testing::energyPreservingGGX;
using KELMIRO::decode::decoder_testing::fillGGX;
using KELMIRO::decode::decoder_testing::ggxSchlick;
using KELMIRO::decode::decoder_testing::rampImage;
using KELMIRO::decode::decoder_testing::storeSvbrdf;

// Keeps a stored representation together with the material it was written into, so a test needs
// just one object for both.
struct StoredSvbrdf
{
    explicit StoredSvbrdf(const wchar_t* representationClass = L"SVBRDF")
    {
        svbrdf s;
        // Any name other than "SVBRDF" selects the energy-preserving model, so a mistyped class
        // name is caught by the comparison below.
        fillGGX(s, std::wstring(representationClass) == L"SVBRDF" ? ggxSchlick : energyPreservingGGX);
        stored = storeSvbrdf(file.materialNode(), s);
        // The class is not passed to storeSvbrdf, so it is compared afterwards; otherwise a test
        // could pass while running on the wrong class. It throws because gtest's fatal assertions
        // cannot be used in a constructor.
        if (stored->getRepresentationClass(true).wstring() != representationClass)
            throw std::runtime_error("svbrdf stored as another class");
    }
    ymf::YmfRepresentationNode* node() { return stored; }
    ymf::node_testing::SmallMaterial file;
    ymf::YmfRepresentationNode* stored = nullptr;
};

TEST(SvbrdfCPU, RegistryDecodersEvaluateWhatTheSvbrdfGivesAtThePhysicalPosition)
{
    for (const wchar_t* representationClass : {L"SVBRDF", L"EnergyPreservingSVBRDF"}) {
        SCOPED_TRACE(std::string(representationClass, representationClass + std::wcslen(representationClass)));
        StoredSvbrdf stored(representationClass);
        auto decoder = createCPUDecoder(stored.node(), ymf::resource::colorSpecSRGB_E(),
                                        ymf::TextureOrigin::BOTTOM_LEFT, nullptr);
        ASSERT_TRUE(decoder);
        // typeid compares the exact dynamic type. A dynamic_cast to SvbrdfCPU would also accept
        // EPSvbrdfCPU, which derives from it, and so miss a wrong choice by the registry.
        if (std::wstring(representationClass) == L"SVBRDF")
            EXPECT_EQ(typeid(*decoder), typeid(SvbrdfCPU));
        else
            EXPECT_EQ(typeid(*decoder), typeid(EPSvbrdfCPU));
        EXPECT_FLOAT_EQ(decoder->widthMM(), 80.0f);
        EXPECT_FLOAT_EQ(decoder->heightMM(), 40.0f);
        EXPECT_EQ(decoder->widthPixels(), 8);
        EXPECT_EQ(decoder->heightPixels(), 4);
        EXPECT_TRUE(decoder->supportsItems());
        int sizes[5];
        decoder->brdfTableSizes(sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
        EXPECT_EQ(std::vector<int>(sizes, sizes + 5), (std::vector<int>{16, 16, 128, 16, 1}));

        svbrdf reference;
        // Loaded from the same node with the same colour spec but without a decoder, so the
        // comparisons below can demand exact equality instead of a tolerance.
        reference.loadFromRepresentationNode(stored.node(), ymf::resource::colorSpecSRGB_E(), nullptr);
        const std::vector<float> light = direction(30.0f, 10.0f);
        const std::vector<float> view = direction(20.0f, 200.0f);
        struct Position
        {
            float u, v;
            double x, y;
        };
        // x and y are the expected millimetres, u · 80 and v · 40: (0.5, 0.25) gives (40, 10) and
        // (0.9, 0.6) gives (72, 24). The values match exactly because the decoder's float products
        // round to these whole numbers.
        for (const Position p : {Position{0.5f, 0.25f, 40.0, 10.0}, Position{0.1f, 0.9f, 8.0, 36.0},
                                 Position{0.9f, 0.6f, 72.0, 24.0}}) {
            SCOPED_TRACE(p.u);
            const float uv[2] = {p.u, p.v};
            float decoded[3];
            // Starts at a value no opacity has, so the check for 1 below fails if evaluate leaves
            // it unwritten.
            float opacity = -1.0f;
            decoder->evaluate(decoded, &opacity, light.data(), view.data(), uv, nullptr);
            float expected[3];
            reference.evaluate(expected, nullptr, 3, light.data(), view.data(), {p.x, p.y},
                               ymf::TextureOrigin::BOTTOM_LEFT, 0, false, false);
            EXPECT_EQ(std::vector<float>(decoded, decoded + 3), std::vector<float>(expected, expected + 3));
            EXPECT_EQ(opacity, 1.0f);

            // A block fetched once gives the same values.
            std::vector<unsigned char> block(decoder->parameterBlockSize());
            // An empty vector may return a null data pointer, and evaluate would then run without
            // a block, so the comparison below would prove nothing.
            ASSERT_FALSE(block.empty());
            decoder->fetchParameters(uv, block.data());
            float fromBlock[3];
            decoder->evaluate(fromBlock, nullptr, light.data(), view.data(), uv, block.data());
            EXPECT_EQ(std::vector<float>(fromBlock, fromBlock + 3), std::vector<float>(expected, expected + 3));
        }

        // The texel varies, so a position mapped wrongly would show.
        const float left[2] = {0.05f, 0.1f};
        // At 80 mm these two positions lie at 4 mm and 76 mm. With 10 mm per pixel that is the
        // first and the last of the eight columns.
        const float right[2] = {0.95f, 0.1f};
        float a[3];
        float b[3];
        decoder->evaluate(a, nullptr, light.data(), view.data(), left, nullptr);
        decoder->evaluate(b, nullptr, light.data(), view.data(), right, nullptr);
        EXPECT_NE(a[0], b[0]);

        // Missing directions stand for (0, 0, 0).
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        const float uv[2] = {0.3f, 0.3f};
        float missing[3];
        float zeros[3];
        decoder->evaluate(missing, nullptr, nullptr, view.data(), uv, nullptr);
        decoder->evaluate(zeros, nullptr, zero, view.data(), uv, nullptr);
        // NaN is unequal to itself, so this equality also shows that a zero light direction yields
        // ordinary numbers.
        EXPECT_EQ(std::vector<float>(missing, missing + 3), std::vector<float>(zeros, zeros + 3));

        // Without a coat the mirror reflection is zero.
        float mirror[3] = {-1.0f, -1.0f, -1.0f};
        float mirrored[3] = {-1.0f, -1.0f, -1.0f};
        // The output was filled with -1, so the zeros expected below must have been written by
        // this call.
        decoder->evaluateMirrorReflection(mirror, view.data(), mirrored, uv, nullptr);
        EXPECT_EQ(std::vector<float>(mirror, mirror + 3), std::vector<float>(3, 0.0f));
        EXPECT_FALSE(decoder->hasClearCoat());
        EXPECT_FALSE(decoder->hasAlpha());
        EXPECT_FALSE(decoder->hasTransmission());
    }
}

// The registry picks one decoder type per class, but each type accepts both classes, so all four
// pairings must load.
TEST(SvbrdfCPU, BothClassesLoadBothRepresentationClassesFromNodesAndItems)
{
    for (const wchar_t* representationClass : {L"SVBRDF", L"EnergyPreservingSVBRDF"}) {
        StoredSvbrdf stored(representationClass);
        SvbrdfCPU plain;
        EPSvbrdfCPU energyPreserving;
        EXPECT_TRUE(plain.supportsRepresentation(stored.node()));
        EXPECT_TRUE(plain.initFromNode(stored.node(), ymf::resource::colorSpecSRGB_E(),
                                       ymf::TextureOrigin::TOP_LEFT, nullptr));
        EXPECT_TRUE(energyPreserving.initFromNode(stored.node(), ymf::resource::colorSpecSRGB_E(),
                                                  ymf::TextureOrigin::TOP_LEFT, nullptr));
        ymf::resource::YmfRepresentationItem item(stored.node());
        // Takes the item route through the registry; the width checked below shows that the size
        // arrives this way too.
        auto fromItem = createCPUDecoderFromItem(&item, ymf::resource::colorSpecSRGB_E(),
                                                 ymf::TextureOrigin::TOP_LEFT, nullptr);
        ASSERT_TRUE(fromItem);
        EXPECT_FLOAT_EQ(fromItem->widthMM(), 80.0f);
    }
}

TEST(SvbrdfCPU, RefusesOtherClassesAndInvalidItemsWithTheirLogLines)
{
    ymf::node_testing::SmallMaterial file;
    auto* other = file.addRepresentation<ymf::YmfLambertDiffuseModelNode>();
    // Replaces the class name with one that neither decoder knows, so the refusal comes from the
    // class check before any loading starts.
    other->writeString("RepresentationClass", L"VudUrira2");
    SvbrdfCPU decoder;
    EXPECT_FALSE(decoder.supportsRepresentation(other));
    EXPECT_FALSE(decoder.supportsRepresentation(nullptr));
    {
        DecodeLog log;
        EXPECT_FALSE(decoder.initFromNode(other, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                          nullptr));
        EXPECT_TRUE(log.contains("Unsupported representation class!")) << log.text();
    }

    StoredSvbrdf stored;
    ymf::resource::YmfRepresentationItem item(stored.node());
    // The item keeps its supported class, so the version alone can cause the refusal, and the
    // message must show it as 99.0.0.
    item.setVersion(ymf::YmfVersion{99, 0, 0});
    {
        DecodeLog log;
        EXPECT_FALSE(decoder.initFromItem(&item, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                          nullptr));
        EXPECT_TRUE(log.contains("Unsupported representation (class SVBRDF, version 99.0.0)!")) << log.text();
    }
    EXPECT_FALSE(decoder.initFromItem(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                      nullptr));
    // None of the refused loads above may leave an svbrdf behind.
    EXPECT_FALSE(decoder.svbrdf);
}

TEST(SvbrdfCPU, SizesAreTheLargestOverBaseAndCoatingParameters)
{
    auto s = std::make_shared<svbrdf>();
    fillGGX(*s);
    // The coating is given 50 × 50 mm at 16 × 16 pixels against the base's 80 × 40 mm at 8 × 4.
    // Taking each maximum separately gives 80 × 50 mm and 16 × 16 pixels, a size that neither has
    // in full.
    auto normal = std::make_shared<ymf::resource::Resource>(1, ymf::resource::ResourceType::Normal,
                                                            ymf::resource::Resource::PhysicalSize{50.0, 50.0},
                                                            ymf::TextureOrigin::TOP_LEFT, true);
    normal->appendImageLayer(rampImage(16, 16, 3, 0.0f, 0.0f), {}, {});
    s->coatingResource(ymf::semanticIndex(S::TransmissionNormal)) = normal;

    SvbrdfCPUBase decoder;
    // An origin the base refuses keeps the decoder empty.
    EXPECT_FALSE(decoder.initFromSvbrdf(s, ymf::TextureOrigin()));
    EXPECT_FALSE(decoder.svbrdf);

    ASSERT_TRUE(decoder.initFromSvbrdf(s, ymf::TextureOrigin::TOP_LEFT));
    EXPECT_EQ(decoder.widthPixels(), 16);
    EXPECT_EQ(decoder.heightPixels(), 16);
    EXPECT_FLOAT_EQ(decoder.widthMM(), 80.0f);
    EXPECT_FLOAT_EQ(decoder.heightMM(), 50.0f);
    EXPECT_TRUE(decoder.hasCoating);
    // The base class leaves loading to derived decoders, so it does not offer items; SvbrdfCPU
    // turns this on.
    EXPECT_FALSE(decoder.supportsItems());

    // Coat settings without coating parameters give no clear coat.
    auto uncoated = std::make_shared<svbrdf>();
    fillGGX(*uncoated);
    SvbrdfCPUBase plain;
    ASSERT_TRUE(plain.initFromSvbrdf(uncoated, ymf::TextureOrigin::TOP_LEFT));
    EXPECT_FALSE(plain.hasCoating);
    EXPECT_FALSE(plain.hasClearCoat());
}

TEST(SvbrdfCPU, ParameterTextureCopiesTheResourceOrGivesTheDefault)
{
    auto s = std::make_shared<svbrdf>();
    fillGGX(*s);
    SvbrdfCPUBase decoder;
    ASSERT_TRUE(decoder.initFromSvbrdf(s, ymf::TextureOrigin::TOP_LEFT));

    // fillGGX sets no normal, so this takes the default path: one texel with the three channels of
    // the unbent normal (0, 0, 1).
    const auto normal
        = decoder.parameterTexture(ymf::semanticIndex(S::Normal), ymf::TextureOrigin::TOP_LEFT, 0, {}, {});
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->width(), 1u);
    EXPECT_EQ(normal->height(), 1u);
    ASSERT_EQ(normal->channels(), 3u);
    EXPECT_EQ(std::vector<float>(normal->data(), normal->data() + 3), (std::vector<float>{0.0f, 0.0f, 1.0f}));

    const vk::ImageDimensions size{{8, 4}, 1, 3};
    const auto sized
        = decoder.parameterTexture(ymf::semanticIndex(S::Normal), ymf::TextureOrigin::TOP_LEFT, 0, size, {});
    EXPECT_EQ(sized->width(), 8u);
    EXPECT_EQ(sized->height(), 4u);
    // Index 95 is the z component of the last of the 32 texels, so the default must have filled
    // the whole requested size.
    EXPECT_EQ(sized->data()[8 * 4 * 3 - 1], 1.0f);

    // The requested size equals the stored 8 × 4 pixels, so the stored values can be expected back
    // unchanged.
    const auto diffuse
        = decoder.parameterTexture(ymf::semanticIndex(S::DiffuseColor), ymf::TextureOrigin::TOP_LEFT, 0, size, {});
    ASSERT_EQ(diffuse->elementCount(), 8u * 4u * 3u);
    EXPECT_FLOAT_EQ(diffuse->data()[0], 0.05f);
    // The stored ramp grows by 0.008 per element. Element 5 is the third channel of the second
    // texel, which gives 0.05 + 0.04 = 0.09.
    EXPECT_FLOAT_EQ(diffuse->data()[5], 0.05f + 5 * 0.008f);
}

} // namespace svbrdf_cpu_test
