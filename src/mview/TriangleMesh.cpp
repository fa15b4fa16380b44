#include "mview/TriangleMesh.h"

#include <stdexcept>

namespace KELMIRO::mview {

namespace {

void extend(Vec3& boundsMin, Vec3& boundsMax, const Vec3& point)
{
    for (int axis = 0; axis < 3; ++axis) {
        if (point[axis] < boundsMin[axis])
            boundsMin[axis] = point[axis];
        if (point[axis] > boundsMax[axis])
            boundsMax[axis] = point[axis];
    }
}

} // namespace

void TriangleMesh::updateBoundingBox(bool onlyUsedVertices)
{
    bool empty = false;
    for (int axis = 0; axis < 3; ++axis)
        empty = empty || boundsMin[axis] > boundsMax[axis];
    if (!empty)
        return;

    if (!onlyUsedVertices) {
        for (const Vec3& vertex : vertices)
            extend(boundsMin, boundsMax, vertex);
        return;
    }
    for (const Tri& triangle : vertexTriangles)
        for (std::uint32_t index : triangle)
            if (index >= vertices.size())
                throw std::out_of_range("Triangle vertex index out of range");
    for (const Tri& triangle : vertexTriangles)
        for (std::uint32_t index : triangle)
            extend(boundsMin, boundsMax, vertices[index]);
}

} // namespace KELMIRO::mview
