/*
 * Loads hand-built DFMF files and checks the CPU side of the decoder: how many components are
 * used, how texels are looked up, how the colour bands become RGB, and which files or headers are
 * refused. Most tests use one view and one light, so the angular part is a single row and the
 * result depends on the spatial rows a test fills in. Evaluation goes from (u, v) to a stored row,
 * sums the component products per band and then undoes the decorrelation. With the layout's
 * default mode the three bands appear directly as the three channels.
 */
#include "legacy/btfdecode/Dfmf.h"

#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"
#include "utils/ProgressListener.h"
#include "utils/logging/Logger.h"
#include "utils/logging/testing/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::BlockLayout;
using legacy::testing::ByteWriter;
using legacy::testing::DfmfLayout;
using legacy::testing::loadFromBytes;
using ::testing::HasSubstr;

constexpr float kNormal[2] = {0.0f, 0.0f};

// One view, one light, `texels` texels in a row, every band one block.
DfmfLayout singlePairDfmf(std::uint32_t components, std::uint32_t width = 1, std::uint32_t height = 1)
{
    DfmfLayout layout;
    layout.container.views = legacy::testing::sameLights({{0.0f, 0.0f}}, {{0.0f, 0.0f}});
    layout.container.width = width;
    layout.container.height = height;
    layout.storedComponents = components;
    // The row counts must match the one direction pair and the width * height texels, or loading
    // throws. Tests that change the views or the size afterwards have to adjust them.
    for (BlockLayout& block : layout.blocks) {
        block.components = components;
        block.firstRows = 1;
        block.secondRows = width * height;
    }
    return layout;
}

std::string dfmfBytes(const DfmfLayout& layout)
{
    ByteWriter out;
    writeDfmf(out, layout);
    return out.bytes();
}

// Evaluates with both directions along the normal, the only pair singlePairDfmf stores.
std::array<float, 3> evaluateDfmf(const dfmf& decoder, float u, float v, bool halfComponents = false)
{
    std::array<float, 3> rgb{};
    decoder.evaluateCoords(rgb.data(), nullptr, kNormal, kNormal, u, v, halfComponents, 2);
    return rgb;
}

// The quality is clamped to 1 to 2: 0 and -3 act like 1, and 7 acts like 2. Storing 200 components
// keeps the file itself from being the limit, so the counts come from the quality level.
TEST(Dfmf, RenderQualityLimitsTheComponentsAndSaysSo)
{
    const struct
    {
        int quality;
        std::array<std::uint32_t, 3> expected;
    } cases[] = {
        {1, {36, 4, 4}}, {2, {100, 8, 8}}, {0, {36, 4, 4}}, {-3, {36, 4, 4}}, {7, {100, 8, 8}},
    };
    // Its first use switches logging off; the capture switches it on again.
    static_cast<void>(KELMIRO::logger());
    for (const auto& c : cases) {
        DfmfLayout layout = singlePairDfmf(200);
        layout.container.xml = legacy::testing::renderQualityHeader(c.quality);
        // Created before the load and anew for each case, so the text holds the message of this
        // load and not that of an earlier case.
        KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithSeverity());
        const auto decoder = loadFromBytes<dfmf>(dfmfBytes(layout));
        EXPECT_EQ(decoder->componentCount, c.expected) << c.quality;
        EXPECT_THAT(log.text(), HasSubstr("Render components " + std::to_string(c.expected[0]) + ", " +
                                          std::to_string(c.expected[1]) + ", " + std::to_string(c.expected[2])));
    }
}

TEST(Dfmf, SynthesisMapTilesTheRenderTextureFromStoredTiles)
{
    // Stored 128 x 128 texels; Y holds the column and U the row of each.
    DfmfLayout layout = singlePairDfmf(1, 128, 128);
    // Whole numbers below 128 fit a half float exactly, so the stored position can be read back
    // from the colour without a tolerance.
    layout.blocks[0].second = [](std::uint32_t r, std::uint32_t) { return static_cast<float>(r % 128); };
    layout.blocks[1].second = [](std::uint32_t r, std::uint32_t) { return static_cast<float>(r / 128); };
    // All four places show tile 3, the lower right one, so columns and rows from 64 to 127 are
    // expected wherever the lookup lands.
    layout.container.xml = R"(<measurement><SynthMap width="2" height="2" tilewidth="64" tileheight="64"
        numtilesX="2" numtilesY="2">3 3 3 3</SynthMap></measurement>)";
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(layout));
    EXPECT_EQ(decoder->width(), 128u);
    EXPECT_EQ(decoder->height(), 128u);
    for (const auto& [u, v] : {std::pair{0.1f, 0.3f}, std::pair{0.0f, 0.0f}, std::pair{0.6f, 0.9f}}) {
        // Rounds to the nearest texel and wraps, with v running upwards while rows run downwards.
        // For (0.1, 0.3), x is 13 and y is 90, which read stored column 77 and row 90. For v = 0,
        // y is 128 and wraps to 0.
        const auto x = static_cast<std::uint32_t>(std::floor(u * 128.0f + 0.5f)) % 128;
        const auto y = static_cast<std::uint32_t>(std::floor((1.0f - v) * 128.0f + 0.5f)) % 128;
        const std::array<float, 3> rgb = evaluateDfmf(*decoder, u, v);
        EXPECT_EQ(rgb[0], static_cast<float>(64 + x % 64)) << u << ", " << v;
        EXPECT_EQ(rgb[1], static_cast<float>(64 + y % 64)) << u << ", " << v;
    }

    // Two by two tiles are numbered 0 to 3, so 4 is one past the end.
    layout.container.xml = R"(<measurement><SynthMap width="2" height="1" tilewidth="64" tileheight="64"
        numtilesX="2" numtilesY="2">3 4</SynthMap></measurement>)";
    try {
        loadFromBytes<dfmf>(dfmfBytes(layout));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SynthMap tile 4 lies outside the stored 128 x 128 texels");
    }
}

// Mode 0 passes the bands through, mode 1 is a plain YUV to RGB conversion, and modes 2 and 3
// square Y first. In mode 3, U is also multiplied by the squared Y: 0.2 * 0.25 = 0.05. The last
// two cases show that negative channels become 0, in mode 1 after the conversion, as V = -1 turns
// red negative but leaves green at 0.5806.
TEST(Dfmf, DecorrelationModesReconstructRgb)
{
    const struct
    {
        std::uint32_t mode;
        std::array<float, 3> yuv;
        std::array<float, 3> expected;
    } cases[] = {
        {2, {0.5f, 0.0f, 0.0f}, {0.25f, 0.25f, 0.25f}},
        // Y 0.25 and U 0.05 before the conversion.
        {3, {0.5f, 0.2f, 0.0f}, {0.25f, 0.25f - 0.39465f * 0.05f, 0.25f + 2.03211f * 0.05f}},
        {1, {0.5f, 0.125f, 0.25f}, {0.5f + 1.13983f * 0.25f, 0.5f - 0.39465f * 0.125f - 0.5806f * 0.25f,
                                    0.5f + 2.03211f * 0.125f}},
        {0, {-0.5f, 0.25f, 1.0f}, {0.0f, 0.25f, 1.0f}},
        {1, {0.0f, 0.0f, -1.0f}, {0.0f, 0.5806f, 0.0f}},
    };
    for (const auto& c : cases) {
        DfmfLayout layout = singlePairDfmf(1);
        layout.decorrelation = c.mode;
        for (int b = 0; b < 3; ++b) {
            const float value = c.yuv[static_cast<std::size_t>(b)];
            // Captured by copy, because the function is called later, when the file is written.
            layout.blocks[b].second = [value](std::uint32_t, std::uint32_t) { return value; };
        }
        const std::array<float, 3> rgb = evaluateDfmf(*loadFromBytes<dfmf>(dfmfBytes(layout)), 0.0f, 0.0f);
        for (std::size_t i = 0; i < 3; ++i)
            // 0.2 is stored as a half float.
            EXPECT_NEAR(rgb[i], c.expected[i], 1e-4f) << "mode " << c.mode << " channel " << i;
    }
}

TEST(Dfmf, HalfComponentsHalvesOnlyY)
{
    // Each component adds 1 here, so a channel shows how many were summed: 8 for Y, and 4 for U
    // and V, which are limited to 4. Halving takes Y to 4 and leaves the others as they are.
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(singlePairDfmf(8)));
    EXPECT_EQ(evaluateDfmf(*decoder, 0.0f, 0.0f), (std::array<float, 3>{8.0f, 4.0f, 4.0f}));
    EXPECT_EQ(evaluateDfmf(*decoder, 0.0f, 0.0f, true), (std::array<float, 3>{4.0f, 4.0f, 4.0f}));
}

// Fractions and action texts in the order they arrived.
class RecordingProgress : public utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    // Keeps two decimals by cutting the six-digit text, so 0.2 is recorded as 0.20. Sharing one
    // list with the action texts preserves the order between the two kinds.
    void setProgress(double fraction) override { events.push_back(std::to_wstring(fraction).substr(0, 4)); }
    void setActionText(const std::wstring& text) override { events.push_back(text); }
    void log(const std::wstring&) override {}

    std::vector<std::wstring> events;
};

TEST(Dfmf, LoadReportsItsStagesWithTheTablesInTheLastFifth)
{
    DfmfLayout layout = singlePairDfmf(1);
    // The normal plus rings of 4 and 5 directions give 5 and 6 directions, hence the 30 pair rows
    // set below. Real rings are needed so that there are tables to build.
    layout.container.views = legacy::testing::sameLights(legacy::testing::ring(4, 0.5f, true),
                                                         legacy::testing::ring(5, 0.7f, true));
    for (BlockLayout& block : layout.blocks)
        block.firstRows = 30;
    RecordingProgress progress;
    std::istringstream stream(dfmfBytes(layout));
    dfmf decoder;
    decoder.load(stream, L"/scans/a.dfmf", 0, &progress, 1.0f);
    EXPECT_EQ(decoder.description.sourceDirectory, "/scans");
    // One fifth of the progress goes to each of the three blocks, and the XML is parsed after the
    // last of them.
    const std::vector<std::wstring> head(progress.events.begin(), progress.events.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::wstring>{L"Loading matrices", L"0.20", L"0.40", L"0.60", L"Parsing XML"}));
    // The table builds report inside [0.6, 1], ending with 0.8 and 1.0.
    EXPECT_EQ(progress.events.back(), L"1.00");
    EXPECT_NE(std::find(progress.events.begin() + 5, progress.events.end(), L"0.80"), progress.events.end());
    // stod throws on text that is not a number, so this loop also shows that no further action
    // text follows.
    for (auto event = progress.events.begin() + 5; event != progress.events.end(); ++event)
        EXPECT_GE(std::stod(*event), 0.6) << std::string(event->begin(), event->end());
}

TEST(Dfmf, BlocksMustCoverEveryPairAndTexel)
{
    DfmfLayout layout = singlePairDfmf(2, 2, 2);
    // Y still fits, so the message has to name U as the band at fault, with 3 rows against 2 x 2 =
    // 4 texels.
    layout.blocks[1].secondRows = 3;
    try {
        loadFromBytes<dfmf>(dfmfBytes(layout));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DFMF U block of 1 x 3 rows does not match 1 direction pairs and 4 texels");
    }
}

// A header set after loading reinterprets the rows already in memory. The new grid may be smaller
// than the stored one, as here with 8 of 16 texels, but not larger.
TEST(Dfmf, NewHeaderWithSynthesisMapMakesItsTilesTheStoredGrid)
{
    DfmfLayout layout = singlePairDfmf(1, 4, 4);
    layout.blocks[0].second = [](std::uint32_t r, std::uint32_t) { return static_cast<float>(r); };
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(layout));
    // Tiles of 1 x 2 texels, two a row: the stored grid becomes 2 x 4.
    decoder->setHeaderText(R"(<measurement><SynthMap width="3" height="1" tilewidth="1" tileheight="2"
        numtilesX="2" numtilesY="2">1 2 3</SynthMap></measurement>)");
    // The render size comes from the map, 3 x 1 tiles of 1 x 2 texels, while container.width
    // becomes that of the stored grid.
    EXPECT_EQ(decoder->width(), 3u);
    EXPECT_EQ(decoder->height(), 2u);
    EXPECT_EQ(decoder->container.width, 2u);
    // Render texel (2, 0) reads tile 3: stored (1, 2), row 2 x 2 + 1.
    EXPECT_EQ(evaluateDfmf(*decoder, 2.0f / 3.0f, 0.0f)[0], 5.0f);

    // Tiles that need more texels than stored are refused; nothing changes.
    EXPECT_THROW(decoder->setHeaderText(R"(<measurement><SynthMap width="1" height="1" tilewidth="4" tileheight="4"
        numtilesX="2" numtilesY="1">0</SynthMap></measurement>)"),
                 std::runtime_error);
    EXPECT_EQ(decoder->width(), 3u);
    EXPECT_EQ(evaluateDfmf(*decoder, 2.0f / 3.0f, 0.0f)[0], 5.0f);
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
