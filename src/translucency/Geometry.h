#pragma once

#include "vk/image/MatrixT.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace KELMIRO::translucency {

// Scene points and directions, millimetres; z points up, away from the
// backing.
using Vec3 = vk::MatrixT<double, 3, 1>;
using Mat3 = vk::MatrixT<double, 3, 3>;

// Callers pass unit directions; the geometries do not normalise them.
struct Ray
{
    Vec3 origin = Vec3::Zero();
    Vec3 direction = Vec3::Zero();
};

// Where a ray met a surface: the outward unit normal and the face's tangent
// (the frame's bitangent is tangent × normal) and surface coordinates.
struct SurfaceHit
{
    Vec3 point = Vec3::Zero();
    Vec3 normal = Vec3::Zero();
    Vec3 tangent = Vec3::Zero();
    double u = 0.0;
    double v = 0.0;
};

// Where a scene object stands: rotation, then translation.
struct Placement
{
    Mat3 rotation = Mat3::Identity();
    Vec3 translation = Vec3::Zero();
};

// Direction components within ±1e-8 count as zero, a ray parameter above
// -1e-5 as ahead of the origin.
inline constexpr double directionEpsilon = 1e-8;
inline constexpr double rayEpsilon = 1e-5;

// A solid of the simulator scene. All queries only read the object and
// allocate nothing, so one geometry serves all rendering threads at once.
class Geometry
{
public:
    virtual ~Geometry() = default;

    // The nearest point where the ray enters the solid with t <= tMax.
    virtual bool intersectFromOutside(const Ray& ray, SurfaceHit& hit, double tMax, double* t) const = 0;
    // The nearest point where a ray from inside leaves the solid.
    virtual bool intersectFromInside(const Ray& ray, SurfaceHit& hit, double* t) const = 0;
    // True when the straight way from a point inside toward `to` leaves the
    // solid once and does not enter it again.
    virtual bool exitsUnobstructed(const Vec3& from, const Vec3& to, float ownIor, float iorBehind, SurfaceHit& exitHit,
                                   double* exitDistance) const = 0;
    // Where the way from a point outside toward `to` enters and leaves the
    // solid; `direction` receives the unit direction of that way.
    virtual bool entryAndExit(const Vec3& from, const Vec3& to, float iorBefore, float ownIor, float iorBehind,
                              SurfaceHit& entryHit, SurfaceHit& exitHit, Vec3& direction, double* entryT,
                              double* exitT) const = 0;

protected:
    Geometry() = default;
    Geometry(const Geometry&) = default;
    Geometry& operator=(const Geometry&) = default;
};

} // namespace KELMIRO::translucency
