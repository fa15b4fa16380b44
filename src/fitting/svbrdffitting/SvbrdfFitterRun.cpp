// The run of an SVBRDF fit: the per-pixel step list, the final steps both
// pipelines share, the binding of the maps and their post-processing.

#include "fitting/svbrdffitting/SvbrdfFitter.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <omp.h>

#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/BrdfFittingStep.h"
#include "fitting/svbrdffitting/ClearCoatFittingStep.h"
#include "fitting/svbrdffitting/FittingDataHelpers.h"
#include "fitting/svbrdffitting/ImageDumpStep.h"
#include "fitting/svbrdffitting/MultiStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/svbrdffitting/SpatiallyDistributedBrdfFittingStep.h"
#include "fitting/svbrdffitting/TextureHelpers.h"
#include "fitting/utils/DebugDumps.h"
#include "utils/ImageHeader.h"
#include "utils/ImageKernels.h"
#include "utils/OpenEXRImages.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/Progress.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/image/ImageExtrema.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"

namespace KELMIRO::fitting::svbrdffitting {

// Named rather than anonymous, so that a unity build that merges this file
// with its neighbours keeps its helpers apart from theirs.
namespace fitter_run {

// Numbers the lines of "steps.txt" across every fit of the process, so the
// listings of several fits in one folder stay apart.
std::atomic<unsigned> stepListingCounter{0};

// The path's own bytes: a dump prefix is a narrow path whatever the locale.
std::string narrow(const boost::filesystem::path& path)
{
    return path.string();
}

// The part of a dump prefix that "steps.txt" shows: from the first of the
// last "/" and the last "\\" on, separator included.
std::wstring shownPrefix(const std::wstring& prefix)
{
    // Both separators are looked up because a path can mix them. For "C:\out/fit_" the backslash
    // is at 2 and the slash at 6, so the cut is at 2 and "\out/fit_" is shown; "/tmp/run/fit_"
    // gives "/fit_".
    const std::size_t slash = prefix.rfind(L'/');
    const std::size_t backslash = prefix.rfind(L'\\');
    std::size_t from = std::wstring::npos;
    if (slash != std::wstring::npos && backslash != std::wstring::npos)
        from = std::min(slash, backslash);
    else if (slash != std::wstring::npos)
        from = slash;
    else
        from = backslash;
    // A prefix without a separator is shown whole, which also covers the empty prefix.
    return from == std::wstring::npos ? prefix : prefix.substr(from);
}

// Replaces a resource's data by one value per channel and marks it uniform.
void storeUniform(ymf::resource::Resource& resource, const std::vector<float>& value)
{
    resource.assignImage(value);
    // collapseMaps skips resources that are not spatial, so a map stored here keeps its value
    // there.
    resource.setSpatial(false);
}

// Running mean, variance, minimum and maximum (Welford).
struct RunningStatistics
{
    std::uint64_t count = 0;
    double mean = 0.0;
    double squares = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;

    // The values 2, 4, 6 move the mean through 2, 3, 4 and squares through 0, 2, 8, so variance()
    // gives 8 / 2 = 4. No sample has to be kept.
    void add(double value)
    {
        // The count goes up first: the new mean divides by it, and the tests for the first value
        // below compare it with 1.
        ++count;
        const double delta = value - mean;
        mean += delta / static_cast<double>(count);
        // One factor uses the mean before this value and the other the mean after it. Using the
        // same mean twice would give a wrong sum of squares.
        squares += delta * (value - mean);
        // The first value replaces the initial 0; otherwise a series of positive values would
        // report a minimum of 0.
        minimum = count == 1 ? value : std::min(minimum, value);
        maximum = count == 1 ? value : std::max(maximum, value);
    }
    // This is the sample variance with divisor count - 1. Below two values it returns 0, which
    // avoids a division by zero for one value and the wrap of the unsigned count - 1 for none.
    double variance() const { return count < 2 ? 0.0 : squares / static_cast<double>(count - 1); }
};

// Stores the clear-coat maps in the svbrdf when the fit found a coat (an IOR
// above 1 somewhere); a uniform IOR becomes one texel.
template <class Config>
void storeClearCoat(FittingStep<float>::FittingData& data, brdf::svbrdf& svbrdf, const Config& config)
{
    // This is a reference into data, so the resize below changes data.ccIor itself, even when the
    // function then returns without storing a coat. Both ccIor and ccNormal must be set, since
    // they are dereferenced unchecked.
    KELMIRO::utils::Texture<float>& ior = *data.ccIor;
    const bool uniformIor = ior.isUniform(0.0f);
    if (uniformIor) {
        // The value is read before the resize and written back after it, so the result does not
        // depend on what the resize leaves in the texel.
        const float value = ior.data()[0];
        ior.resize(1, 1, 1, 1);
        ior.data()[0] = value;
    }
    // An IOR of exactly 1 everywhere counts as no coat. Written as a negated comparison, the test
    // also returns for a maximum that is NaN.
    if (!(vk::maxValue(ior) > 1.0f))
        return;
    const ymf::TextureOrigin origin = ymf::TextureOrigin::BOTTOM_LEFT;
    // The fitted normals are swapped into the new resource, so data.ccNormal afterwards holds what
    // that resource contained before.
    svbrdf
        .setParameterResource(23, ymf::resource::ResourceType::Normal, nullptr, 1, nullptr, origin, "clearcoat_normal",
                              true)
        .at(0)
        .swap(*data.ccNormal);
    // A uniform IOR is registered with a size of 0 by 0; a spatial one passes null instead.
    const double noSize[2] = {0.0, 0.0};
    svbrdf
        .setParameterResource(24, ymf::resource::ResourceType::IOR, nullptr, 1, uniformIor ? noSize : nullptr, origin,
                              "clearcoat_ior", true)
        .at(0)
        .swap(ior);
    brdf::ClearCoatSpec spec = brdf::svbrdf::defaultClearCoatSpec();
    // The config flag picks between a coat that does not bend the light passing through it and one
    // that does. The second also names its variant explicitly, while the first takes the
    // default-constructed one. The Fresnel variant below is the same for both.
    if (config.clearCoatVariant) {
        spec.transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
        spec.transmissionVariant = ymf::TransmissionVariant();
    } else {
        spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
        spec.transmissionVariant = ymf::TransmissionVariant::NoSolidAngleCompression;
    }
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    svbrdf.setClearCoat(spec, false);
}

// Every spatial map becomes one value: normals point up, rotations are 0,
// everything else is its mean over the valid texels.
void collapseMaps(brdf::svbrdf& svbrdf, const vk::Image<float>* mask)
{
    // Slots without a resource and slots already uniform are skipped, so running this again on
    // collapsed maps changes nothing.
    for (int semantic = 0; semantic < 38; ++semantic) {
        const auto& resource = svbrdf.parameterResources.at(static_cast<std::size_t>(semantic));
        if (!resource || !resource->isSpatial())
            continue;
        const ymf::resource::ResourceType type = ymf::resourceTypeForSemantic(semantic);
        std::vector<float> value;
        // Normals and rotations cannot be averaged like colours. The mean of differing unit
        // normals is shorter than 1, and angles wrap: 10 and 350 degrees would average to 180
        // instead of 0.
        if (type == ymf::resource::ResourceType::Normal)
            value = {0.0f, 0.0f, 1.0f};
        else if (type == ymf::resource::ResourceType::AnisoRotation)
            value = {0.0f};
        else
            maskedMean(mask, resource->getLayers().at(0)->at(0), value);
        // The mean is taken from the first texture of the first layer, and this call then replaces
        // that data, so the value must be complete before it.
        storeUniform(*resource, value);
    }
}

// Fills the texels outside the mask of every map from their surroundings,
// one map per loop iteration.
template <class Config>
void fillMaskedPixels(FittingStep<float>::FittingData& data, const vk::Image<float>& mask,
                      const KELMIRO::utils::Progress& progress, const Config& config)
{
    progress.setActionText(std::wstring(L"Filling masked pixels..."));
    const std::map<std::string, FittingStep<float>::TexturePtr> textures = data.namedTextures(9215);
    // The parallel loop needs entries it can reach by index, which a std::map does not offer, so
    // the names go into a vector. Null textures are left out here.
    std::vector<std::string> names;
    for (const auto& [name, texture] : textures)
        if (texture)
            names.push_back(name);

    // The state holds plain pointers to the locals textures, weight and kernel. They have to stay
    // alive and in place until the loop has finished.
    MaskedFillState state;
    state.textures = &textures;
    const KELMIRO::utils::Texture<float> weight{vk::Image<float>(mask)};
    state.mask = &weight;
    KELMIRO::utils::Texture<float> kernel;
    KELMIRO::utils::makeGaussianKernel(3, kernel, -1.0);
    state.kernel = &kernel;
    // The level count follows the shorter side and is cut to an integer: 512 x 256 gives 8 - 1 =
    // 7, and 300 x 200 gives 7.64 - 1, so 6. A side of 1 would give -1, which is why fitSvbrdf
    // calls this just for masks wider and higher than 1.
    state.levels = static_cast<int>(std::log2(static_cast<double>(std::min(mask.width(), mask.height()))) - 1.0);
    state.debug = config.debugLevel > 0;
    state.debugFolder = config.debugFolder;

    // An exception must not leave an OpenMP parallel region. Each call therefore runs through this
    // object, and a failure is reported after the loop by throwIfFailed.
    KELMIRO::utils::ParallelRegionErrors errors("Filling Textures");
    // The count is signed to match the loop index, since older OpenMP versions accept no unsigned
    // one.
    const auto count = static_cast<std::int64_t>(names.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        errors.run([&] { fillMaskedTexture(state, names[static_cast<std::size_t>(i)]); });
    errors.throwIfFailed();
}

} // namespace fitter_run

// Runs a whole fit: it copies the model description, builds the step list, prepares the maps,
// executes the steps and then post-processes the maps. The order of the post-processing matters:
// Fresnel conversion comes before alpha, alpha before the test for uniform colours, and collapsing
// or filling comes last.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::fitSvbrdf(SvbrdfInputData<T>& input, brdf::svbrdf& svbrdf,
                                      const KELMIRO::utils::Progress& progress)
{
    using namespace fitter_run;
    progress.setActionText(std::wstring(L"Fitting SVBRDF model..."));
    // The model description in svbrdf selects what is fitted. Without one the call throws before
    // it changes the fitter's members.
    if (svbrdf.modelInfo.model.empty())
        throw std::runtime_error("output svbrdf must be initialized beforehand");

    // The fitter works on its own copy. The switch to normalized Fresnel below changes this copy
    // and not svbrdf.modelInfo, so the specular map has to be converted back after the fit.
    modelInfo = svbrdf.modelInfo;
    // addFittingStep passes this size to the image dumps, so it has to be set before the steps are
    // created.
    physicalSize[0] = svbrdf.physicalSize.first;
    physicalSize[1] = svbrdf.physicalSize.second;
    fresnelExtraParameters = config.fitColorsWithFresnel ? FittingData::DIFFUSE | FittingData::SPECULAR : 0;
    // Any one of the three conditions is enough to make createFittingSteps add the separate colour
    // pass. The Fresnel flag is read before the switch below touches modelInfo.
    separateColorFit = modelInfo.fresnel || config.forceSeparateColorFit || modelInfo.hasSheen;
    bool switchedToNormalized = false;
    if (modelInfo.fresnel)
        switchedToNormalized = !modelInfo.switchToNormalizedFresnel();

    // The model is created after the switch, so it is built from the changed description. It is
    // owned here and handed to the steps as a raw pointer, so it must live until they have run.
    const std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = modelInfo.createModel();
    const bool debugging = config.debugLevel > 0;

    detectFittingAssumption(input);
    // The result is written into config, so it is in place for the steps created below and stays
    // there after this call.
    if (config.sampleQueryMode)
        config.colorOptionB = input.limitSamples(config.sampleQueryLimit, 3);
    // Unlike the create_directory in createFittingSteps, this also creates parent folders that do
    // not exist yet.
    if (debugging)
        boost::filesystem::create_directories(config.debugFolder);

    createFittingSteps(input, model.get());

    FittingData data;
    // The steps write their results into data, so its maps have to be set up before exec.
    initOutputMaps(data, svbrdf, input, model.get());

    if (config.debugLevel > 1) {
        std::cout << "Computing number of valid samples..." << std::endl;
        // The counts are dropped at the end of this block; what remains is the pair of images
        // written to the debug folder.
        KELMIRO::utils::Texture<float> counts;
        computeValidSampleStatistics(counts, input, config.debugFolder);
    }

    // Resetting before the run and merging after it makes the statistics cover this fit alone,
    // even when the same fitter is used several times.
    statistics.reset();
    steps->exec(input, data, progress.getListener());
    statistics.merge(steps->statistics());

    // The coat is stored before collapseMaps runs below, so in sampleQueryMode slots 23 and 24 are
    // collapsed with the rest.
    if (config.fitClearCoat)
        storeClearCoat(data, svbrdf, config);

    // The shared pointer keeps the mask alive while the raw pointer m is in use. A null m means
    // that there is no mask.
    const std::shared_ptr<const vk::Image<float>> mask = input.getMask();
    const vk::Image<float>* m = mask.get();

    if (model->hasFresnel() && model->getNumberOfFresnelParameters() == 1 && data.fresnel && !data.fresnel->isEmpty()) {
        std::vector<float> value;
        if (isUniform(m, data.fresnel, value)) {
            // The map is filled and not shrunk to one texel, because the conversion below reads a
            // Fresnel value for every specular texel. Texels outside the mask get the value too.
            KELMIRO::utils::fillTexels(*data.fresnel, value);
            if (const auto& resource = svbrdf.parameterResources.at(6))
                storeUniform(*resource, {value.at(0)});
            if (debugging)
                std::cout << boost::format("  Final uniform F0 = %6.4f\n") % value.at(0);
        }
    }

    // Normalized Fresnel is 1 at normal incidence, so the specular colour of the fit already
    // contains F0. Dividing it out keeps the product: a specular value of 0.02 with F0 = 0.04
    // becomes 0.5, and 0.5 * 0.04 is 0.02 again.
    if (model->hasFresnel() && switchedToNormalized) {
        if (debugging)
            std::cout << "  Converting representation to non-normalized Fresnel variant" << std::endl;
        KELMIRO::utils::Texture<float> divisor(data.specular->dimensions());
        const std::uint64_t channels = divisor.channels();
        const std::uint64_t fresnelChannels = data.fresnel->channels();
        const std::uint64_t texels = divisor.width() * divisor.height() * divisor.depth();
        // Channels are interleaved, and the first Fresnel channel is repeated for each specular
        // channel. With three specular channels and one Fresnel channel, texel 2 writes elements 6
        // to 8 from Fresnel element 2. The Fresnel map must have at least as many texels as the
        // specular map.
        for (std::uint64_t t = 0; t < texels; ++t)
            for (std::uint64_t c = 0; c < channels; ++c)
                divisor.data()[t * channels + c] = data.fresnel->data()[t * fresnelChannels];
        divideBy(*data.specular, divisor);
    }

    if (svbrdf.hasAlpha() && svbrdf.parameterResources.at(25)) {
        // This refers to the texture inside svbrdf, so the clamping below changes the output
        // directly.
        KELMIRO::utils::Texture<float>& alpha = svbrdf.parameterResources.at(25)->getLayers().at(0)->at(0);
        // The ramp is applied before the conversion below, so that the colours are converted with
        // the same alpha that is delivered.
        if (config.clampAlpha) {
            progress.setActionText(std::wstring(L"Clamp alpha opacity..."));
            for (std::uint64_t i = 0, n = alpha.elementCount(); i < n; ++i)
                alpha.data()[i] = rampAlpha(alpha.data()[i]);
        }
        if (config.unpremultiplyDiffuse || config.unpremultiplySpecular) {
            progress.setActionText(std::wstring(L"Convert pre-multiplied alpha..."));
            // The pointer stays null when there is no mask, and it is passed on like that.
            std::unique_ptr<KELMIRO::utils::Texture<float>> maskTexture;
            if (m != nullptr)
                maskTexture = std::make_unique<KELMIRO::utils::Texture<float>>(vk::Image<float>(*m));
            // The diffuse map is both source and target, so it is converted in place; the specular
            // map below is handled the same way.
            if (config.unpremultiplyDiffuse)
                unpremultiplyAlpha(data.diffuse.get(), &alpha, data.diffuse.get(), maskTexture.get(),
                                   config.sharedCostOption);
            if (config.unpremultiplySpecular)
                unpremultiplyAlpha(data.specular.get(), &alpha, data.specular.get(), maskTexture.get(),
                                   config.sharedCostOption);
        }
    }

    // Slots 0 and 2 are tested after the alpha conversion, because a varying alpha can turn a
    // uniform colour into a spatial one and the reverse.
    for (const auto& [semantic, map] : {std::pair{0, data.diffuse}, std::pair{2, data.specular}}) {
        std::vector<float> value;
        if (map && isUniform(m, map, value))
            if (const auto& resource = svbrdf.parameterResources.at(semantic))
                storeUniform(*resource, value);
    }

    // Collapsing and filling exclude each other: a map with one value has no masked texels left to
    // fill. Filling also needs a mask value below 1, as otherwise every texel is valid.
    if (config.sampleQueryMode) {
        collapseMaps(svbrdf, m);
    } else if (m != nullptr && !m->isEmpty() && config.fillMaskedPixels && vk::minValue(*m) < 1.0f && m->width() > 1
               && m->height() > 1) {
        fillMaskedPixels(data, *m, progress, config);
        // Filled normals are blended from their neighbours and are in general no longer of unit
        // length.
        data.normalizeNormals();
    }
}

// Builds the step list in the order it runs: optional clear coat, normal initialisation, BRDF fit,
// optional colour fit, optional error computation and the RMSE printout. The steps are configured
// first and added at the end, so the order of the last calls decides the order of the run.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::createFittingSteps(const SvbrdfInputData<T>& input, Model* model)
{
    using namespace fitter_run;
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    using boost::placeholders::_4;

    // With debugging off this path stays empty, and dumpPrefix then returns an empty string
    // instead of a bare file name.
    boost::filesystem::path debugPath;
    if (config.debugLevel > 0) {
        debugPath = config.debugFolder;
        if (!boost::filesystem::exists(debugPath))
            boost::filesystem::create_directory(debugPath);
    }
    const auto dumpPrefix
        = [&](const char* name) { return debugPath.empty() ? std::string() : narrow(debugPath / name); };

    // One provider is shared by all per-pixel steps created here, so they walk the same pixel
    // grid.
    const auto provider
        = boost::make_shared<PerPixelSampleIndexProvider<float>>(input.getWidth(), input.getHeight(), true);
    const SamplingOptions options = samplingOptions(1, 1, 2, 0);

    const auto normalInit = boost::make_shared<BrdfFittingStep<float>>(
        static_cast<std::uint64_t>(config.threadCount), dumpPrefix("normalinit_"), L"Initial normal fitting");
    const auto brdfFit = boost::make_shared<BrdfFittingStep<float>>(static_cast<std::uint64_t>(config.threadCount),
                                                                    dumpPrefix("fit_"), L"BRDF fitting");
    // The factory binds this fitter and the model as raw pointers and forwards its four arguments
    // in order. Both objects must outlive the step.
    typename BrdfFittingStep<T>::FitterFactory initFactory
        = boost::bind(&SvbrdfFitter::initNormalInitStep, this, model, _1, _2, _3, _4);
    normalInit->createFitters(initFactory);
    typename BrdfFittingStep<T>::FitterFactory brdfFactory
        = boost::bind(&SvbrdfFitter::initBrdfStep, this, model, _1, _2, _3, _4);
    brdfFit->createFitters(brdfFactory);
    brdfFit->setSampleIndexProvider(provider, options);
    normalInit->setSampleIndexProvider(provider, options);

    // A null pointer stands for no colour pass and is tested again when the list is put together.
    boost::shared_ptr<BrdfFittingStep<float>> colorFit;
    if (separateColorFit) {
        colorFit = boost::make_shared<BrdfFittingStep<float>>(static_cast<std::uint64_t>(config.threadCount),
                                                              dumpPrefix("color_"), L"Color fitting");
        typename BrdfFittingStep<T>::FitterFactory colorFactory
            = boost::bind(&SvbrdfFitter::initColorStep, this, model, _1, _2, _3, _4);
        colorFit->createFitters(colorFactory);
        colorFit->setSampleIndexProvider(provider, options);
    }

    std::cout << "  WARNING: Roughness sampling and Anisorot sampling not supported in per-pixel pipeline.\n";

    // Stage 0 can add the clear-coat step, which has to precede the normal and BRDF fits; stage 6
    // adds the closing steps.
    addFinalSteps(*steps, input, model, 0);
    // With debugging off this prefix is the bare name "normalinit_", which does no harm because
    // addFittingStep returns before it looks at the prefix.
    addFittingStep(*steps, normalInit, "Normal init", debugPath / "normalinit_", 1.0);
    addFittingStep(*steps, brdfFit, "BRDF Fitting", debugPath / "afterfit_", 8.0);
    if (colorFit)
        addFittingStep(*steps, colorFit, "Separate Color Fitting", debugPath / "sepcolorfit_", 1.0);
    addFinalSteps(*steps, input, model, 6);
}

// Stages 0 and 6 are the ones that act; any other number, or stage 0 without fitClearCoat, adds
// nothing. Both pipelines can therefore call it at their own stages.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addFinalSteps(MultiStep<T>& list, const SvbrdfInputData<T>& input, Model* model, int stage)
{
    using namespace fitter_run;
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    using boost::placeholders::_4;

    const boost::filesystem::path folder = config.debugFolder;
    if (stage == 0 && config.fitClearCoat) {
        // The step learns just whether the configured IOR is above 1, not its value: 1.5 passes
        // true and 1.0 passes false. Its two debug flags switch on at levels 2 and 5.
        const auto step = boost::make_shared<ClearCoatFittingStep<float>>(
            config.clearCoatMinHighlightContrast, config.clearCoatMaxHighlightResidual,
            config.clearCoatFallbackDiffuseLevel, config.clearCoatMinDetectedFraction, config.clearCoatHoleFillFraction,
            config.clearCoatRemovalAngle, config.clearCoatIor > 1.0f, config.clearCoatAlignNormals,
            config.clearCoatIorMin, config.clearCoatIorMax,
            folder.empty() ? std::wstring() : vk::widePath(folder / "clearcoat_"), config.debugLevel >= 2,
            config.debugLevel > 4, 1, config.clearCoatHighlightSetting, config.sampleQueryMode);
        addFittingStep(list, step, "Clear Coat", folder / "clearcoat_", 1.0);
    } else if (stage == 6) {
        if (config.computeFinalError) {
            // The error is computed by an ordinary fitting step with its own factory.
            const auto step = boost::make_shared<BrdfFittingStep<float>>(
                static_cast<std::uint64_t>(config.threadCount),
                folder.empty() ? std::string() : narrow(folder / "comperror_"), L"Compute final fitting error");
            typename BrdfFittingStep<T>::FitterFactory factory
                = boost::bind(&SvbrdfFitter::initComputeErrorStep, this, model, _1, _2, _3, _4);
            step->createFitters(factory);
            // These are the same provider type and sampling options as in createFittingSteps, so
            // the error is measured on the sampling the per-pixel fit used.
            step->setSampleIndexProvider(
                boost::make_shared<PerPixelSampleIndexProvider<float>>(input.getWidth(), input.getHeight(), true),
                samplingOptions(1, 1, 2, 0));
            addFittingStep(list, step, "Compute final fitting error", folder / "comperror_", 0.1);
        }
        // The printout comes after the error computation and is added even when that is switched
        // off. Its empty prefix means that no image dump follows it.
        addFittingStep(list, boost::make_shared<PrintRMSEStep<float>>("Final RMSE: "), "Print final RMSE",
                       boost::filesystem::path(), 0.0);
    }
}

// Adds a step to the list and, when debugging, an image dump behind it and a line in "steps.txt".
// The pipelines add their steps through here, so the dumps and the listing follow the order of the
// run.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addFittingStep(MultiStep<T>& list, boost::shared_ptr<FittingStep<T>> step,
                                           const std::string& name, const boost::filesystem::path& prefix,
                                           double weight)
{
    using namespace fitter_run;
    // The step goes in before its dump, so the dump sees the maps as this step left them. The
    // pointer is moved from here and must not be used further down.
    list.addStep(std::move(step), name, weight);
    if (config.debugLevel < 1)
        return;
    if (!prefix.empty()) {
        const double size[2] = {physicalSize[0], physicalSize[1]};
        // The dump is a list entry of its own, with an empty name and weight 0, and takes no
        // number in the listing.
        list.addStep(boost::make_shared<ImageDumpStep<float>>(vk::widePath(prefix), modelInfo, size,
                                                              config.unpremultiplyDiffuse, config.clampAlpha,
                                                              config.sampleQueryMode),
                     "", 0.0);
    }
    if (config.debugFolder.empty())
        return;
    try {
        // The file is opened in append mode for each line and closed again, so lines of earlier
        // runs stay in it. The counter starts anew with each process, so numbers can repeat there.
        std::ofstream listing((boost::filesystem::path(config.debugFolder) / "steps.txt").string(),
                              std::ios::out | std::ios::app);
        // Only steps of the fitter's own list are numbered; steps added to some other list get
        // their dumps but no line.
        if (!listing || &list != &*steps)
            return;
        // The incremented value is taken once from the atomic, so fits running at the same time
        // never share a number. The first step gets 1.
        const unsigned number = ++stepListingCounter;
        // The second step, "BRDF Fitting" with the prefix "/tmp/run/afterfit_", is listed as "Step
        // 02: BRDF Fitting", with the name padded to 30 characters and "/afterfit_" behind it.
        const std::wstring line = (boost::wformat(L"Step %02d: %-30s %s") % number % vk::fromUtf8Replacing(name)
                                   % shownPrefix(vk::displayPath(prefix)))
                                      .str();
        listing << vk::toUtf8Replacing(line) << '\n';
    } catch (...) {
        // The listing is a debugging aid; a fit does not fail for it.
    }
}

template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addWholeTextureStep(boost::shared_ptr<FittingStep<T>> step, const std::string& name,
                                                const boost::filesystem::path& prefix, double weight)
{
    using namespace fitter_run;
    // The step goes into the main list, so it is dumped and numbered like the per-pixel ones.
    addFittingStep(*steps, std::move(step), name, prefix, weight);
}

template <class T, class Norm>
void SvbrdfFitter<T, Norm>::appendFinalSteps(const SvbrdfInputData<T>& input, Model* model, int stage)
{
    using namespace fitter_run;
    addFinalSteps(*steps, input, model, stage);
}

// Builds the Fresnel step and returns it through out without adding it to a list; that is left to
// the caller. The value of f0Strategy is cast to the enum unchecked, so it must be a valid
// InitF0Strategy.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::createFresnelFittingStep(boost::shared_ptr<FittingStep<T>>& out, int extraChannels,
                                                     int f0Strategy, const SvbrdfInputData<T>& input, Model* model,
                                                     boost::shared_ptr<SampleIndexProvider<T>> provider)
{
    using namespace fitter_run;
    static_cast<void>(input);
    // Sheen is written when the model has a sheen lobe and the config also asks for it.
    const bool withSheen = model->hasSheenLobe() && config.fresnelStepWritesSheen;
    const std::string prefix = config.debugLevel > 2 ? narrow(config.debugFolder / "fresnelfit_") : std::string();
    // Records whether the provider was created here. The flag is handed to the step as
    // initProvider, so a provider passed in by the caller is marked as not needing it.
    bool newProvider = false;
    if (!provider) {
        provider = boost::make_shared<SingleClusterSampleIndexProvider<float>>(
            model, static_cast<std::uint64_t>(config.fresnelPixelsPerCluster), 0);
        newProvider = true;
    }
    // The variable keeps the derived type, because initProvider and relativeChannels are set on it
    // before it is assigned to the base pointer out.
    const auto step = boost::make_shared<SpatiallyDistributedBrdfFittingStep<float>>(
        static_cast<std::uint64_t>(config.threadCount), prefix, L"Fresnel fitting");
    typename BrdfFittingStep<T>::FitterFactory factory = boost::bind(
        &SvbrdfFitter::initFresnelStep, this, static_cast<unsigned>(extraChannels),
        static_cast<brdffitting::FresnelFittingStep<float>::InitF0Strategy>(f0Strategy), model, boost::placeholders::_1,
        boost::placeholders::_2, boost::placeholders::_3, boost::placeholders::_4);
    step->createFitters(factory);
    step->setSampleIndexProvider(provider, samplingOptions(4, 1, 1, 0));
    step->initProvider = newProvider;
    // The Fresnel bit is set in any case and the caller's bits are added to it. relativeChannels
    // below gets the caller's bits alone, without Fresnel or sheen.
    int channels = extraChannels | FittingData::FRESNEL;
    if (withSheen)
        channels |= FittingData::SHEEN | FittingData::SHEEN_LOBE;
    step->setOutputChannels(channels);
    step->relativeChannels = extraChannels;
    out = step;
}

// Counts the valid samples of each pixel for three pairs of colour and light type, one output
// channel per pair, and gathers statistics of their weights. It visits every sample of every
// pixel, so its cost grows with the whole input.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::computeValidSampleStatistics(KELMIRO::utils::Texture<T>& out,
                                                         const SvbrdfInputData<T>& input,
                                                         const boost::filesystem::path& folder)
{
    using namespace fitter_run;
    // Each entry is a colour type followed by a light type, and its position is the output
    // channel: the pair {4, 3} is counted in channel 1.
    const std::pair<std::int32_t, std::int32_t> pairs[3] = {{4, 2}, {4, 3}, {3, 2}};
    const std::uint64_t width = input.getWidth();
    const std::uint64_t height = input.getHeight();
    out.resize(width, height, 1, 3);
    out.fill(0.0f);
    KELMIRO::utils::Texture<float> weights(width, height, 1, 4);
    weights.fill(-1.0f);
    const std::uint64_t cameras = input.getNumSubSamples();
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            // The weights of all three pairs go into one set of statistics, while the counts stay
            // apart. With 5, 0 and 3 valid samples the pixel stores (5, 0, 3), and its mean covers
            // 8 weights.
            RunningStatistics running;
            for (std::size_t j = 0; j < 3; ++j) {
                const auto [colorType, lightType] = pairs[j];
                const std::uint64_t lights = input.getNumSamples(lightType);
                std::uint64_t valid = 0;
                for (std::uint64_t camera = 0; camera < cameras; ++camera)
                    for (std::uint64_t light = 0; light < lights; ++light) {
                        const SampleIndex index{x, y, light, camera, colorType, lightType};
                        if (!input.isValidSample(index, 1))
                            continue;
                        ++valid;
                        running.add(static_cast<double>(input.getSampleWeight(index)));
                    }
                out(x, y, 0, j) = static_cast<float>(valid);
            }
            // A pixel without valid samples keeps -1 as its minimum and maximum.
            weights(x, y, 0, 0) = static_cast<float>(running.mean);
            // Without valid samples the mean and the variance are 0, so the -1 in the last two
            // channels is what tells such a pixel from one whose weights are all 0.
            weights(x, y, 0, 1) = static_cast<float>(running.variance());
            if (running.count > 0) {
                weights(x, y, 0, 2) = static_cast<float>(running.minimum);
                weights(x, y, 0, 3) = static_cast<float>(running.maximum);
            }
        }
    // Without a folder the counts in out are the whole result and the weight statistics are
    // discarded.
    if (folder.empty())
        return;
    KELMIRO::utils::ImageHeader header;
    // Half floats hold whole numbers exactly up to 2048, so larger counts are rounded in the image
    // but not in out.
    header.storeAsHalf = true;
    fitting::utils::writeDebugDump(
        [&] { KELMIRO::utils::saveOpenEXR(vk::widePath(folder / "num-valid-samples.exr"), out, header, true); });
    fitting::utils::writeDebugDump(
        [&] { KELMIRO::utils::saveOpenEXR(vk::widePath(folder / "weights-statistics.exr"), weights, header, true); });
}

// The member templates are defined in this source file, so other translation units can link just
// the combinations instantiated here. A new member defined here that is used elsewhere needs its
// own line.
template void SvbrdfFitter<float, minimizer::NormL<2>>::fitSvbrdf(SvbrdfInputData<float>&, brdf::svbrdf&,
                                                                  const KELMIRO::utils::Progress&);
template void SvbrdfFitter<float, minimizer::NormL<2>>::createFittingSteps(const SvbrdfInputData<float>&, Model*);
template void SvbrdfFitter<float, minimizer::NormL<2>>::addFinalSteps(MultiStep<float>&, const SvbrdfInputData<float>&,
                                                                      Model*, int);
template void SvbrdfFitter<float, minimizer::NormL<2>>::addFittingStep(MultiStep<float>&,
                                                                       boost::shared_ptr<FittingStep<float>>,
                                                                       const std::string&,
                                                                       const boost::filesystem::path&, double);
template void SvbrdfFitter<float, minimizer::NormL<2>>::addWholeTextureStep(boost::shared_ptr<FittingStep<float>>,
                                                                            const std::string&,
                                                                            const boost::filesystem::path&, double);
template void SvbrdfFitter<float, minimizer::NormL<2>>::appendFinalSteps(const SvbrdfInputData<float>&, Model*, int);
template void
SvbrdfFitter<float, minimizer::NormL<2>>::createFresnelFittingStep(boost::shared_ptr<FittingStep<float>>&, int, int,
                                                                   const SvbrdfInputData<float>&, Model*,
                                                                   boost::shared_ptr<SampleIndexProvider<float>>);
template void SvbrdfFitter<float, minimizer::NormL<2>>::computeValidSampleStatistics(KELMIRO::utils::Texture<float>&,
                                                                                     const SvbrdfInputData<float>&,
                                                                                     const boost::filesystem::path&);

} // namespace KELMIRO::fitting::svbrdffitting
