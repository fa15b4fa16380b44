/*
 * Checks the quilting creator through its public calls: default settings, choice of source sets, a
 * full fill of the angle grid, cancellation, and refusal of unusable input. The fill tests hand
 * synthetic patch sets to setPatchSets, run fillFlakeTextures, and then inspect what a recording
 * adaptor was told and given. Sets are placed with the same float arithmetic as the bins, so a set
 * can lie exactly on a bin. Fixed seeds make the patches repeatable, which lets textures be
 * compared value for value across thread counts and against a direct synthesis call.
 */
#include "fitting/carpaint/CPA2FlakeTextureCreatorHistSimple.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>

#include "brdf/CoatingLayer.h"
#include "carpaint/cpa2/CarPaintData.h"
#include "fitting/carpaint/NormalDistribAdjustment.h"
#include "fitting/carpaint/testing/FlakePatches.h"
#include "utils/OperationCanceledException.h"
#include "utils/ProgressListener.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::flakePatches;
using Texture = KELMIRO::utils::Texture<float>;

constexpr float oneDegree = std::numbers::pi_v<float> / 180.0f;

// The lower edge of bin k of n over 90°, computed as the bins compute it.
float binAngle(std::uint64_t k, std::uint64_t n)
{
    // The division comes before the scaling, and this order decides the float rounding. Tests that
    // need a set exactly on a bin depend on it; binAngle(3, 24) is 0.125 · 1.5707964, about
    // 0.19635 or 11.25°.
    return static_cast<float>(k) / static_cast<float>(n) * 1.5707964f;
}

// Keeps what the creator announces and delivers, so that tests can inspect it after the fill has
// returned or thrown. It takes no lock of its own, so calls to it must not overlap.
class RecordingAdaptor : public FlakeDataAdaptor
{
public:
    std::map<FlakeAngleBin, Texture> textures;
    std::vector<FlakeAngleBin> announced;
    std::uint64_t width = 0;
    float pixelsPerUnit = 0.0f;

    void setFlakeTexture(std::uint64_t f, std::uint64_t i, Texture& texture) override
    {
        // Moves the pixels out of the caller's texture, which must not be read for its content
        // afterwards. A second delivery for the same bin would replace the first, so the map's
        // size counts distinct bins, not calls.
        textures[{f, i}] = std::move(texture);
    }
    void initialize(std::uint64_t w, std::uint64_t, float ppu, std::uint64_t, std::uint64_t,
                    const std::vector<FlakeAngleBin>& bins,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>&) override
    {
        width = w;
        pixelsPerUnit = ppu;
        announced = bins;
    }
    void setValueRange(float, float) override { }
};

// Turns the first progress report, whatever its value, into a cancellation that stays set. Nothing
// is cancelled before that report, so the work has begun by the time the flag is seen.
class CancelAfterFirstBin : public KELMIRO::utils::ProgressListener
{
public:
    bool canceled = false;
    bool isCanceled() const override { return canceled; }
    void setProgress(double) override { canceled = true; }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
};

// Sets a variable for the lifetime of the object and restores the earlier state on destruction,
// also when a failed ASSERT leaves the test early. The name is kept as a pointer and must outlive
// the object; the tests pass literals.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char* name, const char* value)
        : name(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the environment changes.
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value, 1);
    }
    ~EnvironmentVariable()
    {
        // An empty string stands for a variable that was not set, so it is removed instead of
        // being set to nothing.
        if (previous.empty())
            ::unsetenv(name);
        else
            ::setenv(name, previous.c_str(), 1);
    }

private:
    const char* name;
    std::string previous;
};

// Patch sets at the given flake angles, 30 patches each.
class FlakeSets
{
public:
    // Each pair gives θF first and θI second, in radians. The order of the list fixes the set
    // indices that tests expect in lower and upper.
    FlakeSets(std::initializer_list<std::pair<float, float>> angles)
    {
        std::uint32_t seed = 1;
        for (const auto& [thetaF, thetaI] : angles) {
            CPA2FlakeTextureCreator::PatchSet set;
            set.thetaF = thetaF;
            set.thetaI = thetaI;
            // The seed rises with each set, so sets differ from one another while the same list of
            // angles yields the same patches in each run.
            set.patches = flakePatches(30, 12, seed++);
            sets.push_back(std::move(set));
        }
    }
    std::vector<CPA2FlakeTextureCreator::PatchSet> sets;
};

// Small explicit values in place of the -1 defaults. The seeding test repeats the overlap and
// border of 4 in its direct synthesis call, so both places must change together.
FlakeSynthesisSettings encoderSettings()
{
    FlakeSynthesisSettings settings = FlakeSynthesisSettings();
    settings.overlap = 4;
    settings.border = 4;
    settings.candidates = 1;
    return settings;
}

TEST(FlakeSynthesisSettingsTest, DefaultsLeaveOverlapAndBorderToTheQuiltingAndTakeTheRangeFromTheData)
{
    const FlakeSynthesisSettings settings = FlakeSynthesisSettings();
    EXPECT_EQ(settings.overlap, -1);
    EXPECT_EQ(settings.border, -1);
    EXPECT_EQ(settings.candidates, 3);
    EXPECT_EQ(settings.fixedValueRange, 0.0f);
    EXPECT_EQ(settings.quantile, 0.99f);
    EXPECT_EQ(settings.rangeMargin, 0.05f);
    // Gaussian models of width factor 4: a value 3.9 sigma from the source
    // mean still moves towards the target, one at 4 sigma stays.
    ASSERT_NE(settings.adjustmentMethod, nullptr);
    // Both models keep their default spread, and the source its default mean. The values below
    // read as multiples of sigma only while those defaults are mean 0 and sigma 1.
    texsynth::NormalDistribHistogramModel source;
    texsynth::NormalDistribHistogramModel target;
    target.mean = 1.0f;
    float values[2] = {3.9f, 4.0f};
    settings.adjustmentMethod->adjustValues(source, target, values, 2, 1);
    EXPECT_GT(values[0], 3.9f);
    EXPECT_EQ(values[1], 4.0f);
    // A creator made without settings starts from the same record.
    CPA2FlakeTextureCreatorHistSimple creator;
    EXPECT_EQ(creator.getSettings().candidates, settings.candidates);
    EXPECT_EQ(creator.getSettings().overlap, settings.overlap);
}

TEST(FlakeBinSourceTest, BinsBetweenSetsInterpolateByAngle)
{
    CPA2FlakeTextureCreatorHistSimple creator;
    // 10° and 20° of θF at 15° of θI, and 20° at 30°.
    creator.setPatchSets(FlakeSets{{binAngle(4, 36), binAngle(2, 12)},
                                   {binAngle(8, 36), binAngle(2, 12)},
                                   {binAngle(8, 36), binAngle(4, 12)}}
                             .sets,
                         1.0f, ymf::resource::colorSpecSRGB_E());
    struct Case
    {
        FlakeAngleBin bin;
        std::uint64_t numThetaF;
        bool single;
        std::size_t lower;
        std::size_t upper;
        float weight;
    };
    // The lower weight is the distance to the upper set over the gap between the sets. For bin 5
    // of 36, at 12.5°, this is (20 - 12.5) / (20 - 10) = 0.75; for θI bin 3 of 12, at 22.5°, it is
    // (30 - 22.5) / (30 - 15) = 0.5.
    for (const Case& c : {
             // 12.5° between 10° and 20° at θI 15°.
             Case{{5, 2}, 36, false, 0, 1, 0.75f},
             // Exactly on a set.
             Case{{4, 2}, 36, true, 0, 0, 1.0f},
             // Below every set, and beyond the last one.
             Case{{0, 0}, 36, true, 0, 0, 1.0f},
             Case{{20, 0}, 36, true, 2, 2, 1.0f},
             // θF of a set, θI between two of its sets.
             Case{{8, 3}, 36, false, 1, 2, 0.5f},
         }) {
        const auto choice = creator.sourceOf(c.numThetaF, 12, c.bin);
        EXPECT_EQ(choice.single, c.single) << c.bin.first << ", " << c.bin.second;
        EXPECT_EQ(choice.lower, c.lower) << c.bin.first << ", " << c.bin.second;
        // For a single source the lower index alone is checked; upper and weight matter when two
        // sets are mixed.
        if (!c.single) {
            EXPECT_EQ(choice.upper, c.upper);
            EXPECT_NEAR(choice.lowerWeight, c.weight, 1e-5f);
        }
    }
}

TEST(FillFlakeTexturesTest, EveryBinIsSeededFromItsNumbersWhateverTheThreads)
{
    // One set exactly at bin (3, 2) of 24 × 12: that bin quilts from the set
    // alone with the seed 24 · 2 + 3 = 51. The second set lists θF up to 5.
    const FlakeSets flakes{{binAngle(3, 24), binAngle(2, 12)}, {binAngle(11, 48), 0.0f}};
    // Holds the one-thread result as the reference for the three-thread run and for the direct
    // synthesis at the end. The second set, at 20.625°, lies between θF edge 5 (18.75°) and edge 6
    // (22.5°), which is why θF ends at 5.
    std::map<FlakeAngleBin, Texture> first;
    for (const char* threads : {"1", "3"}) {
        const EnvironmentVariable variable("NUMBER_OF_PROCESSORS", threads);
        CPA2FlakeTextureCreatorHistSimple creator(encoderSettings());
        creator.setPatchSets(flakes.sets, 1.0f, ymf::resource::colorSpecSRGB_E());
        RecordingAdaptor adaptor;
        brdf::CoatingLayer coat;
        creator.fillFlakeTextures(24, 12, 64, 2.0f, 1.0f, coat, cpa2::CarPaintBRDFParameters(), adaptor, nullptr);
        // θF 0 … 5 without (5, 10), whose light would come from below.
        ASSERT_EQ(adaptor.announced.size(), 6u * 11u - 1u);
        // With θF steps of 3.75° and θI steps of 7.5°, bin (5, 10) sums to 18.75° + 75° = 93.75°
        // and drops out, while (4, 10) reaches exactly 90° and stays.
        ASSERT_EQ(adaptor.textures.size(), adaptor.announced.size());
        if (first.empty()) {
            first = std::move(adaptor.textures);
            continue;
        }
        for (const auto& [bin, texture] : first) {
            const Texture& again = adaptor.textures.at(bin);
            // Must stop the test on a mismatch, since the comparison below reads as many elements
            // from the second texture as the first one has.
            ASSERT_EQ(again.dimensions(), texture.dimensions());
            EXPECT_TRUE(std::equal(texture.data(), texture.data() + texture.elementCount(), again.data()));
        }
    }
    // Repeats by hand what the creator should do for bin (3, 2). An output scale of 1 keeps the
    // synthesis at 64 × 64, so the values can be compared exactly, with no resampling in between.
    Texture expected(64, 64, 1, 3);
    std::mt19937 generator(51);
    texsynth::synthesizeTexture(expected, carpaint::testing::pointersTo(flakes.sets[0].patches), 4, 4, generator);
    const Texture& bin = first.at({3, 2});
    ASSERT_EQ(bin.dimensions(), expected.dimensions());
    EXPECT_TRUE(std::equal(expected.data(), expected.data() + expected.elementCount(), bin.data()));
}

TEST(FillFlakeTexturesTest, TexturesHaveExactlyTheAnnouncedSize)
{
    // The scales cover zero, an even divisor of 64 and one that does not divide it: 64 / 3 is
    // about 21.3, so a rounded intermediate size would show up if it were not resized back to 64.
    for (const float outputScale : {0.0f, 2.0f, 3.0f}) {
        CPA2FlakeTextureCreatorHistSimple creator(encoderSettings());
        creator.setPatchSets(FlakeSets{{0.0f, 0.0f}, {5.0f * oneDegree, 0.0f}}.sets, 1.0f,
                             ymf::resource::colorSpecSRGB_E());
        RecordingAdaptor adaptor;
        brdf::CoatingLayer coat;
        creator.fillFlakeTextures(24, 3, 64, 2.0f, outputScale, coat, cpa2::CarPaintBRDFParameters(), adaptor, nullptr);
        EXPECT_EQ(adaptor.width, 64u);
        EXPECT_FLOAT_EQ(adaptor.pixelsPerUnit, 2.0f * outputScale);
        // The sets reach θF 5°, which takes in the edges 0° and 3.75° but not 7.5°. Two θI steps
        // of the three count, giving 2 · 2 = 4 bins.
        ASSERT_EQ(adaptor.textures.size(), 4u);
        for (const auto& [bin, texture] : adaptor.textures) {
            EXPECT_EQ(texture.width(), 64u) << outputScale;
            EXPECT_EQ(texture.height(), 64u) << outputScale;
        }
    }
}

TEST(FillFlakeTexturesTest, CancellationKeepsTheDeliveredBins)
{
    const EnvironmentVariable variable("NUMBER_OF_PROCESSORS", "2");
    CPA2FlakeTextureCreatorHistSimple creator(encoderSettings());
    creator.setPatchSets(FlakeSets{{0.0f, 0.0f}, {10.0f * oneDegree, 0.0f}}.sets, 1.0f,
                         ymf::resource::colorSpecSRGB_E());
    RecordingAdaptor adaptor;
    brdf::CoatingLayer coat;
    CancelAfterFirstBin listener;
    try {
        creator.fillFlakeTextures(24, 12, 32, 2.0f, 1.0f, coat, cpa2::CarPaintBRDFParameters(), adaptor, &listener);
        ADD_FAILURE() << "not canceled";
    } catch (const base::OperationCanceledException& e) {
        EXPECT_STREQ(e.what(), "Operation canceled");
    }
    // The exception must not discard work: the texture whose hand-over triggered the cancellation
    // is still with the adaptor.
    EXPECT_GE(adaptor.textures.size(), 1u);
    // The first hand-over cancels; each task stops after its next one.
    EXPECT_LE(adaptor.textures.size(), 3u);
    // The whole grid is announced before filling starts, so cancelling does not shorten it. The θF
    // edges 0°, 3.75° and 7.5° lie below the last set at 10°, which gives 3 · 11 = 33 bins.
    EXPECT_EQ(adaptor.announced.size(), 3u * 11u);
}

TEST(SynthesizeBetweenSetsTest, RefusesEmptySetsAndImpossibleOverlaps)
{
    const auto patches = flakePatches(30, 12, 1);
    const auto pointers = carpaint::testing::pointersTo(patches);
    struct Case
    {
        bool emptyLower;
        std::int32_t overlap;
        const char* message;
    };
    // The second case uses an overlap equal to the 12 given to flakePatches, so the limit itself
    // is refused, not just values beyond it.
    for (const Case& c : {Case{true, 4, "Trying to interpolate between empty patch sets."},
                          Case{false, 12, "Patch overlap too large"}}) {
        auto settings = encoderSettings();
        settings.overlap = c.overlap;
        Texture output(32, 32, 1, 3);
        std::mt19937 generator(1);
        try {
            CPA2FlakeTextureCreatorHistSimple::synthesizeBetweenSets(
                output, c.emptyLower ? CPA2FlakeTextureCreator::PatchList{} : pointers, 0.5f, pointers, settings,
                generator, {});
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FillFlakeTexturesTest, PatchValuesThatAreNotFiniteNumbersAreRefusedNamingTheirImage)
{
    // One pixel that is not a number makes its channel's mean, and so the
    // whole mean-free channel, not a number; an image seen on the horizon
    // through a coat is infinitely bright.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Both sets share one θI and differ in θF, and the second is the one that gets the bad
        // value, so the message has to pick out the right image of two.
        FlakeSets flakes{{binAngle(4, 24), binAngle(2, 12)}, {binAngle(8, 24), binAngle(2, 12)}};
        flakes.sets[0].geometryName = L"r15as15";
        flakes.sets[1].geometryName = L"r45as\u00B015";
        // One element in the middle of the eighth patch is changed, so a check that looked at the
        // first patch or the first values alone would miss it.
        auto& patch = flakes.sets[1].patches[7];
        patch.data()[patch.elementCount() / 2] = bad;
        CPA2FlakeTextureCreatorHistSimple creator(encoderSettings());
        try {
            creator.setPatchSets(flakes.sets, 1.0f, ymf::resource::colorSpecSRGB_E());
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::runtime_error& e) {
            // The degree sign of the wide name arrives as the UTF-8 bytes C2 B0. The literal is
            // split after \xB0 because a hex escape takes in all hex digits that follow and would
            // otherwise swallow the 15.
            EXPECT_STREQ(e.what(),
                         "Patch value that is not a finite number: flake image \"r45as\xC2\xB0"
                         "15\"");
        }

        Texture output(32, 32, 1, 3);
        std::mt19937 generator(1);
        try {
            // The static entry point receives bare patch lists without geometry names, so its
            // error can name just the side, here the upper list. It checks its input itself and
            // does not rely on setPatchSets having run.
            CPA2FlakeTextureCreatorHistSimple::synthesizeBetweenSets(
                output, carpaint::testing::pointersTo(flakes.sets[0].patches), 0.5f,
                carpaint::testing::pointersTo(flakes.sets[1].patches), encoderSettings(), generator, {});
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Patch value that is not a finite number: upper patch set");
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
