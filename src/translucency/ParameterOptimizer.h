#pragma once

#include "translucency/Engine.h"
#include "translucency/ParameterOptimizerStep.h"
#include "translucency/SpectralConfig.h"
#include "utils/Texture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

class Metric;

// Refines a material that has its start values against the data sets of a
// measurement: prepares the data sets, scores the material before and after,
// and runs the configured steps in order on it.
class ParameterOptimizer : public FittingBase, public ParameterOptimizerInterface
{
public:
    explicit ParameterOptimizer(std::shared_ptr<const Metric> metric);

    void setRefineRenderSettings(const RenderSettings& settings) { refineSettings = settings; }
    void setPreviewRenderSettings(const RenderSettings& settings) { previewSettings = settings; }
    // 0 or less: no debug images.
    void setDebugImageWidth(int width) { debugImageWidth = width; }
    const RenderSettings& refineRenderSettings() const noexcept { return refineSettings; }
    const RenderSettings& previewRenderSettings() const noexcept { return previewSettings; }
    int getDebugImageWidth() const noexcept { return debugImageWidth; }
    const std::vector<std::shared_ptr<ParameterOptimizerStep>>& getSteps() const noexcept { return steps; }
    const std::shared_ptr<const Metric>& getMetric() const noexcept { return metric; }

    // Appends the step and hands it the debug output under its name.
    void addStep(const std::shared_ptr<ParameterOptimizerStep>& step);
    // Also hands every step the debug output under its name.
    void setDebugOutput(const std::filesystem::path& folder, int level) override;

    // Stores both and prepares the data sets.
    void setDataSets(const DataSetList& dataSets, const SpectralConfig& config);
    // Copies of the input data sets; a data set without measured curves is
    // dropped, and curves of more than two spots are reduced to the mean
    // spots of two bands across the first curve's extent in y, at a quarter
    // and three quarters of it, windowWidth / 2 of the extent wide.
    void prepareDataSets();

    // Logs the mean relative error and the mean colour difference of the
    // material over the prepared data sets. The listener may be null.
    void evaluateInitialError(const TranslucentMaterial& material, utils::ProgressListener* listener);
    // Runs the steps in order on the material, then (with a listener) scores
    // and logs it. Throws std::runtime_error "Error too high in step <step>:
    // <error>" when a step ends above the metric's maxError; later steps do
    // not run.
    void optimize(TranslucentMaterial& material, utils::ProgressListener* listener);
    // A preview with the preview render settings, in the scene of the last
    // prepared data set with a backing (the first without any); nothing is
    // rendered without prepared data sets.
    void renderDebugImage(const TranslucentMaterial& material, int width, double factor, utils::Texture<float>& image,
                          utils::ProgressListener* listener) const;

    SimulatorList createSimulators(const DataSetList& dataSets, const SpectralConfig& config,
                                   const HomogeneousTranslucentMaterial& material) const override;
    const SpectralConfig& getSpectralConfig() const override { return spectralConfig; }
    const DataSetList& getInputDataSets() const override { return inputDataSets; }
    const DataSetList& getDataSets() const override { return dataSets; }
    bool usesMonteCarlo() const override { return refineSettings.engineType != 1; }

    // Width of each band of the prepared data sets as a fraction of half the
    // curve's extent in y.
    double windowWidth = 0.5;

private:
    struct Score
    {
        double meanRelativeError = 0.0; // percent
        double meanDeltaE = 0.0;
        std::vector<std::vector<Curve>> modelCurves; // per prepared data set
    };

    // Neither score depends on the configured metric. Both are NaN without
    // prepared data sets.
    Score score(const TranslucentMaterial& material) const;
    void writeModelCurves(const Score& score, const std::string& prefix) const;
    void writeParameters(const TranslucentMaterial& material, const std::string& fileName) const;
    void writeDebugRender(const TranslucentMaterial& material, utils::ProgressListener* listener, double start,
                          const std::string& fileName) const;

    DataSetList inputDataSets;
    DataSetList dataSets;
    SpectralConfig spectralConfig;
    RenderSettings refineSettings;
    RenderSettings previewSettings;
    std::vector<std::shared_ptr<ParameterOptimizerStep>> steps;
    int debugImageWidth = 300;
    std::shared_ptr<const Metric> metric;
};

} // namespace KELMIRO::translucency
