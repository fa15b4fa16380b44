// The per-pixel colour refit of the multi-angle spectro fit over a 64 x 64
// image set (12 image geometries, lobe and F0 held) beside the same
// per-pixel systems solved by Eigen's column-pivoting QR: per pixel and
// geometry the model's diffuse and specular terms as the two columns, the
// pixel's three channel values as the right-hand sides. The synthetic
// colours are positive, so the unconstrained QR solution is also the
// non-negative one. The goal is at most 3 times the QR's time.
#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "fitting/brdffitting/MultiAngleFits.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/MeasurementTesting.h"
#include "utils/Progress.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <benchmark/benchmark.h>

#include <Eigen/QR>

#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;

// Renders an image set from a known BRDF model and then times two ways of recovering each pixel's
// diffuse and specular colour from it. ImageSet holds the model, the lobe and Fresnel parameters
// and the rendered samples; it is built once and both benchmarks read it as const. Each benchmark
// writes into its own pair of buffers with three floats per pixel, in row order. The lobe and
// Fresnel values used for rendering are passed on to both solvers, so only the colours are
// unknown.
constexpr std::size_t size = 64;

struct ImageSet
{
    ImageSet()
    {
        // Has to come first: the model reference below points into holder, and rendering uses it.
        // The lobe and fresnel members are ready by then, because their default initializers run
        // before the constructor body.
        holder.createBrdfModel(brdf::BrdfModelInfo::fromModelId(45), 0);
        const auto& model = *holder.brdfModel;
        const float normal[3] = {0, 0, 1};
        std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
        // Two light angles times six view angles give the 12 samples, that is 12 equations for two
        // unknowns per channel.
        for (float lightTheta : {45.0f, 15.0f})
            for (float viewTheta : {-30.0f, 0.0f, 25.0f, 40.0f, 55.0f, 70.0f}) {
                const auto light = testing::direction(lightTheta, 180.0f);
                // A negative view angle is turned into a positive one at azimuth 180, the light's
                // side: -30 becomes 30 at 180, while 25 stays 25 at 0.
                const auto view = testing::direction(std::abs(viewTheta), viewTheta < 0 ? 180.0f : 0.0f);
                samples.push_back(testing::imageSample(light, view, size, size, [&](std::size_t x, std::size_t y) {
                    // Only the diffuse colour varies over the image: red rises with x from 0.1 to
                    // 0.415 and green with y from 0.2 to 0.452. The specular colour is the same at
                    // each pixel.
                    const float diffuse[3] = {0.1f + 0.005f * x, 0.2f + 0.004f * y, 0.3f};
                    const float specular[3] = {1.0f, 0.9f, 0.8f};
                    std::vector<float> channels(3);
                    model.evaluateSampleBatch(channels.data(), 3, normal, 0.0f, diffuse, specular, lobe.data(),
                                              fresnel.data(), light.data(), view.data(), 1.0f, nullptr, nullptr);
                    return channels;
                }));
            }
        images.widthPixel = images.heightPixel = size;
        // Gives a pixel pitch of 2 mm: 128 mm over 64 pixels.
        images.widthMM = images.heightMM = 2.0 * size;
        images.samples = samples;
        metricSamples.setTuples(brdffitting::collectPixelTuples(samples, 0, 0, *ymf::resource::colorSpecXYZ_E()));
    }

    brdf::svbrdf holder;
    std::vector<float> lobe{0.2f};
    std::vector<float> fresnel{0.04f};
    brdffitting::ImageSampleSet images;
    brdffitting::BrdfInputTuples<float> metricSamples{10.0f};
};

// Rendering happens on the first call, ahead of the timed loop of whichever benchmark runs first.
const ImageSet& imageSet()
{
    static const ImageSet set;
    return set;
}

void BM_FitPixelColors(benchmark::State& state)
{
    const auto& set = imageSet();
    std::vector<float> diffuse(size * size * 3), specular(size * size * 3);
    for (auto _ : state) {
        brdffitting::fitPixelColors(set.images, set.metricSamples, *set.holder.brdfModel,
                                    ymf::resource::colorSpecXYZ_E(), set.lobe, set.fresnel, 0.3f, 0.9f, diffuse.data(),
                                    specular.data(), utils::Progress());
        benchmark::DoNotOptimize(diffuse.data());
    }
    // Items are pixels, 4096 per iteration, in both benchmarks.
    state.SetItemsProcessed(state.iterations() * size * size);
}

void BM_EigenQRPixelColors(benchmark::State& state)
{
    const auto& set = imageSet();
    const auto& model = *set.holder.brdfModel;
    const float normal[3] = {0, 0, 1};
    const float one = 1.0f, zero = 0.0f;
    const std::size_t n = set.images.samples.size();
    std::vector<float> diffuse(size * size * 3), specular(size * size * 3);
    for (auto _ : state) {
        Eigen::MatrixXf a(n, 2);
        Eigen::MatrixXf b(n, 3);
        for (std::size_t y = 0; y < size; ++y)
            for (std::size_t x = 0; x < size; ++x) {
                // Fills the system anew for each pixel, so the measured time holds two model
                // evaluations per geometry and pixel as well as the factorization.
                for (std::size_t i = 0; i < n; ++i) {
                    const auto& sample = *set.images.samples[i];
                    const auto* geometry
                        = dynamic_cast<const vk::measurement::BidirectionalGeometry*>(sample.getGeometry().get());
                    const Eigen::Vector3f l = geometry->getLightDirection().cast<float>();
                    const Eigen::Vector3f v = geometry->getViewDirection().cast<float>();
                    // Evaluates a single channel with diffuse 1 and specular 0, which leaves the
                    // factor that multiplies the diffuse colour. The call after it swaps the two
                    // for the specular column. This works because the colours enter the fitted
                    // system linearly.
                    model.evaluateSampleBatch(&a(i, 0), 1, normal, 0.0f, &one, &zero, set.lobe.data(),
                                              set.fresnel.data(), l.data(), v.data(), 1.0f, nullptr, nullptr);
                    model.evaluateSampleBatch(&a(i, 1), 1, normal, 0.0f, &zero, &one, set.lobe.data(),
                                              set.fresnel.data(), l.data(), v.data(), 1.0f, nullptr, nullptr);
                    // The map below reads three consecutive floats from this address, so a pixel's
                    // channels must lie next to each other in memory.
                    const float* value = &sample.getValue()(x, y, 0, 0);
                    b.row(i) = Eigen::Map<const Eigen::RowVector3f>(value);
                }
                // One factorization serves all three channels, as they share the matrix and differ
                // only in the right-hand side. The result is 2 x 3: row 0 is diffuse, row 1
                // specular.
                const Eigen::MatrixXf solution = a.colPivHouseholderQr().solve(b);
                // Pixel x = 10, y = 20 starts at (20 * 64 + 10) * 3 = 3870.
                const std::size_t at = (y * size + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    diffuse[at + c] = solution(0, c);
                    specular[at + c] = solution(1, c);
                }
            }
        benchmark::DoNotOptimize(diffuse.data());
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}

BENCHMARK(BM_FitPixelColors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EigenQRPixelColors)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
