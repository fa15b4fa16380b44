/*
 * Runs the fitting step and its worker threads against inputs rendered from known materials, so
 * that a fit can be judged by how well it recovers them. A Scene supplies input, start maps and
 * fitter factory, a provider decides whether pixels or clusters are the work items, and exec
 * writes into the start maps that the test then inspects. Stub fitters and providers that throw or
 * record replace the real ones where error paths or the values handed to a fit matter. The last
 * two tests drive the worker threads without a step.
 */
#include "fitting/svbrdffitting/BrdfFittingStep.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/SampleRecord.h"
#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"
#include "fitting/svbrdffitting/ClusteringAlgorithm.h"
#include "fitting/svbrdffitting/SpatiallyDistributedBrdfFittingStep.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace brdf_fitting_step_test {

namespace brdffitting = KELMIRO::fitting::brdffitting;
namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Spatial = SampleIndexProvider<float>::SpatialIndex;
using Step = BrdfFittingStep<float>;

// The length of texel sets the channel count, and every pixel gets the same values.
boost::shared_ptr<Texture> map(std::uint64_t w, std::uint64_t h, std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(w, h, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

// A flat copy with the channels of a pixel next to each other, so channel c of pixel i is at
// channels * i + c.
std::vector<float> values(const boost::shared_ptr<Texture>& t)
{
    return {t->data(), t->data() + t->elementCount()};
}

// Three materials side by side, two columns each, over `height` rows.
struct Scene
{
    // Builds the material table, the normals and the rendered input from the same model that the
    // fitters use later, so the true parameters can be expressed by the fit.
    explicit Scene(std::uint64_t height = 2, float maxTilt = 0.0f)
    {
        std::vector<float> lobe(static_cast<std::size_t>(model->getNumberOfLobeParameters()));
        model->initDefaultLobeParameters(lobe.data());
        // All fits start from the default lobe, while two of the materials have their first lobe
        // parameter scaled by 0.7 and 1.4, so the fit has a real distance to cover.
        start = lobe;
        maps.width = 6;
        maps.height = height;
        const float factors[3] = {0.7f, 1.0f, 1.4f};
        const std::array<float, 3> diffuse[3] = {{0.5f, 0.2f, 0.1f}, {0.1f, 0.4f, 0.2f}, {0.2f, 0.2f, 0.6f}};
        const std::array<float, 3> specular[3] = {{0.3f, 0.3f, 0.3f}, {0.6f, 0.5f, 0.4f}, {0.15f, 0.2f, 0.25f}};
        for (int m = 0; m < 3; ++m) {
            std::vector<float> l = lobe;
            l[0] *= factors[m];
            maps.materials.push_back(ft::syntheticMaterial(diffuse[m], specular[m], l));
        }
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < 6; ++x) {
                // Integer division maps columns 0 and 1 to material 0, 2 and 3 to material 1, 4
                // and 5 to material 2.
                maps.materialOf.push_back(static_cast<int>(x / 2));
                // Tilts cycle through 0, 1/3, 2/3 and all of maxTilt, given in degrees: with 30,
                // pixel (1, 0) leans by 10 and pixel (1, 1) by 0, as (1 + 3) % 4 is 0. A maxTilt
                // of 0 gives straight-up normals whatever the turn.
                const float tilt = maxTilt * static_cast<float>((x + 3 * y) % 4) / 3.0f * 3.14159265f / 180.0f;
                const float turn = 1.3f * static_cast<float>(x + 7 * y);
                maps.normals.push_back(
                    {std::sin(tilt) * std::cos(turn), std::sin(tilt) * std::sin(turn), std::cos(tilt)});
            }
        input = ft::renderSyntheticInput(*model, maps, ft::hemisphereGeometries(90));
    }

    // Start maps: the true normals, grey colours, the default lobe.
    Data startData() const
    {
        // Just the five maps that the step demands are set; the optional ones stay null.
        Data data;
        const std::uint64_t w = maps.width, h = maps.height;
        data.normal = map(w, h, {0, 0, 1});
        for (std::uint64_t i = 0; i < w * h; ++i)
            std::copy(maps.normals[i].begin(), maps.normals[i].end(), data.normal->data() + 3 * i);
        data.diffuse = map(w, h, {0.3f, 0.3f, 0.3f});
        data.specular = map(w, h, {0.3f, 0.3f, 0.3f});
        data.lobe = map(w, h, start);
        data.error = map(w, h, {0.0f});
        return data;
    }

    // The lambda keeps a raw pointer to the model, so the Scene must outlive the fitters made from
    // it.
    Step::FitterFactory factory() const
    {
        const auto* m = model.get();
        return [m](std::shared_ptr<brdffitting::BrdfFitter<float>>& fitter,
                   std::shared_ptr<brdffitting::BrdfInputSamples>& samples,
                   std::shared_ptr<brdffitting::metrics::FitMetric<float>>& metric,
                   boost::shared_ptr<ColorConverter<float>>& converter) {
            // The fitter gets the metric as a raw pointer, so the metric has to exist first and to
            // live on in the same slot.
            metric = brdffitting::metrics::makeFitMetric(0);
            samples = std::make_shared<brdffitting::BrdfInputSamples>(0.0f, 0.0f, -1.0f);
            converter = boost::make_shared<ColorConverter<float>>();
            fitter = std::make_shared<brdffitting::SimpleSingleBrdfFitter<float, KELMIRO::minimizer::NormL<2>>>(
                metric.get(), m, converter->channelWeights(3), 300, 1e-8f, 0x10);
        };
    }

    // Makes a ready step of type S without dumps or action text. The provider is taken as it is,
    // so the caller has to initialise a clustered one.
    template <class S = Step>
    boost::shared_ptr<S> step(std::uint64_t threads, boost::shared_ptr<SampleIndexProvider<float>> provider) const
    {
        auto s = boost::make_shared<S>(threads, "", L"");
        // createFitters takes the factory by reference and empties it, which calls for a named
        // object.
        auto f = factory();
        s->createFitters(f);
        s->setSampleIndexProvider(std::move(provider), SamplingOptions());
        return s;
    }

    // Member initialisers run before the constructor body, which asks this model for its lobe
    // parameters.
    std::unique_ptr<KELMIRO::brdf::LambertBasedBrdfModel<float>> model
        = KELMIRO::brdf::BrdfModelInfo::fromModelId(8).createModel();
    ft::SyntheticMaps maps;
    std::vector<float> start;
    std::unique_ptr<ft::InMemoryInputData> input;
};

// The three two-column regions of a Scene.
class ThreeRegions : public ClusteringAlgorithm<float>
{
public:
    void computeClusters(const SvbrdfInputData<float>& input, ClusterList& clusters,
                         const boost::filesystem::path&) override
    {
        // x / 2 is a valid index into the three lists for inputs up to six columns wide, the width
        // of a Scene.
        clusters.assign(3, {});
        for (std::uint64_t y = 0; y < input.getHeight(); ++y)
            for (std::uint64_t x = 0; x < input.getWidth(); ++x)
                clusters[x / 2].push_back({x, y, 1.0f});
    }
};

// The tolerances are relative to the truth: 1 % for colours, so 0.5 ± 0.005, and 3 % for the first
// lobe parameter; the other lobe parameters are not compared. The error check rejects both -1 and
// infinity, the values of a pixel without a fit and of a failed one.
void expectRecovered(const Scene& scene, const Data& data, const char* what)
{
    for (std::uint64_t y = 0; y < scene.maps.height; ++y)
        for (std::uint64_t x = 0; x < scene.maps.width; ++x) {
            const auto& truth = scene.maps.materialAt(x, y);
            const std::uint64_t i = y * scene.maps.width + x;
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(data.diffuse->data()[3 * i + c], truth.diffuse[c], 0.01f * truth.diffuse[c])
                    << what << " diffuse " << x << "," << y << " channel " << c;
                EXPECT_NEAR(data.specular->data()[3 * i + c], truth.specular[c], 0.01f * truth.specular[c])
                    << what << " specular " << x << "," << y << " channel " << c;
            }
            const std::size_t nL = truth.lobe.size();
            EXPECT_NEAR(data.lobe->data()[nL * i], truth.lobe[0], 0.03f * truth.lobe[0])
                << what << " lobe " << x << "," << y;
            EXPECT_TRUE(std::isfinite(data.error->data()[i]) && data.error->data()[i] >= 0.0f);
        }
}

TEST(BrdfFittingStep, FitsEachClusterOfThreeMaterials)
{
    Scene scene;
    auto provider = boost::make_shared<ClusteredSampleIndexProvider<float>>(
        boost::make_shared<ThreeRegions>(), scene.model.get(), 0, 0, true, nullptr, boost::filesystem::path());
    // The step's initProvider flag is off by default, so the clusters must be computed before
    // exec.
    provider->init(*scene.input);
    Data data = scene.startData();
    const auto normal = data.normal;
    scene.step(2, provider)->exec(*scene.input, data, nullptr);
    EXPECT_EQ(data.normal, normal) << "write-back keeps the texture objects";
    expectRecovered(scene, data, "clustered");
}

TEST(BrdfFittingStep, DumpingWritesSampleDistributionsAndUtilisation)
{
    vk::testing::TemporaryFolder folder;
    Scene scene;
    auto provider = boost::make_shared<ClusteredSampleIndexProvider<float>>(
        boost::make_shared<ThreeRegions>(), scene.model.get(), 0, 0, true, nullptr, boost::filesystem::path());
    provider->init(*scene.input);
    // Folder and name prefix are one string; with iteration 3 the file names start with
    // fit_iter03_.
    Step step(2, (folder.path() / "fit_").string(), L"");
    auto factory = scene.factory();
    step.createFitters(factory);
    step.setSampleIndexProvider(provider, SamplingOptions());
    Data data = scene.startData();
    data.iteration = 3;
    step.exec(*scene.input, data, nullptr);
    // Cluster numbers count from 0, so 0 and 2 are the first and last of the three regions.
    for (const char* name :
         {"fit_iter03_cluster000000_sampledistribution.png", "fit_iter03_cluster000002_sampledistribution.png"})
        EXPECT_TRUE(boost::filesystem::exists(folder.path() / name)) << name;
    EXPECT_EQ(step.statistics().timers.count("color sample utilization (%)"), 1u);

    // A second step with an empty prefix shares the provider. It still counts its run but must not
    // record the utilisation entries.
    Step quiet(2, "", L"");
    auto again = scene.factory();
    quiet.createFitters(again);
    quiet.setSampleIndexProvider(provider, SamplingOptions());
    Data other = scene.startData();
    quiet.exec(*scene.input, other, nullptr);
    EXPECT_EQ(quiet.statistics().timers.count("color sample utilization (%)"), 0u);
    EXPECT_EQ(quiet.statistics().runs, 1u);
}

TEST(BrdfFittingStep, SpatiallyDistributedFitsClustersWithTiltedNormals)
{
    // Three rows with normals tilted by up to 30 degrees, so that each cluster mixes pixels of
    // different orientation.
    Scene scene(3, 30.0f);
    auto provider = boost::make_shared<ClusteredSampleIndexProvider<float>>(
        boost::make_shared<ThreeRegions>(), scene.model.get(), 0, 0, true, nullptr, boost::filesystem::path());
    provider->init(*scene.input);
    Data data = scene.startData();
    const std::vector<float> normals = values(data.normal);
    scene.step<SpatiallyDistributedBrdfFittingStep<float>>(3, provider)->exec(*scene.input, data, nullptr);
    expectRecovered(scene, data, "spatially distributed");
    const std::vector<float> after = values(data.normal);
    // A cluster is fitted with one common normal; writing that one back to all its pixels would
    // show up here.
    for (std::size_t i = 0; i < normals.size(); ++i)
        EXPECT_NEAR(after[i], normals[i], 1e-6f) << "every pixel keeps its own normal";
}

TEST(BrdfFittingStep, PerPixelResultsAreIdenticalAtAnyThreadCount)
{
    Scene scene;
    std::vector<std::vector<float>> reference;
    // The count 2 comes twice so that a repeat at the same setting is compared as well. With 12
    // pixels as items, even 8 slots all get a worker.
    for (const std::uint64_t threads : {1u, 2u, 8u, 2u}) {
        auto provider = boost::make_shared<PerPixelSampleIndexProvider<float>>(6, 2, true);
        Data data = scene.startData();
        scene.step(threads, provider)->exec(*scene.input, data, nullptr);
        // These values are compared for exact equality. That can hold because each pixel is fitted
        // by one worker and the maps of the others add nothing to its parameters in the merge.
        const std::vector<std::vector<float>> result{values(data.diffuse), values(data.specular), values(data.lobe),
                                                     values(data.error), values(data.normal)};
        if (reference.empty())
            reference = result;
        else
            EXPECT_EQ(result, reference) << threads << " threads";
    }
    // Equal results could be equally wrong, so the first run is also checked against the truth.
    Data data = scene.startData();
    std::copy(reference[0].begin(), reference[0].end(), data.diffuse->data());
    std::copy(reference[1].begin(), reference[1].end(), data.specular->data());
    std::copy(reference[2].begin(), reference[2].end(), data.lobe->data());
    std::copy(reference[3].begin(), reference[3].end(), data.error->data());
    expectRecovered(scene, data, "per pixel");
}

// Fails for the item whose start diffuse colour is the marker value.
class MarkedFailure : public brdffitting::BrdfFitter<float>
{
public:
    using BrdfFitter::BrdfFitter;
    float fit(const brdffitting::BrdfInputSamples&, float& diffuseIntegral, float&, float, float, float[3], float&,
              float* diffuse, float*, float* lobe, float*, float*, float*, float[3], float&, const std::wstring&,
              float&, float*, float*) override
    {
        // The start colour arrives as a computed mean, so the marker is matched with a tolerance.
        if (std::abs(diffuseIntegral - 0.777f) < 1e-4f)
            throw std::runtime_error("no convergence");
        // 0.5, 0.125 and the returned 0.25 are exact in binary, which lets the test compare with
        // EXPECT_EQ.
        diffuse[0] = diffuse[1] = diffuse[2] = 0.5f;
        lobe[0] = 0.125f;
        return 0.25f;
    }
};

// Throws for one item while armed.
class BreakingProvider : public PerPixelSampleIndexProvider<float>
{
public:
    using PerPixelSampleIndexProvider::PerPixelSampleIndexProvider;
    // The exception comes from collecting samples, outside the fit, so it takes the worker's outer
    // handler and makes exec throw, whereas an exception from MarkedFailure costs one item.
    void getSampleIndices(std::uint64_t item, const SvbrdfInputData<float>& input, const Data& data,
                          std::vector<SampleIndex>& samples, const SamplingOptions& options, int threads,
                          SampleSetInfo* info, KELMIRO::utils::ProgressListener* progress) const override
    {
        if (armed && item == 2)
            throw std::runtime_error("provider broke");
        PerPixelSampleIndexProvider::getSampleIndices(item, input, data, samples, options, threads, info, progress);
    }
    // Lets a test run the same provider first broken, then working.
    bool armed = true;
};

TEST(BrdfFittingStep, FailedItemKeepsItsValuesAndRunsForgetEarlierErrors)
{
    // Six columns and three rows give 18 items counted row by row; the last one, 2 * 6 + 5 = 17,
    // is made to fail.
    Scene scene(3);
    Step::FitterFactory factory = [&](auto& fitter, auto& samples, auto& metric, auto& converter) {
        metric = brdffitting::metrics::makeFitMetric(0);
        samples = std::make_shared<brdffitting::BrdfInputSamples>(0.0f, 0.0f, -1.0f);
        converter = boost::make_shared<ColorConverter<float>>();
        fitter = std::make_shared<MarkedFailure>(metric.get(), scene.model.get(), 0);
    };
    Data data = scene.startData();
    // Item 17 is pixel (5, 2).
    std::fill_n(data.diffuse->data() + 3 * 17, 3, 0.777f);
    auto provider = boost::make_shared<PerPixelSampleIndexProvider<float>>(6, 3, true);
    Step step(3, "", L"");
    step.createFitters(factory);
    EXPECT_TRUE(factory.empty());
    step.setSampleIndexProvider(provider, SamplingOptions());
    ::testing::internal::CaptureStdout();
    step.exec(*scene.input, data, nullptr);
    // The exact match also proves that the other 17 items print nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "failed to fit BRDF to sample 17: no convergence\n");
    // The failure shows in the error map as infinity, while colour and lobe of the pixel are back
    // at their start values. Pixel 16 next to it has the stub's results.
    EXPECT_EQ(data.error->data()[17], std::numeric_limits<float>::infinity());
    EXPECT_EQ(data.diffuse->data()[3 * 17], 0.777f);
    EXPECT_EQ(data.lobe->data()[data.lobe->channels() * 17], scene.start[0]);
    EXPECT_EQ(data.error->data()[16], 0.25f);
    EXPECT_EQ(data.diffuse->data()[3 * 16], 0.5f);

    // Only the lobe leaves the threads; the other maps keep their contents.
    Data lobeOnly = scene.startData();
    const std::vector<float> diffuse = values(lobeOnly.diffuse);
    // Sets the mask in the step and its threads. The error bit is off too, which is why the error
    // map is expected at its start value 0.
    step.setOutputChannels(Data::LOBE);
    step.exec(*scene.input, lobeOnly, nullptr);
    EXPECT_EQ(values(lobeOnly.diffuse), diffuse);
    EXPECT_EQ(lobeOnly.lobe->data()[0], 0.125f);
    EXPECT_EQ(lobeOnly.error->data()[0], 0.0f);
    // Back to the header's default, as the same step runs on below.
    step.setOutputChannels(51199);

    auto breaking = boost::make_shared<BreakingProvider>(6, 3, true);
    step.setSampleIndexProvider(breaking, SamplingOptions());
    Data broken = scene.startData();
    try {
        step.exec(*scene.input, broken, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        // Item 2 is drawn by one worker, so the text appears once even with three workers.
        EXPECT_EQ(std::string(e.what()), "Exceptions occurred during parallel execution: \nprovider broke");
    }
    breaking->armed = false;
    Data fine = scene.startData();
    // The same thread slots run again; an error text left over from the run before would make this
    // one throw.
    EXPECT_NO_THROW(step.exec(*scene.input, fine, nullptr));
    EXPECT_EQ(fine.error->data()[2], 0.25f);
}

// One cluster that reaches beyond the image.
class StrayCluster : public ClusteringAlgorithm<float>
{
public:
    void computeClusters(const SvbrdfInputData<float>&, ClusterList& clusters, const boost::filesystem::path&) override
    {
        // Two of these pixels lie in the 6 × 2 maps, (50, 70) does not.
        clusters = {{{0, 0, 1.0f}, {1, 0, 1.0f}, {50, 70, 1.0f}}};
    }
};

TEST(BrdfFittingStep, ClusterBeyondTheMapsFailsThatItemClearly)
{
    Scene scene;
    auto provider = boost::make_shared<ClusteredSampleIndexProvider<float>>(
        boost::make_shared<StrayCluster>(), scene.model.get(), 0, 0, true, nullptr, boost::filesystem::path());
    provider->init(*scene.input);
    Data data = scene.startData();
    const std::vector<float> diffuse = values(data.diffuse);
    ::testing::internal::CaptureStdout();
    scene.step(2, provider)->exec(*scene.input, data, nullptr);
    // The item is refused as a whole, so its two valid pixels get no result either, and exec
    // returns normally.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "failed to fit BRDF to sample 0: work item pixel outside the parameter maps\n");
    EXPECT_EQ(values(data.diffuse), diffuse);
    // Pixel 1 belongs to the failed cluster. Pixel 2 is in no item, so its error comes back from
    // the start map.
    EXPECT_EQ(data.error->data()[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(data.error->data()[2], 0.0f) << "uncovered pixels keep their error";
}

TEST(BrdfFittingStep, RelativeFittingNeedsOneItemCoveringEveryValidPixel)
{
    Scene scene;
    // Gives twelve single-pixel items where a relative fit accepts one. The check comes after the
    // fits but before anything is swapped back.
    auto step = scene.step(2, boost::make_shared<PerPixelSampleIndexProvider<float>>(6, 2, true));
    step->relativeChannels = Data::DIFFUSE | Data::SPECULAR;
    Data data = scene.startData();
    try {
        step->exec(*scene.input, data, nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Mismatching index provider for relative fitting!");
    }
}

// Records the view directions and the normal each fit receives.
class ViewRecorder : public brdffitting::BrdfFitter<float>
{
public:
    using BrdfFitter::BrdfFitter;
    // Walks the records as a linked list, bounded by numSamples, and copies what it receives so
    // that the test can look at it after the fit.
    float fit(const brdffitting::BrdfInputSamples& samples, float&, float&, float, float, float normal[3], float&,
              float*, float*, float*, float*, float*, float*, float[3], float&, const std::wstring&, float&, float*,
              float*) override
    {
        const brdffitting::SampleRecord* r = samples.firstColorRecord();
        for (std::uint64_t i = 0; i < samples.numSamples(); ++i, r = r->next)
            views.push_back({r->view[0], r->view[1], r->view[2]});
        mean = {normal[0], normal[1], normal[2]};
        // The thread count given to the worker's fit is readable here as the fitter's option.
        threads = getOption();
        return 0.0f;
    }
    std::vector<std::array<float, 3>> views;
    std::array<float, 3> mean{};
    int threads = 0;
};

TEST(SpatiallyDistributedBrdfFittingThread, SamplesReachTheFitInTheClustersFrame)
{
    // Pixels 0 and 1 face up, pixel 2 down (antiparallel to the mean: left
    // as it is), pixels 3 and 4 lean to either side, pixel 3 also turned by
    // its anisotropy rotation; the mean normal is straight up.
    const float s = std::sin(0.3f), c = std::cos(0.3f);
    // The x parts of pixels 3 and 4 cancel and z sums to 1 + 1 - 1 + 2 * 0.955 = 2.91, so the mean
    // normalises to (0, 0, 1).
    const std::array<float, 3> normals[5] = {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {s, 0, c}, {-s, 0, c}};
    ft::InMemoryInputData input(5, 1, 1, 0);
    // A unit vector: 0.09 + 0.16 + 0.75 = 1. All pixels have the same view, so differences in what
    // the fitter receives come from the change of frame alone.
    const std::array<float, 3> view{0.3f, 0.4f, std::sqrt(0.75f)};
    for (std::uint64_t x = 0; x < 5; ++x) {
        ft::InMemoryInputData::Entry e;
        e.view = view;
        e.light = ft::InMemoryInputData::pointLight({0, 0, 1});
        e.values = {0.5f, 0.5f, 0.5f};
        input.add({x, 0, 0, 0, Trichromatic, Point}, e);
    }
    Data source;
    source.normal = map(5, 1, {0, 0, 1});
    for (int p = 0; p < 5; ++p)
        std::copy(normals[p].begin(), normals[p].end(), source.normal->data() + 3 * p);
    source.anisorot = map(5, 1, {0.0f});
    // One channel per pixel, so index 3 is pixel 3. A turn about the normal leaves the angle to it
    // unchanged, so the angle check below holds for this pixel too.
    source.anisorot->data()[3] = 0.5f;
    source.diffuse = map(5, 1, {0.2f, 0.2f, 0.2f});
    source.specular = map(5, 1, {0.2f, 0.2f, 0.2f});
    source.lobe = map(5, 1, {0.2f});
    source.error = map(5, 1, {0.0f});

    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(8).createModel();
    const auto metric = brdffitting::metrics::makeFitMetric(0);
    auto recorder = std::make_shared<ViewRecorder>(metric.get(), model.get(), 0);
    // Driven without a step, so the test fills the slot itself and follows the step's order: init,
    // then pixels, then fit.
    SpatiallyDistributedBrdfFittingThread<float> thread;
    thread.fitter = recorder;
    thread.metric = metric;
    thread.samples = std::make_shared<brdffitting::BrdfInputSamples>(0.0f, 0.0f, -1.0f);
    thread.colorConverter = boost::make_shared<ColorConverter<float>>();
    thread.init(input, source);
    // After init, -1 marks a pixel that has no fit yet.
    EXPECT_EQ(thread.data.error->data()[0], -1.0f);
    thread.pixels = {{0, 0, 1.0f}, {1, 0, 1.0f}, {2, 0, 1.0f}, {3, 0, 1.0f}, {4, 0, 1.0f}};
    std::vector<SampleIndex> samples;
    input.collectSampleIndices({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, samples, false, Trichromatic, Point, 0);
    thread.fit(samples, nullptr, 3);

    EXPECT_EQ(recorder->threads, 3) << "the thread-count hint reaches the fitter";
    ASSERT_EQ(recorder->views.size(), 5u);
    const auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const std::array<float, 3> m = recorder->mean;
    EXPECT_NEAR(m[2], 1.0f, 1e-6f);
    // A view must make the same angle with the mean normal as it made with the pixel's own. For
    // pixel 3 the cosine is 0.3 * 0.296 + 0.866 * 0.955 = 0.916, for pixel 4 it is 0.739.
    for (int p : {0, 1, 3, 4})
        EXPECT_NEAR(dot(recorder->views[p], m), dot(view, normals[p]), 1e-5f) << "pixel " << p;
    // Between opposite normals the shortest rotation has no defined axis.
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(recorder->views[2][k], view[k]) << "antiparallel pixel keeps its samples";
    // Every pixel keeps its own normal and rotation.
    EXPECT_NEAR(thread.data.normal->data()[9], s, 1e-6f);
    EXPECT_EQ(thread.data.anisorot->data()[3], 0.5f);
}

TEST(BrdfFittingThread, StartValuesAreWeightedMeansWithinTheParameterRange)
{
    Data source;
    // The two normals are (0, 0, 2) and (0, 2, 0), so their mean (0, 1, 1) still has to be
    // normalised to (0, 0.707, 0.707).
    source.normal = map(2, 1, {0, 0, 2});
    source.normal->data()[3] = 0;
    source.normal->data()[4] = 2;
    source.normal->data()[5] = 0;
    source.diffuse = map(2, 1, {0.1f});
    source.specular = map(2, 1, {0.2f});
    source.lobe = map(2, 1, {0.2f});
    source.lobe->data()[1] = 0.4f;
    source.error = map(2, 1, {0.75f});
    source.anisorot = map(2, 1, {1.0f});
    source.alpha = map(2, 1, {0.65f});
    ft::InMemoryInputData input(2, 1, 0, 0);

    BrdfFittingThread<float> thread;
    // A worker needs init before fit; without it the fit must throw.
    EXPECT_THROW(thread.fit({}, nullptr, 1), std::runtime_error);
    thread.init(input, source);
    // The worker's parameter maps are sums that start at 0; the start values are read from the
    // source maps.
    EXPECT_EQ(thread.data.lobe->data()[1], 0.0f);
    thread.pixels = {{0, 0, 1.0f}, {1, 0, 1.0f}};
    thread.computeInitialValues();
    // (0.2 + 0.4) / 2 with equal weights.
    EXPECT_NEAR(thread.lobeValues[0], 0.3f, 1e-6f);
    EXPECT_NEAR(thread.normalValue[1], 0.7071068f, 1e-6f);
    EXPECT_NEAR(thread.normalValue[2], 0.7071068f, 1e-6f);
    EXPECT_NEAR(thread.alphaValue, 0.65f, 1e-6f);

    // Accumulation: rotation folded once into (-pi/2, pi/2], alpha clamped,
    // a negative error marks the pixel with -1.
    thread.pixels = {{0, 0, 1.0f}};
    // 2.0 lies above pi/2 = 1.571, so one half turn is taken off: 2.0 - 3.1416 = -1.1416.
    thread.anisorotValue = 2.0f;
    thread.alphaValue = 1.3f;
    thread.outputChannels = 65535;
    thread.writeBackPixel(thread.pixels[0], -2.0f);
    EXPECT_FLOAT_EQ(thread.data.anisorot->data()[0], 2.0f - 3.1415927f);
    EXPECT_EQ(thread.data.alpha->data()[0], 1.0f);
    EXPECT_EQ(thread.data.error->data()[0], -1.0f);
    // With the error bit off the pixel gets the source's 0.75, replacing the -1 from the write
    // before.
    thread.outputChannels = 51199 & ~Data::ERROR;
    thread.writeBackPixel(thread.pixels[0], 0.5f);
    EXPECT_EQ(thread.data.error->data()[0], 0.75f) << "the step's error stays";

    // Merging takes over positive errors only.
    BrdfFittingThread<float> other;
    other.init(input, source);
    thread.data.error->data()[0] = 0.0f;
    thread.data.error->data()[1] = 0.5f;
    // Pixel 0 goes from 0 to 0.25, while the -1 of pixel 1 means no fit there and leaves the 0.5
    // alone.
    other.data.error->data()[0] = 0.25f;
    other.data.error->data()[1] = -1.0f;
    // The error text has to move along in the merge, since the step looks at the text of slot 0
    // alone.
    other.errorText = "late";
    mergeThreadResults(thread, other);
    EXPECT_EQ(thread.data.error->data()[0], 0.25f);
    EXPECT_EQ(thread.data.error->data()[1], 0.5f);
    EXPECT_EQ(thread.errorText, "late");
}

} // namespace brdf_fitting_step_test
