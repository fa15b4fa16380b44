/*
 * Checks the clear-coat fitting step on small synthetic inputs and its index-of-refraction search
 * in isolation. The whole-step tests put light-sweep samples on some pixels with coatInput, get
 * starting maps from coatMaps, run exec, and then inspect the maps changed in place, the coats and
 * cleared samples recorded by the in-memory input, and the lines caught by the listener. Most use
 * 10 × 10 pixels, so the number of coated pixels is also a percentage, which places the cases
 * right at the 10 % limits for accepting a coat and for filling holes. The BinderIor tests call
 * the search directly through TestableStep.
 */
#include "fitting/svbrdffitting/ClearCoatFittingStep.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/InMemoryInputData.h"
#include "fitting/testing/LinearLightSweep.h"
#include "utils/ChannelVector.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace clear_coat_step_test {

using KELMIRO::fitting::svbrdffitting::ClearCoatFittingStep;
using KELMIRO::fitting::svbrdffitting::FittingStep;
using KELMIRO::fitting::testing::direction;
using KELMIRO::fitting::testing::InMemoryInputData;
using KELMIRO::fitting::testing::Sweep;
using KELMIRO::utils::Texture;
using FittingData = FittingStep<float>::FittingData;

// Records the log lines and action texts of a step.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void log(const std::wstring& text) override { lines.push_back(text); }
    // Never cancels, so a run under this listener goes on to its normal end.
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { progress = fraction; }
    void setActionText(const std::wstring& text) override { actions.push_back(text); }

    std::vector<std::wstring> lines;
    std::vector<std::wstring> actions;
    // Starts outside the range of 0 to 1, so a test that expects 1.0 fails if the step reports no
    // progress at all.
    double progress = -1.0;
};

// Holds just the parameters that the tests vary; TestableStep passes fixed values for the others,
// such as the IOR search range of 1.3 to 1.6.
struct Settings
{
    float minHighlightContrast = 0.05f;
    // On 100 pixels this limit and the next both lie at 10 detections but are compared
    // differently: 10 are enough to accept the coat, while hole filling needs more than 10, so 11
    // is the smallest count that fills.
    float minDetectedFraction = 0.1f;
    float holeFillFraction = 0.1f;
    float removalAngle = 15.0f;
    bool useExistingIor = true;
    bool fillWithMeanNormal = true;
    bool alignNormals = false;
    bool writeDebugImages = false;
    std::wstring debugPrefix;
};

// The step with its binder IOR search open to the tests.
class TestableStep : public ClearCoatFittingStep<float>
{
public:
    // The arguments are positional and nearly all plain numbers or flags, so two swapped floats or
    // bools would still compile. A change to the base constructor's parameter order has to be
    // repeated here.
    explicit TestableStep(const Settings& s = {})
        : ClearCoatFittingStep<float>(s.minHighlightContrast, 3.0f, 1.0f / (10.0f * 3.14159265f), s.minDetectedFraction,
                                      s.holeFillFraction, s.removalAngle, s.useExistingIor, s.alignNormals, 1.3f, 1.6f,
                                      s.debugPrefix, s.writeDebugImages, false, 1, 15.0f, s.fillWithMeanNormal)
    {
    }
    using ClearCoatFittingStep<float>::fitBinderIor;
    using ClearCoatFittingStep<float>::fresnelReflectance;
};

// A coat highlight of a narrow lobe over a dark base, seen by four views.
Sweep coatSweep()
{
    Sweep sweep;
    // The binder test takes its upper limit on dumped pairs from the length of this list, one pair
    // for each view.
    sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130), direction(30, -110)};
    sweep.albedo = 0.05f;
    // Narrow enough for the coat's width limit of 3 degrees along the sweep.
    sweep.lobeSigmaDegrees = 1.0f;
    sweep.specular = 10.0f;
    return sweep;
}

// A width × height input with the coat sweep on the given pixels and no
// samples elsewhere.
std::unique_ptr<InMemoryInputData> coatInput(std::uint64_t width, std::uint64_t height,
                                             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& coated)
{
    // A local copy that grows brighter from pixel to pixel: specular is 10.0 for the first coated
    // pixel, 10.5 for the second and 15.0 for the eleventh. The order of the list thus decides
    // which pixel is brightest.
    Sweep sweep = coatSweep();
    auto input = std::make_unique<InMemoryInputData>(width, height, 0, sweep.views.size() * sweep.numSteps());
    std::vector<KELMIRO::fitting::svbrdffitting::SampleIndex> indices;
    for (const auto& [x, y] : coated) {
        sweep.addTo(*input, x, y, indices);
        // Highlights of different strength, so that the brightest pixel of
        // a view stands above the others.
        sweep.specular += 0.5f;
    }
    return input;
}

FittingData coatMaps(std::uint64_t width, std::uint64_t height, float ior)
{
    // Writing from element 2 in strides of 3 sets the third channel of each texel to 1, which
    // relies on the three channels lying next to each other in memory.
    FittingData data;
    data.ccNormal = boost::make_shared<Texture<float>>(width, height, 1, 3);
    for (std::uint64_t i = 2; i < data.ccNormal->elementCount(); i += 3)
        data.ccNormal->data()[i] = 1.0f;
    data.ccIor = boost::make_shared<Texture<float>>(width, height, 1, 1);
    data.ccIor->fill(ior);
    return data;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> firstPixels(std::size_t count, std::uint64_t width)
{
    // Numbers the pixels row by row: with a width of 10, a count of 11 gives (0, 0) to (9, 0) and
    // then (0, 1). Pixel (9, 9) is therefore uncoated in the tests that look at it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pixels;
    for (std::size_t i = 0; i < count; ++i)
        pixels.emplace_back(i % width, i / width);
    return pixels;
}

// Each row breaks one requirement and keeps the others, so the message shows which check fired.
// 179 lights is one below the 180 with which the next tests run. A case that is accepted records a
// failure and the loop goes on to the next row.
TEST(ClearCoatFittingStep, RefusesMissingMapsTooFewLinearLightsAndMapsOfAnotherSize)
{
    struct Case
    {
        const char* name;
        std::uint64_t areaLights;
        bool normalMap, iorMap;
        std::uint64_t mapWidth;
        std::uint64_t inputSize;
        bool wrongMask;
        const char* error;
    };
    const Case cases[] = {
        {"no normal map", 200, false, true, 4, 4, false,
         "Clear-coat fitting invoked but no clear-coat normal map present"},
        {"no IOR map", 200, true, false, 4, 4, false, "Clear-coat fitting invoked but no clear-coat IOR map present"},
        {"179 linear lights", 179, true, true, 4, 4, false, "LLS sampling too low for reliable Clear-coat fitting"},
        {"maps narrower than the input", 200, true, true, 3, 4, false,
         "Clear-coat maps do not match the size of the input"},
        // Refused before anything of the announced size is allocated.
        {"input announcing 10^6 x 10^6 pixels", 200, true, true, 4, 1000000, false,
         "Clear-coat maps do not match the size of the input"},
        {"mask of another size", 200, true, true, 4, 4, true,
         "Clear-coat fitting: validity mask does not match the size of the input"},
    };
    for (const Case& c : cases) {
        InMemoryInputData input(c.inputSize, c.inputSize, 0, c.areaLights);
        if (c.wrongMask)
            input.mask = std::make_shared<vk::Image<float>>(2, 2, 1, 1);
        FittingData data = coatMaps(c.mapWidth, 4, 1.5f);
        if (!c.normalMap)
            data.ccNormal.reset();
        // An empty texture rather than a null pointer, so the step has to treat a map without
        // content as absent; the normal map covers the null case.
        if (!c.iorMap)
            data.ccIor = boost::make_shared<Texture<float>>();
        TestableStep step;
        try {
            step.exec(input, data, nullptr);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.name;
        }
    }
}

// The maps and the light count are valid here, so the error can only come from reading the one bad
// sample. It has to arrive with its own text, and the run has to be counted even though exec is
// left by an exception.
TEST(ClearCoatFittingStep, AFaultySampleEndsTheStepWithItsErrorAndLeavesTheMaps)
{
    InMemoryInputData input(4, 4, 0, 180);
    InMemoryInputData::Entry broken; // values but no light direction
    broken.values = {1.0f};
    input.add({1, 2, 0, 0, KELMIRO::fitting::svbrdffitting::Luminance, KELMIRO::fitting::svbrdffitting::Area}, broken);
    FittingData data = coatMaps(4, 4, 1.5f);
    // Copied before exec, because the step works on the map in place and the comparison needs the
    // earlier values.
    const Texture<float> normalsBefore(*data.ccNormal);
    TestableStep step;
    try {
        step.exec(input, data, nullptr);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "insufficient number of light samples!");
    }
    EXPECT_TRUE(
        std::equal(normalsBefore.data(), normalsBefore.data() + normalsBefore.elementCount(), data.ccNormal->data()));
    EXPECT_EQ(step.statistics().runs, 1u) << "the run is counted on the way out";
}

// An input without samples is no error: the step finishes, reports 0 of 100 and still brings the
// progress to 1.0.
TEST(ClearCoatFittingStep, WithOneHundredAndEightyLinearLightsAndNoHighlightsFindsNoCoat)
{
    InMemoryInputData input(10, 10, 0, 180);
    FittingData data = coatMaps(10, 10, 1.5f);
    RecordingListener listener;
    TestableStep step;
    step.exec(input, data, &listener);
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0], L"No clear coat found (0/100 = 0.0%)");
    EXPECT_EQ(listener.progress, 1.0);
    EXPECT_EQ(step.statistics().child("Clear coat detection").runs, 1u);
}

// One detection short of acceptance: 9 / 100 = 0.09 lies below the minimum of 0.1. A rejected coat
// must leave no trace, neither in the two maps nor as coats recorded by the input.
TEST(ClearCoatFittingStep, NineDetectionsOfOneHundredLeaveTheMapsUnchanged)
{
    auto input = coatInput(10, 10, firstPixels(9, 10));
    FittingData data = coatMaps(10, 10, 1.5f);
    const Texture<float> normalsBefore(*data.ccNormal);
    RecordingListener listener;
    TestableStep step;
    step.exec(*input, data, &listener);
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_EQ(listener.lines[0], L"No clear coat found (9/100 = 9.0%)");
    EXPECT_TRUE(
        std::equal(normalsBefore.data(), normalsBefore.data() + normalsBefore.elementCount(), data.ccNormal->data()));
    // The argument is not the value looked for, since a map of 1.5 passes with 0.0 here. The value
    // itself is checked by the next line.
    EXPECT_TRUE(data.ccIor->isUniform(0.0f));
    EXPECT_EQ((*data.ccIor)(0, 0, 0, 0), 1.5f);
    EXPECT_TRUE(input->coats.empty());
}

// 10 / 100 meets the limit for acceptance without exceeding the one for filling, so just the
// detected pixels get a coat. The IOR map holds 1.52 throughout, so its mean is 1.52 as well.
TEST(ClearCoatFittingStep, TenDetectionsOfOneHundredAreAcceptedWithTheMeanOfTheExistingIor)
{
    const auto coated = firstPixels(10, 10);
    auto input = coatInput(10, 10, coated);
    FittingData data = coatMaps(10, 10, 1.52f);
    RecordingListener listener;
    TestableStep step;
    step.exec(*input, data, &listener);

    ASSERT_EQ(input->coats.size(), 10u) << "10 is not above 10 % of 100: no hole filling";
    const auto sweepNormal = coatSweep().normal;
    for (std::size_t i = 0; i < coated.size(); ++i) {
        EXPECT_EQ(input->coats[i].ior, 1.52f);
        const auto& n = input->coats[i].normal;
        // For unit vectors the dot product is the cosine of the angle between them. The limit, cos
        // 2°, is about 0.9994, and a larger cosine means a smaller angle.
        const float cosine = n[0] * sweepNormal[0] + n[1] * sweepNormal[1] + n[2] * sweepNormal[2];
        EXPECT_GT(cosine, std::cos(2.0f * 3.14159265f / 180.0f)) << "coat normal within 2 degrees";
        const auto [x, y] = input->coats[i].pixel;
        EXPECT_FLOAT_EQ((*data.ccNormal)(x, y, 0, 0), n[0]);
    }
    EXPECT_FLOAT_EQ((*data.ccIor)(0, 0, 0, 0), 1.52f);
    EXPECT_EQ((*data.ccNormal)(9, 9, 0, 2), 1.0f) << "pixels without a coat keep their normal";
    EXPECT_EQ(listener.progress, 1.0);
    ASSERT_FALSE(listener.lines.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(listener.lines.back().rfind(L"Removed ", 0), 0u);
    EXPECT_FALSE(input->cleared.empty()) << "the coat's linear-light samples are taken out";
}

// The zeros must not be averaged into the result; the step has to fall back to 1.5 instead. The
// null listener also shows that a run needs none.
TEST(ClearCoatFittingStep, ExistingIorOfZerosKeepsOnePointFiveAndMeanNormalFillsTheHoles)
{
    const auto coated = firstPixels(11, 10);
    auto input = coatInput(10, 10, coated);
    FittingData data = coatMaps(10, 10, 0.0f);
    TestableStep step;
    step.exec(*input, data, nullptr);
    ASSERT_EQ(input->coats.size(), 100u) << "11 detections fill the 89 other pixels";
    EXPECT_TRUE(data.ccIor->isUniform(0.0f));
    EXPECT_EQ((*data.ccIor)(5, 5, 0, 0), 1.5f);
    // Filled pixels get the normalised mean of the detected normals.
    const auto& filled = input->coats.back();
    // This pixel is not among the first eleven, so the last entry is a filled one and not a
    // detection.
    EXPECT_EQ(filled.pixel, (KELMIRO::fitting::svbrdffitting::Pixel{9, 9}));
    EXPECT_NEAR(std::hypot(filled.normal[0], filled.normal[1], filled.normal[2]), 1.0f, 1e-5f);
}

// Takes the other way of filling, with fillWithMeanNormal off. Blending unit vectors shortens
// them, so the length is checked for all 100 coats and not just for a filled one.
TEST(ClearCoatFittingStep, PyramidFillCoatsEveryPixelAndWritesTheDebugImages)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    auto input = coatInput(10, 10, firstPixels(11, 10));
    FittingData data = coatMaps(10, 10, 1.52f);
    Settings settings;
    settings.fillWithMeanNormal = false;
    settings.writeDebugImages = true;
    settings.debugPrefix = vk::widePath(folder / "clearcoat_");
    TestableStep step(settings);
    step.exec(*input, data, nullptr);

    ASSERT_EQ(input->coats.size(), 100u);
    EXPECT_TRUE(data.ccIor->isUniform(0.0f));
    EXPECT_FLOAT_EQ((*data.ccIor)(7, 7, 0, 0), 1.52f);
    for (const auto& coat : input->coats)
        EXPECT_NEAR(std::hypot(coat.normal[0], coat.normal[1], coat.normal[2]), 1.0f, 1e-5f);
    // The prefix ends in an underscore, so a name that itself begins with one gives the double
    // underscore in the third file.
    for (const char* name :
         {"clearcoat_max_diffuse_map.exr", "clearcoat_gaussian_dbg.exr", "clearcoat__gaussian_dbg_000.exr",
          "clearcoat_ccior.prefill.exr", "clearcoat_ccn.prefill.exr", "clearcoat_ppmask.exr", "clearcoat_ccior.pp.exr",
          "clearcoat_ccn.pp.exr"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

TEST(ClearCoatFittingStep, AlignmentTurnsTheMeanCoatNormalOntoZ)
{
    auto input = coatInput(10, 10, firstPixels(11, 10));
    FittingData data = coatMaps(10, 10, 1.5f);
    Settings settings;
    settings.alignNormals = true;
    settings.removalAngle = 0.0f;
    TestableStep step(settings);
    step.exec(*input, data, nullptr);
    ASSERT_EQ(input->coats.size(), 100u);
    const auto sweepNormal = coatSweep().normal;
    // If the normal already lay along z, the checks below would pass without any alignment, so the
    // test stops here in that case.
    ASSERT_LT(sweepNormal[2], 0.999f) << "the coat is tilted before alignment";
    const KELMIRO::utils::ChannelVector mean = KELMIRO::utils::channelMean(*data.ccNormal);
    ASSERT_EQ(mean.size(), 3u);
    // The mean of differing unit vectors is shorter than one, so it is divided by its length
    // before x and y are compared with zero.
    const float length = std::hypot(mean[0], mean[1], mean[2]);
    EXPECT_NEAR(mean[0] / length, 0.0f, 1e-5f);
    EXPECT_NEAR(mean[1] / length, 0.0f, 1e-5f);
    EXPECT_TRUE(input->cleared.empty()) << "removal angle 0 removes nothing";
}

// With useExistingIor off the index comes from the search, and all coated pixels have to share the
// one result. The pairs file is expected although writeDebugImages stays false: the prefix alone
// is enough for it.
TEST(ClearCoatFittingStep, BinderModelStoresOneIorOfTheSearchRangeAndDumpsItsPairs)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    auto input = coatInput(10, 10, firstPixels(10, 10));
    FittingData data = coatMaps(10, 10, 0.0f);
    Settings settings;
    settings.useExistingIor = false;
    settings.debugPrefix = vk::widePath(folder / "clearcoat_");
    TestableStep step(settings);
    step.exec(*input, data, nullptr);

    ASSERT_EQ(input->coats.size(), 10u);
    const float ior = input->coats[0].ior;
    EXPECT_GE(ior, 1.3f);
    EXPECT_LE(ior, 1.6f);
    for (const auto& coat : input->coats)
        EXPECT_EQ(coat.ior, ior);
    EXPECT_EQ((*data.ccIor)(0, 0, 0, 0), ior);
    EXPECT_EQ((*data.ccIor)(9, 9, 0, 0), 0.0f) << "no hole filling at 10 of 100";
    // Every view keeps only values above its 98.5 % quantile: with 100
    // pixels per view at most one pair each.
    std::ifstream in(folder / "clearcoat_ior_final.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, coatSweep().views.size());
}

// The pairs are exact points of one Fresnel curve for index 1.45, scaled by 0.7, with cosines from
// 0.05 at i = 0 to 1.0 at i = 39. The search has to separate both unknowns: the index comes back
// through the reference argument, the scale as the return value.
TEST(BinderIor, GridSearchRecoversTheIndexOfAScaledFresnelCurve)
{
    TestableStep step;
    std::vector<std::pair<float, float>> pairs;
    for (int i = 0; i < 40; ++i) {
        const float c = 0.05f + 0.95f * static_cast<float>(i) / 39.0f;
        pairs.emplace_back(c, 0.7f * TestableStep::fresnelReflectance(c, 1.45f));
    }
    float ior = 1.5f;
    const float scale = step.fitBinderIor(pairs, ior, 1.3f, 1.6f, false, "final");
    // About 0.0012, the spacing of 250 evenly spread values between 1.3 and 1.6.
    EXPECT_NEAR(ior, 1.45f, 0.3f / 249.0f);
    EXPECT_NEAR(scale, 0.7f, 0.01f);
}

// A range of one value yields that value, the bounds 0.5 and 0.8 are both raised to 1 and so
// collapse to one value, and an empty pair list leaves the starting index of 1.5. The scale stays
// at 1.0 in each case.
TEST(BinderIor, DegenerateRangesAndNoPairsNeedNoSearch)
{
    struct Case
    {
        const char* name;
        float lo, hi;
        bool withPairs;
        float ior;
    };
    const Case cases[] = {
        {"empty range", 1.5f, 1.5f, true, 1.5f},
        {"bounds below one become one", 0.5f, 0.8f, true, 1.0f},
        {"no pairs keep the starting index", 1.3f, 1.6f, false, 1.5f},
    };
    const std::vector<std::pair<float, float>> pairs{{0.5f, 0.1f}, {0.9f, 0.05f}};
    TestableStep step;
    for (const Case& c : cases) {
        float ior = 1.5f;
        const float scale = step.fitBinderIor(c.withPairs ? pairs : std::vector<std::pair<float, float>>{}, ior, c.lo,
                                              c.hi, false, "final");
        EXPECT_EQ(ior, c.ior) << c.name;
        EXPECT_EQ(scale, 1.0f) << c.name;
    }
}

TEST(BinderIor, FresnelReflectanceAtNormalIncidenceGrazingAndBelowTheCutOff)
{
    // ((η − 1) / (η + 1))² at normal incidence.
    EXPECT_NEAR(TestableStep::fresnelReflectance(1.0f, 1.5f), 0.04f, 1e-6f);
    // A cosine just under the cut-off has to give exactly 1, total reflection, hence the
    // comparison without tolerance.
    EXPECT_EQ(TestableStep::fresnelReflectance(0.0079f, 1.5f), 1.0f);
    EXPECT_GT(TestableStep::fresnelReflectance(0.05f, 1.5f), TestableStep::fresnelReflectance(0.5f, 1.5f));
}

// Two tabs per line mean three columns, and three pairs mean three lines. The label passed to the
// search ends up in the file name, between the prefix with "ior_" and the extension.
TEST(BinderIor, DumpWritesOneLinePerPairUnderTheLabel)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    Settings settings;
    settings.debugPrefix = vk::widePath(folder / "clearcoat_");
    TestableStep step(settings);
    const std::vector<std::pair<float, float>> pairs{{0.5f, 0.1f}, {0.9f, 0.05f}, {0.2f, 0.3f}};
    float ior = 1.5f;
    step.fitBinderIor(pairs, ior, 1.3f, 1.6f, true, "final");
    std::ifstream in(folder / "clearcoat_ior_final.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
}

} // namespace clear_coat_step_test
