#pragma once

#include "translucency/KubelkaMunk.h"
#include "translucency/ErrorMetric.h"
#include "translucency/NonlinearOptimBase.h"
#include "translucency/ParameterInitializer.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::translucency {

// Fits K and S of one channel to reflectances over backings and
// transmittances of layers of several thicknesses: many downhill-simplex
// runs from random start values in parallel, keeping the best.
class KubelkaMunkFitter : public NonlinearOptimBase
{
public:
    struct Sample
    {
        double thickness = 0.0;
        double measured = 0.0;
        double backingReflectance = 0.0; // not used for transmittance
        bool transmission = false;
    };

    explicit KubelkaMunkFitter(std::shared_ptr<const Metric> metric);

    // The best coefficients and their error. The start values come from a
    // generator with its default seed, so every call draws the same pairs.
    // Throws std::runtime_error "Error too high in initializer, data seems
    // to be broken" when the best error exceeds the metric's maxError (or
    // no try gave a comparable one), and the collected errors of failed
    // tries as "Kubelka Munk Fitting: ...".
    std::pair<KubelkaMunk::Parameters, double> fitKubelkaMunk(const std::vector<Sample>& samples,
                                                              utils::ProgressListener* listener) const;

    int depthSlabs = 100;
    int triesReflectance = 100;
    int triesTransmittance = 20;
    double minCoefficient = 0.0001;
    double maxCoefficient = 2.0;
    std::shared_ptr<const Metric> metric;
    ErrorAccumulationType accumulation = ErrorAccumulationType(2);
};

// The error of K and S (taken by their absolute values) over the samples.
class KubelkaMunkErrorFn : public NonlinearOptimBase::ErrorFn
{
public:
    KubelkaMunkErrorFn(const std::vector<KubelkaMunkFitter::Sample>* samples, KubelkaMunk::Parameters start,
                       std::shared_ptr<KubelkaMunk::TransmittanceComputeBuffer> buffer,
                       std::shared_ptr<const Metric> metric, ErrorAccumulationType accumulation);

    int numParameters() override;
    void setParameters(const double* p) override;
    void getParameters(double* p) override;
    double evaluate() override;

private:
    const std::vector<KubelkaMunkFitter::Sample>* samples;
    KubelkaMunk::Parameters current;
    KubelkaMunk::Parameters start;
    std::shared_ptr<KubelkaMunk::TransmittanceComputeBuffer> buffer;
    std::shared_ptr<const Metric> metric;
    ErrorAccumulationType accumulation;
};

// Start values sigma_a = K / 2 and sigma_s = S / 0.75 from per-channel
// Kubelka-Munk fits.
class ParameterInitializerKubelkaMunk : public ParameterInitializer, public KubelkaMunkFitter
{
public:
    explicit ParameterInitializerKubelkaMunk(std::shared_ptr<const Metric> metric);

    void setErrorAccumulation(int kind) override;

    struct ChannelFit
    {
        double K = 0.0;
        double S = 0.0;
        double sigmaA = 0.0;
        double sigmaS = 0.0;
        double error = 0.0;
    };
    // With debug output enabled, writes "kubelka-munk_chan<NN>.txt".
    ChannelFit fitChannel(int channel, const std::vector<SimpleModelPoint>& points,
                          utils::ProgressListener* listener) const;

    void computeParameters(Result& result, const TranslucentMaterial& material,
                           const std::vector<SimpleModelPoint>& points, utils::ProgressListener* listener) override;
};

// "kubelka-munk" (without regard to case) is the only type; any other throws
// std::runtime_error "Unknown initializer type: <type>".
std::shared_ptr<ParameterInitializer> createParameterInitializer(const std::string& type,
                                                                 std::shared_ptr<const Metric> metric);

} // namespace KELMIRO::translucency
