#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace KELMIRO::mview {

using Vec2 = std::array<float, 2>;
using Vec3 = std::array<float, 3>;
// Three indices into a per-vertex array, in winding order.
using Tri = std::array<std::uint32_t, 3>;

struct Ray
{
    Vec3 origin{};
    Vec3 direction{};
};

// An indexed triangle mesh in the frame of its scene object.
class TriangleMesh
{
public:
    // Grows the box to hold the vertices, unless it already holds something:
    // a box with no axis whose minimum is above its maximum is taken as valid
    // and kept even when vertices lie outside it. An empty or partly empty box
    // grows from its current values with every vertex or, when
    // `onlyUsedVertices` is set, with the vertices that triangles name. Throws
    // std::out_of_range "Triangle vertex index out of range" (box unchanged)
    // when a triangle names a vertex that is not there.
    void updateBoundingBox(bool onlyUsedVertices);

    std::vector<Vec3> vertices;
    std::vector<Tri> vertexTriangles;
    // Empty while some minimum is above its maximum.
    Vec3 boundsMin{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3 boundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

} // namespace KELMIRO::mview
