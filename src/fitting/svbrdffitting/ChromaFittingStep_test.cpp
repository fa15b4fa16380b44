/*
 * Runs the chroma step on one-row images held in memory: samples of chosen chromaticities go in,
 * and the colour maps are compared after exec(). ListProvider serves hand-written work items,
 * Fixture builds the samples, the start colours and the step, and expectChroma() computes the
 * expected colour from a chromaticity and Y. The cases cover the one-vote-per-cell average,
 * implausible points, items without a usable estimate and the collection of worker errors.
 */
#include "fitting/svbrdffitting/ChromaFittingStep.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/testing/InMemoryInputData.h"

namespace chroma_fitting_step_test {

namespace brdffitting = KELMIRO::fitting::brdffitting;
using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Spatial = SampleIndexProvider<float>::SpatialIndex;
using Step = ChromaFittingStep<float>;

// Work items given as pixel lists; an item's samples are its pixels'
// trichromatic samples.
class ListProvider final : public SampleIndexProvider<float>
{
public:
    explicit ListProvider(std::vector<std::vector<Spatial>> items)
        : items(std::move(items))
    {
    }
    void reset() override { next = 0; }
    void init(const SvbrdfInputData<float>&) override { }
    // Several workers call this at once on the same counter; reset() starts the list over.
    bool nextWorkItem(std::uint64_t& item) override { return takeWorkItem(next, item); }
    void getSampleIndices(std::uint64_t item, const SvbrdfInputData<float>& input, const Data&,
                          std::vector<SampleIndex>& samples, const SamplingOptions& options, int, SampleSetInfo*,
                          KELMIRO::utils::ProgressListener*) const override
    {
        // Samples are appended pixel by pixel, so an item of several pixels yields the samples of
        // all of them. An item number past the list makes at() throw.
        samples.clear();
        std::vector<SampleIndex> pixelSamples;
        for (const Spatial& p : items.at(item)) {
            input.collectPixelSampleIndices(p.x, p.y, pixelSamples, false, Trichromatic, options.lightType);
            samples.insert(samples.end(), pixelSamples.begin(), pixelSamples.end());
        }
    }
    void getSpatialIndices(std::uint64_t item, std::vector<Spatial>& pixels) const override { pixels = items.at(item); }
    std::uint64_t size() const override { return items.size(); }

    std::vector<std::vector<Spatial>> items;
    std::uint64_t next = 0;
};

InMemoryInputData::Entry entry(std::vector<float> values, float weight = 1.0f)
{
    InMemoryInputData::Entry e;
    e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    e.values = std::move(values);
    e.weight = weight;
    return e;
}

// XYZ values of luminance Y at chromaticity (x, y).
std::vector<float> xyz(float x, float y, float Y = 1.0f)
{
    // y must not be 0. xyz(0.30, 0.32) gives (0.9375, 1, 1.1875) with sum 3.125, which leads back
    // to x = 0.9375 / 3.125 = 0.30.
    return {x / y * Y, Y, (1.0f - x - y) / y * Y};
}

struct Fixture
{
    // One row of pixels; pixel i gets the samples in samplesOf[i].
    explicit Fixture(const std::vector<std::vector<std::vector<float>>>& samplesOf)
        : input(samplesOf.size(), 1, 200, 0)
    {
        for (std::uint64_t x = 0; x < samplesOf.size(); ++x)
            for (std::uint64_t s = 0; s < samplesOf[x].size(); ++s)
                input.add({x, 0, s, 0, Trichromatic, Point}, entry(samplesOf[x][s]));
        // Pixels start with diffuse (0.1, 0.2, 0.3) and specular (0.2, 0.2, 0.2), so Y is 0.2 in
        // both maps, and that is the value the tests expect to survive.
        data.diffuse = boost::make_shared<Texture>(samplesOf.size(), 1, 1, 3);
        data.specular = boost::make_shared<Texture>(samplesOf.size(), 1, 1, 3);
        for (std::uint64_t x = 0; x < samplesOf.size(); ++x)
            for (std::uint64_t c = 0; c < 3; ++c) {
                (*data.diffuse)(x, 0, 0, c) = 0.1f * static_cast<float>(c + 1);
                (*data.specular)(x, 0, 0, c) = 0.2f;
            }
    }

    boost::shared_ptr<Step> step(std::vector<std::vector<Spatial>> items, std::uint64_t threads, bool initialise = true)
    {
        // Without initialise the workers keep null sample and converter pointers, which the error
        // test relies on.
        auto s = boost::make_shared<Step>(threads, std::string());
        if (initialise) {
            // The metric pointer stays null, since neither estimateChroma() nor applyChroma()
            // reads it.
            Step::Factory factory = [](std::shared_ptr<brdffitting::BrdfInputSamples>& samples,
                                       std::shared_ptr<brdffitting::metrics::FitMetric<float>>&,
                                       boost::shared_ptr<ColorConverter<float>>& converter) {
                samples = std::make_shared<brdffitting::BrdfInputSamples>(0.0f, 0.0f, -1.0f);
                converter = boost::make_shared<ColorConverter<float>>();
            };
            s->init(factory);
            EXPECT_TRUE(factory.empty());
        }
        s->setSampleIndexProvider(boost::make_shared<ListProvider>(std::move(items)), SamplingOptions{});
        return s;
    }

    std::vector<float> diffuseAt(std::uint64_t x) const
    {
        return {(*data.diffuse)(x, 0, 0, 0), (*data.diffuse)(x, 0, 0, 1), (*data.diffuse)(x, 0, 0, 2)};
    }

    InMemoryInputData input;
    Data data;
};

void expectChroma(const std::vector<float>& colour, float x, float y, float Y)
{
    EXPECT_NEAR(colour[1], Y, 1e-6);
    EXPECT_NEAR(colour[0], Y / y * x, 1e-5);
    EXPECT_NEAR(colour[2], (1.0f - x - y) * Y / y, 1e-5);
}

TEST(ChromaFittingStep, EveryOccupiedCellCountsOnceAndPixelsKeepTheirLuminance)
{
    // The 101 samples at (0.30, 0.32) share the first cell and the two at (0.40, 0.40) the
    // opposite corner. Both cells weigh 1, so x = (0.30 + 0.40) / 2 = 0.35, whereas the mean over
    // all samples would be about 0.302.
    std::vector<std::vector<float>> many(100, xyz(0.30f, 0.32f));
    Fixture f({many, {xyz(0.40f, 0.40f), xyz(0.40f, 0.40f)}, {xyz(0.30f, 0.32f)}});
    (*f.data.diffuse)(2, 0, 0, 1) = 0.0f;
    // A single item covers the three pixels, so one worker runs in spite of the four slots.
    auto step = f.step({{{0, 0}, {1, 0}, {2, 0}}}, 4);
    step->exec(f.input, f.data, nullptr);
    // 101 samples in one cell, 2 in the other: (0.35, 0.36), not the sample mean.
    expectChroma(f.diffuseAt(0), 0.35f, 0.36f, 0.2f);
    expectChroma(f.diffuseAt(1), 0.35f, 0.36f, 0.2f);
    // This pixel starts as (0.1, 0, 0.3). With Y = 0 both X and Z become 0 / 0.36 = 0, hence the
    // exact comparison.
    EXPECT_EQ(f.diffuseAt(2), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR((*f.data.specular)(0, 0, 0, 0), 0.2f / 0.36f * 0.35f, 1e-6);
    // One run is recorded per processed work item, not per pixel.
    EXPECT_EQ(step->statistics().runs, 1u);
}

TEST(ChromaFittingStep, ImplausibleSamplesWidenTheGridButWeighNothing)
{
    // X/S = 0.8 and Y/S = 0.9: both count as (1/3, 1/3) with weight 0.
    Fixture f({{xyz(0.31f, 0.33f), xyz(0.31f, 0.33f), xyz(0.8f, 0.1f), xyz(0.05f, 0.9f)}});
    // The two replaced points stretch the box from (0.31, 0.33) to (1/3, 1/3). Without them it
    // would have no width and the colours would stay; with them only the first cell has weight and
    // decides the result.
    auto step = f.step({{{0, 0}}}, 1);
    step->exec(f.input, f.data, nullptr);
    expectChroma(f.diffuseAt(0), 0.31f, 0.33f, 0.2f);
}

TEST(ChromaFittingStep, NoWeightOrAZeroWidthGridLeavesTheColours)
{
    // Pixel 0: one chromaticity only (zero-width grid); pixel 1: luminance 0.
    Fixture f({{xyz(0.31f, 0.33f), xyz(0.31f, 0.33f)}, {{0.5f, 0.0f, 0.5f}, {0.2f, 0.0f, 0.6f}}});
    // The points of pixel 1 are (0.5, 0) and (0.25, 0). Their equal y leaves the grid without
    // height, so the estimate already ends before the weights are summed.
    auto step = f.step({{{0, 0}}, {{1, 0}}}, 2);
    step->exec(f.input, f.data, nullptr);
    EXPECT_EQ(f.diffuseAt(0), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(f.diffuseAt(1), (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(ChromaFittingStep, WorkersReportTheirErrors)
{
    // Matches only the start of the collected text, because further workers may fail too and
    // append their messages after the first.
    const auto expectFailure = [](Step& step, Fixture& f, const std::string& text) {
        try {
            step.exec(f.input, f.data, nullptr);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Exceptions occurred during parallel execution: \n" + text),
                      std::string::npos)
                << e.what();
        }
    };
    const std::vector<std::vector<float>> samples{xyz(0.3f, 0.3f), xyz(0.4f, 0.4f)};
    {
        Fixture f({samples, samples});
        auto step = f.step({{{0, 0}}, {{1, 0}}}, 2, false);
        expectFailure(*step, f,
                      "ChromaFittingStep encountered invalid input sample pointer, make sure that it was set "
                      "up correctly via init()!");
    }
    {
        Fixture f({samples});
        // The channel check in applyChroma() comes after the estimate, so the samples have to be
        // usable for the run to get this far.
        f.data.diffuse = boost::make_shared<Texture>(1, 1, 1, 4);
        auto step = f.step({{{0, 0}}}, 1);
        expectFailure(*step, f,
                      "ChromaFittingStep<T>::applyChroma() can only be called on trichromatic color textures!");
        // A later, sound run does not fail on the earlier error.
        f.data.diffuse = boost::make_shared<Texture>(1, 1, 1, 3);
        step->provider->reset();
        EXPECT_NO_THROW(step->exec(f.input, f.data, nullptr));
    }
    {
        // Four values per sample make the channel count differ from 3, and estimateChroma() throws
        // before a map is touched.
        Fixture f({{{0.3f, 0.3f, 0.3f, 0.1f}, {0.2f, 0.3f, 0.3f, 0.1f}}});
        auto step = f.step({{{0, 0}}}, 1);
        expectFailure(*step, f, "ChromaFittingStep requires trichromatic color samples!");
    }
}

} // namespace chroma_fitting_step_test
