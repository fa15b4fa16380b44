#pragma once

#include "translucency/BackingDefinition.h"
#include "translucency/Backings.h"
#include "translucency/FittingDataSet.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/Light.h"
#include "translucency/PhaseFunction.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucentMaterial.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency::testing {

// A Lambertian backing of two albedos, A where the plane's v < 0 (y < 0
// for the default placement), B elsewhere.
class DiffuseBackingDefinition : public BackingDefinition
{
public:
    DiffuseBackingDefinition(float albedoA, float albedoB)
        : albedoA(albedoA)
        , albedoB(albedoB)
    {
    }
    void readXml(const xercesc::DOMElement*) override { throw std::logic_error("not read from XML"); }
    void writeXml(xercesc::DOMElement*) const override { throw std::logic_error("not written to XML"); }
    std::shared_ptr<Backing> createBacking(const SpectralConfig& config, const Placement& placement) const override
    {
        auto backing = std::make_shared<PlanarDiffuseTwoColorBack>(
            RenderSpectrum(config.numChannels, albedoA), RenderSpectrum(config.numChannels, albedoB), Mat3::Identity());
        backing->place(placement);
        backing->updatePlane();
        return backing;
    }

    float albedoA;
    float albedoB;
};

inline SpectralConfig spectralChannels(int channels, float first = 450.0f, float last = 650.0f)
{
    SpectralConfig config;
    config.isXYZ = false;
    config.numChannels = channels;
    config.firstWavelength = first;
    config.lastWavelength = channels == 1 ? first : last;
    return config;
}

// A one-piece chip `length` (x) by `width` (y) and `thickness` high.
inline std::shared_ptr<MultiThicknessChipDefinition> chipDefinition(double thickness, double length = 40.0,
                                                                    double width = 40.0)
{
    auto chip = std::make_shared<MultiThicknessChipDefinition>(width);
    chip->addPiece(thickness, length);
    return chip;
}

// A square spot of side `size` centred at (x, y) on the top of a chip.
inline Spot squareSpot(double x, double y, double size, double height)
{
    Spot spot;
    const double h = size / 2.0;
    const double corners[4][2] = {{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}};
    for (int k = 0; k < 4; ++k) {
        spot.corners[k][0] = corners[k][0];
        spot.corners[k][1] = corners[k][1];
    }
    spot.height = height;
    return spot;
}

// A sphere measurement of the chip seen from straight above: reflectance
// (the sphere above, over the backing when one is given) or transmission
// (the sphere below, no backing). One measured curve of two spots, over
// backing side A and side B, with zero values.
inline std::shared_ptr<FittingBase::DataSet> sphereDataSet(const std::shared_ptr<MultiThicknessChipDefinition>& chip,
                                                           int channels, bool transmission,
                                                           std::shared_ptr<BackingDefinition> backing = nullptr,
                                                           bool touching = true)
{
    auto dataSet = std::make_shared<FittingBase::DataSet>();
    dataSet->setSampleGeometry(chip);
    const double thickness = chip->pieceThickness(0);
    dataSet->direction[2] = 2000.0;
    dataSet->lightSource = transmission ? makeSphereLight(Vec3(0, 0, 0), Vec3(0, 0, -1), 75.0, 18.8)
                                        : makeSphereLight(Vec3(0, 0, thickness), Vec3(0, 0, 1), 75.0, 18.8);
    dataSet->backingDefinition = std::move(backing);
    dataSet->separateBacking = !touching;
    std::vector<Spot> spots{squareSpot(0.0, -5.0, 4.0, thickness), squareSpot(0.0, 5.0, 4.0, thickness)};
    dataSet->measuredCurves.emplace_back(std::move(spots), channels);
    return dataSet;
}

// A render material of equal coefficients in every channel.
inline HomogeneousTranslucentMaterial uniformMaterial(int channels, float sigmaA, float sigmaS, float ior = 1.5f,
                                                      double g = 0.0)
{
    HomogeneousTranslucentMaterial material(channels);
    material.sigmaA = RenderSpectrum(channels, sigmaA);
    material.sigmaS = RenderSpectrum(channels, sigmaS);
    material.ior = ior;
    material.phaseFunction = makePhaseFunction("HenyeyGreenstein", g);
    material.updateMaterial();
    return material;
}

// A material description with the coefficients in the configuration's
// channels.
inline TranslucentMaterial translucentMaterial(const SpectralConfig& config, const std::vector<float>& sigmaA,
                                               const std::vector<float>& sigmaS, double ior = 1.5, double g = 0.0)
{
    TranslucentMaterial material;
    material.sigmaA = ymf::resource::UniformColor(sigmaA, config.colorSpec());
    material.sigmaS = ymf::resource::UniformColor(sigmaS, config.colorSpec());
    material.ior = ior;
    material.g = g;
    return material;
}

} // namespace KELMIRO::translucency::testing
