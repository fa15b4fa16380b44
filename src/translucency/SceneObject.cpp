#include "translucency/SceneObject.h"

#include "translucency/SpectralConfig.h"

#include <algorithm>

namespace KELMIRO::translucency {

namespace {

void addOnce(std::vector<SceneObject*>& list, SceneObject* object)
{
    if (std::find(list.begin(), list.end(), object) == list.end())
        list.push_back(object);
}

} // namespace

void SceneObject::link(SceneObject& other)
{
    addOnce(adjacentObjects, &other);
    addOnce(other.adjacentObjects, this);
}

void initSceneObject(SceneObject& object, Material* material, Geometry* geometry)
{
    object.material = material;
    object.geometry = geometry;
    object.adjacentObjects.clear();
}

AperatureObject::AperatureObject(double holeRadius, int channels)
    : backing(0.0, 0.0, holeRadius, RenderSpectrum(channels, 0.0f))
{
    initSceneObject(*this, &backing, &backing);
}

ApertureCreator::ApertureCreator(double radius, double plateHeight, const vk::MatrixT<double, 3, 1>& plateNormal)
    : holeRadius(radius)
    , height(plateHeight)
    , normal(plateNormal)
{
}

std::shared_ptr<SceneObject> ApertureCreator::createSceneObject(const SpectralConfig& config) const
{
    auto object = std::make_shared<AperatureObject>(holeRadius, config.numChannels);
    object->getBacking().setHeight(height);
    object->getBacking().setNormal(normal);
    return object;
}

} // namespace KELMIRO::translucency
