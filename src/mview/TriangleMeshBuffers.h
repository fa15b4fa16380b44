#pragma once

#include "mview/TriangleMesh.h"
#include "mview/VertexArrayObject.h"
#include "mview/VertexBufferObject.h"

#include <array>
#include <cstdint>
#include <vector>

namespace KELMIRO::mview {

class Camera;

// One triangle of the GPU copy with its depth key for sorted drawing.
struct DepthSortedTriangle
{
    float key = 0;
    Vec3 centroid{};
    std::array<std::uint32_t, 3> indices{};
};

// A vertex array over the interleaved vertex buffer and one index buffer,
// configured on first use. Holds the two buffers by reference.
class VertexArrayBinding
{
public:
    VertexArrayBinding(VertexBufferObject& vertexBuffer, VertexBufferObject& indexBuffer);

    // Sets the vertex array up when it is not configured, or GL no longer
    // knows it (position, normal, tangent and texture coordinate at locations
    // 0 to 3, the index buffer as its element buffer), then binds it. Throws
    // the wrappers' std::runtime_error, "Cannot bind an uninitialized VBO"
    // before the buffers exist.
    void bind();
    // Deletes the vertex array; the next bind configures a new one.
    void release();

    bool configured = false;
    VertexArrayObject vertexArray;

private:
    VertexBufferObject& vertexBuffer;
    VertexBufferObject& indexBuffer;
};

// The GPU copy of a triangle mesh: one interleaved buffer of 44-byte vertices
// (position, normal, tangent, texture coordinate) built from the re-indexed
// mesh, a triangle index buffer, an adjacency index buffer and their vertex
// arrays. Every operation needs the GL context current; so does destruction
// of a copy that was built.
class TriangleMeshBuffers
{
public:
    static constexpr std::size_t vertexBytes = 44;

    TriangleMeshBuffers();
    // As release.
    ~TriangleMeshBuffers();
    TriangleMeshBuffers(const TriangleMeshBuffers&) = delete;
    TriangleMeshBuffers& operator=(const TriangleMeshBuffers&) = delete;

    // Builds the buffers from a complete mesh (normals and tangents derived)
    // unless they exist and `buffersDirty` is clear; a dirty copy is released
    // and built again, and the flag cleared. A failure leaves the flag and
    // the buffers made so far.
    void build(const TriangleMesh& mesh, bool& buffersDirty);
    // Deletes every GL object; nothing when the copy was never built.
    void release();
    bool built() const noexcept { return vertexBuffer.id != 0; }

    // Draws the uploaded triangles, as tessellation patches of three vertices
    // when `patches` is set.
    void draw(bool patches);
    // Orders the triangles by the depth of their centroids under projection x
    // view x world (`world` column-major, as SceneObject::worldMatrix gives
    // it), farthest last when `ascending`, and uploads the new index order.
    // Centroids at or behind the eye (w <= 0) key as -FLT_MAX.
    void sortByDepth(const std::array<float, 16>& world, const Camera& camera, bool ascending);

    VertexBufferObject vertexBuffer;
    VertexBufferObject indexBuffer;
    VertexBufferObject adjacencyBuffer;
    VertexArrayBinding triangleBinding;
    VertexArrayBinding adjacencyBinding;
    // Three re-indexed vertices per triangle, in the order last uploaded.
    std::vector<std::uint32_t> drawIndices;
    std::vector<DepthSortedTriangle> sortedTriangles;
};

} // namespace KELMIRO::mview
