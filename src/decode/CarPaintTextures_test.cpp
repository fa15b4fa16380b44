/*
 * Checks the car paint export from end to end. StoredCarPaint writes a CPAC layout to bytes, reads
 * it back, stores it as a node in a temporary file and loads a decoder from that node; the tests
 * then compare textures, uniforms and shader text. Target systems are passed as numbers: 0 gives
 * values with a placeholder shader, 1 the GLSL export, 2 and 3 the byte forms for web and iOS.
 */
#include "decode/CarPaintTextures.h"

#include "carpaint/carpaint/CarPaintBTF.h"
#include "legacy/CarPaint1Ymf.h"
#include "legacy/btfdecode/CpacFile.h"
#include "legacy/testing/CpacFileWriter.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {
// Its own namespace: the area's tests share unity batches.
namespace carpainttextures {

using KELMIRO::decode::CarPaintTextures;
using KELMIRO::legacy::testing::CpacLayout;

// A first-model car paint written from a CPAC layout into a new file.
struct StoredCarPaint
{
    // readFlags goes to the CPAC reader, so one layout can yield different paints, such as one
    // without flakes. A failed write throws, which ends the test before load can pass on a null
    // node.
    explicit StoredCarPaint(const CpacLayout& layout, std::uint32_t readFlags = 0)
    {
        KELMIRO::legacy::testing::ByteWriter out;
        writeCpac(out, layout);
        std::istringstream stream(out.bytes());
        KELMIRO::carpaint::CarPaintDecodingState state;
        KELMIRO::legacy::btfdecode::readCpacContainer(stream, state, false, readFlags, nullptr);
        file = std::make_unique<ymf::YmfFile>(vk::widePath(folder.path() / "paint.ymf"), true, false, false);
        node = KELMIRO::legacy::writeCarPaint1ToYmf(file.get(), state, "M", false, nullptr);
        if (node == nullptr)
            throw std::runtime_error("car paint not written");
    }

    bool load(CarPaintTextures& decoder, std::int32_t targetSystem)
    {
        return decoder.initFromNode(node, sRGB(), ymf::TextureOrigin::BOTTOM_LEFT, targetSystem, nullptr);
    }

    static boost::shared_ptr<const ymf::resource::ColorSpec> sRGB()
    {
        return ymf::resource::makeColorSpecFromColorSpace(ymf::resource::colorSpaceSRGB_E(), false, "sRGB,E");
    }

    // Members are destroyed in reverse order, so the file object goes before the folder that
    // contains it. node is a plain pointer obtained from writing into file and is not released
    // here.
    vk::testing::TemporaryFolder folder;
    std::unique_ptr<ymf::YmfFile> file;
    ymf::YmfCarpaintNode* node = nullptr;
};

// Looks a uniform up by name and exact type. boost::get does not convert, so asking for an int
// where a float is stored throws and fails the test, as does a missing name.
template <class T>
T uniform(const CarPaintTextures& decoder, const std::string& name)
{
    ymf::decoding::v1_9::detail::UniformMap values;
    decoder.getUniforms(values);
    const auto found = values.find(name);
    if (found == values.end())
        throw std::runtime_error("no uniform " + name);
    return boost::get<T>(found->second);
}

TEST(CarPaintTextures, EightBitFormsClampToTheByteRange)
{
    struct Case
    {
        float value;
        unsigned char flake;
        unsigned char color;
    };
    // The pairs show the two roundings apart: 0.735 rounds to flake byte 180 but truncates from
    // 62.47 to colour byte 62. The rows for -1 and 10 lie outside both ranges, and 0 gives flake
    // byte 36 because the flake range starts at -0.03.
    const Case cases[] = {
        {1.5f, 255, 127},  {0.735f, 180, 62}, {-0.03f, 0, 0},  {-1.0f, 0, 0},
        {10.0f, 255, 255}, {3.0f, 255, 254},  {2.5f, 255, 212}, {0.0f, 36, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KELMIRO::decode::flakeByte(c.value), c.flake) << c.value;
        EXPECT_EQ(KELMIRO::decode::colorTableByte(c.value), c.color) << c.value;
    }
}

TEST(CarPaintTextures, GlslExportHoldsFourTexturesAndTheShader)
{
    StoredCarPaint stored{CpacLayout{}};
    CarPaintTextures decoder;
    ASSERT_TRUE(stored.load(decoder, 1));
    ASSERT_EQ(decoder.textureCount(), 4);
    const char* names[] = {"BRDFcolors", "BTFpatches", "BTFsynth", "BTFLightIndicesAndWeights"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(decoder.texture(i).name, names[i]);
    EXPECT_EQ(decoder.texture(0).halfLevels.size(), 1u);
    EXPECT_EQ(decoder.texture(0).halfLevels[0].depth(), 2u) << "φd slices";
    EXPECT_EQ(decoder.texture(2).byteLevels.size(), 1u);
    EXPECT_TRUE(decoder.hasFlakes());
    EXPECT_TRUE(decoder.hasClearCoat());
    EXPECT_EQ(decoder.widthPixels(), 4);
    EXPECT_EQ(decoder.heightPixels(), 6);
    // The map of 4 x 6 pixels divided by patches of 2 x 2.
    EXPECT_EQ(uniform<std::vector<int>>(decoder, "btf_synth_size"), (std::vector<int>{2, 3}));
    EXPECT_EQ(uniform<int>(decoder, "btf_num_view_dirs"), 2);
    EXPECT_EQ(uniform<int>(decoder, "btf_num_light_dirs"), 3);
    EXPECT_NEAR(uniform<float>(decoder, "btf_view_parab_dist"), 0.2f, 1e-6f);
    // rfind with position 0 tests for a prefix. As the #line directive follows NUM_LOBES directly,
    // this also proves that neither NO_FLAKES nor AREA_FORESHORTENING was written.
    EXPECT_EQ(decoder.fragmentShader().rfind("#define NUM_LOBES 1\n#line 1 2\n", 0), 0u)
        << decoder.fragmentShader().substr(0, 100);
}

TEST(CarPaintTextures, WebTargetsGetBytesAndReportUnsupportedLobeCounts)
{
    CpacLayout layout;
    // Two lobes: the bracket holds two leading numbers, the first being the binder's index, and
    // then three numbers per lobe.
    layout.brdfText = "CARPAINT(2\n3,(1.5,0.2,1,0.1,0.04,2,0.3,0.05),(-1,2,2,2),"
                      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24)";
    // A single view leaves no second point to measure a distance to, so the export has to fall
    // back to 1.
    layout.views = {{0.5f, 0.5f}};
    StoredCarPaint stored(layout);
    CarPaintTextures decoder;
    std::ostringstream errors;
    std::streambuf* old = std::cerr.rdbuf(errors.rdbuf());
    const bool loaded = stored.load(decoder, 2);
    // The old buffer has to be back before the first ASSERT, which can leave the function and
    // destroy errors while std::cerr still points to it.
    std::cerr.rdbuf(old);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(errors.str(), "error: CPA BRDF has 2 lobes, but only 3 are supported.\n");
    EXPECT_EQ(uniform<float>(decoder, "btf_view_parab_dist"), 1.0f) << "one view";
    ASSERT_EQ(decoder.textureCount(), 4);
    const auto& colors = decoder.texture(0);
    // Quantising has to remove the half-float source, or the entry would offer two forms of the
    // same texture.
    EXPECT_TRUE(colors.halfLevels.empty());
    ASSERT_EQ(colors.byteLevels.size(), 1u);
    EXPECT_EQ(colors.byteLevels[0].height(), 4u) << "two φd slices of two rows";
    EXPECT_EQ(uniform<float>(decoder, "BRDFcolors_phid_slices"), 2.0f);
    EXPECT_TRUE(decoder.texture(1).halfLevels.empty());
    EXPECT_EQ(decoder.texture(1).byteLevels.size(), 1u);
    EXPECT_EQ(uniform<float>(decoder, "btf_max"), 1.5f);
    EXPECT_EQ(decoder.texture(3).byteLevels.size(), 1u);
    EXPECT_EQ(decoder.fragmentShader().size(), 512u);
}

// Loads one stored paint for two systems: iOS keeps only the colour table, while GLSL keeps all
// four textures and tells the shader through NO_FLAKES.
TEST(CarPaintTextures, PaintWithoutFlakesDropsTheFlakeTexturesForIos)
{
    StoredCarPaint stored(CpacLayout{}, KELMIRO::legacy::btfdecode::cpacNoFlakes);
    CarPaintTextures ios;
    ASSERT_TRUE(stored.load(ios, 3));
    EXPECT_FALSE(ios.hasFlakes());
    ASSERT_EQ(ios.textureCount(), 1);
    EXPECT_EQ(ios.texture(0).name, "BRDFcolors");

    CarPaintTextures glsl;
    ASSERT_TRUE(stored.load(glsl, 1));
    EXPECT_EQ(glsl.textureCount(), 4);
    // Without flakes the division by the patch size is skipped and the initial zeros remain.
    EXPECT_EQ(uniform<std::vector<int>>(glsl, "btf_synth_size"), (std::vector<int>{0, 0}));
    EXPECT_EQ(glsl.fragmentShader().rfind("#define NUM_LOBES 1\n#define NO_FLAKES\n#line 1 2\n", 0), 0u)
        << glsl.fragmentShader().substr(0, 100);
}

// The shader sizes its arrays by the lobe count, so only the GLSL target refuses zero lobes.
// Target 0 takes the placeholder text and still delivers its values.
TEST(CarPaintTextures, PaintWithoutLobesHasNoShader)
{
    CpacLayout layout;
    layout.brdfText = "CARPAINT(0)\n3,(1.5,0.2),(-1,2,2,2),"
                      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24)";
    StoredCarPaint stored(layout);
    CarPaintTextures values;
    EXPECT_TRUE(stored.load(values, 0));
    CarPaintTextures glsl;
    EXPECT_FALSE(stored.load(glsl, 1));
}

// The first number in the bracket is the index, here exactly 1.0, the one value that removes the
// coat. The IOR uniform is still exported.
TEST(CarPaintTextures, BinderOfIndexOneIsNoCoat)
{
    CpacLayout layout;
    layout.brdfText = "CARPAINT(1)\n3,(1.0,0.2,1,0.1,0.04),(-1,2,2,2),"
                      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24)";
    StoredCarPaint stored(layout);
    CarPaintTextures decoder;
    ASSERT_TRUE(stored.load(decoder, 1));
    EXPECT_FALSE(decoder.hasClearCoat());
    EXPECT_TRUE(decoder.coatTransmissionModel().empty());
    EXPECT_EQ(uniform<float>(decoder, "IOR"), 1.0f);
}

// A null colour spec serves as the target that is not trichromatic. The item call has a valid sRGB
// target, so its refusal does not come from the colour spec.
TEST(CarPaintTextures, RefusesSpectralTargetsAndItems)
{
    StoredCarPaint stored{CpacLayout{}};
    CarPaintTextures decoder;
    EXPECT_FALSE(decoder.supportsItems());
    EXPECT_FALSE(decoder.initFromNode(stored.node, nullptr, ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
    EXPECT_FALSE(decoder.initFromItem(nullptr, StoredCarPaint::sRGB(), ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
}

} // namespace carpainttextures
} // namespace
