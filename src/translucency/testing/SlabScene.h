#pragma once

#include "translucency/Backings.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/Light.h"
#include "translucency/MultiThicknessChip.h"
#include "translucency/PhaseFunction.h"
#include "translucency/SceneObject.h"
#include "translucency/SimulatorScene.h"
#include "translucency/Curve.h"

#include <cmath>
#include <memory>
#include <vector>

namespace KELMIRO::translucency::testing {

// A measurement scene of the engines' tests and benchmarks: one homogeneous
// chip piece `thickness` high and 40 mm square standing on z = 0, optionally
// on a Lambertian backing in the plane z = 0 (colour A for y < 0, B
// elsewhere), a measuring sphere (R 75, port 18.8) on the lit side and a
// 64 × 64 camera 50 mm from the chip's top centre, `viewAngle` off the
// normal in the x-z plane. Build, change members, then call finish().
struct SlabScene
{
    SlabScene(int channels, float sigmaA, float sigmaS, float ior, double thickness = 1.0)
        : config{false, channels, 400.0f, 700.0f}
        , material(channels)
        , thickness(thickness)
    {
        if (channels == 1)
            config.lastWavelength = config.firstWavelength;
        material.sigmaA = RenderSpectrum(channels, sigmaA);
        material.sigmaS = RenderSpectrum(channels, sigmaS);
        material.ior = ior;
        material.phaseFunction = makePhaseFunction("HenyeyGreenstein", 0.0);
        material.updateMaterial();
        chip.addPiece(thickness, 40.0);
    }
    SlabScene(const SlabScene&) = delete;
    SlabScene& operator=(const SlabScene&) = delete;

    void addBacking(float albedoA, float albedoB)
    {
        backing = std::make_unique<PlanarDiffuseTwoColorBack>(
            RenderSpectrum(config.numChannels, albedoA), RenderSpectrum(config.numChannels, albedoB), Mat3::Identity());
        backing->setHeight(0.0);
        initSceneObject(backingObject, backing.get(), backing.get());
    }

    // The sphere above the chip (reflection) or below it (transmission).
    void finish(bool lightAbove, double viewAngle = 0.0)
    {
        initSceneObject(chipObject, &material, &chip);
        const Vec3 pole = lightAbove ? Vec3(0, 0, thickness) : Vec3(0, 0, 0);
        const Vec3 axis = lightAbove ? Vec3(0, 0, 1) : Vec3(0, 0, -1);
        light = makeSphereLight(pole, axis, 75.0, 18.8)->createLight(config);
        const Vec3 target(0, 0, thickness);
        const Vec3 position = target + 50.0 * Vec3(std::sin(viewAngle), 0.0, std::cos(viewAngle));
        scene.camera = Camera(position, target - position, Vec3(0, 1, 0), 64, 64, 0.6);
        scene.light = light.get();
        scene.clearObjects();
        scene.addObject(&chipObject);
        if (backing)
            scene.addObject(&backingObject);
    }

    // A square of side `size` centred on the chip's top.
    Spot centreSpot(double size) const
    {
        Spot spot;
        const double h = size / 2.0;
        const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
        for (int k = 0; k < 4; ++k) {
            spot.corners[k][0] = corners[k][0];
            spot.corners[k][1] = corners[k][1];
        }
        spot.height = thickness;
        return spot;
    }

    SpectralConfig config;
    HomogeneousTranslucentMaterial material;
    double thickness;
    MultiThicknessChip chip{40.0};
    SceneObject chipObject;
    std::unique_ptr<PlanarDiffuseTwoColorBack> backing;
    SceneObject backingObject;
    std::shared_ptr<Light> light;
    SimulatorScene scene;
};

} // namespace KELMIRO::translucency::testing
