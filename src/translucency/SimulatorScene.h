#pragma once

#include "translucency/Geometry.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::translucency {

class Light;
class SceneObject;

// A pinhole camera; image row y grows along `up`, column x along `right`.
struct Camera
{
    Camera() = default;
    // right = forward × up and up = right × forward, both normalised (a zero
    // vector stays as it is); fovY = fovX · height / width.
    Camera(const Vec3& position, const Vec3& viewDirection, const Vec3& up, std::uint64_t width, std::uint64_t height,
           double fovX);

    Vec3 position = Vec3::Zero();
    Vec3 viewDirection = Vec3::Zero(); // not normalised by the camera
    Vec3 up = Vec3::Zero();
    Vec3 right = Vec3::Zero();
    double imagePlaneWidth = 0.0; // 2 tan(fovX / 2)
    double imagePlaneHeight = 0.0; // 2 tan(fovY / 2)
    double invImagePlaneWidth = 0.0;
    double invImagePlaneHeight = 0.0;
    std::uint64_t resolution[2] = {0, 0}; // width, height
    double fovX = 0.0;
    double fovY = 0.0;
};

// What the engines render: owned by its builder, which keeps the light and
// the objects alive; engines copy the record, not the objects.
struct SimulatorScene
{
    // Appends without taking ownership.
    void addObject(SceneObject* object) { objects.push_back(object); }
    // Keeps the list's storage.
    void clearObjects() { objects.clear(); }

    Camera camera;
    const Light* light = nullptr;
    std::vector<SceneObject*> objects;
    float refractiveIndex = 1.0f; // of the surrounding medium
};

} // namespace KELMIRO::translucency
