#pragma once

#include "translucency/Backings.h"
#include "vk/image/MatrixT.h"

#include <memory>
#include <vector>

namespace KELMIRO::translucency {

class Geometry;
class Material;
struct SpectralConfig;

// A material paired with a geometry. The pointers are not owned; objects
// that touch list each other as adjacent.
class SceneObject
{
public:
    SceneObject() = default;
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;
    virtual ~SceneObject() = default;

    // Each lists the other once.
    void link(SceneObject& other);
    bool touches(const SceneObject* other) const;

    // Shadow connections of the path tracer, through the geometry's
    // connection test and the material's transmission; false when the
    // geometry has no such way.
    // From a point inside through the exit surface toward the target.
    bool connectFromInside(const Vec3& start, const Vec3& target, float iorBehind, SurfaceHit& exitHit,
                           RenderSpectrum& transmittance, double& factor, double* distance) const;
    // From a point outside in through the entry and out through the exit.
    bool connectThrough(const Vec3& start, const Vec3& target, float iorBefore, float iorBehind, SurfaceHit& entryHit,
                        SurfaceHit& exitHit, RenderSpectrum& transmittance, Vec3& direction, double& factor,
                        double* distance) const;

    Material* material = nullptr;
    Geometry* geometry = nullptr;
    std::vector<SceneObject*> adjacentObjects;
};

// Sets both pointers and forgets the adjacent objects.
void initSceneObject(SceneObject& object, Material* material, Geometry* geometry);

class SceneObjectCreator
{
public:
    virtual ~SceneObjectCreator() = default;
    virtual std::shared_ptr<SceneObject> createSceneObject(const SpectralConfig& config) const = 0;
};

// The instrument's aperture plate: a black plane with a round hole; it owns
// the backing its pointers designate.
class AperatureObject : public SceneObject
{
public:
    AperatureObject(double holeRadius, int channels);

    RoundHoleMaskBacking& getBacking() noexcept { return backing; }

private:
    RoundHoleMaskBacking backing;
};

class ApertureCreator : public SceneObjectCreator
{
public:
    ApertureCreator(double holeRadius, double height, const vk::MatrixT<double, 3, 1>& normal);

    // The plate at the height, hole centred on the z axis for the normal
    // (0, 0, -1), absorbing everything outside the hole.
    std::shared_ptr<SceneObject> createSceneObject(const SpectralConfig& config) const override;

private:
    double holeRadius;
    double height;
    vk::MatrixT<double, 3, 1> normal;
};

} // namespace KELMIRO::translucency
