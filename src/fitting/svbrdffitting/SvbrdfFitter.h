#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/BrdfFitter.h"
#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/ColorConversionInfo.h"
#include "fitting/brdffitting/ColorFittingStep.h"
#include "fitting/brdffitting/FresnelFitting.h"
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"
#include "fitting/brdffitting/SheenLobeFitting.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/MultiStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "fitting/utils/FittingStatistics.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::brdf {
class svbrdf;
template <class T> class LambertBasedBrdfModel;
} // namespace KELMIRO::brdf

namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::fitting::svbrdffitting {

// Fits a spatially varying BRDF to the samples of an SVBRDF input with the
// per-pixel pipeline (the clustered fitter derives from it). Created for one
// fit: construct, fitSvbrdf once, delete. The builders and factories below
// assemble the single-BRDF fitters that the whole-texture fitting steps run
// per pixel or cluster, one per worker thread.
template <class T, class Norm> class SvbrdfFitter
{
public:
    using FittingData = typename FittingStep<T>::FittingData;
    using Model = brdf::LambertBasedBrdfModel<T>;
    using FitterPtr = std::shared_ptr<brdffitting::BrdfFitter<T>>;
    using SamplesPtr = std::shared_ptr<brdffitting::BrdfInputSamples>;
    using MetricPtr = std::shared_ptr<brdffitting::metrics::FitMetric<T>>;
    using ConverterPtr = boost::shared_ptr<ColorConverter<T>>;
    using CoefficientSelection = typename brdffitting::LinearCoefficientsFittingStep<T>::Configuration;
    using InitF0Strategy = typename brdffitting::FresnelFittingStep<T>::InitF0Strategy;

    enum FittingAssumption : std::int32_t { AutoDetect = 0, Conductor = 1, Monochrome = 2, Dielectric = 3 };

    // Settings of one fit. The defaults are those of a plain construction;
    // the per-pixel entry of the BRDF fitting overrides a few of them.
    struct Config
    {
        // Above 0 dumps images and "steps.txt"; higher levels add more.
        std::int32_t debugLevel = 0;
        boost::filesystem::path debugFolder = "fit_dbg";
        boost::filesystem::path postFitDataFile;
        boost::filesystem::path preFitDataFile;
        std::int32_t threadCount = 1;
        std::int32_t normalFitRounds = 2;
        double tolerance = 0.00001;
        float cutOffA = 0.3f;
        float cutOffB = 1.0f;
        float llsAngle = 90.0f;
        float colorLlsAngle = 60.0f;
        // makeFitMetric kind: 0 plain ... 4 delta E.
        std::int32_t fitMetric = 0;
        std::vector<std::pair<std::int32_t, std::int32_t>> debugPixels;
        // 1 enforces dielectric, 2 conductor, anything else auto-detects.
        std::int32_t fittingAssumption = 0;
        std::int32_t initialNormalMode = 1;
        std::int32_t initialNormalCount = 50;
        std::int32_t maxIterations = 200;
        double initialNormalTolerance = static_cast<double>(0.00001f);
        bool photometricStereoInit = false;
        float glossyThreshold = 0.8375f;
        bool normalStepOption = true;
        std::int32_t normalInitVariant = 2;
        float clearCoatHighlightSetting = 15.0f;
        bool clusterNonlinearNormalFit = true;
        bool lobeStepOptionA = true;
        bool forceSeparateColorFit = false;
        bool colorOptionA = false;
        bool colorBuilderOptionA = false;
        bool colorBuilderOptionB = false;
        bool colorOptionB = false;
        bool clusteredColorFit = false;
        bool colorModeA = true;
        bool diffuseClusterColorOption = true;
        bool colorModeB = false;
        float colorThreshold = 0.005f;
        bool colorRansac = false;
        bool colorOptionD = false;
        float clusterColorValueA = 20.0f;
        float clusterColorValueB = 40.0f;
        bool fitClearCoat = false;
        // Which clear-coat representation the run stores; read only with
        // fitClearCoat.
        bool clearCoatVariant = false;
        float clearCoatMinHighlightContrast = 8.0f;
        float clearCoatMaxHighlightResidual = 3.0f;
        float clearCoatFallbackDiffuseLevel = 0.03183099f;
        float clearCoatMinDetectedFraction = 0.1f;
        float clearCoatHoleFillFraction = 0.1f;
        float clearCoatRemovalAngle = 15.0f;
        // Above 1: a fixed index of refraction; otherwise it is searched.
        float clearCoatIor = 0.0f;
        bool clearCoatAlignNormals = false;
        float clearCoatIorMin = 1.3f;
        float clearCoatIorMax = 1.6f;
        bool useFresnelWeight = true;
        bool fitColorsWithFresnel = false;
        // Applied when in (0, 1].
        float initialF0 = -1.0f;
        float fresnelF0 = 1.0f;
        std::int32_t fresnelPixelsPerCluster = 1000;
        bool computeFinalError = false;
        bool fillMaskedPixels = true;
        bool unpremultiplyDiffuse = true;
        bool unpremultiplySpecular = false;
        bool fitAlpha = false;
        bool clampAlpha = true;
        bool storeBounds = false;
        bool applyIntegralCorrection = false;
        bool fitSpecularOnlyAndEnforceNoDiffuse = false;
        bool useUniformSheenWeight = true;
        bool clusterSeparateSheenSampling = false;
        bool sheenCostOption = false;
        bool lobeStepOptionB = true;
        bool clusterSheenFitOption = false;
        bool fresnelStepWritesSheen = false;
        bool sampleQueryMode = false;
        std::uint64_t sampleQueryLimit = 1000;
        bool sharedCostOption = false;

        bool operator==(const Config&) const = default;
    };

    // What the normal and specular initialisation of the clustered pipeline
    // adds to the initial normal fitter.
    struct ConfigNormalAndSpecularInit
    {
        bool fitFresnel = false;
        bool fitAnisotropy = false;
        bool modelHasSheen = false;
        bool roughnessSampling = false;
        bool fresnelSampling = false;
        bool anisorotSampling = false;
        bool sheenSampling = false;
        bool nonlinearNormalFit = false;
        bool samplingOptionB = false;
        bool separateSheenSampling = false;
    };

    // The record of the per-pixel entry of the BRDF fitting: the defaults
    // with its overrides (delta E metric unless the measurement is spectral,
    // one worker per processor).
    static Config perPixelEntryConfig(bool spectralMeasurement);

    SvbrdfFitter(const brdffitting::ColorConversionInfo& colorInfo, const Config& config);
    virtual ~SvbrdfFitter();
    SvbrdfFitter(const SvbrdfFitter&) = delete;
    SvbrdfFitter& operator=(const SvbrdfFitter&) = delete;

    // The run: fits the input into the svbrdf's parameter maps.
    void fitSvbrdf(SvbrdfInputData<T>& input, brdf::svbrdf& svbrdf, const KELMIRO::utils::Progress& progress);

    // Appends the stage's final steps (clear coat at 0, error and RMSE at 6).
    virtual void addFinalSteps(MultiStep<T>& list, const SvbrdfInputData<T>& input, Model* model, int stage);
    // Binds the parameter maps of the output svbrdf to data (views of the
    // svbrdf's images) and gives every map its start value.
    virtual void initOutputMaps(FittingData& data, brdf::svbrdf& output, SvbrdfInputData<T>& input, Model* model);
    // The per-pixel step list; the clustered fitter builds its own.
    virtual void createFittingSteps(const SvbrdfInputData<T>& input, Model* model);

    // Sets dataMethod, fittingAssumption and numChannels from the input's
    // samples (and spectralResponse for trichromatic input).
    void detectFittingAssumption(SvbrdfInputData<T>& input);

    // Fitter factories: each fills the four references with new objects for
    // one worker thread.
    void createColorConverter(ConverterPtr& converter) const;
    void createInputSamplesAndMetric(SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter) const;
    void initNormalInitStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                            ConverterPtr& converter) const;
    void initBrdfStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                      ConverterPtr& converter) const;
    void initColorStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                       ConverterPtr& converter) const;
    void initComputeErrorStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                              ConverterPtr& converter) const;
    void initFresnelStep(unsigned extraParameters, InitF0Strategy strategy, const Model* model, FitterPtr& fitter,
                         SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter) const;
    void initGuessSpecularityStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                  ConverterPtr& converter) const;
    void initNormalAndSpecularStep(ConfigNormalAndSpecularInit settings, const Model* model, FitterPtr& fitter,
                                   SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter) const;
    void initNormalInitStep2(unsigned mask, const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                             MetricPtr& metric, ConverterPtr& converter) const;

    // Builders: each appends one single-BRDF step (with its cost function and
    // minimizer) to the fitter's chain under a fixed name.
    void addComputeErrorStep(FitterPtr& fitter, const MetricPtr& metric, ConverterPtr& converter,
                             double integralWeight) const;
    std::shared_ptr<brdffitting::FresnelFittingStep<T>> addFresnelFitStep(FitterPtr& fitter,
                                                                          brdffitting::metrics::FitMetric<T>* metric,
                                                                          int extraParameters, int strategy,
                                                                          const std::string& dumpName) const;
    void addIntegralCopyStep(FitterPtr& fitter) const;
    void addLinearCoefficientsStep(FitterPtr& fitter, const std::string& name,
                                   const CoefficientSelection& selection) const;
    // Null when nothing is appended (monochrome fits).
    std::shared_ptr<brdffitting::ColorFittingStep<T, Norm>> addColorFitStep(FitterPtr& fitter,
                                                                            brdffitting::metrics::FitMetric<T>* metric,
                                                                            ConverterPtr& converter, bool optionA,
                                                                            bool optionB) const;
    std::shared_ptr<brdffitting::NonlinearSheenLobeFitStep<T>>
    addNonlinSheenFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric, bool unused, bool optionA,
                          bool optionB, bool anisotropy, bool fresnel, const std::vector<T>& anisorotTries,
                          int maxIterations, const std::string& dumpName, bool f, bool g) const;
    std::shared_ptr<brdffitting::NonlinearSpecularLobeFitStep<T>>
    addNonlinSpecularFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric, bool anisotropy,
                             bool fresnel, const std::vector<T>& anisorotTries, int maxIterations,
                             const std::string& dumpName, bool g) const;
    void addSpecularInitStep(bool fresnel, bool anisotropy, const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                             MetricPtr& metric) const;

    // Registration of whole-texture steps in a list (with their dump and
    // their line in "steps.txt") and the Fresnel stage of the clustered
    // pipeline.
    void addFittingStep(MultiStep<T>& list, boost::shared_ptr<FittingStep<T>> step, const std::string& name,
                        const boost::filesystem::path& dumpPrefix, double weight);
    void addWholeTextureStep(boost::shared_ptr<FittingStep<T>> step, const std::string& name,
                             const boost::filesystem::path& dumpPrefix, double weight);
    void appendFinalSteps(const SvbrdfInputData<T>& input, Model* model, int stage);
    void createFresnelFittingStep(boost::shared_ptr<FittingStep<T>>& out, int extraChannels, int strategy,
                                  const SvbrdfInputData<T>& input, Model* model,
                                  boost::shared_ptr<SampleIndexProvider<T>> provider);
    void computeValidSampleStatistics(KELMIRO::utils::Texture<T>& out, const SvbrdfInputData<T>& input,
                                      const boost::filesystem::path& folder);

    // The top-level step list, empty after construction.
    std::unique_ptr<MultiStep<T>> steps;
    std::int32_t dataMethod = 0;
    std::int32_t fittingAssumption = AutoDetect;
    std::uint64_t numChannels = 1;
    Eigen::MatrixXd spectralResponse;
    std::int32_t fresnelExtraParameters = 0;
    bool separateColorFit = false;
    brdffitting::ColorConversionInfo colorInfo;
    Config config;
    fitting::utils::FittingStatistics statistics;
    brdf::BrdfModelInfo modelInfo;
    double physicalSize[2] = {0.0, 0.0};

protected:
    void addNonlinNormalFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric, bool fitRotation,
                                bool fitDiffuse, bool fitSpecular, int maxIterations,
                                const std::string& dumpName, bool fitLobeAndFresnel = false) const;
};

extern template class SvbrdfFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::svbrdffitting
