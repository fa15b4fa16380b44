#pragma once

#include "translucency/Engine.h"
#include "translucency/ErrorMetric.h"

#include <boost/program_options/options_description.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

class ParameterInitializer;
class ParameterOptimizer;
class ParameterTransformation;
class PerChannelParameterRefiner;

// How a translucency fit and the preview of its result are tuned: read from
// the settings file "translucency.sphere.settings" over these defaults, then
// finalised into the objects the fit uses.
struct TranslucencySettings
{
    std::int32_t refineNumSamples = 150000;
    std::int32_t refineNumSamplesMax = 2000000;
    double refineMcAccuracy = 0.005;
    double mcMinPathProb = 0.0;
    std::int32_t previewNumSamples = 2048;
    std::int32_t previewNumSamplesMax = 10000;
    double previewMcAccuracy = 0.01;
    double previewMinPathProb = 1e-7;
    double mcMinVertexProb = 0.001;
    std::int32_t previewImageWidth = 256;
    std::int32_t maxRayDepth = 100;
    std::int32_t minRRDepth = 10;
    std::int32_t globalIterations = 0;
    std::int32_t perChannelIterations = 10;
    std::vector<float> downsampleFactors; // descending after finalize
    std::vector<std::int32_t> downsampledIterations;
    double functionTolerance = 0.0001;
    double gradientStep = 0.005;
    double trustRegionStart = 0.001;
    double trustRegionMax = 0.05;
    std::string initializerName = "kubelka-munk";
    std::int32_t kmDepthSlabs = 50;
    std::int32_t kmTriesReflectance = 100;
    std::int32_t kmTriesTransmittance = 20;
    double kmTryMinCoefficient = 0.0001;
    double kmTryMaxCoefficient = 2.0;
    std::string metricName = "deltal";
    std::shared_ptr<const Metric> metric;
    std::string accumulationName = "avg";
    ErrorAccumulationType accumulationType = ErrorAccumulationAverage;
    std::string parameterTransformationName = "identity";
    std::shared_ptr<ParameterTransformation> parameterTransformation;
    RenderSettings refineSimulation;
    RenderSettings previewSimulation;
    double selfSimilarThreshold = 0.0;
    std::int32_t retryCount = 1;
    double retryParameterChange = 0.01;
    double deltaLStopThreshold = 0.05;
    double deltaLRetryThreshold = 1.5;
    double edgeBlurSigma = 0.0; // mm; kept for the file, no stage reads it
    double fineAdjustMaxAbsStep = 0.0;
    double fineAdjustMaxRelStep = 0.0;
    double fineAdjustPrecision = 0.0001;
    double fineAdjustShrinkFactor = 0.8;
    double noScatterMaxErrorIncrease = 0.0;
    std::int32_t logEveryIteration = 1;

    // Metric (with the DeltaL thresholds), sorted downsample factors, both
    // simulation records, accumulation type and parameter transformation,
    // in this order. Throws "Unsupported metric: ", "Unsupported error
    // accumulate type: " or "Unsupported parameter transformation: " with
    // the name; the steps before the failure stay applied.
    void finalize();

    // The builders of the fit; the record must be finalised.
    // The Kubelka-Munk initializer with the accumulation and "init.*" values.
    std::shared_ptr<ParameterInitializer> makeInitializer() const;
    // The optimizer with its stages in run order: per-channel stages for the
    // downsample factors above 1 (coarse to fine), the full-resolution
    // per-channel stage, the global stage, the fine adjustment; each only
    // when its iterations or steps are above 0.
    std::shared_ptr<ParameterOptimizer> makeOptimizer() const;
    std::shared_ptr<PerChannelParameterRefiner>
    makePerChannelRefiner(std::int32_t maxIterations, double downsampleFactor, const std::string& nameSuffix) const;
};

// The keys of the settings file bound to the record, which must outlive the
// description and the notification of parsed values. Scalar keys default to
// the field's value at the time of the call; the two list keys have no
// default and append one value per occurrence.
boost::program_options::options_description makeSettingsFileOptions(TranslucencySettings& settings);

} // namespace KELMIRO::translucency
