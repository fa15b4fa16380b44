/*
 * Checks how flake images become patches for the texture synthesis, from the patch grid up to the
 * complete create call. The first tests drive the two static steps alone: collectPatchData groups
 * images by geometry name and makes them mean-free, and extractPatches cuts and scales the
 * squares. The later tests run create with a creator that overrides the synthesis and an adaptor
 * that keeps the announced value range, so they see what would be handed on. Several of them call
 * the static steps again on the same measurements to obtain the expected numbers. The last test
 * feeds bare angles to computeAngleBins.
 */
#include "fitting/carpaint/CPA2FlakeTextureCreator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "brdf/CoatingLayer.h"
#include "carpaint/cpa2/CarPaintData.h"
#include "fitting/carpaint/testing/FlakeImages.h"
#include "utils/OperationCanceledException.h"
#include "utils/ProgressListener.h"
#include "vk/measurement/SampleSource.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::flakeImage;
using fitting::testing::measurementOf;
using fitting::testing::multiAngleInstrument;
using MeasurementList = std::vector<std::shared_ptr<const vk::measurement::Measurement>>;
using SampleList = std::vector<std::shared_ptr<const vk::measurement::Sample>>;

constexpr float degree = std::numbers::pi_v<float> / 180.0f;

// Records what the synthesis would receive.
class RecordingCreator : public CPA2FlakeTextureCreator
{
public:
    // Stays 0 when create throws before it reaches the synthesis, which is how the failure tests
    // tell where it stopped.
    int calls = 0;
    float pixelsPerUnit = 0.0f;

    // Overriding this step lets create do all its preparation without the synthesis itself. The
    // patches are read afterwards through getPatchSets, so only the resolution has to be kept
    // here.
    void fillFlakeTextures(std::uint64_t, std::uint64_t, std::uint64_t, float ppu, float, brdf::CoatingLayer&,
                           const cpa2::CarPaintBRDFParameters&, FlakeDataAdaptor&,
                           KELMIRO::utils::ProgressListener*) override
    {
        ++calls;
        pixelsPerUnit = ppu;
    }
};

// Keeps the announced value range and ignores the texture calls. Both ends start at 0, so a
// maximum still at 0 after create shows that no range with a positive end arrived.
class RangeAdaptor : public FlakeDataAdaptor
{
public:
    float minimum = 0.0f;
    float maximum = 0.0f;
    void setFlakeTexture(std::uint64_t, std::uint64_t, KELMIRO::utils::Texture<float>&) override { }
    void initialize(std::uint64_t, std::uint64_t, float, std::uint64_t, std::uint64_t,
                    const std::vector<FlakeAngleBin>&,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>&) override
    {
    }
    void setValueRange(float lo, float hi) override
    {
        minimum = lo;
        maximum = hi;
    }
};

// Reports cancellation from the very first query, so create has to stop at the first place where
// it asks.
class CancelingListener : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return true; }
    void setProgress(double) override { }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
};

// Puts all samples into one measurement, in the given order. The tests rely on that order, because
// the geometry names and patch sets come out by first appearance.
MeasurementList listOf(const SampleList& samples)
{
    return {std::make_shared<const vk::measurement::Measurement>(measurementOf(multiAngleInstrument(), samples))};
}

// One lobe over a diffuse part. The braces fill the lobe in the order coefficient 0.6, roughness
// 0.35, F0 0.5; tests that need a purely diffuse paint set numLobes to 0 afterwards.
cpa2::CarPaintBRDFParameters paint()
{
    cpa2::CarPaintBRDFParameters brdf;
    brdf.model = 0;
    brdf.numLobes = 1;
    brdf.diffuse = 0.2f;
    brdf.lobes[0] = {0.6f, 0.35f, 0.5f};
    return brdf;
}

// Negative values with a faint diagonal pattern have neither bright pixels
// nor a gradient; uniform values are flat.
std::shared_ptr<CarPaintPatchProcessingBase::PatchData> flakeRecord(std::uint64_t width, std::uint64_t height,
                                                                    bool uniform = false)
{
    auto record = std::make_shared<CarPaintPatchProcessingBase::PatchData>();
    KELMIRO::utils::Texture<float> image(width, height, 1, 3);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t c = 0; c < 3; ++c)
                image(x, y, 0, c) = !uniform && (x + y) % 5 == 0 ? -0.5f : -1.0f;
    // The values -0.5 and -1 are exact in half precision, so the tests can compare patch pixels
    // with EXPECT_EQ after the conversion.
    record->image = KELMIRO::utils::Texture<half>(vk::Image<half>(static_cast<const vk::Image<float>&>(image)));
    record->meanValue = 0.3f;
    return record;
}

TEST(FlakePatchParametersTest, PatchSizeSetsExtentAndStep)
{
    // Size 8 gives an extent of one and a half sizes, 12, and a step of half a size, 4, so
    // neighbouring patches overlap by 8 pixels.
    const FlakePatchParameters params = FlakePatchParameters::fromPatchSize(8);
    EXPECT_EQ(params.patchExtent, 12);
    EXPECT_EQ(params.patchStep, 4);
    EXPECT_EQ(params.minimumPatchCount, 30);
    // Size 2 is the smallest one accepted: half of it is a step of 1, while size 1 would halve to
    // 0 in integers.
    EXPECT_EQ(FlakePatchParameters::fromPatchSize(2).patchStep, 1);
    // Step 0 would cut patches forever.
    EXPECT_THROW(FlakePatchParameters::fromPatchSize(1), std::invalid_argument);
    EXPECT_THROW(FlakePatchParameters::fromPatchSize(0), std::invalid_argument);
}

TEST(ExtractPatchesTest, PatchOriginsStayBelowTheLastPatchExtent)
{
    const FlakePatchParameters params = FlakePatchParameters::fromPatchSize(8);
    struct Case
    {
        std::uint64_t width;
        std::uint64_t height;
        std::size_t patches;
    };
    // Origins run in steps of 4 while they are below the side length minus 12. For 64 that is 0, 4
    // … 48, so 13 per axis and 169 in all. A side of 12 leaves no origin, 13 leaves just the
    // origin 0, and 10, smaller than a patch, must give none instead of wrapping around in
    // unsigned arithmetic.
    for (const Case& c : {Case{64, 64, 169}, Case{12, 64, 0}, Case{10, 64, 0}, Case{13, 64, 13}}) {
        const auto patches
            = CarPaintPatchProcessingBase::extractPatches({flakeRecord(c.width, c.height)}, params, 2.0f);
        ASSERT_EQ(patches.size(), c.patches) << c.width << " x " << c.height;
        if (!patches.empty()) {
            EXPECT_EQ(patches.front().width(), 12u);
            EXPECT_EQ(patches.front().channels(), 3u);
        }
        if (c.width == 64) {
            // The last origin is (48, 48); values times the factor.
            EXPECT_EQ(patches.back()(11, 11, 0, 2), -2.0f);
            EXPECT_EQ(patches.back()(11, 8, 0, 2), -1.0f);
        }
    }
    EXPECT_TRUE(CarPaintPatchProcessingBase::extractPatches({}, params, 1.0f).empty());
    // Flat patches hold no flakes.
    EXPECT_TRUE(CarPaintPatchProcessingBase::extractPatches({flakeRecord(64, 64, true)}, params, 1.0f).empty());
}

TEST(CollectPatchDataTest, GroupsSpatialSingleDirectionSamplesByExactName)
{
    // Three images of one geometry: one plain, one with its own sample name and one twice as wide.
    // The grouping must look at the geometry's name, not at the sample's, and must not mind
    // different sizes.
    auto upper = flakeImage(45, 15, 32, 32, 1);
    auto lower = flakeImage(45, 15, 32, 32, 2);
    lower->setName(L"R45AS15");
    auto again = flakeImage(45, 15, 64, 32, 3);
    // A spot contributes nothing, not even a name.
    auto spot = carpaint::testing::namedSpot(45, 25, {1.0f, 1.0f, 1.0f});

    std::vector<CarPaintPatchProcessingBase::PatchDataList> samples;
    std::vector<std::wstring> names;
    float pixelsPerUnit = 0.0f;
    const auto [minimum, maximum] = CarPaintPatchProcessingBase::collectPatchData(listOf({upper, spot, lower, again}),
                                                                                  ymf::resource::colorSpecXYZ_E(), 1.0f,
                                                                                  1.0f, samples, names, pixelsPerUnit);
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(names[0], L"r45as15");
    EXPECT_EQ(samples[0].size(), 3u) << "explicit sample names do not split a geometry";
    // 6.4 corresponds to 64 pixels over 10 units, the wide image that comes last. Together with
    // the 1.6 expected in the thirty-patches test, where the narrow image comes last, this fits
    // neither the largest nor the smallest resolution but that of the last image.
    EXPECT_FLOAT_EQ(pixelsPerUnit, 6.4f);
    // The images are stored minus their mean, so the background lies below 0, while a sparkle of 2
    // stays well above 1.
    EXPECT_LT(minimum, 0.0f);
    EXPECT_GT(maximum, 1.0f);

    const auto& record = *samples[0].front();
    EXPECT_EQ(record.image.width(), 32u);
    EXPECT_EQ(record.image.channels(), 3u);
    // Index 1: no refraction, the angles of the measured directions.
    const auto d = carpaint::testing::directionsOf(45, 15);
    // The half vector lies midway between view and light. thetaF is its angle to the surface
    // normal (0, 0, 1), and thetaI is the angle between it and the light.
    const Eigen::Vector3d h = (d.view + d.light).normalized();
    EXPECT_NEAR(record.thetaF, std::acos(h.z()), 1e-4);
    EXPECT_NEAR(record.thetaI, std::acos(d.light.normalized().dot(h)), 1e-4);
    EXPECT_FLOAT_EQ(record.viewDirection[2], static_cast<float>(d.view.z()));
    double sum = 0.0;
    // Channels are interleaved, so steps of 3 visit the first channel of each of the 32 * 32
    // pixels. A mean taken over all channels together would leave a remainder here, because the
    // channel backgrounds differ.
    for (std::uint64_t i = 0; i < record.image.elementCount(); i += 3)
        sum += float(record.image.data()[i]);
    EXPECT_NEAR(sum / (32 * 32), 0.0, 1e-3) << "mean-free per channel";
    // Background 0.3, 0.33, 0.36 and a sparkle of 2 in every 29 pixels.
    EXPECT_NEAR(record.meanValue, 0.33f + 2.0f / 29.0f, 0.01f);
}

TEST(CollectPatchDataTest, CaseDifferentGeometryNamesAreTwoSetsAndTheCoatIsCompensated)
{
    auto a = flakeImage(45, 15, 32, 32, 1);
    auto b = flakeImage(45, 15, 32, 32, 1);
    // The same directions as in a, but with the geometry's name in capitals. The name belongs to
    // the geometry, so the sample has to be rebuilt around a new one; setName would change just
    // the sample's own name.
    auto geometry = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {32, 32}, Eigen::Vector2d(16, 16), carpaint::testing::directionsOf(45, 15).light,
        carpaint::testing::directionsOf(45, 15).view, L"R45AS15");
    b = std::make_shared<vk::measurement::ReflectanceSample>(vk::measurement::Sample::GeometryPointer(geometry),
                                                             b->getValue(), b->getColorSpecification());
    // The rebuilt sample takes over only the values and the color specification, so its spot is
    // set again; the resolution in pixels per unit depends on it.
    b->setMeasurementSpot({0.0, 0.0, 10.0, 10.0});

    std::vector<CarPaintPatchProcessingBase::PatchDataList> samples;
    std::vector<std::wstring> names;
    float pixelsPerUnit = 0.0f;
    CarPaintPatchProcessingBase::collectPatchData(listOf({a, b}), ymf::resource::colorSpecXYZ_E(), 1.5f, 1.0f, samples,
                                                  names, pixelsPerUnit);
    // Names are compared with their case and listed in order of first appearance.
    ASSERT_EQ(names, (std::vector<std::wstring>{L"r45as15", L"R45AS15"}));
    // Inside a coat of 1.5 the angles shrink, and the Fresnel losses of
    // entering and leaving are divided out of the mean.
    const auto& record = *samples[0].front();
    EXPECT_LT(record.thetaF, 15.0f * degree);
    EXPECT_GT(record.meanValue, 0.33f * 1.08f);
}

TEST(CPA2FlakeTextureCreatorTest, EveryGeometryNeedsThirtyPatches)
{
    // 16 pixels wide: one patch per row of origins; 128 rows give 29 origins,
    // 132 give 30.
    for (const auto& [height, enough] : {std::pair{128u, false}, std::pair{132u, true}}) {
        RecordingCreator creator;
        RangeAdaptor adaptor;
        brdf::CoatingLayer coat;
        // The first image alone has patches in plenty. The second decides the outcome, which shows
        // that the minimum of 30 holds for each geometry and not for the total.
        const auto measurements = listOf({flakeImage(45, 15, 64, 64, 1), flakeImage(45, 45, 16, height, 2)});
        // The call is wrapped so that both cases use identical arguments and only the image height
        // differs.
        auto run = [&] {
            creator.create(coat, paint(), adaptor, 64, 24, 12, measurements, ymf::resource::colorSpecXYZ_E(),
                           FlakePatchParameters::fromPatchSize(8), 1.0f, 1.0f, nullptr);
        };
        if (!enough) {
            try {
                run();
                ADD_FAILURE() << "29 patches accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Insufficient flake patches");
            }
            // The count is checked before the synthesis, so a refused set leaves no partly filled
            // textures.
            EXPECT_EQ(creator.calls, 0);
            continue;
        }
        run();
        EXPECT_EQ(creator.calls, 1);
        // Patch sets follow the order of the samples, so index 1 is the narrow image.
        ASSERT_EQ(creator.getPatchSets().size(), 2u);
        EXPECT_EQ(creator.getPatchSets()[1].patches.size(), 30u);
        EXPECT_EQ(creator.getPatchSets()[0].patches.size(), 169u);
        for (const auto& set : creator.getPatchSets()) {
            ASSERT_EQ(set.patchPointers.size(), set.patches.size());
            EXPECT_EQ(set.patchPointers.front(), &set.patches.front()) << "pointers address the creator's copy";
        }
        EXPECT_FLOAT_EQ(creator.pixelsPerUnit, 1.6f);
        // Both ends moved outwards by a factor 2 (a mean-free range).
        std::vector<CarPaintPatchProcessingBase::PatchDataList> samples;
        // The range is collected again from the same measurements, without patches or scaling, to
        // have the unwidened ends for comparison. Doubling leaves room for the patch scaling,
        // which the tests below show limited to a factor of 2.
        std::vector<std::wstring> names;
        float ppu = 0.0f;
        const auto [lo, hi] = CarPaintPatchProcessingBase::collectPatchData(
            measurements, ymf::resource::colorSpecXYZ_E(), 1.0f, 1.0f, samples, names, ppu);
        EXPECT_FLOAT_EQ(adaptor.minimum, 2.0f * lo);
        EXPECT_FLOAT_EQ(adaptor.maximum, 2.0f * hi);
    }
}

TEST(CPA2FlakeTextureCreatorTest, WithoutAFlakeImageNothingIsAnnouncedOrSynthesized)
{
    // A spot sample has no spatial values, so the collection ends with no geometry at all, and
    // create must report that before it touches the adaptor or the synthesis.
    RecordingCreator creator;
    RangeAdaptor adaptor;
    brdf::CoatingLayer coat;
    try {
        creator.create(coat, paint(), adaptor, 64, 24, 12,
                       listOf({carpaint::testing::namedSpot(45, 25, {1.0f, 1.0f, 1.0f})}),
                       ymf::resource::colorSpecXYZ_E(), FlakePatchParameters::fromPatchSize(8), 1.0f, 1.0f, nullptr);
        ADD_FAILURE() << "flakes from spot samples only";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No flake samples");
    }
    EXPECT_EQ(creator.calls, 0);
    EXPECT_EQ(adaptor.maximum, 0.0f) << "no value range announced";
}

TEST(CPA2FlakeTextureCreatorTest, PatchesAreScaledToTheBrdfLevelWithinAFactorTwo)
{
    // The patches of one image at scale 1 against the same image through
    // create: the ratio is the clamped factor.
    const auto measurements = listOf({flakeImage(45, 15, 64, 64, 1)});
    std::vector<CarPaintPatchProcessingBase::PatchDataList> samples;
    std::vector<std::wstring> names;
    float ppu = 0.0f;
    CarPaintPatchProcessingBase::collectPatchData(measurements, ymf::resource::colorSpecXYZ_E(), 1.0f, 1.0f, samples,
                                                  names, ppu);
    // Factor 1 gives the unscaled patches. Both paths cut in the same order, so equal indices name
    // the same patch.
    const auto plain
        = CarPaintPatchProcessingBase::extractPatches(samples[0], FlakePatchParameters::fromPatchSize(8), 1.0f);
    // Without lobes the paint is Lambert. A diffuse of 50 gives about 50 / π = 15.9 before the
    // cosine of the light, far more than twice the image mean of about 0.4, so the factor stops at
    // 2. A diffuse of 0 asks for a factor of 0 and stops at 0.5.
    for (const auto& [diffuse, factor] : {std::pair{50.0f, 2.0f}, std::pair{0.0f, 0.5f}}) {
        cpa2::CarPaintBRDFParameters brdf = paint();
        brdf.diffuse = diffuse;
        brdf.numLobes = 0;
        RecordingCreator creator;
        RangeAdaptor adaptor;
        brdf::CoatingLayer coat;
        creator.create(coat, brdf, adaptor, 64, 24, 12, measurements, ymf::resource::colorSpecXYZ_E(),
                       FlakePatchParameters::fromPatchSize(8), 1.0f, 1.0f, nullptr);
        const auto& scaled = creator.getPatchSets()[0].patches;
        ASSERT_EQ(scaled.size(), plain.size());
        // One pixel is enough, because the factor is common to the whole patch.
        EXPECT_FLOAT_EQ(scaled[5](3, 4, 0, 1), factor * plain[5](3, 4, 0, 1));
    }
}

// Flake images of a coated paint whose mean is exactly what the fitted BRDF
// gives at their geometry: the patches keep their measured level (inside the
// coat, losses undone), whatever the coat's transmission factor.
TEST(CPA2FlakeTextureCreatorTest, PatchesOfAPaintMatchingItsBrdfKeepTheirLevelUnderACoat)
{
    brdf::CoatingLayer coat;
    brdf::ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // The third argument is the refractive index. It must equal the 1.5 used for the collection
    // and for lightInside below, or the two sides of the comparison would describe different
    // coats.
    ASSERT_TRUE(coat.createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f, ymf::resource::colorSpecXYZ_E()));
    const auto measurements = listOf({flakeImage(45, 15, 64, 64, 1)});
    std::vector<CarPaintPatchProcessingBase::PatchDataList> samples;
    std::vector<std::wstring> names;
    float ppu = 0.0f;
    // Collected with the index 1.5, so meanValue is already the level inside the coat, with the
    // losses undone.
    CarPaintPatchProcessingBase::collectPatchData(measurements, ymf::resource::colorSpecXYZ_E(), 1.5f, 1.0f, samples,
                                                  names, ppu);
    const auto plain
        = CarPaintPatchProcessingBase::extractPatches(samples[0], FlakePatchParameters::fromPatchSize(8), 1.0f);

    // A Lambert paint whose value inside the coat is the measured mean: the
    // light enters at 45 degrees, refracted to asin(sin 45° / 1.5).
    const float lightInside = std::asin(std::sin(45.0f * degree) / 1.5f);
    cpa2::CarPaintBRDFParameters brdf = paint();
    brdf.numLobes = 0;
    // The Lambert value is diffuse / π times the cosine of the light. Solving for diffuse makes
    // that value equal to the mean, so the expected scale factor is 1, far from both limits of the
    // clamp.
    brdf.diffuse = samples[0].front()->meanValue * std::numbers::pi_v<float> / std::cos(lightInside);

    RecordingCreator creator;
    RangeAdaptor adaptor;
    creator.create(coat, brdf, adaptor, 64, 24, 12, measurements, ymf::resource::colorSpecXYZ_E(),
                   FlakePatchParameters::fromPatchSize(8), 1.0f, 1.0f, nullptr);
    const auto& scaled = creator.getPatchSets()[0].patches;
    ASSERT_EQ(scaled.size(), plain.size());
    // A ratio is compared because the pixel's own value is of no interest. A transmission factor
    // of the coat counted on one side only would move it away from 1.
    EXPECT_NEAR(scaled[5](3, 4, 0, 1) / plain[5](3, 4, 0, 1), 1.0f, 1e-4f);
}

TEST(CPA2FlakeTextureCreatorTest, CancellationStopsBeforeTheSynthesis)
{
    RecordingCreator creator;
    RangeAdaptor adaptor;
    brdf::CoatingLayer coat;
    CancelingListener listener;
    // The single image gives 169 patches, enough for the synthesis, so the cancellation is the
    // only reason to stop.
    EXPECT_THROW(creator.create(coat, paint(), adaptor, 64, 24, 12, listOf({flakeImage(45, 15, 64, 64, 1)}),
                                ymf::resource::colorSpecXYZ_E(), FlakePatchParameters::fromPatchSize(8), 1.0f, 1.0f,
                                &listener),
                 base::OperationCanceledException);
    EXPECT_EQ(creator.calls, 0);
    EXPECT_GT(adaptor.maximum, 0.0f) << "the value range is announced first";
}

TEST(CPA2FlakeTextureCreatorTest, AngleBinsStopBeforeTheLastThetaI)
{
    RecordingCreator creator;
    // A set with nothing but its angle: the bins depend on thetaF, not on the patches.
    auto setAt = [](float thetaF) {
        CPA2FlakeTextureCreator::PatchSet set;
        set.thetaF = thetaF;
        return set;
    };
    // Before the first setPatchSets there is no largest θF, so there are no bins either.
    EXPECT_TRUE(creator.computeAngleBins(24, 12).empty());

    // The second argument is the refractive index; 1 means that the angles are those outside.
    creator.setPatchSets({setAt(10.0f * degree), setAt(20.0f * degree)}, 1.0f, ymf::resource::colorSpecSRGB_E());
    // 20° of 90° in 24 bins: index 5, so θF indices 0 … 5; (5, 10) is
    // missing, its light (18.75° + 75°) would come from below the surface.
    const auto bins = creator.computeAngleBins(24, 12);
    // Six θF rows of eleven θI columns each: twelve θI bins of 7.5° without the last one. Only one
    // pair is missing, so (4, 10), whose light lies at 15° + 75° = 90°, still counts.
    ASSERT_EQ(bins.size(), 6u * 11u - 1u);
    EXPECT_EQ(std::count(bins.begin(), bins.end(), FlakeAngleBin{5, 10}), 0);
    EXPECT_EQ(bins.front(), (FlakeAngleBin{0, 0}));
    // θI runs fastest, so the first row fills positions 0 to 10.
    EXPECT_EQ(bins[10], (FlakeAngleBin{0, 10}));
    EXPECT_EQ(bins.back(), (FlakeAngleBin{5, 9}));
    // With a single θI bin the last one is also the first, and nothing remains.
    EXPECT_TRUE(creator.computeAngleBins(24, 1).empty());
    EXPECT_TRUE(creator.computeAngleBins(24, 0).empty());

    // A set at π/2 wraps to index 0.
    creator.setPatchSets({setAt(std::numbers::pi_v<float> / 2.0f)}, 1.0f, ymf::resource::colorSpecSRGB_E());
    const auto wrapped = creator.computeAngleBins(24, 12);
    ASSERT_FALSE(wrapped.empty());
    EXPECT_EQ(wrapped.back().first, 0u);

    // Inside a coat light cannot reach every large angle.
    creator.setPatchSets({setAt(1.4f)}, 1.5f, ymf::resource::colorSpecSRGB_E());
    EXPECT_LT(creator.computeAngleBins(24, 12).size(), 22u * 11u);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
