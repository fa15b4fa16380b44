/*
 * Checks the colour matrices, the conversion of samples while they are packed, and the byte layout
 * of packed tuples. Expected colours come from multiplying by the matrix in the test itself, so
 * the packing loop is compared with a separate calculation. The tuple tests walk the raw records
 * through their next pointers and also reuse one object, since setTuples() may keep its block
 * between calls.
 */
#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"

#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using svbrdffitting::Luminance;
using svbrdffitting::Point;
using svbrdffitting::SampleIndex;
using svbrdffitting::Spectral;
using svbrdffitting::Trichromatic;
using testing::InMemoryInputData;

const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Row i of the matrix gives output i, the same index order as the loop in setSamples(). The input
// needs at least three values.
std::vector<float> transformed(const Matrix3& rowsPerOutput, const std::vector<float>& v)
{
    std::vector<float> out(3);
    for (int i = 0; i < 3; ++i)
        out[i] = rowsPerOutput[3 * i] * v[0] + rowsPerOutput[3 * i + 1] * v[1] + rowsPerOutput[3 * i + 2] * v[2];
    return out;
}

// Covers both directions of the matrix layout: toXyzMatrixOf(true) has one row per output channel
// and toXyzMatrixOf(false) is its transpose.
TEST(ColorConversionInfoTest, DefaultIsXyzWithIdentitiesAndSrgbRelatesToXyz)
{
    const ColorConversionInfo xyz;
    EXPECT_TRUE(xyz.workingSpace->isEqual(*ymf::resource::colorSpecXYZ_E()));
    ASSERT_TRUE(xyz.toXyzMatrix && xyz.fromXyzMatrix);
    EXPECT_EQ(*xyz.toXyzMatrix, identity);
    EXPECT_EQ(*xyz.fromXyzMatrix, identity);

    const ColorConversionInfo srgb(ymf::resource::colorSpecSRGB_E());
    ASSERT_TRUE(srgb.toXyzMatrix && srgb.fromXyzMatrix);
    // Equal-energy white: RGB (1, 1, 1) is XYZ (1, 1, 1).
    const std::vector<float> white = transformed(srgb.toXyzMatrixOf(true), {1, 1, 1});
    for (float v : white)
        EXPECT_NEAR(v, 1.0f, 1e-4f);
    // The transposed matrix times a colour is what the transform gives.
    const std::vector<float> rgb = {0.9f, 0.2f, 0.1f};
    // apply() writes into a vector that already has its three elements, and the result serves as
    // the reference for the matrix product.
    std::vector<float> byTransform(3);
    srgb.toXyz->apply(rgb, byTransform);
    const std::vector<float> byMatrix = transformed(srgb.toXyzMatrixOf(true), rgb);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(byMatrix[i], byTransform[i], 1e-6f);
    // The stored (library) order is the transpose.
    const Matrix3 stored = srgb.toXyzMatrixOf(false);
    // Element 1 is row 0, column 1 and element 3 is row 1, column 0, so they swap places under
    // transposition.
    EXPECT_EQ(stored[1], srgb.toXyzMatrixOf(true)[3]);
}

TEST(ColorConversionInfoTest, NonMatrixTransformsAndEmptySpacesFail)
{
    // Four wavelengths cannot map to XYZ through a 3 × 3 matrix, which makes this space a fitting
    // input for the failure case.
    const auto spectral = ymf::resource::makeSpectralColorSpec(std::vector<float>{400, 500, 600, 700}, "spectral");
    try {
        trichromaticMatrix(ymf::resource::colorSpecXYZ_E(), *spectral, true);
        // Reached when no exception was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "spectral to XYZ taken for a 3 × 3 matrix";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not a trichromatic transform");
    }
    EXPECT_THROW(checkedColorSpec(nullptr), std::runtime_error);
    EXPECT_THROW(ColorConversionInfo(boost::shared_ptr<const ymf::resource::ColorSpec>()), std::runtime_error);
    // A valid space is handed back as the same object, whatever its kind; the trichromatic check
    // belongs to trichromaticMatrix().
    EXPECT_EQ(checkedColorSpec(spectral), spectral);
}

// One point light, a trichromatic sample in `space` and its integral.
InMemoryInputData trichromaticInput(const boost::shared_ptr<const ymf::resource::ColorSpec>& space,
                                    std::vector<float> rgb)
{
    InMemoryInputData input(1, 1, 1, 0);
    InMemoryInputData::Entry e;
    e.light = InMemoryInputData::pointLight({0, 0, 1});
    e.values = std::move(rgb);
    e.colorSpec = space;
    input.add({0, 0, 0, 0, Trichromatic, Point}, e);
    // The entry is reused with the same light. The spectral and luminance samples get no colour
    // space, so the tests also show that packing them does not raise the missing colour space
    // error.
    e.values = {0.3f, 0.1f, 0.2f, 0.4f};
    e.colorSpec = nullptr;
    input.add({0, 0, 0, 0, Spectral, Point}, e);
    e.values = {0.25f};
    input.add({0, 0, 0, 0, Luminance, Point}, e);
    return input;
}

TEST(TrichromaticBrdfInputSamplesTest, ConvertsColoursIntoTheWorkingSpaceAndSkipsSpectra)
{
    // The spectral index comes first, so it has to be skipped by its type and cannot be dropped
    // merely for being last.
    const std::vector<SampleIndex> indices = {
        {0, 0, 0, 0, Spectral, Point}, {0, 0, 0, 0, Trichromatic, Point}, {0, 0, 0, 0, Luminance, Point}};
    const std::vector<float> rgb = {0.2f, 0.5f, 0.8f};

    // Source and working space are the same here, so the values must come through unchanged apart
    // from rounding.
    TrichromaticBrdfInputSamples same(0, 0, -1, ColorConversionInfo(ymf::resource::colorSpecSRGB_E()));
    same.setSamples(trichromaticInput(ymf::resource::colorSpecSRGB_E(), rgb), indices, false);
    ASSERT_EQ(same.numSamples(), 1u);
    EXPECT_EQ(same.numIntegralSamples(), 1u);
    EXPECT_EQ(same.numChannels(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(same.firstColorRecord()->channels()[i].value, rgb[i], 1e-6f);
    // The luminance sample of 0.25 also ends up in the integral field of the colour record that
    // belongs to it.
    EXPECT_FLOAT_EQ(same.firstColorRecord()->integral, 0.25f);
    EXPECT_TRUE(same.workingSpaceEquals(ymf::resource::colorSpecSRGB_E()));
    EXPECT_FALSE(same.workingSpaceEquals(ymf::resource::colorSpecXYZ_E()));

    TrichromaticBrdfInputSamples xyz(0, 0, -1, ColorConversionInfo());
    xyz.setSamples(trichromaticInput(ymf::resource::colorSpecSRGB_E(), rgb), indices, false);
    // The same sRGB input now has to arrive as XYZ, with the expected triple worked out outside
    // the class.
    const std::vector<float> expected = transformed(ColorConversionInfo(ymf::resource::colorSpecSRGB_E()).toXyzMatrixOf(true), rgb);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(xyz.firstColorRecord()->channels()[i].value, expected[i], 1e-6f);
    EXPECT_EQ(xyz.firstColorRecord()->channels()[0].weight, 1.0f);

    // With the spectral index alone nothing is accepted, and the object stays empty without an
    // error.
    TrichromaticBrdfInputSamples spectralOnly(0, 0, -1, ColorConversionInfo());
    spectralOnly.setSamples(trichromaticInput(ymf::resource::colorSpecSRGB_E(), rgb), {indices[0]}, false);
    EXPECT_TRUE(spectralOnly.isEmpty());

    try {
        // The object already holds samples from the call above; the missing space is noticed while
        // the trichromatic sample is converted.
        xyz.setSamples(trichromaticInput(nullptr, rgb), indices, false);
        ADD_FAILURE() << "a trichromatic sample without colour space accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no proper input colorspace set!");
    }
}

TEST(BrdfInputTuplesTest, PacksOneIntegralAndOneColourRecordPerTuple)
{
    using Tuple = BrdfInputTuples<float>::Tuple;
    const std::vector<Tuple> tuples = {
        {0.4f, std::vector<float>(31, 0.5f), {0, 0, 1}, {0.6f, 0, 0.8f}},
        {0.9f, std::vector<float>(31, 0.7f), {0.6f, 0, 0.8f}, {0, 0, 1}},
    };
    BrdfInputTuples<float> samples(0.5f);
    samples.setTuples(tuples);
    // One light and one channel take 88 + 8 * 1 = 96 bytes, and 31 channels take 88 + 8 * 31 =
    // 336, so the block has 192 + 672 = 864 bytes.
    EXPECT_EQ(samples.blockBytes(), 2u * 96u + 2u * (88u + 8u * 31u));
    EXPECT_EQ(samples.numSamples(), 2u);
    EXPECT_EQ(samples.numIntegralSamples(), 2u);
    EXPECT_EQ(samples.numChannels(), 31u);
    // The weights of 0 and 1 written by setTuples() do not count as computed weights until
    // updateWeights() has run.
    EXPECT_EQ(samples.getWeightState(), 0);
    EXPECT_EQ(samples.numWeightedSamples(), 0u);

    const SampleRecord* integral = samples.firstIntegralRecord();
    EXPECT_FLOAT_EQ(integral->channels()[0].value, 0.4f);
    EXPECT_FLOAT_EQ(integral->integral, 0.4f);
    EXPECT_FLOAT_EQ(integral->lights()[0].direction[0], 0.6f);
    EXPECT_EQ(integral->next, reinterpret_cast<const SampleRecord*>(
                                  reinterpret_cast<const unsigned char*>(integral) + 96));
    // Two steps from the first integral record pass both integral records and land on the first
    // colour record, which shows that the two groups are adjacent.
    EXPECT_EQ(integral->next->next, samples.firstColorRecord());
    const SampleRecord* second = samples.firstColorRecord()->next;
    EXPECT_FLOAT_EQ(second->view[0], 0.6f);
    EXPECT_FLOAT_EQ(second->channels()[30].value, 0.7f);
    // The second tuple is above the saturation threshold.
    EXPECT_EQ(samples.firstColorRecord()->channels()[30].weight, 1.0f);
    // Its integral 0.9 is above 0.5, though the weight is read here from a colour channel; the
    // integral record of the same tuple gets 0 as well.
    EXPECT_EQ(second->channels()[0].weight, 0.0f);
    EXPECT_EQ(integral->next->channels()[0].weight, 0.0f);
    // Recomputed weights keep the saturated tuple out.
    samples.updateWeights();
    EXPECT_EQ(second->channels()[0].weight, 0.0f);
    EXPECT_EQ(samples.firstColorRecord()->channels()[0].weight, 1.0f);
    // Of the two tuples, the one with 0.4 remains.
    EXPECT_EQ(samples.numWeightedSamples(), 1u);

    // Both 0.4 and 0.9 exceed 0.1. Saturated tuples are still stored and counted, just with weight
    // 0.
    BrdfInputTuples<float> saturated(0.1f);
    saturated.setTuples(tuples);
    EXPECT_EQ(saturated.numSamples(), 2u);
    EXPECT_EQ(saturated.firstColorRecord()->channels()[0].weight, 0.0f);

    BrdfInputTuples<float> uneven(1.0f);
    try {
        uneven.setTuples({tuples[0], Tuple{0.1f, std::vector<float>(30, 0.5f), {0, 0, 1}, {0, 0, 1}}});
        ADD_FAILURE() << "tuples of 31 and 30 values accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "all tuples must have the same number of spectral samples");
    }
}

TEST(BrdfInputTuplesTest, SettingTuplesAgainLeavesNothingOfTheFormerOnes)
{
    using Tuple = BrdfInputTuples<float>::Tuple;
    const std::vector<Tuple> first = {
        {0.4f, {0.1f, 0.2f, 0.3f}, {0, 0, 1}, {0.6f, 0, 0.8f}},
        {0.2f, {0.3f, 0.2f, 0.1f}, {0.6f, 0, 0.8f}, {0, 0, 1}},
    };
    // The first tuple is now saturated at 0.5, while neither tuple of the former set was, so a
    // stale weight or scale in a kept block would show up.
    const std::vector<Tuple> second = {
        {0.7f, {0.5f, 0.6f, 0.7f}, {0, 0.6f, 0.8f}, {0, 0, 1}},
        {0.1f, {0.2f, 0.1f, 0.0f}, {0, 0, 1}, {0, -0.6f, 0.8f}},
    };
    // A fatal assertion leaves just this lambda, not the test. The counts are therefore asserted
    // before the walk, which would otherwise follow next pointers beyond the shorter chain.
    const auto expectSame = [](const BrdfInputTuples<float>& a, const BrdfInputTuples<float>& b, const char* why) {
        ASSERT_EQ(a.numSamples(), b.numSamples()) << why;
        ASSERT_EQ(a.numIntegralSamples(), b.numIntegralSamples()) << why;
        EXPECT_EQ(a.blockBytes(), b.blockBytes()) << why;
        EXPECT_EQ(a.getWeightState(), b.getWeightState()) << why;
        const SampleRecord* x = a.firstIntegralRecord();
        const SampleRecord* y = b.firstIntegralRecord();
        // The walk is bounded by the count, because the last record's next pointer leads past the
        // block.
        for (std::uint64_t i = 0; i < a.numAllSamples(); ++i, x = x->next, y = y->next) {
            EXPECT_EQ(x->scale, y->scale) << why << ", record " << i;
            EXPECT_EQ(x->integral, y->integral) << why << ", record " << i;
            EXPECT_EQ(std::vector<float>(x->view, x->view + 3), std::vector<float>(y->view, y->view + 3)) << why;
            EXPECT_EQ(std::vector<float>(x->lights()[0].direction, x->lights()[0].direction + 3),
                      std::vector<float>(y->lights()[0].direction, y->lights()[0].direction + 3))
                << why;
            ASSERT_EQ(x->numChannels, y->numChannels) << why;
            for (std::uint16_t c = 0; c < x->numChannels; ++c) {
                EXPECT_EQ(x->channels()[c].value, y->channels()[c].value) << why << ", record " << i;
                EXPECT_EQ(x->channels()[c].weight, y->channels()[c].weight) << why << ", record " << i;
            }
        }
    };
    BrdfInputTuples<float> fresh(0.5f);
    fresh.setTuples(second);
    BrdfInputTuples<float> reused(0.5f);
    reused.setTuples(first);
    // Changes the weights and the weight state on purpose, so that the next setTuples() has
    // something to reset.
    reused.updateWeights();
    reused.setTuples(second);
    expectSame(reused, fresh, "as many tuples as before");
    // An empty set gives up the block, so the following call has to allocate again and must still
    // match the fresh object.
    reused.setTuples({});
    EXPECT_TRUE(reused.isEmpty());
    reused.setTuples(second);
    expectSame(reused, fresh, "after no tuples");
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
