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

// Six indices per triangle in GL_TRIANGLES_ADJACENCY order: r0, across r0-r1,
// r1, across r1-r2, r2, across r2-r0.
using AdjacentTri = std::array<std::uint32_t, 6>;

// An indexed triangle mesh in the frame of its scene object. Positions,
// normals and texture coordinates are addressed by three separate index
// triangles per face. A complete mesh holds one entry per triangle in every
// triangle array and in faceNormals, and tangents as long as vertices (they
// are addressed through vertexTriangles); the operations that derive or
// re-index read such a mesh without further bounds checks.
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

    // Replaces the base geometry, drops the derived arrays and the normal
    // triangles, and rebuilds the box over the used vertices.
    void setGeometry(std::vector<Vec3> newVertices, std::vector<Tri> newVertexTriangles,
                     std::vector<Vec2> newTexCoords, std::vector<Tri> newTexCoordTriangles);
    // Checks every index against its array. A bad normal index may be
    // repaired by deriving the normals, a bad texture index by taking each
    // vertex's (x, y). Throws std::runtime_error "Invalid vertex index",
    // "Invalid normal index" or "Invalid texcoord index".
    void validateIndices(bool repairNormals, bool repairTexCoords);
    // Face normals and smooth vertex normals (every incident triangle counts
    // equally); normalTriangles become vertexTriangles. Throws
    // std::runtime_error "TriMesh is empty" without vertices.
    void computeNormals();
    // Normals, face tangents and vertex tangents orthogonal to the vertex
    // normals; the same failure.
    void computeNormalsAndTangents();
    // Face normals only; the same failure.
    void computeFaceNormals();
    // The unit tangent of triangle `index` along increasing u.
    Vec3 faceTangent(std::size_t index) const;
    // Fills adjacency from the directed edges. A neighbour counts only across
    // an edge that it runs the other way; a missing one is 0xFFFFFFFF, or the
    // triangle's own far vertex with `fillOwn`. An edge that a second
    // triangle runs the same way with another far vertex is reported on
    // standard output, once per occurrence.
    void computeAdjacency(bool fillOwn);
    // A single-index copy of `source` in `destination` (a new mesh): every
    // distinct (vertex, normal, texture) index triple becomes one vertex,
    // numbered in order of first use. Without texture triangles every corner
    // gets the coordinates (0, 0).
    static void unifyIndices(const TriangleMesh& source, TriangleMesh& destination);

    std::vector<Vec3> vertices;
    std::vector<Vec2> texCoords;
    std::vector<Vec3> normals;
    std::vector<Vec3> faceNormals;
    std::vector<Vec3> tangents;
    std::vector<Vec3> faceTangents;
    std::vector<Tri> vertexTriangles;
    std::vector<Tri> normalTriangles;
    std::vector<Tri> texCoordTriangles;
    std::vector<AdjacentTri> adjacency;
    // Empty while some minimum is above its maximum.
    Vec3 boundsMin{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3 boundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

} // namespace KELMIRO::mview
