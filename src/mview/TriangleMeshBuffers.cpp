/*
 * Keeps the GPU copy of a mesh and a CPU list of its triangles side by side. The build step
 * re-indexes the mesh, packs its vertices into one interleaved buffer and records a centroid per
 * triangle. Depth sorting reorders that list and uploads a new index order, leaving the vertices
 * alone, and drawing uses whatever order was uploaded last. Building has to come first, because
 * drawing needs buffers to bind. Vertex arrays are made on the first bind and dropped together
 * with the buffers they refer to.
 */
#include "mview/TriangleMeshBuffers.h"

#include "mview/Camera.h"
#include "mview/GLError.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace KELMIRO::mview {

namespace {

// One vertex attribute: its shader location, its count of floats, its byte offset within a vertex,
// and the text passed to the error check after it is set.
struct AttributeLayout
{
    GLuint location;
    GLint components;
    std::size_t offset;
    const char* context;
};

// The offsets must match the byte positions build copies to, and the last one plus its size must
// give vertexBytes: 36 + 2 * 4 = 44.
constexpr AttributeLayout meshVertexLayout[] = {
    {0, 3, 0, "Set vertex attribute pointer"},
    {1, 3, 12, "Set normal vertex attribute pointer"},
    {2, 3, 24, "Set tangent vertex attribute pointer"},
    {3, 2, 36, "Set texcoord vertex attribute pointer"},
};

// Row-major 4 x 4 products.
std::array<float, 16> multiply(const float* a, const float* b)
{
    std::array<float, 16> product{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * r + k] * b[4 * k + c];
            // Entry (r, c) lies at 4 * r + c, so row 1, column 2 is element 6.
            product[static_cast<std::size_t>(4 * r + c)] = sum;
        }
    return product;
}

} // namespace

VertexArrayBinding::VertexArrayBinding(VertexBufferObject& vertexBuffer, VertexBufferObject& indexBuffer)
    : vertexBuffer(vertexBuffer), indexBuffer(indexBuffer)
{
}

void VertexArrayBinding::bind()
{
    // The validity test catches an array that was configured but that GL no longer knows, which is
    // then set up afresh.
    if (!configured || !vertexArray.isValid()) {
        vertexArray.create();
        // Attribute and element buffer settings are recorded in the bound vertex array, so it must
        // be bound before any of them is made.
        vertexArray.bind();
        for (const auto& attribute : meshVertexLayout)
            vertexArray.enableAttribute(attribute.location);
        // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the time of the
        // call, so this bind has to precede the loop.
        vertexBuffer.bind();
        for (const auto& attribute : meshVertexLayout) {
            // With a buffer bound, GL reads the pointer argument as a byte offset into that
            // buffer.
            glVertexAttribPointer(attribute.location, attribute.components, GL_FLOAT, GL_FALSE,
                                  static_cast<GLsizei>(TriangleMeshBuffers::vertexBytes),
                                  reinterpret_cast<const void*>(attribute.offset));
            checkGLError(attribute.context);
        }
        // The element buffer bound now becomes part of the vertex array.
        indexBuffer.bind();
        // Set last, so an exception in the steps above leaves the array unconfigured and the next
        // bind goes through the setup again.
        configured = true;
    }
    vertexArray.bind();
}

void VertexArrayBinding::release()
{
    if (configured)
        vertexArray.release();
    configured = false;
}

// Both bindings share the vertex buffer and differ only in the index buffer they attach.
TriangleMeshBuffers::TriangleMeshBuffers()
    : vertexBuffer(GL_ARRAY_BUFFER),
      indexBuffer(GL_ELEMENT_ARRAY_BUFFER),
      adjacencyBuffer(GL_ELEMENT_ARRAY_BUFFER),
      triangleBinding(vertexBuffer, indexBuffer),
      adjacencyBinding(vertexBuffer, adjacencyBuffer)
{
}

TriangleMeshBuffers::~TriangleMeshBuffers()
{
    release();
}

void TriangleMeshBuffers::build(const TriangleMesh& mesh, bool& buffersDirty)
{
    if (built()) {
        if (!buffersDirty)
            return;
        release();
    }

    // GL takes one index per vertex for every attribute, while the mesh indexes positions, normals
    // and texture coordinates separately. After unifying, entry v of each array describes the same
    // vertex.
    TriangleMesh unified;
    TriangleMesh::unifyIndices(mesh, unified);
    const std::size_t vertexCount = unified.vertices.size();
    const std::size_t triangleCount = unified.vertexTriangles.size();

    std::vector<unsigned char> vertices(vertexCount * vertexBytes);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        // Vertex v starts at byte 44 * v, so vertex 2 starts at 88.
        unsigned char* out = vertices.data() + v * vertexBytes;
        std::memcpy(out, unified.vertices[v].data(), 12);
        std::memcpy(out + 12, unified.normals[v].data(), 12);
        std::memcpy(out + 24, unified.tangents[v].data(), 12);
        std::memcpy(out + 36, unified.texCoords[v].data(), 8);
    }

    drawIndices.resize(3 * triangleCount);
    sortedTriangles.resize(triangleCount);
    const float third = 1.0f / 3.0f;
    for (std::size_t i = 0; i < triangleCount; ++i) {
        const Tri& triangle = unified.vertexTriangles[i];
        DepthSortedTriangle& record = sortedTriangles[i];
        // The key means nothing until sortByDepth fills it; until then the list keeps the mesh
        // order.
        record.key = 0.0f;
        // The centroid is kept in mesh coordinates, so a moved camera or object needs no rebuild,
        // only a new sort.
        for (int axis = 0; axis < 3; ++axis)
            record.centroid[axis] = (unified.vertices[triangle[0]][axis] + unified.vertices[triangle[1]][axis]
                                     + unified.vertices[triangle[2]][axis])
                * third;
        for (int k = 0; k < 3; ++k) {
            record.indices[k] = triangle[k];
            drawIndices[3 * i + k] = triangle[k];
        }
    }

    indexBuffer.create();
    indexBuffer.upload(drawIndices.size() * sizeof(std::uint32_t), drawIndices.data(), GL_STATIC_DRAW);
    vertexBuffer.create();
    vertexBuffer.upload(vertices.size(), vertices.data(), GL_STATIC_DRAW);

    // Adjacency is computed on the unified mesh, so its indices address the same vertex buffer as
    // the triangle indices.
    unified.computeAdjacency(true);
    adjacencyBuffer.create();
    adjacencyBuffer.upload(unified.adjacency.size() * sizeof(AdjacentTri), unified.adjacency.data(), GL_STATIC_DRAW);
    // Cleared only after the last upload, so a build that throws is still seen as dirty.
    buffersDirty = false;
}

void TriangleMeshBuffers::release()
{
    if (!built())
        return;
    vertexBuffer.release();
    indexBuffer.release();
    adjacencyBuffer.release();
    // The vertex arrays still refer to the deleted buffers, so they go too and the next bind
    // attaches the new ones.
    triangleBinding.release();
    adjacencyBinding.release();
}

void TriangleMeshBuffers::draw(bool patches)
{
    clearGLError("At beginning of TriangleMeshObject::drawGL()");
    triangleBinding.bind();
    GLenum primitive = GL_TRIANGLES;
    if (patches) {
        primitive = GL_PATCHES;
        // These default levels apply when the program has no tessellation control shader; level 1
        // everywhere leaves each patch as a single triangle.
        const GLfloat outer[4] = {1, 1, 1, 1};
        const GLfloat inner[2] = {1, 1};
        glPatchParameteri(GL_PATCH_VERTICES, 3);
        glPatchParameterfv(GL_PATCH_DEFAULT_OUTER_LEVEL, outer);
        glPatchParameterfv(GL_PATCH_DEFAULT_INNER_LEVEL, inner);
    }
    // What was uploaded, not what the mesh holds now: a mesh read since the
    // last build may have more triangles than the index buffer.
    glDrawElements(primitive, static_cast<GLsizei>(drawIndices.size()), GL_UNSIGNED_INT, nullptr);
    checkGLError("Draw indexed triangles");
    // Element buffer binds change whichever vertex array is bound, so none is left bound for later
    // code to alter.
    VertexArrayObject::unbind();
}

void TriangleMeshBuffers::sortByDepth(const std::array<float, 16>& world, const Camera& camera, bool ascending)
{
    // Transposes the column-major world matrix to match the row-major product: the x translation
    // moves from element 12 to element 3.
    std::array<float, 16> worldRows{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            worldRows[static_cast<std::size_t>(4 * r + c)] = world[static_cast<std::size_t>(4 * c + r)];
    const auto projectionView = multiply(camera.projectionMatrix(), camera.viewMatrix());
    const auto clip = multiply(projectionView.data(), worldRows.data());

    for (DepthSortedTriangle& record : sortedTriangles) {
        // Clip-space centroid, taking the fourth coordinate of the point as 1.
        float row[4] = {};
        for (int r = 0; r < 4; ++r)
            row[r] = clip[static_cast<std::size_t>(4 * r)] * record.centroid[0]
                + clip[static_cast<std::size_t>(4 * r + 1)] * record.centroid[1]
                + clip[static_cast<std::size_t>(4 * r + 2)] * record.centroid[2] + clip[static_cast<std::size_t>(4 * r + 3)];
        // The test on w also keeps the division away from zero. Triangles keyed -FLT_MAX come
        // first in ascending order and last in descending order.
        record.key = row[3] > 0.0f ? row[2] / row[3] : -FLT_MAX;
    }
    // std::sort is not stable, so triangles with equal keys may change places from one call to the
    // next.
    if (ascending)
        std::sort(sortedTriangles.begin(), sortedTriangles.end(),
                  [](const DepthSortedTriangle& a, const DepthSortedTriangle& b) { return a.key < b.key; });
    else
        std::sort(sortedTriangles.begin(), sortedTriangles.end(),
                  [](const DepthSortedTriangle& a, const DepthSortedTriangle& b) { return a.key > b.key; });

    drawIndices.resize(3 * sortedTriangles.size());
    for (std::size_t i = 0; i < sortedTriangles.size(); ++i)
        for (int k = 0; k < 3; ++k)
            drawIndices[3 * i + static_cast<std::size_t>(k)] = sortedTriangles[i].indices[static_cast<std::size_t>(k)];
    indexBuffer.bind();
    // The buffer keeps its name and only its contents are replaced, so the configured vertex
    // arrays remain valid.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(drawIndices.size() * sizeof(std::uint32_t)),
                 drawIndices.data(), GL_STATIC_DRAW);
    indexBuffer.unbind();
}

} // namespace KELMIRO::mview
