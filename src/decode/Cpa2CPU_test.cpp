/*
 * Tests the CPU decoder on small paints that are written to a material and read back through the
 * decoder registry. paint builds the data, StoredPaint stores it and hands out a decoder, and the
 * tests then call evaluation directly or change the stored node first to provoke a refusal. Two
 * tests build a Cpa2CPU themselves, to see it before loading and to read its log message. Output
 * arrays often start at -1, so that a channel left unwritten shows up.
 */
#include "decode/Cpa2CPU.h"

#include "brdf/CoatingLayer.h"
#include "decode/DecoderRegistry.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using KELMIRO::cpa2::CarPaintData;
using KELMIRO::decode::Cpa2CPU;
using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::createCPUDecoderFromItem;
using ymf::node_testing::SmallMaterial;

// A paint with one lobe and no flakes set. The 4 * 2 * 1 * 3 = 24 table values repeat 0.5, 0.6,
// 0.7, so the three channels differ from each other while the table is the same for all angles.
std::unique_ptr<CarPaintData> paint(bool withCoat)
{
    auto data = std::make_unique<CarPaintData>();
    data->model = 0;
    data->diffuse = 0.2f;
    data->numLobes = 1;
    data->lobes[0] = {0.5f, 0.2f, 0.04f};
    data->colorTable.resize(4, 2, 1, 3);
    for (std::uint64_t i = 0; i < data->colorTable.elementCount(); ++i)
        data->colorTable.data()[i] = 0.5f + 0.1f * static_cast<float>(i % 3);
    data->colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
    if (withCoat) {
        KELMIRO::brdf::ClearCoatSpec spec;
        spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
        spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
        const float up[3] = {0.0f, 0.0f, 1.0f};
        // Throws because the fatal gtest assertions need a function returning void.
        if (!data->coating.createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f,
                                            ymf::resource::colorSpecSRGB_E()))
            throw std::runtime_error("coat not created");
    }
    return data;
}

// A material holding the paint as its first representation.
struct StoredPaint
{
    explicit StoredPaint(std::unique_ptr<CarPaintData> data)
    {
        // A constructor cannot use the fatal assertions either, so a failed write ends the test by
        // exception.
        if (data->writeToYmf(&file.materialNode(), "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
    }
    ymf::YmfRepresentationNode* node() { return file.materialNode().getRepresentation(0); }
    // Ownership moves to the returned pointer just when the cast succeeds. For another decoder
    // type created still deletes the object, and the caller sees null, as it does when the
    // registry finds no decoder.
    std::unique_ptr<Cpa2CPU> decoder()
    {
        auto created = createCPUDecoder(node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT,
                                        nullptr);
        auto* cpa2 = dynamic_cast<Cpa2CPU*>(created.get());
        if (cpa2 != nullptr)
            created.release();
        return std::unique_ptr<Cpa2CPU>(cpa2);
    }
    SmallMaterial file;
};

using DecodeLog = KELMIRO::decode::decoder_testing::DecodeLog;

TEST(Cpa2CPU, RegistryCreatesItForAStoredVudUrira2)
{
    StoredPaint stored(paint(false));
    auto decoder = stored.decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->supportsRepresentation(stored.node()));
    EXPECT_TRUE(decoder->supportsItems());
    EXPECT_TRUE(decoder->hasClearCoat()) << "VudUrira2 is stored under a clear-coat filter";
    EXPECT_EQ(decoder->channelCount, 3u);
    EXPECT_GE(decoder->widthPixels(), 1);
    int sizes[5];
    decoder->brdfTableSizes(sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    // Order as in brdfTableSizes: view theta and phi, half theta and phi, samples per entry.
    EXPECT_EQ((std::vector<int>(sizes, sizes + 5)), (std::vector<int>{16, 16, 128, 16, 1}));
}

TEST(Cpa2CPU, GrazingDirectionsGiveZerosAndFullOpacity)
{
    StoredPaint stored(paint(false));
    auto decoder = stored.decoder();
    ASSERT_NE(decoder, nullptr);
    struct Case
    {
        float lightZ;
        float viewZ;
        bool zero;
    };
    // The limit is 0.0017453284 and the comparison is strict: 0.0017 gives zeros for light or
    // view, the limit itself is still evaluated. A light below the surface, at -0.5, counts as
    // grazing too.
    const Case cases[] = {
        {0.0017f, 1.0f, true},        {1.0f, 0.0017f, true},  {-0.5f, 1.0f, true},
        {0.0017453284f, 1.0f, false}, {0.7f, 0.7f, false},     {1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        // The x component completes a unit vector: for z = 0.7 it is sqrt(1 - 0.49), about 0.714.
        const float light[3] = {std::sqrt(1.0f - c.lightZ * c.lightZ), 0.0f, c.lightZ};
        const float view[3] = {-std::sqrt(1.0f - c.viewZ * c.viewZ), 0.0f, c.viewZ};
        float out[3] = {-1.0f, -1.0f, -1.0f};
        float opacity = -1.0f;
        const float uv[2] = {0.3f, 0.6f};
        decoder->evaluate(out, &opacity, light, view, uv, nullptr);
        EXPECT_EQ(opacity, 1.0f) << c.lightZ << " " << c.viewZ;
        for (float v : out) {
            if (c.zero)
                EXPECT_EQ(v, 0.0f) << c.lightZ << " " << c.viewZ;
            else
                EXPECT_GT(v, 0.0f) << c.lightZ << " " << c.viewZ;
        }
    }
}

TEST(Cpa2CPU, PaintWithoutFlakesAddsNothingWhateverTheBoost)
{
    StoredPaint stored(paint(false));
    auto decoder = stored.decoder();
    ASSERT_NE(decoder, nullptr);
    // Both directions have unit length, 0.09 + 0.91 and 0.09 + 0.01 + 0.9, and are far from
    // grazing. The calls also pass null for opacity and uv, which evaluate accepts.
    const float light[3] = {0.3f, 0.0f, std::sqrt(1.0f - 0.09f)};
    const float view[3] = {-0.3f, 0.1f, std::sqrt(1.0f - 0.1f)};
    float plain[3];
    decoder->evaluate(plain, nullptr, light, view, nullptr, nullptr);
    // Zero flakes stay zero under boost and scale, 3 * (0 + 5 * 0 * 0) = 0, so exact equality can
    // be asked for.
    decoder->flakeBoost = 5.0f;
    decoder->flakeScale = 3.0f;
    float boosted[3];
    decoder->evaluate(boosted, nullptr, light, view, nullptr, nullptr);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(plain[c], 0.0f);
        EXPECT_EQ(plain[c], boosted[c]);
    }
    // Doubling brdfScale doubles the result, which shows that the colour seen here comes from the
    // BRDF part.
    decoder->brdfScale = 2.0f;
    decoder->evaluate(boosted, nullptr, light, view, nullptr, nullptr);
    EXPECT_FLOAT_EQ(boosted[0], 2.0f * plain[0]);
}

TEST(Cpa2CPU, MirrorReflectionOfTheCoat)
{
    // An unloaded decoder has no coat, so reflectance and direction must both be overwritten with
    // zeros.
    auto decoder = std::make_unique<Cpa2CPU>();
    ASSERT_FALSE(decoder->hasClearCoat());
    float out[3] = {-1.0f, -1.0f, -1.0f};
    float direction[3] = {-1.0f, -1.0f, -1.0f};
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    decoder->evaluateMirrorReflection(out, normal, direction, nullptr, nullptr);
    EXPECT_EQ((std::vector<float>(out, out + 3)), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ((std::vector<float>(direction, direction + 3)), (std::vector<float>{0.0f, 0.0f, 0.0f}));

    StoredPaint coated(paint(true));
    auto withCoat = coated.decoder();
    ASSERT_NE(withCoat, nullptr);
    ASSERT_TRUE(withCoat->hasClearCoat());
    struct Case
    {
        float cosine;
        float reflectance;
    };
    // A nearly grazing cosine and one from below the coat must both give full reflectance.
    const Case cases[] = {{0.007f, 1.0f}, {-0.5f, 1.0f}};
    for (const Case& c : cases) {
        const float incoming[3] = {std::sqrt(1.0f - c.cosine * c.cosine), 0.0f, c.cosine};
        withCoat->evaluateMirrorReflection(out, incoming, direction, nullptr, nullptr);
        for (float v : out)
            EXPECT_NEAR(v, c.reflectance, 1e-5f) << c.cosine;
        // The mirror direction about the upright normal flips x and keeps z.
        EXPECT_NEAR(direction[0], -incoming[0], 1e-6f);
        EXPECT_NEAR(direction[2], incoming[2], 1e-6f);
    }
}

TEST(Cpa2CPU, ItemOfTheStoredPaintDecodesLikeTheNode)
{
    StoredPaint stored(paint(true));
    // Both loading paths start from the same stored node, so evaluating them with the same
    // directions and uv must agree.
    auto fromNode = stored.decoder();
    ASSERT_NE(fromNode, nullptr);
    ymf::resource::YmfRepresentationItem item(stored.node());
    auto fromItem = createCPUDecoderFromItem(&item, ymf::resource::colorSpecSRGB_E(),
                                             ymf::TextureOrigin::BOTTOM_LEFT, nullptr);
    ASSERT_NE(fromItem, nullptr);
    const float light[3] = {0.3f, 0.0f, std::sqrt(1.0f - 0.09f)};
    const float view[3] = {-0.2f, 0.0f, std::sqrt(1.0f - 0.04f)};
    const float uv[2] = {0.25f, 0.5f};
    float a[3];
    float b[3];
    fromNode->evaluate(a, nullptr, light, view, uv, nullptr);
    fromItem->evaluate(b, nullptr, light, view, uv, nullptr);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a[c], b[c], 1e-6f);
}

TEST(Cpa2CPU, RefusesAnItemOfAnotherClass)
{
    // Nothing but the class and version matters here, as the item is refused before its contents
    // are read. The version also lets the test check how it is printed.
    ymf::resource::YmfRepresentationItem item(0, ymf::YmfVersion{1, 2, 0});
    item.setRepresentationClass(ymf::RepresentationClass::CarPaint);
    // The decoder first: building its logger sets up logging, which the
    // capture must follow.
    Cpa2CPU decoder;
    DecodeLog log;
    EXPECT_FALSE(decoder.initFromItem(&item, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                      nullptr));
    EXPECT_NE(log.text().find("Unsupported representation (class CarPaint, version 1.2.0)!"), std::string::npos)
        << log.text();
}

TEST(Cpa2CPU, StoredTableThatDisagreesWithItsColorSpecIsRefused)
{
    auto data = paint(false);
    // Five wavelengths over a table of three channels.
    data->colorTable.colorSpec = boost::make_shared<const ymf::resource::SpectralColorSpec>(
        "spectral", std::vector<float>{400, 450, 500, 550, 600});
    // Storing the paint still succeeds, since the constructor would throw otherwise; the refusal
    // comes from reading it back and shows as a null decoder.
    StoredPaint stored(std::move(data));
    EXPECT_EQ(stored.decoder(), nullptr);
}

TEST(Cpa2CPU, RegistryLooksUpTheStoredClassName)
{
    struct Case
    {
        std::wstring storedClass;
        bool found;
        const char* why;
    };
    const Case cases[] = {
        {L"VudUrira2", true, "registered class"},
        {L"Volumetric", false, "no CPU decoder for volumetric materials"},
        {L"VudUrir\u00e42", false, "looked up as VudUrir?2"},
    };
    for (const Case& c : cases) {
        // A fresh material for each case, because the stored class name is overwritten in the
        // node.
        StoredPaint stored(paint(false));
        stored.node()->writeString("RepresentationClass", c.storedClass);
        const auto decoder = createCPUDecoder(stored.node(), ymf::resource::colorSpecSRGB_E(),
                                              ymf::TextureOrigin::TOP_LEFT, nullptr);
        EXPECT_EQ(decoder != nullptr, c.found) << c.why;
    }
}

TEST(Cpa2CPU, RegistryRefusesUnsupportedVersionsAndOrigins)
{
    StoredPaint stored(paint(false));
    // The version is still valid here, so the default-constructed origin is what gets refused. The
    // second call uses a supported origin, which leaves the version 9.0.0 as the reason.
    EXPECT_EQ(createCPUDecoder(stored.node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin(), nullptr),
              nullptr);
    stored.node()->setVersion(ymf::YmfVersion{9, 0, 0}, false, false);
    EXPECT_EQ(createCPUDecoder(stored.node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                               nullptr),
              nullptr);
}

} // namespace
