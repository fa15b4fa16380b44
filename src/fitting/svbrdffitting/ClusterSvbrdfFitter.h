#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

#include "fitting/svbrdffitting/AppearanceSpace.h"
#include "fitting/svbrdffitting/MultiStep.h"
#include "fitting/svbrdffitting/ParameterSpaceOutlierSteps.h"
#include "fitting/svbrdffitting/SvbrdfFitter.h"

namespace KELMIRO::fitting::svbrdffitting {

// The fitter of the clustered pipeline: groups the pixels by appearance,
// fits one BRDF per cluster and then refines per pixel.
template <class T, class Norm> class ClusterSvbrdfFitter : public SvbrdfFitter<T, Norm>
{
public:
    using typename SvbrdfFitter<T, Norm>::FittingData;
    using typename SvbrdfFitter<T, Norm>::Model;
    using typename SvbrdfFitter<T, Norm>::Config;

    // Which stages the clustered pipeline runs.
    struct ClusterConfig
    {
        // The clustering of the stage "Default clustering"; the initial
        // clustering is sized by makeInitialClusteringConfig instead.
        ClusteringConfig initialClustering;
        // The clustering that follows "Computing color appearance space".
        ClusteringConfig colorClustering;
        // The per-pixel refinement also refines the specular lobe.
        bool refineSpecular = true;
        // With a sheen model: sample the sheen roughness in the initial
        // normal and specular fit.
        bool initialSheenSampling = false;
        // Above 0 switches the outlier handling stages on.
        std::int32_t outlierHandling = 0;
        bool clusteredColorFit = true;
        bool perPixelColorFit = true;
        // With a Fresnel model: the Fresnel stage.
        bool fresnelFit = true;
        bool perClusterFresnel = false;
        bool fresnelRefinement = false;
        // Trichromatic input only.
        bool fitChromaPerCluster = false;
        // With clustered and per-pixel colour fits: snapshots of the maps
        // around the colour fits, and the colours scaled by the integral
        // snapshot.
        bool keepColorFitSnapshots = true;
        // True: an initial clustering and the per-cluster initialisation;
        // false: one per-pixel normal and specular initialisation.
        bool skipInitialNormalAndSpecularFit = true;
    };

    // Settings of the per-pixel refinement factory.
    struct ConfigBrdfRefinement
    {
        bool fitFresnel = true;
        bool fitAnisotropy = true;
        bool refineSpecular = true;
        // With a sheen model: sheen and specular lobes together.
        bool refineSheen = true;
        bool fitColor = true;
    };

    // Settings of the specular initialisation factory.
    struct ConfigSpecularInit
    {
        bool roughnessSampling = true;
        bool fresnelSampling = false;
        bool anisorotSampling = false;
        bool sheenSampling = false;
        bool samplingOption = false;
        bool samplingOptionB = false;
        bool separateSheenSampling = false;
    };

    ClusterSvbrdfFitter(const brdffitting::ColorConversionInfo& colorInfo, const Config& config,
                        const ClusterConfig& clusterConfig);

    using typename SvbrdfFitter<T, Norm>::FitterPtr;
    using typename SvbrdfFitter<T, Norm>::SamplesPtr;
    using typename SvbrdfFitter<T, Norm>::MetricPtr;
    using typename SvbrdfFitter<T, Norm>::ConverterPtr;

    // Builds the clustered step list into the main list. An input without
    // pixels is refused (std::invalid_argument): nothing could be clustered.
    void createFittingSteps(const SvbrdfInputData<T>& input, Model* model) override;
    // The base maps; a Fresnel model then starts every pixel from the
    // model's own default Fresnel parameters, not the user's value.
    void initOutputMaps(FittingData& data, brdf::svbrdf& output, SvbrdfInputData<T>& input, Model* model) override;

    // Appends the outlier handling of a stage (0, 1, 4 or 6) to list, or to
    // the main list when list is null.
    void addOutlierHandlingSteps(MultiStep<T>* list, const SvbrdfInputData<T>& input, const Model* model, int stage,
                                 boost::shared_ptr<SampleIndexProvider<T>> clusters,
                                 boost::shared_ptr<ParameterSpaceBuffer<T>> buffer);

    // Fitter factories of the clustered step list. Those that switch to the
    // nonlinear colour fit change the settings for everything built later.
    void initRefinementFitter(ConfigBrdfRefinement c, const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                              MetricPtr& metric, ConverterPtr& converter);
    void initSheenBrdfStep(ConfigBrdfRefinement c, const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                           MetricPtr& metric, ConverterPtr& converter);
    void initClusterColorFitter(const Model* model, bool keepSpecular, bool keepDiffuse, FitterPtr& fitter,
                                SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter);
    void initClusterSpecularFitter(bool fresnel, bool anisotropy, const Model* model, FitterPtr& fitter,
                                   SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter);
    void initNormalRefinementFitter(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                    ConverterPtr& converter);
    void initSamplingFitter(ConfigSpecularInit c, const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                            MetricPtr& metric, ConverterPtr& converter);

    ClusterConfig clusterConfig;

private:
    void switchToNonlinearColorFit();
    // A new fitter on the factory's fresh inputs, verbose at debug level 3.
    void startFitter(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                     ConverterPtr& converter);
};

// The initial clustering of n pixels: k-means with max(min(n, 4),
// min(n / 100, 128)) clusters, 50 iterations, one try and (n / k) / 10
// samples per cluster clamped to [10, 100].
ClusteringConfig makeInitialClusteringConfig(std::uint64_t pixels);

// The condition of the clustered pipeline's conditional step: true when the
// fit is uniformly rough and nothing is flagged, that is when a stats map
// exists, no valid pixel has a stats value above 0 and every valid pixel's
// first lobe parameter (the first two for an anisotropic model) has a
// normalised roughness of at least 0.85.
template <class T> class UniformlyRoughCondition
{
public:
    explicit UniformlyRoughCondition(const brdf::LambertBasedBrdfModel<T>* model)
        : model(model)
    {
    }

    bool operator()(const SvbrdfInputData<T>& input, const typename FittingStep<T>::FittingData& data) const;

    const brdf::LambertBasedBrdfModel<T>* model;
};

// folder / name, created when it does not exist; empty (and nothing
// created) for an empty folder.
boost::filesystem::path makeDebugSubfolder(const std::string& folder, const std::string& name);

extern template class ClusterSvbrdfFitter<float, minimizer::NormL<2>>;
extern template class UniformlyRoughCondition<float>;

} // namespace KELMIRO::fitting::svbrdffitting
