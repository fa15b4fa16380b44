#pragma once

#include "translucency/FittingDataSet.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SpectralConfig.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
} // namespace KELMIRO::utils

namespace KELMIRO::translucency {

class Metric;
class TranslucentMaterial;

// One measured place of a data set reduced for a simple layer model.
struct SimpleModelPoint
{
    double position[3] = {0.0, 0.0, 0.0};
    double normal[3] = {0.0, 0.0, 1.0};
    double direction[3] = {0.0, 0.0, 0.0};
    std::shared_ptr<FittingBase::DataLightSource> light;
    double thickness = 0.0;
    std::vector<double> measured;
    // Empty for transmission points.
    std::vector<double> backingReflectance;
    bool transmission = false;
};

// Start values of sigma_a and sigma_s from a simple model fitted to the data
// sets, checked and written into the material before the refinement.
class ParameterInitializer : public FittingBase
{
public:
    struct Result
    {
        std::vector<std::pair<double, double>> coefficients; // (sigma_a, sigma_s) per channel
        std::vector<RenderSpectrumT<float>> measuredSpectra;
        std::vector<RenderSpectrumT<float>> simulatedSpectra;
        double meanError = 0.0;
    };

    virtual ~ParameterInitializer() = default;

    virtual void setErrorAccumulation(int kind);

    // Replaces the data sets (the own vector may be passed) and copies the
    // configuration.
    void setData(const std::vector<std::shared_ptr<DataSet>>& dataSets, const SpectralConfig& config);

    // Zeroes sigma_a, sigma_s and g, fits the simple model and writes the
    // checked coefficients. The listener may be null. Throws
    // std::runtime_error on missing or mismatching data, an initial error
    // above 10000 (or not finite) and a negative or non-finite coefficient;
    // channels before a failing one stay written.
    void initializeParameters(TranslucentMaterial& material, utils::ProgressListener* listener);

    // Two points per curve for initialisation over a two-colour backing
    // (white side first), one per curve for transmission.
    void computeSimpleModelData(std::vector<SimpleModelPoint>& points) const;

    // Mean per channel over the spots lying wholly in [yLow, yHigh]; without
    // such spots, over those the band's bounds cut; 0 without either.
    static void averageSpotValues(const Curve& curve, double yLow, double yHigh, std::vector<double>& out);

    const SpectralConfig& getSpectralConfig() const noexcept { return spectralConfig; }
    const std::vector<std::shared_ptr<DataSet>>& getDataSets() const noexcept { return dataSets; }
    int getErrorAccumulation() const noexcept { return errorAccumulation; }
    const std::shared_ptr<const Metric>& getMetric() const noexcept { return metric; }

protected:
    explicit ParameterInitializer(std::shared_ptr<const Metric> metric);

    virtual void computeParameters(Result& result, const TranslucentMaterial& material,
                                   const std::vector<SimpleModelPoint>& points, utils::ProgressListener* listener) = 0;

    std::vector<std::shared_ptr<DataSet>> dataSets;
    SpectralConfig spectralConfig;
    int errorAccumulation = 0;
    std::shared_ptr<const Metric> metric;
};

} // namespace KELMIRO::translucency
