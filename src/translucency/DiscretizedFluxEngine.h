#pragma once

#include "translucency/Engine.h"
#include "translucency/SimulatorScene.h"

#include <memory>

namespace KELMIRO::multiflux {
class DiscretizedFluxModel;
}

namespace KELMIRO::translucency {

class Geometry;
class HomogeneousTranslucentMaterial;
class LambertianSphereLight;
class MultiThicknessChip;
class PointLightBase;
class SceneObject;

// The deterministic engine: the chip piece under a region as a homogeneous
// slab solved by the discretized-flux model, per channel, times the sphere
// light's radiance. Two set-ups only: reflection over a two-colour backing
// lit from the camera side, and transmission without backing lit from the
// far side. The flux models cache their tables per refractive index, so one
// engine serves one thread.
class DiscretizedFluxEngine : public Engine
{
public:
    // Throws "Cannot find chip object with homogeneous material" and "Cannot
    // find compatible light source".
    DiscretizedFluxEngine(const SpectralConfig& config, const RenderSettings& settings, const SimulatorScene& scene);
    ~DiscretizedFluxEngine() override;

    // Statistics are left as the caller set them.
    void renderRegion(const RegionCorners& corners, float* out, RenderStats* stats) override;

    bool isFrontLit() const noexcept { return frontLit; }
    bool chipTouchesBacking() const noexcept { return touchesBacking; }

private:
    const Geometry* backing = nullptr;
    const MultiThicknessChip* chip = nullptr;
    const HomogeneousTranslucentMaterial* chipMaterial = nullptr;
    const PointLightBase* pointLight = nullptr;
    const LambertianSphereLight* sphereLight = nullptr;
    Vec3 cameraPosition = Vec3::Zero();
    bool frontLit = false;
    bool touchesBacking = false;
    std::unique_ptr<multiflux::DiscretizedFluxModel> mirrorLitModel;
    std::unique_ptr<multiflux::DiscretizedFluxModel> plainModel;
};

} // namespace KELMIRO::translucency
