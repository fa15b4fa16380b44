/*
 * Runs the encoder's flake stage on generated flake images and checks which bins are announced,
 * which are delivered and what ends up in the flake BTF. The fixture first fits the BRDF, so each
 * test starts from an encoder that already holds the results of stage 1. The test then hands
 * synthesizeFlakes a WatchingAdaptor over encoder.getData().flakes, which records the calls and
 * passes them on, so the record can be compared with the stored textures. Covered are thread
 * counts, cancellation, images without usable patches, the scale modes and a texture size of 0.
 */
#include "fitting/carpaint/CarPaintEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <tuple>

#include "fitting/carpaint/BTFDataAdaptor.h"
#include "fitting/carpaint/testing/FlakeImages.h"
#include "utils/OperationCanceledException.h"
#include "utils/Progress.h"
#include "utils/ProgressListener.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::flakeMeasurement;
using MeasurementList = std::vector<std::shared_ptr<const vk::measurement::Measurement>>;

// The VudUrira2 adaptor, remembering what it was told and given.
class WatchingAdaptor : public FlakeDataAdaptor
{
public:
    explicit WatchingAdaptor(cpa2::CarpaintBTF& btf)
        : target(btf)
    {
    }

    std::vector<FlakeAngleBin> announced;
    std::set<FlakeAngleBin> delivered;
    float pixelsPerUnit = 0.0f;

    void setFlakeTexture(std::uint64_t f, std::uint64_t i, KELMIRO::utils::Texture<float>& texture) override
    {
        target.setFlakeTexture(f, i, texture);
        // Noted after the target has taken the texture, so a throw from the target leaves the bin
        // out of the record.
        delivered.insert({f, i});
    }
    void initialize(std::uint64_t w, std::uint64_t h, float ppu, std::uint64_t nf, std::uint64_t ni,
                    const std::vector<FlakeAngleBin>& bins,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>& spec) override
    {
        // Kept as a copy, so a test can still compare the announced bins with the delivered ones
        // after the stage has ended with an exception.
        announced = bins;
        pixelsPerUnit = ppu;
        target.initialize(w, h, ppu, nf, ni, bins, spec);
    }
    void setValueRange(float lo, float hi) override { target.setValueRange(lo, hi); }

private:
    BTFDataAdaptor target;
};

// Latches cancellation at the first progress above 0; a report of exactly 0 lets the run go on.
// Once set, the flag stays set, so later checks of isCanceled also see it.
class CancelAfterBins : public KELMIRO::utils::ProgressListener
{
public:
    bool canceled = false;
    bool isCanceled() const override { return canceled; }
    void setProgress(double fraction) override { canceled = canceled || fraction > 0.0; }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
};

EncoderSettings importerSettings()
{
    EncoderSettings settings;
    // The call returns a reference to the local settings; returning by value copies them before
    // the local goes out of scope.
    return copyEncoderSettings(settings, EncoderSettings());
}

// A bin is a pair of θF index and θI index: the second picks the texture in patches, the first the
// depth slice within it. With 512 × 512 texels and 3 channels a slice holds 786432 values, so bin
// {2, i} begins at element 1572864 of patches[i]. An out-of-range θI index makes at() throw, but
// the θF index is used unchecked and must lie below depth().
bool sliceIsZero(const cpa2::CarpaintBTF& btf, const FlakeAngleBin& bin)
{
    const auto& row = btf.patches.at(bin.second);
    const std::uint64_t size = row.width() * row.height() * row.channels();
    const vk::half* slice = row.data() + bin.first * size;
    return std::all_of(slice, slice + size, [](vk::half v) { return float(v) == 0.0f; });
}

class EncoderFlakeStageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        measurement = std::make_shared<const vk::measurement::Measurement>(flakeMeasurement(64));
        encoder.prepareAndFitBrdf(*measurement, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());
    }

    EncoderSettings settings = importerSettings();
    CarPaintEncoder encoder{{}, L""};
    std::shared_ptr<const vk::measurement::Measurement> measurement;
};

// The run with one thread is the reference that the runs with 2 and 8 threads must reproduce bit
// for bit. The runs write into the same encoder data, so the reference has to be a copy of the
// textures.
TEST_F(EncoderFlakeStageTest, FillsExactlyTheListedBinsTheSameWithAnyThreadCount)
{
    std::vector<KELMIRO::utils::Texture<vk::half>> first;
    for (const char* threads : {"1", "2", "8"}) {
        ::setenv("NUMBER_OF_PROCESSORS", threads, 1);
        WatchingAdaptor adaptor(encoder.getData().flakes);
        encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                 KELMIRO::utils::Progress());
        ::unsetenv("NUMBER_OF_PROCESSORS");
        // The variable is unset before the first assertion, because a failing ASSERT leaves the
        // test at once and would carry the thread count into later tests.
        const cpa2::CarpaintBTF& btf = encoder.getData().flakes;

        // Without this check, an empty announcement and an empty delivery would compare equal on
        // the next line.
        ASSERT_FALSE(adaptor.announced.empty());
        EXPECT_EQ(adaptor.delivered, std::set<FlakeAngleBin>(adaptor.announced.begin(), adaptor.announced.end()));
        ASSERT_FALSE(btf.patches.empty());
        for (const auto& row : btf.patches) {
            EXPECT_EQ(row.width(), 512u);
            EXPECT_EQ(row.height(), 512u);
            EXPECT_EQ(row.channels(), 3u);
        }
        // Tests both directions at once: a delivered slice must hold some nonzero value, and a
        // slice that was not delivered must be zero throughout.
        for (std::uint64_t i = 0; i < btf.patches.size(); ++i)
            for (std::uint64_t f = 0; f < btf.patches[i].depth(); ++f)
                EXPECT_EQ(sliceIsZero(btf, {f, i}), !adaptor.delivered.contains({f, i})) << f << ", " << i;
        // The last θI index is never listed.
        for (const auto& bin : adaptor.announced)
            EXPECT_LT(bin.second, settings.numThetaI - 1);

        if (first.empty()) {
            first = btf.patches;
            continue;
        }
        ASSERT_EQ(btf.patches.size(), first.size());
        for (std::size_t r = 0; r < first.size(); ++r)
            EXPECT_TRUE(std::equal(first[r].data(), first[r].data() + first[r].elementCount(), btf.patches[r].data(),
                                   [](vk::half a, vk::half b) { return a.bits() == b.bits(); }))
                << "row " << r << " with " << threads << " threads";
    }
}

TEST_F(EncoderFlakeStageTest, CancelKeepsTheDeliveredBins)
{
    ::setenv("NUMBER_OF_PROCESSORS", "2", 1);
    WatchingAdaptor adaptor(encoder.getData().flakes);
    CancelAfterBins listener;
    try {
        encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                 KELMIRO::utils::Progress(&listener));
        ADD_FAILURE() << "not canceled";
    } catch (const base::OperationCanceledException& e) {
        EXPECT_STREQ(e.what(), "Operation canceled");
    }
    ::unsetenv("NUMBER_OF_PROCESSORS");
    // Some bins must have arrived before the cancellation and some must be outstanding, otherwise
    // the run would not have been stopped midway.
    ASSERT_FALSE(adaptor.delivered.empty());
    EXPECT_LT(adaptor.delivered.size(), adaptor.announced.size());
    for (const auto& bin : adaptor.delivered)
        EXPECT_FALSE(sliceIsZero(encoder.getData().flakes, bin));
}

TEST_F(EncoderFlakeStageTest, FlatOrSmallImagesGiveTooFewPatches)
{
    for (const auto& [size, sparkle, noise] : {std::tuple{64u, 0.0f, 0.0f}, std::tuple{12u, 2.0f, 0.02f}}) {
        // Constant images are all "bright clusters" once mean-free; 12 pixels
        // hold no patch of 12.
        const auto flat = std::make_shared<const vk::measurement::Measurement>(flakeMeasurement(size, sparkle, noise));
        // A fresh adaptor per case, so the check for no deliveries covers this run alone.
        WatchingAdaptor adaptor(encoder.getData().flakes);
        try {
            encoder.synthesizeFlakes({flat}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                     KELMIRO::utils::Progress());
            ADD_FAILURE() << size;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Insufficient flake patches");
        }
        EXPECT_TRUE(adaptor.delivered.empty());
    }
}

TEST_F(EncoderFlakeStageTest, FlakeScaleResizesTheImagesOrTheTextures)
{
    // 64 pixels over 10 mm.
    struct Case
    {
        int mode;
        float scale;
        float pixelsPerUnit;
    };
    // The images have 64 / 10 = 6.4 pixels per unit. Mode 0 with scale 2 gives 12.8 and mode 1
    // with scale 3 gives 19.2, so both multiply the density. Mode 2 leaves it at 6.4 and scales
    // the output instead: 50 / 3 is 16 whole pixels to quilt.
    for (const Case& c : {Case{0, 2.0f, 12.8f}, Case{1, 3.0f, 19.2f}, Case{2, 3.0f, 6.4f}}) {
        settings.flakeTextureSize = 50;
        settings.flakeScaleMode = c.mode;
        settings.flakeScale = c.scale;
        WatchingAdaptor adaptor(encoder.getData().flakes);
        encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                 KELMIRO::utils::Progress());
        EXPECT_FLOAT_EQ(adaptor.pixelsPerUnit, c.pixelsPerUnit) << c.mode;
        // An output scale of 3 quilts 16 pixels and still delivers 50.
        EXPECT_EQ(adaptor.delivered.size(), adaptor.announced.size()) << c.mode;
        EXPECT_EQ(encoder.getData().flakes.patches.front().width(), 50u);
    }
}

TEST_F(EncoderFlakeStageTest, NoTextureSizeClearsTheFlakes)
{
    settings.flakeTextureSize = 0;
    // Sets the flakes explicitly beforehand, so the test does not depend on the state that stage 1
    // left them in.
    encoder.getData().flakes.setNeutral(3);
    WatchingAdaptor adaptor(encoder.getData().flakes);
    encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                             KELMIRO::utils::Progress());
    EXPECT_TRUE(encoder.getData().flakes.patches.empty());
    EXPECT_TRUE(adaptor.announced.empty());
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
