#pragma once

#include "translucency/Engine.h"
#include "translucency/SimulatorScene.h"
#include "translucency/SpectralConfig.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace ymf::resource {
class ColorSpec;
class PreviewImage;
} // namespace ymf::resource

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::translucency {

class DiffusePlanarBacking;
class Material;
class MultiThicknessChip;
class PointLight;
class SceneObject;
class YmfTranslucentMaterial;

// Everything a preview scene is made of; the simulator scene only points
// into it, so the container must outlive every render of that scene.
struct PreviewSceneContainer
{
    double widthMm = 0.0;
    double heightMm = 0.0;
    std::shared_ptr<SimulatorScene> scene;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<PointLight> light;
    std::shared_ptr<SceneObject> backingObject;
    std::shared_ptr<SceneObject> chipObject;
    std::shared_ptr<DiffusePlanarBacking> backing;
    std::shared_ptr<MultiThicknessChip> chip;
};

// A preview image of a translucent material: a stepped chip of it on a
// two-coloured diffuse backing, lit by one point light and seen from
// straight above, path traced by the translucency simulator.
class PreviewRenderer
{
public:
    // The material is not owned and must outlive the renderer.
    explicit PreviewRenderer(const YmfTranslucentMaterial* material);

    // backingType 0: checkerboard of checkerSize squares, 1: two halves;
    // rotation about z in degrees.
    void setBacking(std::int32_t backingType, double checkerSize, double firstReflectance, double secondReflectance,
                    double backingRotation);
    // geometryType 0: three steps, 1: two steps, 2: a single slab; the
    // thickness is that of the thickest step.
    void setGeometry(std::int32_t geometryType, double thickness, double zOffset);
    void setSimulationSettings(const RenderSettings& settings);

    // The common wavelengths of the coefficients (and of a spectral
    // transmission colour) when both are spectral; XYZ otherwise, and also
    // when they share no wavelength or more than a render spectrum holds.
    SpectralConfig spectralConfig() const;
    // Throws "Unsupported backing type".
    std::shared_ptr<DiffusePlanarBacking> createPreviewBacking(const SpectralConfig& config) const;
    // The chip for a size in millimetres seen at an angle in radians, and its
    // extent across that size. Throws "Unsupported geometry type".
    std::pair<std::shared_ptr<MultiThicknessChip>, double> createGeometry(double size, double angle) const;
    // heightPx 0 takes the image height from the chip's extent; the chip
    // material must outlive the container.
    std::shared_ptr<PreviewSceneContainer> createScene(const SpectralConfig& config, std::uint64_t widthPx,
                                                       std::uint64_t heightPx, double widthMm, double angleDegrees,
                                                       Material* chipMaterial,
                                                       const std::shared_ptr<Camera>& camera = nullptr) const;
    // The image converted into the target spec with its physical size; empty
    // when cancelled. Throws "Cannot convert from material color spec to
    // target color spec" and what building the render material and the
    // simulator throws.
    std::shared_ptr<const ymf::resource::PreviewImage>
    renderPreview(const boost::shared_ptr<const ymf::resource::ColorSpec>& targetSpec, std::uint64_t widthPx,
                  std::uint64_t heightPx, double widthMm, double angleDegrees,
                  utils::ProgressListener* listener = nullptr, const std::shared_ptr<Camera>& camera = nullptr) const;

    std::int32_t getGeometryType() const noexcept { return geometryType; }
    double getThickness() const noexcept { return thickness; }
    double getZOffset() const noexcept { return zOffset; }
    std::int32_t getBackingType() const noexcept { return backingType; }
    double getCheckerSize() const noexcept { return checkerSize; }
    double getFirstReflectance() const noexcept { return firstReflectance; }
    double getSecondReflectance() const noexcept { return secondReflectance; }
    double getBackingRotation() const noexcept { return backingRotation; }
    const RenderSettings& getSimulationSettings() const noexcept { return simulationSettings; }

private:
    std::int32_t geometryType = 0;
    double thickness = 6.0;
    double zOffset = 0.0;
    std::int32_t backingType = 1;
    double checkerSize = 0.0;
    double firstReflectance = 0.8;
    double secondReflectance = 0.04;
    double backingRotation = 0.0;
    const YmfTranslucentMaterial* material;
    RenderSettings simulationSettings{2, 0, 100000, 100, 20, 0.001, 1e-7, 0.01};
};

} // namespace KELMIRO::translucency
