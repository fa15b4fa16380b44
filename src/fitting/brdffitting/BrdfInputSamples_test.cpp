/*
 * Packs small in-memory sample sources into BrdfInputSamples and checks the resulting block of
 * records. A test registers entries under their SampleIndex, hands the indices to setSamples and
 * then follows the next links from the first integral or colour record. Expected sizes, offsets
 * and values are worked out by hand from the light and channel counts of the entries. Further
 * tests cover rejected sources, copying and moving, scaling by half-vector angle and the lobe
 * width estimate.
 */
#include "fitting/brdffitting/BrdfInputSamples.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitting/testing/InMemoryInputData.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using svbrdffitting::AreaLightGeometry;
using svbrdffitting::Area;
using svbrdffitting::Luminance;
using svbrdffitting::Point;
using svbrdffitting::SampleIndex;
using svbrdffitting::SampleLight;
using svbrdffitting::Spectral;
using svbrdffitting::Trichromatic;
using testing::InMemoryInputData;
using Entry = InMemoryInputData::Entry;

// An area light of n directions whose centre lies at `degrees` from the
// normal about the y axis (the light extends along y).
SampleLight areaLight(std::size_t n, float degrees)
{
    // The direction stays in the x-z plane and has unit length; negative degrees put the light on
    // the -x side, which the sweep test uses.
    const float t = degrees * 3.14159265f / 180.0f;
    SampleLight light;
    for (std::size_t i = 0; i < n; ++i) {
        light.directions.push_back({std::sin(t), 0.0f, std::cos(t)});
        // The intensities sum to 1 whatever n is.
        light.intensities.push_back(1.0f / static_cast<float>(n));
    }
    // The first two points differ by the third vector, (0, 1, 0), and their midpoint is the
    // direction given to all n lights.
    light.area = AreaLightGeometry{{std::sin(t), -0.5f, std::cos(t)}, {std::sin(t), 0.5f, std::cos(t)}, {0, 1, 0}};
    return light;
}

Entry entry(SampleLight light, std::vector<float> values, std::array<float, 3> view = {0, 0, 1})
{
    Entry e;
    e.view = view;
    e.light = std::move(light);
    e.values = std::move(values);
    return e;
}

// Records differ in length, so distances are taken in bytes; subtracting SampleRecord pointers
// would count in units of a fixed size. The record must belong to the block of s.
std::uint64_t offsetOf(const BrdfInputSamples& s, const SampleRecord* r)
{
    return static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(r) -
                                      reinterpret_cast<const unsigned char*>(s.firstIntegralRecord()));
}

TEST(BrdfInputSamplesTest, PacksFourRegionsWithTheirRecordSizes)
{
    // Indices deliberately out of region order: the block orders them as
    // point integral, area integral, point colour, area colour.
    InMemoryInputData input(2, 1, 1, 1);
    const auto point = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    const std::vector<SampleIndex> indices = {
        {1, 0, 0, 0, Spectral, Area},    // 72 + 8·4 + 16·3 = 152
        {1, 0, 0, 0, Trichromatic, Point}, // 88 + 8·3 = 112
        {0, 0, 0, 0, Luminance, Area},   // 80 + 16·3 = 128
        {0, 0, 0, 0, Luminance, Point},  // 96
    };
    input.add(indices[0], entry(areaLight(3, 10.0f), {1, 2, 3, 4}));
    input.add(indices[1], entry(point, {0.1f, 0.2f, 0.3f}));
    input.add(indices[2], entry(areaLight(3, 10.0f), {0.4f}));
    input.add(indices[3], entry(point, {0.5f}));
    // This index is not in the list passed to setSamples, so it gets no record of its own; its
    // value 0.7 shows up as the integral of the trichromatic point sample.
    input.add({1, 0, 0, 0, Luminance, Point}, entry(point, {0.7f}));  // integral of the colour sample

    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, true);

    // The terms stand in block order, so their partial sums are the offsets checked below: 96 for
    // the area integral and 96 + 128 = 224 for the first colour record.
    EXPECT_EQ(samples.blockBytes(), 96u + 128u + 112u + 152u);
    EXPECT_EQ(samples.numPointIntegralSamples(), 1u);
    EXPECT_EQ(samples.numAreaIntegralSamples(), 1u);
    EXPECT_EQ(samples.numPointColorSamples(), 1u);
    EXPECT_EQ(samples.numAreaColorSamples(), 1u);
    EXPECT_EQ(samples.numChannels(), 4u);
    // One light of the point integral plus three of the area integral; the lights of the colour
    // records do not count.
    EXPECT_EQ(samples.numIntegralLights(), 4u);
    EXPECT_TRUE(samples.getSampleFlag());
    EXPECT_EQ(samples.getWeightState(), 2);

    const SampleRecord* r = samples.firstIntegralRecord();
    EXPECT_FLOAT_EQ(r->channels()[0].value, 0.5f);
    // Texel numbers follow the order of the index list, not of the block: (1, 0) takes 0, so (0,
    // 0) has 1 although its record is packed first.
    EXPECT_EQ(r->texelIndex, 1);  // texel (1, 0) appeared first
    EXPECT_EQ(offsetOf(samples, r->next), 96u);
    r = r->next;
    EXPECT_EQ(r->numLights, 3u);
    // Only the size of the angle is checked; its sign is left open.
    EXPECT_NEAR(std::fabs(r->areaAngle), 10.0f, 1e-3f);
    EXPECT_FLOAT_EQ(r->integral, -1.0f);
    // The chain runs from the last integral record straight into the colour records, so a walk
    // over all samples can start at the first integral record.
    EXPECT_EQ(r->next, samples.firstColorRecord());
    EXPECT_EQ(offsetOf(samples, samples.firstColorRecord()), 224u);

    r = samples.firstColorRecord();
    ASSERT_EQ(r->numChannels, 3u);
    EXPECT_FLOAT_EQ(r->integral, 0.7f);
    EXPECT_FLOAT_EQ(r->channels()[2].value, 0.3f);
    r = r->next;
    EXPECT_EQ(r->numLights, 3u);
    EXPECT_EQ(r->numChannels, 4u);
    EXPECT_FLOAT_EQ(r->integral, -1.0f);  // the source has no integral of it
    EXPECT_FLOAT_EQ(r->channels()[3].value, 4.0f);
    // The next link of the last record points to the end of the block and is not null, so loops
    // must count records instead of waiting for a null link.
    EXPECT_EQ(offsetOf(samples, r->next), samples.blockBytes());
}

TEST(BrdfInputSamplesTest, EmptyIndexListLeavesAnEmptySet)
{
    InMemoryInputData input(1, 1, 1, 0);
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, {}, true);
    EXPECT_TRUE(samples.isEmpty());
    EXPECT_EQ(samples.numChannels(), 0u);
    EXPECT_EQ(samples.blockBytes(), 0u);
    // An empty set hands out a null first record, so callers have to check the count before they
    // dereference it.
    EXPECT_EQ(samples.firstIntegralRecord(), nullptr);
    EXPECT_TRUE(samples.getSampleFlag());
}

// Each case gives one index and an entry that disagrees with it or with its own announced counts.
// setSamples must throw std::runtime_error with exactly the listed text.
TEST(BrdfInputSamplesTest, InconsistentSourcesFailWithoutWritingPastTheBlock)
{
    const auto point = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    SampleLight noIntensities = point;
    noIntensities.intensities.clear();
    struct Case
    {
        const char* why;
        SampleIndex index;
        Entry entry;
        std::string text;
    };
    const std::string mismatch =
        "the sample source delivered a sample that does not match its announced light type, light directions or "
        "channels";
    std::vector<Case> cases = {
        {"no light and no channel", {0, 0, 0, 0, Luminance, Point}, entry({}, {}),
         "insufficient number of light samples!"},
        {"no channel", {0, 0, 0, 0, Trichromatic, Point}, entry(point, {}), "insufficient number of color channels!"},
        {"more lights than announced", {0, 0, 0, 0, Trichromatic, Area}, entry(areaLight(3, 0), {1, 2, 3}), mismatch},
        {"more channels than announced", {0, 0, 0, 0, Trichromatic, Point}, entry(point, {1, 2, 3, 4}), mismatch},
        {"fewer channels than announced", {0, 0, 0, 0, Trichromatic, Point}, entry(point, {1, 2}), mismatch},
        {"two lights for a point light", {0, 0, 0, 0, Luminance, Point}, entry(areaLight(2, 0), {1}), mismatch},
        {"colour values for an integral", {0, 0, 0, 0, Luminance, Point}, entry(point, {1, 2, 3}), mismatch},
        {"one value for a colour sample", {0, 0, 0, 0, Trichromatic, Point}, entry(point, {1}), mismatch},
        {"a light type without region", {0, 0, 0, 0, Luminance, 1}, entry(point, {1}), mismatch},
        {"directions without intensities", {0, 0, 0, 0, Luminance, Point}, entry(noIntensities, {1}), mismatch},
    };
    // These assignments address the cases by position, so a case inserted above shifts them. They
    // make the announced count differ from the delivered one, for example 2 announced lights
    // against 3 delivered, or 3 channels against 4.
    cases[2].entry.announcedLights = 2;
    cases[3].entry.announcedChannels = 3;
    cases[4].entry.announcedChannels = 3;
    cases[6].entry.announcedChannels = 1;
    cases[7].entry.announcedChannels = 3;
    for (const Case& c : cases) {
        // Source and set are new for each case, so a failed packing cannot influence the next one.
        InMemoryInputData input(1, 1, 1, 1);
        input.add(c.index, c.entry);
        BrdfInputSamples samples(0, 0, -1);
        try {
            samples.setSamples(input, {c.index}, false);
            // ADD_FAILURE does not end the test, so the remaining cases still run.
            ADD_FAILURE() << c.why << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.text) << c.why;
        }
    }
}

TEST(BrdfInputSamplesTest, CopiesOwnTheirRecordsAndResetRatiosAndMajority)
{
    InMemoryInputData input(2, 1, 1, 0);
    const auto point = InMemoryInputData::pointLight({0.0f, 0.6f, 0.8f});
    std::vector<SampleIndex> indices;
    for (std::uint64_t x = 0; x < 2; ++x) {
        indices.push_back({x, 0, 0, 0, Luminance, Point});
        input.add(indices.back(), entry(point, {0.4f}));
        indices.push_back({x, 0, 0, 0, Trichromatic, Point});
        input.add(indices.back(), entry(point, {1, 2, 3}));
    }
    // Both texels in use are flagged, which gives the source set the majority flag that the copies
    // must not take over.
    input.flaggedPixels = {{0, 0}, {1, 0}};
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, false);
    EXPECT_TRUE(samples.hasMajorityFlag());
    EXPECT_FLOAT_EQ(samples.integralRatioRange().first, 0.5f);  // 0.4 / cos 0.8

    BrdfInputSamples copy(samples);
    BrdfInputSamples assigned(0, 0, -1);
    assigned = samples;
    for (const BrdfInputSamples* s : {&copy, &assigned}) {
        // The majority flag and the ratio range are not carried over by a copy; the range is back
        // at infinity. Code that needs them has to ask the original set.
        EXPECT_FALSE(s->hasMajorityFlag());
        EXPECT_TRUE(std::isinf(s->integralRatioRange().first));
        EXPECT_NE(s->firstIntegralRecord(), samples.firstIntegralRecord());
        const auto* begin = reinterpret_cast<const unsigned char*>(s->firstIntegralRecord());
        const SampleRecord* r = s->firstIntegralRecord();
        for (std::uint64_t i = 0; i < s->numAllSamples(); ++i, r = r->next) {
            // A link taken over unchanged would lead into the block of the original set. The upper
            // bound is inclusive because the last link points to the end of the block.
            const auto* p = reinterpret_cast<const unsigned char*>(r->next);
            EXPECT_TRUE(p > begin && p <= begin + s->blockBytes());
        }
        EXPECT_FLOAT_EQ(s->firstColorRecord()->next->channels()[1].value, 2.0f);
    }

    // The set moved into must hold all four records; the moved-from one is not used again.
    BrdfInputSamples moved(0, 0, -1);
    moved = std::move(copy);
    EXPECT_EQ(moved.numAllSamples(), 4u);
    EXPECT_FLOAT_EQ(moved.firstColorRecord()->channels()[0].value, 1.0f);
}

TEST(BrdfInputSamplesTest, LlsWeightOnlyForAnglesStrictlyBetweenZeroAndNinety)
{
    // Two weights are present in any case. An angle of 90 adds none, so BrdfSampleWeightLLS, which
    // would warn about that value, is not built for it.
    EXPECT_EQ(BrdfInputSamples(0, 0, -1).builtInWeights().weights.size(), 2u);
    EXPECT_EQ(BrdfInputSamples(0, 0, 90).builtInWeights().weights.size(), 2u);
    EXPECT_EQ(BrdfInputSamples(0, 0, 45).builtInWeights().weights.size(), 3u);
}

TEST(BrdfInputSamplesTest, ScalesColourSamplesBelowAHalfAngle)
{
    InMemoryInputData input(1, 1, 2, 0);
    const std::vector<SampleIndex> indices = {{0, 0, 0, 0, Trichromatic, Point}, {0, 0, 1, 0, Trichromatic, Point}};
    // Specular geometry (half vector at the normal) and 30 degrees off it.
    input.add(indices[0], entry(InMemoryInputData::pointLight({0.6f, 0.0f, 0.8f}), {1, 1, 1}, {-0.6f, 0.0f, 0.8f}));
    // Light and view coincide here, so the half vector is that same direction, and its x of 0.5
    // means 30 degrees.
    input.add(indices[1], entry(InMemoryInputData::pointLight({0.5f, 0.0f, 0.8660254f}), {1, 1, 1},
                                {0.5f, 0.0f, 0.8660254f}));
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, false);
    // The comparison is strict: the first sample has half-vector angle 0, which is not below a
    // limit of 0.
    EXPECT_EQ(samples.scaleWeightsByHalfAngle(3.0f, 0.0f), 0u);
    EXPECT_EQ(samples.scaleWeightsByHalfAngle(3.0f, 20.0f), 1u);
    EXPECT_FLOAT_EQ(samples.firstColorRecord()->scale, 3.0f);
    EXPECT_FLOAT_EQ(samples.firstColorRecord()->next->scale, 1.0f);
    // Scaling leaves the stored weights alone until this call. With point lights only, the
    // built-in factors are 1, so the weight equals the scale of 3.
    samples.updateWeights();
    EXPECT_FLOAT_EQ(samples.firstColorRecord()->channels()[0].weight, 3.0f);
}

TEST(BrdfInputSamplesTest, LobeWidthFromAreaLightSweeps)
{
    InMemoryInputData input(1, 1, 0, 15);
    std::vector<SampleIndex> indices;
    const std::vector<float> angles = {-20, -10, 0, 10, 20};
    const std::vector<float> peaked = {0.2f, 0.7f, 1.0f, 0.7f, 0.2f};
    const std::vector<float> rising = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    // Two views with a peaked sweep (half width 10 degrees), one whose peak is
    // at its end and says nothing.
    const std::vector<std::pair<std::array<float, 3>, const std::vector<float>*>> sweeps = {
        {{0.0f, 0.0f, 1.0f}, &peaked}, {{0.6f, 0.0f, 0.8f}, &peaked}, {{0.0f, 0.6f, 0.8f}, &rising}};
    // The counter runs on across the sweeps, giving the 15 samples distinct light indices from 0
    // to 14; restarting it per view would make indices collide.
    std::uint64_t light = 0;
    for (const auto& [view, values] : sweeps)
        for (std::size_t i = 0; i < angles.size(); ++i, ++light) {
            indices.push_back({0, 0, light, 0, Luminance, Area});
            input.add(indices.back(), entry(areaLight(2, angles[i]), {(*values)[i]}, view));
        }
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, false);
    const auto [lo, hi] = samples.estimateLobeWidthRange(false, 0.3f);
    // Both peaked sweeps give the same width, so minimum and maximum coincide. A different width
    // from the rising sweep would pull them apart, and the fallback of 0.3 would miss the expected
    // 0.1745.
    EXPECT_NEAR(lo, 10.0f * 3.14159265f / 180.0f, 1e-4f);
    EXPECT_NEAR(hi, lo, 1e-6f);

    // This set never receives samples, so nothing can be estimated and both ends are the fallback.
    BrdfInputSamples pointOnly(0, 0, -1);
    EXPECT_EQ(pointOnly.estimateLobeWidthRange(true, 0.3f), std::make_pair(0.3f, 0.3f));
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
