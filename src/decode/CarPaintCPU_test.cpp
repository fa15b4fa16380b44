/*
 * Checks the CPU car-paint decoder against the legacy decoder and against values worked out by
 * hand. A CPAC layout is turned into bytes, read into a decoding state, written to a YMF file and
 * decoded from there, while the legacy reference loads the same bytes directly, so a difference
 * can come from storing, loading or evaluating. The remaining tests cover grazing directions, the
 * mirror coat, hue rotation, refused targets and damaged datasets. Each test builds its own stored
 * paint, so changes to one decoder's public fields don't reach another test.
 */
#include "decode/CarPaintCPU.h"

#include "decode/DecoderRegistry.h"
#include "decode/testing/DecoderTesting.h"
#include "legacy/CarPaint1Ymf.h"
#include "legacy/btfdecode/Cpa.h"
#include "legacy/btfdecode/CpacFile.h"
#include "legacy/testing/CpacFileWriter.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <H5Tpublic.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace car_paint_cpu_test {

using KELMIRO::carpaint::CarPaintDecodingState;
using KELMIRO::decode::CarPaintCPU;
using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::decoder_testing::DecodeLog;
using KELMIRO::decode::decoder_testing::direction;
using KELMIRO::legacy::testing::CpacLayout;

// Serialises the layout in memory. The same layout is expected to give the same bytes each time,
// which lets the stored paint and the legacy reference start from equal input.
std::string cpacBytes(const CpacLayout& layout)
{
    KELMIRO::legacy::testing::ByteWriter out;
    writeCpac(out, layout);
    return out.bytes();
}

// Runs the bytes through the legacy container reader, so the state written to the YMF file has
// already passed through that parser.
CarPaintDecodingState stateOf(const CpacLayout& layout)
{
    std::istringstream stream(cpacBytes(layout));
    CarPaintDecodingState state;
    KELMIRO::legacy::btfdecode::readCpacContainer(stream, state, false, 0, nullptr);
    return state;
}

// The car paint of a CPAC file stored as the "com.vemko.Carpaint"
// representation of material "M".
struct StoredPaint
{
    // Throws when the writer returns null, which ends the test at construction and keeps a null
    // node away from the decoders.
    explicit StoredPaint(const CarPaintDecodingState& state)
    {
        node = KELMIRO::legacy::writeCarPaint1ToYmf(&file.file(), state, "P", false, nullptr);
        if (node == nullptr)
            throw std::runtime_error("car paint not written");
    }
    // Goes through the registry, so the test also covers that this node leads to a CarPaintCPU.
    // Any other result comes back as null, which callers have to assert on.
    std::unique_ptr<CarPaintCPU> decoder()
    {
        auto created = createCPUDecoder(node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                        nullptr);
        auto* paint = dynamic_cast<CarPaintCPU*>(created.get());
        // Ownership is released only once the cast has succeeded; otherwise the first pointer
        // still deletes the decoder it holds.
        if (paint != nullptr)
            created.release();
        return std::unique_ptr<CarPaintCPU>(paint);
    }
    ymf::node_testing::SmallMaterial file;
    // Obtained from the file above and not deleted here; the file member has to stay alive while
    // the node is in use.
    ymf::YmfCarpaintNode* node = nullptr;
};

TEST(CarPaintCPU, EvaluatesTheFirstModelAsItsLegacyDecoderDoes)
{
    const CpacLayout layout;
    StoredPaint stored(stateOf(layout));
    std::unique_ptr<CarPaintCPU> decoder = stored.decoder();
    ASSERT_TRUE(decoder);
    // Without flakes the boost and scale settings below would change nothing and the comparison
    // would pass without testing them.
    ASSERT_FALSE(decoder->state.btf.hasNoFlakes());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ASSERT_NEAR(decoder->colorMatrix(i, j), i == j ? 1.0f : 0.0f, 1e-5f) << "sRGB into sRGB";

    // Loads the same bytes without the detour through YMF.
    KELMIRO::legacy::btfdecode::cpa reference;
    std::istringstream stream(cpacBytes(layout));
    reference.load(stream, L"paint.cpa", 0, nullptr, false);
    EXPECT_EQ(decoder->widthPixels(), reference.width());
    EXPECT_EQ(decoder->heightPixels(), reference.height());

    struct Setting
    {
        const char* why;
        bool boost;
        float flakeScale;
        float hueRotation;
    };
    // Each row moves the evaluation onto another path: no flake change, the boost followed by a
    // scale, the scale alone, and the hue rotation with untouched flakes.
    const Setting settings[] = {
        {"as stored", false, 1.0f, 0.0f},
        {"flake boost", true, 2.0f, 0.0f},
        {"scaled flakes", false, 0.5f, 0.0f},
        {"hue rotated", false, 1.0f, 120.0f},
    };
    const std::vector<std::vector<float>> geometries[] = {
        {direction(30.0f, 0.0f), direction(10.0f, 90.0f)},
        {direction(60.0f, 45.0f), direction(40.0f, 250.0f)},
        {direction(5.0f, 300.0f), direction(70.0f, 120.0f)},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.why);
        // One decoder and one reference serve all rows, so every row sets all three fields and
        // nothing is left over from the row before.
        decoder->flag = s.boost;
        decoder->flakeScale = s.flakeScale;
        decoder->hueRotation = s.hueRotation;
        reference.flakeBoost = s.boost;
        reference.flakeScale = s.flakeScale;
        reference.hueRotation = s.hueRotation;
        for (const auto& g : geometries) {
            for (const float u : {0.1f, 0.45f, 0.8f}) {
                const float uv[2] = {u, 0.3f};
                float value[3];
                // Starts at a value the decoder doesn't produce, so the check for 1 proves that
                // opacity was written.
                float opacity = -1.0f;
                decoder->evaluate(value, &opacity, g[0].data(), g[1].data(), uv, nullptr);
                float expected[3];
                // The reference gets the two directions in the opposite order from the decoder:
                // here the view, g[1], comes before the light, g[0].
                reference.evaluate(expected, nullptr, g[1].data(), g[0].data(), uv[0], uv[1], false);
                // The tolerance is absolute up to a magnitude of 1 and relative above it: an
                // expected value of 20 allows a difference of 0.0002.
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(value[c], expected[c], 1e-5f * std::max(1.0f, std::fabs(expected[c]))) << c;
                EXPECT_EQ(opacity, 1.0f);
            }
        }
    }
}

TEST(CarPaintCPU, EdgeCasesOfTheEvaluation)
{
    StoredPaint stored(stateOf(CpacLayout{}));
    std::unique_ptr<CarPaintCPU> decoder = stored.decoder();
    ASSERT_TRUE(decoder);
    const std::vector<float> view = direction(20.0f, 0.0f);
    // Filled with -1 so that the zeros checked below must have been written by the call.
    float value[3] = {-1.0f, -1.0f, -1.0f};
    float opacity = -1.0f;
    // cos 89.95° lies below the grazing limit cos 89.9°.
    decoder->evaluate(value, &opacity, direction(89.95f, 0.0f).data(), view.data(), nullptr, nullptr);
    EXPECT_EQ(std::vector<float>(value, value + 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(opacity, 1.0f);
    // The same grazing direction, now as the view, with a null opacity pointer that the decoder
    // has to accept.
    decoder->evaluate(value, nullptr, view.data(), direction(89.95f, 0.0f).data(), nullptr, nullptr);
    EXPECT_EQ(std::vector<float>(value, value + 3), std::vector<float>(3, 0.0f));

    // The coat of the stored index mirrors about the normal.
    ASSERT_TRUE(decoder->hasClearCoat());
    const float eta = decoder->state.brdf.binderIOR;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    float mirrored[3];
    decoder->evaluateMirrorReflection(value, normal, mirrored, nullptr, nullptr);
    // Fresnel reflectance at normal incidence, ((eta - 1) / (eta + 1)) squared; an index of 1.5
    // would give 0.04.
    const float r0 = (eta - 1.0f) * (eta - 1.0f) / ((eta + 1.0f) * (eta + 1.0f));
    EXPECT_NEAR(value[0], r0, 1e-6f);
    // Negative and positive zero compare equal, so the sign the decoder leaves on a zero component
    // doesn't matter here.
    EXPECT_EQ(std::vector<float>(mirrored, mirrored + 3), (std::vector<float>{-0.0f, -0.0f, 1.0f}));
    // A unit vector whose cosine of 0.007 is just under the helper's limit of 0.008, where it
    // returns 1 without evaluating the Fresnel terms.
    const float grazing[3] = {std::sqrt(1.0f - 0.007f * 0.007f), 0.0f, 0.007f};
    decoder->evaluateMirrorReflection(value, grazing, mirrored, nullptr, nullptr);
    EXPECT_EQ(std::vector<float>(value, value + 3), std::vector<float>(3, 1.0f)) << "cosine 0.007 reflects fully";
    EXPECT_FLOAT_EQ(mirrored[0], -grazing[0]);

    // Both methods read the index when called, so changing it in the loaded state is enough to
    // remove the coat.
    decoder->state.brdf.binderIOR = 1.0f;
    EXPECT_FALSE(decoder->hasClearCoat());
    decoder->evaluateMirrorReflection(value, normal, mirrored, nullptr, nullptr);
    EXPECT_EQ(std::vector<float>(value, value + 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(std::vector<float>(mirrored, mirrored + 3), std::vector<float>(3, 0.0f));

    int sizes[5];
    decoder->brdfTableSizes(sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    EXPECT_EQ(std::vector<int>(sizes, sizes + 5), (std::vector<int>{16, 16, 128, 16, 1}));
}

TEST(CarPaintCPU, HueRotationTurnsTheHueInHsvSpace)
{
    struct Case
    {
        std::vector<float> rgb;
        float degrees;
        std::vector<float> expected;
    };
    // Pure red turned by -120 wraps to 240 and becomes blue. A full turn changes nothing, and grey
    // and black have no saturation, so their rotated hue has no effect. The last row starts with
    // blue as the maximum, at hue 220.
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f}, 120.0f, {0.0f, 1.0f, 0.0f}},
        {{1.0f, 0.0f, 0.0f}, -120.0f, {0.0f, 0.0f, 1.0f}},
        {{0.5f, 0.25f, 0.0f}, 360.0f, {0.5f, 0.25f, 0.0f}},
        {{0.3f, 0.3f, 0.3f}, 77.0f, {0.3f, 0.3f, 0.3f}},
        {{0.0f, 0.0f, 0.0f}, 45.0f, {0.0f, 0.0f, 0.0f}},
        {{0.2f, 0.4f, 0.8f}, 180.0f, {0.8f, 0.6f, 0.2f}},
    };
    for (const Case& c : cases) {
        std::vector<float> rgb = c.rgb;
        KELMIRO::decode::rotateHue(rgb.data(), c.degrees);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], c.expected[i], 1e-6f) << c.degrees << " channel " << i;
    }
}

TEST(CarPaintCPU, LoadsOnlyTrichromaticTargetsFromCarPaintNodes)
{
    StoredPaint stored(stateOf(CpacLayout{}));
    CarPaintCPU decoder;
    EXPECT_TRUE(decoder.supportsRepresentation(stored.node));
    EXPECT_FALSE(decoder.supportsRepresentation(nullptr));
    EXPECT_FALSE(decoder.supportsItems());
    ymf::resource::YmfRepresentationItem item(stored.node);
    // A car paint can be loaded from its node but not from an item, whether the decoder is asked
    // directly or through the registry.
    EXPECT_FALSE(decoder.initFromItem(&item, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT, nullptr));
    EXPECT_FALSE(KELMIRO::decode::createCPUDecoderFromItem(&item, ymf::resource::colorSpecSRGB_E(),
                                                           ymf::TextureOrigin::TOP_LEFT, nullptr));

    std::vector<float> wavelengths;
    // 31 samples from 400 to 700 in steps of 10, a valid spectral target that is not trichromatic.
    for (int i = 0; i < 31; ++i)
        wavelengths.push_back(400.0f + 10.0f * static_cast<float>(i));
    const boost::shared_ptr<const ymf::resource::ColorSpec> spectral
        = boost::make_shared<ymf::resource::SpectralColorSpec>("spectral", wavelengths);
    {
        DecodeLog log;
        EXPECT_FALSE(decoder.initFromNode(stored.node, spectral, ymf::TextureOrigin::TOP_LEFT, nullptr));
    }
    EXPECT_FALSE(decoder.initFromNode(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin(), nullptr))
        << "an origin the base refuses";
}

// Two kinds of damage end differently: a wrong channel count is found by the decoder itself, which
// logs it and returns false, while a wrong dataset shape makes the reader throw through
// initFromNode.
TEST(CarPaintCPU, HostileStoredPaintsAreRefusedOrThrowWithoutCrashing)
{
    {
        SCOPED_TRACE("a colour table of one channel");
        StoredPaint stored(stateOf(CpacLayout{}));
        const auto& table = stored.decoder()->state.colorTable;
        const std::vector<float> values(static_cast<std::size_t>(table.nThetaH) * table.nThetaDxPhiD, 0.5f);
        const hsize_t dims[4] = {static_cast<hsize_t>(table.nThetaH), static_cast<hsize_t>(table.nThetaD),
                                 static_cast<hsize_t>(table.nPhiD), 1};
        stored.node->getTabulatedBrdf(false)->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 4,
                                                           dims);
        CarPaintCPU decoder;
        DecodeLog log;
        EXPECT_FALSE(decoder.initFromNode(stored.node, ymf::resource::colorSpecSRGB_E(),
                                          ymf::TextureOrigin::TOP_LEFT, nullptr));
        // Matching the logged text shows that the channel check refused the paint and not an
        // earlier step, which would also return false.
        EXPECT_TRUE(log.contains("channels instead of 3")) << log.text();
    }
    {
        SCOPED_TRACE("a tabulated BRDF of another shape");
        StoredPaint stored(stateOf(CpacLayout{}));
        ymf::YmfTabulatedBrdfNode* brdf = stored.node->getTabulatedBrdf(false);
        ASSERT_NE(brdf, nullptr);
        // Two dimensions of two values each, in place of the four-dimensional table.
        const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        const hsize_t dims[2] = {2, 2};
        brdf->writeDataset("Data", values, H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
        CarPaintCPU decoder;
        // The message is compared as well, so another runtime error would not count as the
        // expected refusal.
        try {
            decoder.initFromNode(stored.node, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT, nullptr);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Corrupt TabulatedBrdf Node");
        }
    }
}

} // namespace car_paint_cpu_test
