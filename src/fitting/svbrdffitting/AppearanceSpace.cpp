/*
 * Wraps the projection and the clustering as fitting steps that report progress and record their
 * run time. The computation step projects the input and swaps the result into a shared texture;
 * the clustering step reads clusters from such a texture through its provider. The clustering
 * step's constructor only wires up the chosen algorithm, and the work happens when the step is
 * executed. The texture must therefore be filled before a clustering that depends on it runs.
 */
#include "fitting/svbrdffitting/AppearanceSpace.h"

#include <stdexcept>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/KMeansClustering.h"
#include "fitting/svbrdffitting/MeanShiftClustering.h"
#include "utils/ProgressListener.h"
#include "utils/Stopwatch.h"
#include "utils/StringEncoding.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// A null listener is allowed and shows nothing. The text is passed as a format argument, so
// percent signs inside it are not interpreted.
void showText(KELMIRO::utils::ProgressListener* listener, const std::string& text)
{
    if (listener)
        listener->setActionText(boost::wformat(L"%s")
                                % KELMIRO::utils::toWideString(text, KELMIRO::utils::StringEncoding::AnsiCodePage));
}

} // namespace

template <class T>
void AppearanceSpace<T>::compute(const SvbrdfInputData<T>& input, KELMIRO::utils::ProgressListener* listener)
{
    if (listener)
        listener->setActionText(std::wstring(L"Project input samples to appearance space"));
    KELMIRO::utils::Texture<float> result
        = projectToAppearanceSpace(input, colorType, lightType, settings, listener, debugFolder);
    // The swap comes after the projection has returned, so a projection that throws leaves the
    // previous image untouched.
    image.swap(result);
}

// The texture is allocated here, still empty, so its pointer can be handed to other steps before
// this one has run.
template <class T>
AppearanceSpaceComputationStep<T>::AppearanceSpaceComputationStep(std::int32_t colorType, std::int32_t lightType,
                                                                  bool excludeInvalid, std::string name,
                                                                  std::string text, boost::filesystem::path debugFolder)
    : colorType(colorType)
    , lightType(lightType)
    , excludeInvalid(excludeInvalid)
    , name(std::move(name))
    , text(std::move(text))
    , debugFolder(std::move(debugFolder))
    , appearanceSpace(boost::make_shared<KELMIRO::utils::Texture<float>>())
{
}

template <class T>
void AppearanceSpaceComputationStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData&,
                                                     KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch watch;
    watch.reset();
    watch.start();
    fittingStatistics.reset();
    showText(progress, text);

    // A temporary carries the step's configuration into the projection. Only excludeInvalid is
    // taken over into its settings; strategy and percentiles keep their defaults.
    AppearanceSpace<T> space;
    space.settings.excludeInvalid = excludeInvalid;
    space.colorType = colorType;
    space.lightType = lightType;
    space.debugFolder = debugFolder;
    space.compute(input, progress);
    // Refilled in place: every holder of the pointer sees the new space.
    appearanceSpace->swap(space.image);

    // Reached only on success. If the projection throws, the statistics stay as the reset above
    // left them.
    fittingStatistics.addRun(watch.stop(), 0.0, 0.0, 0, 1);
}

// An empty text is replaced by a default message. An unknown algorithm makes the constructor
// throw, so no step with a missing clustering can exist.
template <class T>
AppearanceClusteringStep<T>::AppearanceClusteringStep(const ClusteringConfig& config,
                                                      boost::shared_ptr<KELMIRO::utils::Texture<float>> appearanceSpace,
                                                      const brdf::LambertBasedBrdfModel<T>* brdfModel,
                                                      bool removeInvalid,
                                                      boost::shared_ptr<ColorConverter<T>> colorConverter,
                                                      std::string name, std::string text,
                                                      boost::filesystem::path debugFolder, std::int32_t debugLevel)
    : config(config)
    , brdfModel(brdfModel)
    , name(std::move(name))
    , text(text.empty() ? std::string("Clustering appearance space...") : std::move(text))
    , debugLevel(debugLevel)
{
    switch (config.algorithm) {
    case 0: {
        auto kmeans = boost::make_shared<AppearanceSpaceKMeansClustering<T>>(
            config.numClusters, config.maxIterations, config.reseedPeriod, static_cast<std::int32_t>(config.numTries));
        // Set as a member here, whereas mean shift receives the debug level through its
        // constructor and the cluster image gets none.
        kmeans->debugLevel = debugLevel;
        clustering = kmeans;
        break;
    }
    case 1:
        clustering = boost::make_shared<AppearanceSpaceMeanShiftClustering<T>>(config.bandwidth, debugLevel);
        break;
    case 2:
        clustering = boost::make_shared<ClustersFromImage<T>>(config.clusterImage);
        break;
    default:
        throw std::runtime_error("Unsupported clustering algorithm");
    }
    // These settings live in the common base, so they are assigned once for whichever algorithm
    // was chosen.
    clustering->colorType = config.colorType;
    clustering->lightType = config.lightType;
    // The texture may still be empty at this point; what matters is that it is the same object the
    // computation step fills later.
    clustering->appearanceSpace = std::move(appearanceSpace);
    // The provider is built over the clustering, so this has to follow the switch.
    provider = boost::make_shared<ClusteredSampleIndexProvider<T>>(clustering, brdfModel, config.pixelsPerCluster, 1,
                                                                   removeInvalid, std::move(colorConverter),
                                                                   std::move(debugFolder));
}

template <class T>
void AppearanceClusteringStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData&,
                                               KELMIRO::utils::ProgressListener* progress)
{
    showText(progress, text);
    fittingStatistics.reset();
    KELMIRO::utils::Stopwatch watch;
    watch.reset();
    watch.start();
    // The listener is lent to the clustering for this run only. It is cleared on both the normal
    // and the throwing path, so that no pointer to a listener that may be gone remains behind.
    clustering->progressListener = progress;
    try {
        provider->init(input);
    } catch (...) {
        clustering->progressListener = nullptr;
        // Rethrows the original exception; the run is then not added to the statistics.
        throw;
    }
    clustering->progressListener = nullptr;
    fittingStatistics.addRun(watch.stop(), 0.0, 0.0, 0, 1);
}

// Only float is instantiated, matching projectToAppearanceSpace, which accepts float input only.
template class AppearanceSpace<float>;
template class AppearanceSpaceComputationStep<float>;
template class AppearanceClusteringStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
