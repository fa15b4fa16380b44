/*
 * Turns reflectance measurements into BRDF parameters stored in an svbrdf, by two separate routes.
 * The multi-angle route fits one BRDF to a set of tuples, writes it, and can then refit the two
 * colours pixel by pixel, starting from the lobe, Fresnel and mean colours of that first fit. One
 * Parameters object carries start values into the fitter and results out of it. The imaging route
 * hands the whole measurement to an SVBRDF fitter, with or without clustering. Both routes create
 * the BRDF model in the svbrdf before they fit, because the later steps work on that model.
 */
#include "fitting/brdffitting/MultiAngleFits.h"

#include <cmath>
#include <memory>
#include <numeric>
#include <numbers>
#include <stdexcept>

#include <boost/log/sources/record_ostream.hpp>
#include <omp.h>

#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/BrdfToSvbrdf.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "fitting/brdffitting/SampleRecord.h"
#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"
#include "fitting/brdffitting/detail/LogFormatting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/DVTSvbrdfInputData.h"
#include "utils/ThreadingHint.h"
#include "utils/logging/Logger.h"
#include "utils/Progress.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

using Fitter = SimpleSingleBrdfFitter<float, minimizer::NormL<2>>;
using detail::bracketedValues;

// The tuple seen furthest from the mirror direction, value × π / cos θ_l:
// the albedo of a Lambertian surface that reads the same there.
float diffuseStartOf(const BrdfInputSamples& samples, float fallback)
{
    float start = fallback;
    // A normalised z is at most 1, so 1.1 lets the first record replace the fallback. With no
    // samples the loop does not run and the fallback is returned.
    float lowest = 1.1f;
    const SampleRecord* record = samples.firstColorRecord();
    for (std::uint64_t i = 0; i < samples.numSamples(); ++i, record = record->next) {
        const float* light = record->lights()[0].direction;
        float h[3] = {record->view[0] + light[0], record->view[1] + light[1], record->view[2] + light[2]};
        const float length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        // Opposite view and light directions add up to a zero vector; its z of 0 is then used as
        // it is, which avoids 0 / 0.
        const float hz = length > 0.0f ? h[2] / length : h[2];
        // The half vector's z is 1 for a mirror pair and falls as the pair moves away from it.
        // Light along the normal and a view at 60 degrees give h = (0.866, 0, 1.5), length 1.732,
        // hz = 0.866. On a tie the earlier record stays.
        if (hz < lowest) {
            lowest = hz;
            // A reading of 0.1 under light at 60 degrees (z = 0.5) gives 0.1 × π / 0.5, about
            // 0.63.
            start = static_cast<float>(double(record->integral) * std::numbers::pi / double(light[2]));
        }
    }
    return start;
}

float mean(const std::vector<float>& values)
{
    return values.empty() ? 0.0f : std::accumulate(values.begin(), values.end(), 0.0f) / float(values.size());
}

// Both input and output of runFit: the vectors hold start values before a fit and fitted values
// after it. They must be sized beforehand, colours to the channel count, lobe and fresnel to the
// counts of the model, since the fitter only gets bare pointers.
struct Parameters
{
    std::vector<float> diffuse, specular, lobe, fresnel;
    float normal[3] = {0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    float coatNormal[3] = {0.0f, 0.0f, 1.0f};
    float coatIor = 1.0f;
};

// Returns the error reported by the fitter. A model without Fresnel parameters is signalled by a
// null pointer, not by a pointer to an empty vector. The sheen value is local and is dropped after
// the call.
float runFit(Fitter& fitter, const BrdfInputSamples& samples, float diffuseStart, float specularStart, Parameters& p)
{
    float sheen = 0.0f;
    return fitter.fit(samples, diffuseStart, specularStart, 0.0f, 1.0f, p.normal, p.rotation, p.diffuse.data(),
                      p.specular.data(), p.lobe.data(), p.fresnel.empty() ? nullptr : p.fresnel.data(), nullptr,
                      nullptr, p.coatNormal, p.coatIor, std::wstring(), sheen, nullptr, nullptr);
}

// The returned level belongs to the svbrdf; the caller fills it through data(), which after the
// resize has room for width × height × c values.
brdf::svbrdf::Level& colorMap(brdf::svbrdf& svbrdf, ymf::ResourceSemantic semantic, const char* name,
                              const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                              const ImageSampleSet& images, std::size_t c)
{
    const double size[2] = {images.widthMM, images.heightMM};
    auto& levels = svbrdf.setParameterResource(ymf::semanticIndex(semantic), ymf::resource::ResourceType::Color, target,
                                               1, size, ymf::TextureOrigin::BOTTOM_LEFT, name, true);
    levels.front().resize(images.widthPixel, images.heightPixel, 1, c);
    return levels.front();
}

} // namespace

std::optional<ImageSampleSet> collectImageSamples(const vk::measurement::Measurement& measurement)
{
    ImageSampleSet set;
    for (const auto& sample : measurement) {
        if (!sample->isSpatial())
            continue;
        const auto* geometry
            = dynamic_cast<const vk::measurement::BidirectionalImageGeometry*>(sample->getGeometry().get());
        if (geometry == nullptr)
            continue;
        // The first accepted sample fixes the common size, and the empty list is what marks it as
        // first, so the push_back has to stay behind these checks. Only the pixel size is compared
        // later; the physical size is the first sample's.
        if (set.samples.empty()) {
            set.widthPixel = geometry->getWidthPixel();
            set.heightPixel = geometry->getHeightPixel();
            set.widthMM = geometry->getWidthMM();
            set.heightMM = geometry->getHeightMM();
        } else if (geometry->getWidthPixel() != set.widthPixel || geometry->getHeightPixel() != set.heightPixel) {
            throw std::runtime_error("the image samples of the measurement differ in pixel size");
        }
        const auto& image = sample->getValue();
        // The geometry's size bounds the row and column loops of the pixel fit, so the stored
        // image has to agree with it.
        if (image.width() != set.widthPixel || image.height() != set.heightPixel)
            throw std::runtime_error("an image sample of the measurement holds an image of another size than its "
                                     "geometry");
        set.samples.push_back(sample);
    }
    if (set.samples.empty())
        return std::nullopt;
    return set;
}

bool fitMultiAngleMeasurement(const vk::measurement::Measurement& measurement,
                              const std::shared_ptr<const vk::measurement::Measurement>& alternative,
                              brdf::svbrdf& svbrdf, const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                              float ior, bool nonRefractiveCoat, float f0, int brdfModelId, bool allowPixelColors,
                              const KELMIRO::utils::Progress& progress)
{
    const std::size_t c = target->channelCount();
    // An ior of exactly 1 stands for no coat; any other value, such as 1.5, builds the tuples with
    // one.
    const bool coat = ior != 1.0f;
    auto tuples = std::make_unique<BrdfInputTuples<float>>(
        makeBrdfInputTuples(measurement, *target, 10.0f, true, coat, ior, nonRefractiveCoat));
    // The start comes from the main measurement even when the alternative is fitted. If the main
    // one has no usable tuples, 0.1 is used.
    const float diffuseStart = diffuseStartOf(*tuples, 0.1f);
    const float specularStart = 0.1f;

    svbrdf.createBrdfModel(brdf::BrdfModelInfo::fromModelId(brdfModelId), 0);
    // A reference into the svbrdf, used until the pixel step ends, so the model must not be
    // replaced in between.
    const auto& model = *svbrdf.brdfModel;

    std::unique_ptr<BrdfInputTuples<float>> alternativeTuples;
    if (alternative)
        alternativeTuples = std::make_unique<BrdfInputTuples<float>>(
            makeBrdfInputTuples(*alternative, *target, 10.0f, true, coat, ior, nonRefractiveCoat));
    // Refers to one of the two tuple sets without copying it, so the owning pointer must live as
    // long as fitSamples is read.
    const BrdfInputSamples& fitSamples = alternativeTuples ? *alternativeTuples : *tuples;
    // By this point the svbrdf already has its new model, so a false return does not leave it as
    // it came in.
    if (fitSamples.numSamples() == 0) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error)
            << "No usable measurement samples for the multi-angle BRDF fit";
        return false;
    }

    // fitPixelColors makes the same choice; keep the two in step so that both stages minimise the
    // same measure.
    const unsigned metricNumber = target->isSpectral() ? 0 : 4;
    auto metric = metrics::makeFitMetric(metricNumber);
    metric->init(fitSamples);
    const Eigen::MatrixXd weights = svbrdffitting::ColorConverter<float>().channelWeights(c);
    const unsigned options = Fitter::RoughnessSampling | Fitter::NonlinearColorFit | Fitter::NoEnergyConservation
        | (f0 > 0.0f ? Fitter::SkipFresnelFit : 0u);
    auto fitter = std::make_unique<Fitter>(metric.get(), &model, weights, 5000, 1e-12f, options);

    Parameters p;
    p.diffuse.assign(c, diffuseStart);
    p.specular.assign(c, specularStart);
    // The clamp keeps a negative count from turning into a huge unsigned size. A lobe with two
    // parameters starts as {0.1, 0}.
    p.lobe.assign(static_cast<std::size_t>(std::max(model.getNumberOfLobeParameters(), 0)), 0.0f);
    if (!p.lobe.empty())
        p.lobe[0] = 0.1f;
    if (model.hasFresnel() && model.getNumberOfFresnelParameters() >= 1) {
        p.fresnel.assign(static_cast<std::size_t>(model.getNumberOfFresnelParameters()), 0.0f);
        // With f0 = 0.04 the fit starts at 0.04 and SkipFresnelFit above holds it there; with f0 =
        // -1 it starts at 0.1 and is fitted.
        p.fresnel[0] = f0 > 0.0f ? f0 : 0.1f;
    }
    p.coatIor = ior;

    progress.setProgress(0.2);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << "Start fitting: diffuse init=" << bracketedValues(p.diffuse)
        << "; specular init=" << bracketedValues(p.specular);
    const float error = runFit(*fitter, fitSamples, diffuseStart, specularStart, p);

    std::optional<ImageSampleSet> images;
    // The images come from the main measurement, not from the alternative. Images of unequal size
    // throw here, after the fit but before its result is written.
    if (allowPixelColors)
        images = collectImageSamples(measurement);
    progress.setProgress(images ? 0.3 : 0.8);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << "Finished fitting: diffuse=" << bracketedValues(p.diffuse) << "; specular=" << bracketedValues(p.specular);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug) << "Error: " << error;
    // The fitter was built on a raw pointer to the metric, so it goes first.
    fitter.reset();
    metric.reset();
    // Without images nothing reads the tuples again and they can be freed early. With images
    // fitSamples is still needed to set up the metric of the pixel step.
    if (!images) {
        alternativeTuples.reset();
        tuples.reset();
    }

    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const bool result = writeBrdfToSvbrdf(svbrdf, {}, target, normal, p.rotation, p.diffuse.data(), p.specular.data(), p.lobe,
                                          p.fresnel, ior, nonRefractiveCoat);
    progress.setProgress(images ? 0.4 : 1.0);
    if (!images)
        return result;

    // Per pixel: the colours alone, with lobe and Fresnel of the whole fit.
    auto& diffuseMap = colorMap(svbrdf, ymf::ResourceSemantic::DiffuseColor, "diffuse", target, *images, c);
    auto& specularMap = colorMap(svbrdf, ymf::ResourceSemantic::SpecularColor, "specular", target, *images, c);
    // Maps the row progress from 0..1 to 0.4..1.0: half of the rows done reports 0.7.
    KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress> rows(progress,
                                                                                                           0.4, 1.0);
    // Each mean folds the channels into one start value: {0.2, 0.3, 0.4} starts every channel of
    // every pixel at 0.3. The lobe and Fresnel vectors are passed by value, so p keeps its own.
    fitPixelColors(*images, fitSamples, model, target, p.lobe, p.fresnel, mean(p.diffuse), mean(p.specular),
                   diffuseMap.data(), specularMap.data(), rows);
    return result;
}

// Walks the pixels one after another with a single fitter, metric and set of buffers, which are
// reused from pixel to pixel. The loops therefore can't simply be run in parallel; each thread
// would need its own. Both outputs must have room for width × height × c floats.
void fitPixelColors(const ImageSampleSet& images, const BrdfInputSamples& metricSamples,
                    const brdf::LambertBasedBrdfModel<float>& model,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>& target, std::vector<float> lobe,
                    std::vector<float> fresnel, float meanDiffuse, float meanSpecular, float* diffuse, float* specular,
                    const KELMIRO::utils::Progress& progress)
{
    const std::size_t c = target->channelCount();
    auto metric = metrics::makeFitMetric(target->isSpectral() ? 0 : 4);
    metric->init(metricSamples);
    const Eigen::MatrixXd weights = svbrdffitting::ColorConverter<float>().channelWeights(c);
    Fitter fitter(metric.get(), &model, weights, 5000, 1e-12f, Fitter::SkipLobeFit);
    const PixelTupleCollector collector(images.samples, *target);
    Parameters p;
    p.lobe = std::move(lobe);
    p.fresnel = std::move(fresnel);
    BrdfInputTuples<float> pixelSamples(1.5f);
    std::vector<MeasurementTuple> pixelTuples;
    for (std::uint64_t r = 0; r < images.heightPixel; ++r) {
        for (std::uint64_t k = 0; k < images.widthPixel; ++k) {
            collector.collect(r, k, pixelTuples);
            // Start again from the means, so that the colours fitted for one pixel don't become
            // the start of the next.
            p.diffuse.assign(c, meanDiffuse);
            p.specular.assign(c, meanSpecular);
            // A pixel without tuples skips the fit and is written with the mean colours.
            if (!pixelTuples.empty()) {
                pixelSamples.setTuples(pixelTuples);
                runFit(fitter, pixelSamples, meanDiffuse, meanSpecular, p);
            }
            // With 4 pixels per row and 3 channels, row 2, column 1 starts at (2 × 4 + 1) × 3 =
            // 27.
            const std::uint64_t at = (r * images.widthPixel + k) * c;
            std::copy_n(p.diffuse.data(), c, diffuse + at);
            std::copy_n(p.specular.data(), c, specular + at);
        }
        progress.setProgress(double(r + 1) / double(images.heightPixel));
    }
}

// The unnamed second measurement is ignored. The result is true whenever the function returns, so
// a failure can reach the caller only as an exception.
bool fitImagingMeasurement(const vk::measurement::Measurement& measurement,
                           const std::shared_ptr<const vk::measurement::Measurement>&, brdf::svbrdf& svbrdf,
                           const boost::shared_ptr<const ymf::resource::ColorSpec>& target, bool clustered,
                           const KELMIRO::utils::Progress& progress)
{
    using Fitter = svbrdffitting::SvbrdfFitter<float, minimizer::NormL<2>>;
    using ClusterFitter = svbrdffitting::ClusterSvbrdfFitter<float, minimizer::NormL<2>>;
    const bool spectral = target->isSpectral();
    // Checked before anything is written, so the svbrdf is unchanged when this throws.
    if (clustered && spectral)
        throw std::runtime_error("Spectral clustering is not supported");

    svbrdffitting::DVTSvbrdfInputData<float>::Options options;
    options.spectralFit = spectral;
    // Reading the input gets a Progress of its own, so the caller's progress covers the fit alone.
    svbrdffitting::DVTSvbrdfInputData<float> input(measurement, options, KELMIRO::utils::Progress());
    svbrdf.createBrdfModel(brdf::BrdfModelInfo::fromModelId(brdf::isotropicGgxSchlickModelId), 0);
    svbrdf.physicalSize = {static_cast<double>(input.getWidthMM()), static_cast<double>(input.getHeightMM())};

    const Fitter::Config config = Fitter::perPixelEntryConfig(spectral);
    omp_set_num_threads(KELMIRO::utils::processorCount());
    // Lets parallel regions nest as deep as the runtime supports; beyond the allowed number of
    // levels, an inner region runs on one thread.
    omp_set_max_active_levels(omp_get_supported_active_levels());

    const ColorConversionInfo colorInfo(target);
    // Held through the base type so that the one fitSvbrdf call below serves both kinds of fit.
    std::unique_ptr<Fitter> fitter;
    if (clustered) {
        // The imaging fit keeps the clustered lobe: no per-pixel specular
        // refinement, and no colour snapshots to scale by.
        ClusterFitter::ClusterConfig clusterConfig;
        clusterConfig.refineSpecular = false;
        clusterConfig.keepColorFitSnapshots = false;
        fitter = std::make_unique<ClusterFitter>(colorInfo, config, clusterConfig);
    } else {
        fitter = std::make_unique<Fitter>(colorInfo, config);
    }
    fitter->fitSvbrdf(input, svbrdf, progress);
    return true;
}

} // namespace KELMIRO::fitting::brdffitting
