/*
 * Tests the opening of legacy files and the sampling table behind the computed samplers. The
 * opening tests write small generated files into a temporary folder and pass them to createDecoder
 * or openBtfFile, checking the decoder's type, the reported progress and where the sampler came
 * from. The table tests need no file: GreyDecoder returns a known grey, so entries can be compared
 * with values worked out separately in double precision.
 */
#include "legacy/btfdecode/BtfInterfaceSimple.h"

#include "legacy/btfdecode/Bwf.h"
#include "legacy/btfdecode/Cpa.h"
#include "legacy/btfdecode/DecoderT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Pvf.h"
#include "legacy/btfdecode/Svbrdf.h"
#include "legacy/btfdecode/XmlInfo.h"
#include "legacy/testing/CpacFileWriter.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "utils/ProgressListener.h"
#include "utils/sampling/FactorizedBRDFSampler.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::ByteWriter;

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

class BtfOpeningTest : public ::testing::Test
{
protected:
    std::wstring write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = folder / name;
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // written out before a decoder opens the path. Binary mode keeps them unchanged on
        // platforms that translate line ends.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.wstring();
    }

    // Must stay declared before folder, whose initialiser calls path() on it.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
};

// Keeps the reported fractions in order, so a test can look at the last one or at the largest. It
// never asks for cancellation, so a null result cannot be due to that.
class RecordingListener : public utils::ProgressListener
{
public:
    void log(const std::wstring&) override {}
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override {}

    std::vector<double> fractions;
};

// A DFMF like the small one, with a header of its own.
std::string dfmfWithHeader(const std::string& xml)
{
    legacy::testing::DfmfLayout layout;
    layout.container.xml = xml;
    // The layout's numbers depend on each other: the 2 x 2 texels set below reappear as the 4
    // second rows of the blocks, so a change to one has to be carried to the other.
    layout.container.views = legacy::testing::sameLights({{0.0f, 0.0f}}, legacy::testing::ring(3, 0.8f, false));
    layout.container.width = 2;
    layout.container.height = 2;
    layout.container.recordCount = 1;
    layout.storedComponents = 2;
    layout.decorrelation = 1;
    for (auto& block : layout.blocks)
        block.components = 2, block.firstRows = 3, block.secondRows = 4;
    ByteWriter out;
    legacy::testing::writeDfmf(out, layout);
    return out.bytes();
}

// The kinds share one interface, so the test tells them apart by casting to the concrete DecoderT.
// Loading alone would not show that the right kind took the file.
TEST_F(BtfOpeningTest, EachKindOpensToItsOwnDecoder)
{
    struct Case
    {
        std::string name;
        std::string bytes;
        std::function<bool(const DecodeWrapper*)> isKind;
    };
    const Case cases[] = {
        {"a.dfmf", legacy::testing::smallDfmf().bytes(),
         [](const DecodeWrapper* d) { return dynamic_cast<const DecoderT<dfmf>*>(d) != nullptr; }},
        {"a.bwf", legacy::testing::smallBwf().bytes(),
         [](const DecodeWrapper* d) { return dynamic_cast<const DecoderT<bwf>*>(d) != nullptr; }},
        {"a.dpvf", legacy::testing::smallDpvf().bytes(),
         [](const DecodeWrapper* d) { return dynamic_cast<const DecoderT<pvf>*>(d) != nullptr; }},
        {"a.cpa", legacy::testing::smallCpac().bytes(),
         [](const DecodeWrapper* d) { return dynamic_cast<const DecoderT<cpa>*>(d) != nullptr; }},
        {"a.svbrdf", legacy::testing::smallSvbrdf().bytes(),
         [](const DecodeWrapper* d) { return dynamic_cast<const DecoderT<svbrdf>*>(d) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoder = createDecoder(write(c.name, c.bytes), 0, nullptr);
        // Ends the whole test at the first kind that fails to open, because the next line would
        // hand a null pointer to the cast and report a misleading second failure.
        ASSERT_NE(decoder, nullptr);
        EXPECT_TRUE(c.isKind(decoder.get()));
    }
}

TEST_F(BtfOpeningTest, FilesNoDecoderReadsGiveNull)
{
    const std::string bwf = legacy::testing::smallBwf().bytes();
    const std::string dfmf = legacy::testing::smallDfmf().bytes();
    const std::pair<std::string, std::string> files[] = {
        // The BWF signature matches, the data is cut; later kinds fail at
        // their signatures.
        {"cut.bwf", bwf.substr(0, bwf.size() - 1)},
        {"cut.dfmf", dfmf.substr(0, dfmf.size() / 2)},
        {"empty.btf", ""},
        {"text.btf", "not a BTF file at all"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::wstring path = write(name, bytes);
        EXPECT_EQ(createDecoder(path, 0, nullptr), nullptr);
        RecordingListener listener;
        EXPECT_EQ(openBtfFile(path, 0, &listener), nullptr);
        ASSERT_FALSE(listener.fractions.empty());
        // The load itself reports through a proxy that ends at 0.9, so a final 1.0 shows that
        // openBtfFile closed the progress on its failure path.
        EXPECT_EQ(listener.fractions.back(), 1.0);
    }
    EXPECT_EQ(openBtfFile((folder / "missing.bwf").wstring(), 0, nullptr), nullptr);
}

// Every kind's load opens the file in turn; an ifstream would wait on a FIFO
// for a writer for ever. Each open runs in a child that is killed where it
// waits.
TEST_F(BtfOpeningTest, WhatIsNotAFileGivesNullAtOnce)
{
    vk::testing::makeFifo(folder / "pipe.bwf");
    vk::testing::makeSocket(folder / "socket.dfmf");
    std::filesystem::create_directory(folder / "folder.cpa");
    // The device /dev/zero differs from the others: it opens like a file and yields zeros without
    // end, so neither a failing open nor an end of file would stop a reader.
    for (const std::filesystem::path& path :
         {folder / "pipe.bwf", folder / "socket.dfmf", folder / "folder.cpa", std::filesystem::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        // The child cannot hand a pointer back to the test, so the outcome travels as text. Status
        // and text are both checked, since a child that was stopped while waiting has not
        // delivered an answer.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
            [&] { return std::string(openBtfFile(path.wstring(), 0, nullptr) == nullptr ? "null" : "opened"); });
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_EQ(outcome.report, "null");
    }
}

// The small DFMF brings no sampler, so the constructor computes one with rank 4, and the term
// count shows which rank was used. The fractions stay within 0.9 because a successful open reports
// through the proxy alone.
TEST_F(BtfOpeningTest, FactorisedFileGetsASamplerOfRankFour)
{
    RecordingListener listener;
    const auto factorised = openBtfFile(write("a.dfmf", legacy::testing::smallDfmf().bytes()), 0, &listener);
    ASSERT_NE(factorised, nullptr);
    EXPECT_FALSE(factorised->isSvbrdf());
    ASSERT_NE(factorised->decoder().brdfSampler(), nullptr);
    EXPECT_EQ(factorised->decoder().brdfSampler()->termCount(), 4u);
    EXPECT_EQ(factorised->decoder().brdfSampler()->thetaDensities().size(), 4u);
    for (const double fraction : listener.fractions)
        EXPECT_LE(fraction, 0.9);
}

// The rank tells the two ways of filling the table apart: 6 belongs to the car paint branch, while
// the general branch would have given 4 terms.
TEST_F(BtfOpeningTest, CarPaintGetsASamplerOfRankSixFromItsBrdf)
{
    const auto carPaint = openBtfFile(write("a.cpa", legacy::testing::smallCpac().bytes()), 0, nullptr);
    ASSERT_NE(carPaint, nullptr);
    ASSERT_NE(carPaint->decoder().brdfSampler(), nullptr);
    EXPECT_EQ(carPaint->decoder().brdfSampler()->termCount(), 6u);
    EXPECT_EQ(carPaint->decoder().brdfSampler()->thetaDensities().size(), 6u);
}

TEST_F(BtfOpeningTest, SvbrdfAndStoredSamplersAreNotRecomputed)
{
    const auto svbrdfFile = openBtfFile(write("a.svbrdf", legacy::testing::smallSvbrdf().bytes()), 0, nullptr);
    ASSERT_NE(svbrdfFile, nullptr);
    EXPECT_TRUE(svbrdfFile->isSvbrdf());
    EXPECT_EQ(svbrdfFile->decoder().brdfSampler(), nullptr);

    // The header's own sampler (one term) is kept.
    const auto stored = openBtfFile(write("sampler.dfmf", dfmfWithHeader(R"(<measurement><renderquality default="1"/>
        <brdfsampler thetao="2" phio="2" thetah="2" phih="2" K="1">
        <matrix name="G" M="4" N="1">1 2.5 3 4</matrix><matrix name="F" M="1" N="4">1 1 2 0.5</matrix>
        </brdfsampler></measurement>)")),
                                    0, nullptr);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored->decoder().brdfSampler(), nullptr);
    // One term can only come from the header's K="1", as a computed sampler would have 4 here. The
    // next check compares pointers, so the decoder must share the parsed sampler and not hold a
    // rebuilt one.
    EXPECT_EQ(stored->decoder().brdfSampler()->termCount(), 1u);
    EXPECT_EQ(stored->decoder().brdfSampler(), stored->decoder().description().brdfSampler);
}

// Reflects what the sampling table asks of a decoder: a grey value that is
// 1, the texture coordinate u, or v.
class GreyDecoder final : public DecodeWrapper
{
public:
    enum class Value { one, u, v };
    explicit GreyDecoder(Value value) : value(value) {}

    // computeSamplingTable calls nothing but evaluate, so the remaining overrides just satisfy the
    // interface with inert values.
    bool load(const std::wstring&, std::uint32_t, utils::ProgressListener*) override { return true; }
    std::uint32_t height() const override { return 1; }
    std::uint32_t width() const override { return 1; }
    float physicalWidth() const override { return 1.0f; }
    float physicalHeight() const override { return 1.0f; }
    std::uint32_t componentCounts(std::uint32_t counts[3]) const override { return counts[2] = 0; }
    const XmlInfo& description() const override { return info; }
    const std::string headerText() const override { return {}; }
    void setHeaderText(const std::string&) override {}
    void evaluateCoords(float*, float*, const float[2], const float[2], float, float, bool, int) const override {}
    // Ignores both directions, so that any dependence on angle in the table comes from the table
    // code itself. The weight output is left alone, which suits a caller that passes null for it.
    void evaluate(float* out, float*, const Vector3&, const Vector3&, float u, float v, bool) const override
    {
        const float grey = value == Value::one ? 1.0f : value == Value::u ? u : v;
        out[0] = out[1] = out[2] = grey;
    }
    std::vector<Point2> viewDirections() const override { return {}; }
    std::vector<Point2> lightDirections() const override { return {}; }
    int textureCount(int) const override { return 0; }
    void texture(int, int, utils::TextureStruct&, ParameterMap&) const override {}
    void shaderParameters(ParameterMap&, int) const override {}
    std::string shaderText(int) const override { return {}; }
    void noOperation() override {}
    float sampleDirection(float, float, float, const Vector3&, float, float, Vector3&) const override { return 0; }
    float directionPdf(const Vector3&, const Vector3&, float, float) const override { return 0; }

protected:
    XmlInfo& mutableDescription() override { return info; }

private:
    Value value;
    XmlInfo info;
};

// The luminance weights 0.299, 0.587 and 0.114 add up to 1, so white leaves just the cosine. It is
// the same at all 128 texture positions, and averaging does not change it.
TEST(SamplingTableTest, WhiteDecoderGivesTheCosineOfTheReflectedLight)
{
    SamplingTable table;
    computeSamplingTable(GreyDecoder(GreyDecoder::Value::one), table);
    ASSERT_EQ(table.rows(), 32 * 16);
    ASSERT_EQ(table.cols(), 16 * 16);
    EXPECT_GE(table.minCoeff(), kEpsilon);

    // View (iθv 3, iφv 5) reflected about the half vector (iφh 2, iθh 20).
    const double pi = std::numbers::pi;
    // Repeats the cell centres in double precision: index 3 of 16 becomes 3.5 / 16 of a quarter
    // turn, about 19.7 degrees, and index 5 becomes 123.75 degrees. The half vector's azimuth is
    // added to the view's, 56.25 + 123.75 = 180 degrees.
    const double thetaV = 3.5 / 16 * pi / 2, phiV = 5.5 / 16 * 2 * pi;
    const double phiH = 2.5 / 16 * 2 * pi + phiV, thetaH = std::acos(20.5 / 32);
    const double v[3] = {std::sin(thetaV) * std::cos(phiV), std::sin(thetaV) * std::sin(phiV), std::cos(thetaV)};
    const double h[3] = {std::sin(thetaH) * std::cos(phiH), std::sin(thetaH) * std::sin(phiH), std::cos(thetaH)};
    const double c = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
    const double lightZ = 2 * c * h[2] - v[2];
    // For these angles the light's z is only about 0.015, just above the horizon. Were it not
    // positive, the table would hold the epsilon and the comparison below would test nothing.
    ASSERT_GT(lightZ, 0.0);
    EXPECT_NEAR(table(2 * 32 + 20, 3 * 16 + 5), lightZ, 1e-5);
    // A grazing half vector sends the light below the horizon.
    EXPECT_EQ(table(0, 15 * 16), kEpsilon);
}

TEST(SamplingTableTest, AveragesOverTheSameTexturePositionsEveryRun)
{
    SamplingTable white, byU, byV, again;
    computeSamplingTable(GreyDecoder(GreyDecoder::Value::one), white);
    computeSamplingTable(GreyDecoder(GreyDecoder::Value::u), byU);
    computeSamplingTable(GreyDecoder(GreyDecoder::Value::v), byV);
    computeSamplingTable(GreyDecoder(GreyDecoder::Value::u), again);
    // Compares bit for bit, without a tolerance, since both runs must draw the same numbers and
    // add them in the same order.
    EXPECT_EQ(byU, again);

    // u is the second draw of each pair from a generator with its default
    // seed, v the first.
    std::mt19937 generator(5489u);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    double sumU = 0, sumV = 0;
    for (int i = 0; i < 128; ++i) {
        sumV += uniform(generator);
        sumU += uniform(generator);
    }
    const int row = 2 * 32 + 20, column = 3 * 16 + 5;
    // The cosine does not depend on the texture position, so it can be taken out of the average:
    // the entry is the white value times the mean of the 128 draws of u. Exchanged u and v would
    // show up here as two different means.
    EXPECT_NEAR(byU(row, column), white(row, column) * sumU / 128, 1e-5);
    EXPECT_NEAR(byV(row, column), white(row, column) * sumV / 128, 1e-5);
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
