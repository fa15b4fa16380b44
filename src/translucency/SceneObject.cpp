/*
 * Pairs a material with a geometry and answers shadow connections in two steps: the geometry finds
 * the way through the surface, then the material computes the transmission from the hits it found.
 * Adjacency is kept symmetric by link. The aperture plate is the special case in which one backing
 * plays both roles.
 */
#include "translucency/SceneObject.h"

#include "translucency/Material.h"
#include "translucency/SpectralConfig.h"

#include <algorithm>

namespace KELMIRO::translucency {

namespace {

void addOnce(std::vector<SceneObject*>& list, SceneObject* object)
{
    // A linear search keeps the list in linking order and free of duplicates.
    if (std::find(list.begin(), list.end(), object) == list.end())
        list.push_back(object);
}

} // namespace

void SceneObject::link(SceneObject& other)
{
    addOnce(adjacentObjects, &other);
    addOnce(other.adjacentObjects, this);
}

bool SceneObject::touches(const SceneObject* other) const
{
    return std::find(adjacentObjects.begin(), adjacentObjects.end(), other) != adjacentObjects.end();
}

bool SceneObject::connectFromInside(const Vec3& start, const Vec3& target, float iorBehind, SurfaceHit& exitHit,
                                    RenderSpectrum& transmittance, double& factor, double* distance) const
{
    double exitDistance = 0.0;
    // On false the material is not asked, so transmittance, factor and distance are not written
    // here.
    if (!geometry->exitsUnobstructed(start, target, material->ior, iorBehind, exitHit, &exitDistance))
        return false;
    if (distance != nullptr)
        *distance = exitDistance;
    material->connectInsidePoint(start, exitHit, target, iorBehind, transmittance, factor);
    return true;
}

bool SceneObject::connectThrough(const Vec3& start, const Vec3& target, float iorBefore, float iorBehind,
                                 SurfaceHit& entryHit, SurfaceHit& exitHit, RenderSpectrum& transmittance,
                                 Vec3& direction, double& factor, double* distance) const
{
    double entryT = 0.0;
    double exitT = 0.0;
    // Fills both hits and the direction, which the material call below takes as input. The
    // reported distance is the one to the exit, not to the entry.
    if (!geometry->entryAndExit(start, target, iorBefore, material->ior, iorBehind, entryHit, exitHit, direction,
                                &entryT, &exitT))
        return false;
    if (distance != nullptr)
        *distance = exitT;
    material->connectSurfacePoint(start, iorBefore, entryHit, exitHit, direction, target, iorBehind, transmittance,
                                  factor);
    return true;
}

void initSceneObject(SceneObject& object, Material* material, Geometry* geometry)
{
    object.material = material;
    object.geometry = geometry;
    // Clears this side only; former neighbours still list the object.
    object.adjacentObjects.clear();
}

AperatureObject::AperatureObject(double holeRadius, int channels)
    : backing(0.0, 0.0, holeRadius, RenderSpectrum(channels, 0.0f))
{
    // The backing is a member and already constructed here. Copying is deleted in the base, so the
    // pointers cannot end up designating another object's backing.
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
    // The constructor takes just radius and channel count, so the plate is positioned afterwards.
    object->getBacking().setHeight(height);
    object->getBacking().setNormal(normal);
    return object;
}

} // namespace KELMIRO::translucency
