/*
 * Builds the scene of one data set a single time and then renders it for whatever material a call
 * brings. The constructor creates the light, the chip, an optional backing and further objects,
 * passes raw pointers to them to the scene, and connects scene, sample generator and settings to
 * the simulator. Both render calls first go through setMaterial, which overwrites the member the
 * chip object points at, so the scene needs no rebuilding.
 */
#include "translucency/ParameterDataSetSimulator.h"

#include "translucency/BackingDefinition.h"
#include "translucency/Backings.h"
#include "translucency/Light.h"
#include "translucency/MultiThicknessChip.h"
#include "translucency/SampleGeometryDefinition.h"
#include "utils/Progress.h"

#include <cmath>
#include <stdexcept>

namespace KELMIRO::translucency {

ParameterDataSetSimulatorImpl::ParameterDataSetSimulatorImpl(std::shared_ptr<FittingBase::DataSet> dataSet,
                                                             const SpectralConfig& config,
                                                             const HomogeneousTranslucentMaterial& material,
                                                             const RenderSettings& renderSettings,
                                                             std::uint64_t imageWidth, double fieldOfViewFactor)
    : data(std::move(dataSet))
    , material(material)
    , simulator(config)
{
    // The argument has been moved from by now, so this check and all code below read the member.
    if (!data || !data->lightSource || !data->sampleGeometry)
        throw std::invalid_argument("Data set without light source or sample geometry");

    light = data->lightSource->createLight(config);
    scene.light = light.get();

    chipGeometry = data->sampleGeometry->createGeometry(data->chipPlacement);
    // The object takes the address of the member, not of the constructor argument, so that
    // materials set later reach the chip.
    initSceneObject(chipObject, &this->material, chipGeometry.get());

    // The camera looks from the data set's direction at the origin and sees
    // the whole chip, widened by the factor.
    const Vec3 d(data->direction[0], data->direction[1], data->direction[2]);
    const double* box = data->sampleGeometry->boundingBox();
    const double sizeX = std::abs(box[3] - box[0]);
    const double sizeY = std::abs(box[4] - box[1]);
    const double distance = d.norm();
    // The full width enters the arctangent: 40 wide seen from 2000 gives atan2(40, 2000), about
    // 0.02 rad, before the factor.
    const double fieldOfView = fieldOfViewFactor * std::atan2(sizeX, distance);
    // Keeps the pixels square: 800 pixels for 40 in x and 20 in y give 800 / 40 * 20 = 400 rows.
    const auto imageHeight = static_cast<std::uint64_t>(std::round(static_cast<double>(imageWidth) / sizeX * sizeY));
    // A zero direction is passed on unnormalised, which avoids dividing by zero.
    const Vec3 forward = distance > 0.0 ? Vec3(-d / distance) : Vec3(-d);
    scene.camera = Camera(d, forward, Vec3(0, 1, 0), imageWidth, imageHeight, fieldOfView);

    scene.addObject(&chipObject);

    if (data->backingDefinition) {
        backing = data->backingDefinition->createBacking(config, data->backingPlacement);
        auto backingObject = std::make_shared<SceneObject>();
        // The backing serves as both material and geometry of its object.
        initSceneObject(*backingObject, backing.get(), backing.get());
        if (!data->separateBacking)
            chipObject.link(*backingObject);
        sceneObjects.push_back(backingObject);
        scene.addObject(backingObject.get());
    }

    for (const auto& creator : data->objectCreators) {
        std::shared_ptr<SceneObject> object = creator->createSceneObject(config);
        // The scene receives only a raw pointer, so this list keeps the object alive.
        sceneObjects.push_back(object);
        scene.addObject(object.get());
        if (!data->separateObjects)
            chipObject.link(*object);
    }

    simulator.setSampleGenerator(&sampleGenerator);
    simulator.setScene(&scene);
    simulator.setRenderSettings(renderSettings);
}

ParameterDataSetSimulatorImpl::~ParameterDataSetSimulatorImpl() = default;

void ParameterDataSetSimulatorImpl::setMaterial(const HomogeneousTranslucentMaterial& source)
{
    // Assigning into the existing member keeps its address, which the chip object holds;
    // updateMaterial then refreshes what is derived from the coefficients.
    material = source;
    material.updateMaterial();
}

void ParameterDataSetSimulatorImpl::renderImage(utils::Texture<float>& image,
                                                const HomogeneousTranslucentMaterial& source,
                                                utils::ProgressListener* listener)
{
    setMaterial(source);
    simulator.renderImage(image, utils::Progress(listener));
}

std::vector<Curve> ParameterDataSetSimulatorImpl::simulateCurves(const HomogeneousTranslucentMaterial& source,
                                                                 const std::vector<std::vector<Spot>>& spotLists)
{
    setMaterial(source);
    return simulator.renderRegions(spotLists);
}

std::vector<std::vector<Spot>> collectSpotLists(const std::vector<Curve>& curves)
{
    std::vector<std::vector<Spot>> lists;
    lists.reserve(curves.size());
    for (const Curve& curve : curves)
        lists.push_back(curve.spots);
    return lists;
}

} // namespace KELMIRO::translucency
