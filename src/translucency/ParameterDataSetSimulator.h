#pragma once

#include "translucency/Curve.h"
#include "translucency/Engine.h"
#include "translucency/FittingDataSet.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/SampleGenerator.h"
#include "translucency/SceneObject.h"
#include "translucency/SimulatorScene.h"
#include "translucency/TranslucencySimulator.h"
#include "utils/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::translucency {

class Backing;
class Light;
class MultiThicknessChip;

// Renders the curves (or an image) of one data set for any material. The
// refinement compares these with the measured curves of the data set.
class ParameterDataSetSimulator
{
public:
    virtual ~ParameterDataSetSimulator() = default;

    // listener may be null.
    virtual void renderImage(utils::Texture<float>& image, const HomogeneousTranslucentMaterial& material,
                             utils::ProgressListener* listener) = 0;
    // One simulated curve per spot list, in the order of the lists.
    virtual std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                              const std::vector<std::vector<Spot>>& spotLists) = 0;
    virtual std::shared_ptr<FittingBase::DataSet> dataSet() const = 0;

protected:
    ParameterDataSetSimulator() = default;
    ParameterDataSetSimulator(const ParameterDataSetSimulator&) = default;
    ParameterDataSetSimulator& operator=(const ParameterDataSetSimulator&) = default;
};

// The data set's scene is built once at construction (chip, backing, further
// objects, light, a camera framing the chip); each call only replaces the
// material of the chip. Serves one caller at a time: every call overwrites
// the single material copy.
class ParameterDataSetSimulatorImpl final : public ParameterDataSetSimulator
{
public:
    // imageWidth is the camera image width in pixels; fieldOfViewFactor
    // widens the angle under which the camera sees the chip. Throws the
    // errors of the scene parts and of the engine's construction.
    ParameterDataSetSimulatorImpl(std::shared_ptr<FittingBase::DataSet> dataSet, const SpectralConfig& config,
                                  const HomogeneousTranslucentMaterial& material, const RenderSettings& renderSettings,
                                  std::uint64_t imageWidth, double fieldOfViewFactor);
    ~ParameterDataSetSimulatorImpl() override;
    // The scene points at the members.
    ParameterDataSetSimulatorImpl(const ParameterDataSetSimulatorImpl&) = delete;
    ParameterDataSetSimulatorImpl& operator=(const ParameterDataSetSimulatorImpl&) = delete;

    void renderImage(utils::Texture<float>& image, const HomogeneousTranslucentMaterial& material,
                     utils::ProgressListener* listener) override;
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                      const std::vector<std::vector<Spot>>& spotLists) override;
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return data; }

    const SimulatorScene& getScene() const noexcept { return scene; }
    const SceneObject& getChipObject() const noexcept { return chipObject; }
    const TranslucencySimulator& getSimulator() const noexcept { return simulator; }

private:
    void setMaterial(const HomogeneousTranslucentMaterial& source);

    SimulatorScene scene;
    std::shared_ptr<FittingBase::DataSet> data;
    std::shared_ptr<MultiThicknessChip> chipGeometry;
    std::shared_ptr<Light> light;
    SceneObject chipObject;
    std::shared_ptr<Backing> backing;
    HaltonSampleGenerator sampleGenerator{true};
    std::vector<std::shared_ptr<SceneObject>> sceneObjects;
    HomogeneousTranslucentMaterial material;
    // Last, so its engine goes before the scene it refers to.
    TranslucencySimulator simulator;
};

// A copy of every curve's spot list, in order: the input of simulateCurves
// for a data set's measured curves.
std::vector<std::vector<Spot>> collectSpotLists(const std::vector<Curve>& curves);

} // namespace KELMIRO::translucency
