#pragma once

#include "translucency/FittingDataSet.h"
#include "translucency/ProcessingBase.h"
#include "translucency/SpectralConfig.h"
#include "translucency/TranslucentMaterial.h"

#include <memory>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
} // namespace KELMIRO::utils

namespace vk::measurement {
class Geometry;
class Measurement;
class Sample;
} // namespace vk::measurement

namespace KELMIRO::translucency {

class BackingDefinition;
class MultiThicknessChipDefinition;
class ParameterInitializer;
class ParameterOptimizer;

// Fits a translucent material to the measurement of a sphere
// spectrophotometer: one chip with reflectance and transmittance, several
// chip thicknesses each with both, or one chip over the black and the white
// half of a two-colour backing. The result is left in the processor's own
// copy of the start material.
class SphereMeasurementProcessor : public ProcessingBase
{
public:
    using SamplePointer = std::shared_ptr<const vk::measurement::Sample>;
    using DataSetList = std::vector<std::shared_ptr<FittingBase::DataSet>>;

    explicit SphereMeasurementProcessor(const TranslucentMaterial& startMaterial);

    void setMeasurement(std::shared_ptr<const vk::measurement::Measurement> value) { measurement = std::move(value); }
    // Stores the definition, then throws std::runtime_error "Chip definition
    // needs to be non-empty" for none or one without pieces.
    void setChipDefinition(std::shared_ptr<MultiThicknessChipDefinition> value);
    void setBackingDefinition(std::shared_ptr<BackingDefinition> value) { backingDefinition = std::move(value); }
    void setInitializer(std::shared_ptr<ParameterInitializer> value);
    // The refinement of sphere measurements always simulates with the
    // discretized-flux engine.
    void setOptimizer(std::shared_ptr<ParameterOptimizer> value);

    // Chooses the channels, builds the data sets of the measurement's layout
    // and runs the estimation on [0, 0.1] and the refinement on [0.1, 1] of
    // the listener (which may be null) on the material.
    void process(utils::ProgressListener* listener);

    const TranslucentMaterial& getMaterial() const noexcept { return material; }
    const SpectralConfig& getSpectralConfig() const noexcept { return spectralConfig; }

    double apertureRadius = 4.0; // mm
    double sphereRadius = 75.0; // mm
    double sphereOpeningRadius = 18.8; // mm

private:
    void configureChannels(const vk::measurement::Sample& first, utils::ProgressListener* listener);
    void processSingleThickness(const SamplePointer& reflectance, const SamplePointer& transmittance,
                                utils::ProgressListener* listener);
    void processMultiThickness(const std::vector<SamplePointer>& reflectance,
                               const std::vector<SamplePointer>& transmittance,
                               utils::ProgressListener* listener);
    void processBlackWhiteBacking(const SamplePointer& a, const SamplePointer& b, utils::ProgressListener* listener);
    void runEstimationAndRefinement(const DataSetList& dataSets, utils::ProgressListener* listener);
    std::shared_ptr<FittingBase::DataSet> makeSampleDataSet(const vk::measurement::Sample& sample,
                                                            double thickness) const;

    std::shared_ptr<const vk::measurement::Measurement> measurement;
    std::shared_ptr<MultiThicknessChipDefinition> chipDefinition;
    std::shared_ptr<BackingDefinition> backingDefinition;
    TranslucentMaterial material;
    std::shared_ptr<ParameterInitializer> initializer;
    std::shared_ptr<ParameterOptimizer> optimizer;
    SpectralConfig spectralConfig;
};

std::vector<SphereMeasurementProcessor::SamplePointer>
collectReflectanceSamples(const vk::measurement::Measurement& measurement);
std::vector<SphereMeasurementProcessor::SamplePointer>
collectTransmittanceSamples(const vk::measurement::Measurement& measurement);
// The first decimal number with a point in the sample's name lies within
// 0.005 of the thickness (mm).
bool sampleMatchesThickness(const vk::measurement::Sample& sample, double thickness);
// The viewing direction of a sphere geometry; std::runtime_error
// "Unsupported measurement geometry" for a geometry without one.
Vec3 measurementDirection(const vk::measurement::Geometry& geometry);

} // namespace KELMIRO::translucency
