#pragma once

#include "translucency/Curve.h"
#include "translucency/Geometry.h"
#include "translucency/ProcessingBase.h"

#include <list>
#include <memory>
#include <vector>

namespace KELMIRO::translucency {

// One measured configuration (chip, light, backing, further objects) with
// its measured values. Built once and shared; whoever needs other curves
// works on a copy, which shares the scene parts and copies the curves.
class FittingBase::DataSet
{
public:
    DataSet() = default;
    DataSet(const DataSet&) = default;
    DataSet& operator=(const DataSet&) = default;

    // The sample-geometry part shares ownership with the chip definition.
    void setSampleGeometry(const std::shared_ptr<MultiThicknessChipDefinition>& chip);

    std::shared_ptr<SampleGeometryDefinition> sampleGeometry;
    Placement chipPlacement;
    std::vector<Curve> measuredCurves;
    // Reflectance: the measured curves divided by 0.9; transmission: equal.
    std::vector<Curve> initCurves;
    // The viewing direction times 2000: the simulated camera position.
    double direction[3] = {0.0, 0.0, 0.0};
    std::shared_ptr<DataLightSource> lightSource;
    // Empty for transmission.
    std::shared_ptr<BackingDefinition> backingDefinition;
    Placement backingPlacement;
    // Further scene objects, such as the aperture plate of a reflectance
    // measurement.
    std::list<std::shared_ptr<SceneObjectCreator>> objectCreators;
    // False: the simulated scene links chip and backing (objects) as
    // touching.
    bool separateBacking = true;
    bool separateObjects = true;
};

} // namespace KELMIRO::translucency
