/*
 * Exercises the drawing side of the mesh object in a real GL context: buffer sizes and contents,
 * rebuilding after a change, depth order, patches and the registry entry. Small hand-made meshes
 * are initialized and drawn into a render target, then the tests read back buffers or pixels and
 * compare them with values that can be worked out by hand. Objects are released inside the test
 * body, while the context is still current.
 */
#include "mview/TriangleMeshObject.h"

#include "mview/Camera.h"
#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"
#include "mview/RenderTarget.h"
#include "mview/SceneObjectType.h"
#include "mview/testing/GLContextTest.h"

#include <GL/glew.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <sstream>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace {

using KELMIRO::mview::Camera;
using KELMIRO::mview::Frame;
using KELMIRO::mview::GLSLShader;
using KELMIRO::mview::GLSLShaderProgram;
using KELMIRO::mview::TriangleMeshObject;
using KELMIRO::mview::RenderTarget;
using MeshDrawing = KELMIRO::mview::testing::GLContextTest;

// One triangle in the middle of clip space, three distinct corners.
void makeTriangle(TriangleMeshObject& object)
{
    // Clip coordinates are used directly, so the shaders in these tests need no matrices.
    // Positions and texture coordinates share one index triple.
    object.mesh().setGeometry({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}, {{0, 1, 2}},
                              {{0, 0}, {1, 0}, {0.5f, 1}}, {{0, 1, 2}});
    object.mesh().computeNormalsAndTangents();
    object.updateMetrics();
}

// Two triangles, the first at z = -0.3, the second at z = 0.2.
void makeTwoDepths(TriangleMeshObject& object)
{
    // Both triangles use the same three texture coordinates but have separate positions, so
    // re-indexing still yields six vertices.
    object.mesh().setGeometry({{0, 0, -0.3f}, {1, 0, -0.3f}, {0, 1, -0.3f}, {0, 0, 0.2f}, {1, 0, 0.2f}, {0, 1, 0.2f}},
                              {{0, 1, 2}, {3, 4, 5}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}, {0, 1, 2}});
    object.mesh().computeNormalsAndTangents();
    object.updateMetrics();
}

std::vector<std::uint32_t> readIndices(GLuint buffer, std::size_t count)
{
    std::vector<std::uint32_t> indices(count);
    // The copy-read target is used because binding here disturbs neither the array buffer nor the
    // element buffer of a vertex array.
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(std::uint32_t)),
                       indices.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return indices;
}

// A headless context has no default framebuffer to draw into.
struct BoundRenderTarget
{
    BoundRenderTarget()
    {
        // The pixels are not examined in the tests using this helper; it only has to give draw
        // calls a complete framebuffer.
        target.create(8, 8, GL_RGBA8, false, false, 0);
        target.bind();
    }
    // Unbinds before the target member is destroyed, since members go after the destructor body.
    ~BoundRenderTarget() { RenderTarget::unbind(); }
    RenderTarget target;
};

// Both matrices start as the identity, so with an untransformed object the depth key of a triangle
// is simply its z. The arrays are public, letting a test replace the projection.
struct FixedCamera : Camera
{
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* projectionMatrix() const override { return projection; }
    const float* viewMatrix() const override { return view; }
};

TEST_F(MeshDrawing, OneTriangleMakesItsThreeBuffersAndDrawsIntoARenderTarget)
{
    TriangleMeshObject object;
    makeTriangle(object);
    object.initGL(nullptr, false, nullptr);
    EXPECT_TRUE(object.glInitialized());
    const auto& buffers = object.buffers();
    // Three vertices of 44 bytes give 132, three 4-byte indices give 12, and six adjacency indices
    // give 24.
    EXPECT_EQ(buffers.vertexBuffer.size, 132u);
    EXPECT_EQ(buffers.indexBuffer.size, 12u);
    EXPECT_EQ(buffers.adjacencyBuffer.size, 24u);
    // Corners and edge neighbours alternate. This triangle has no neighbours, so each edge names
    // the triangle's own opposite corner: 2 for edge 0-1, 0 for edge 1-2 and 1 for edge 2-0.
    EXPECT_EQ(readIndices(buffers.adjacencyBuffer.id, 6), (std::vector<std::uint32_t>{0, 2, 1, 0, 2, 1}));
    EXPECT_EQ(readIndices(buffers.indexBuffer.id, 3), (std::vector<std::uint32_t>{0, 1, 2}));

    RenderTarget target;
    target.create(16, 16, GL_RGBA8, false, false, 0);
    GLSLShader vertex(GL_VERTEX_SHADER);
    GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = "#version 130\nin vec3 position;\nvoid main() { gl_Position = vec4(position, 1.0); }\n";
    fragment.source = "#version 130\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    // The position has to be at attribute location 0, where the mesh buffers supply it.
    program.setAttributeNames({"position"});
    program.use();

    target.bind();
    glViewport(0, 0, 16, 16);
    // Clearing to zero and drawing in white makes the red channel alone tell whether a pixel was
    // covered.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    object.drawGL(nullptr, false, false);
    RenderTarget::unbind();
    GLSLShaderProgram::unuse();

    std::vector<unsigned char> pixels(16 * 16 * 4);
    glBindTexture(GL_TEXTURE_2D, target.colorTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Four bytes per pixel, with row 0 at the bottom as GL stores textures.
    auto red = [&](int x, int y) { return pixels[static_cast<std::size_t>(4 * (y * 16 + x))]; };
    // Pixel centres map to clip space as (x + 0.5) / 8 - 1, so (8, 7) is (0.0625, -0.0625), inside
    // the triangle. Pixel (8, 3) has y = -0.5625, just under the base at -0.5.
    EXPECT_EQ(red(8, 7), 255) << "inside the triangle";
    EXPECT_EQ(red(8, 3), 0) << "below it";
    EXPECT_EQ(red(1, 14), 0) << "beside its apex";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    object.releaseGL();
    EXPECT_FALSE(object.buffers().built());
    EXPECT_FALSE(object.glInitialized());
}

TEST_F(MeshDrawing, BuildsOnceUntilTheMeshIsReadOrCloned)
{
    TriangleMeshObject object;
    makeTriangle(object);
    object.initGL(nullptr, false, nullptr);
    const GLuint first = object.buffers().vertexBuffer.id;
    object.initGL(nullptr, false, nullptr);
    // An unchanged buffer name shows that the second initGL kept the existing copy.
    EXPECT_EQ(object.buffers().vertexBuffer.id, first);

    // A mesh read since the last build still draws what was uploaded.
    const BoundRenderTarget target;
    TriangleMeshObject larger;
    makeTwoDepths(larger);
    std::stringstream stream;
    larger.write(stream, nullptr);
    // Reading replaces the mesh with two triangles but leaves the GPU copy alone, so the draw
    // below still uses the three indices of the first mesh.
    object.read(stream, nullptr);
    EXPECT_TRUE(object.buffersDirty());
    object.drawGL(nullptr, false, true);
    EXPECT_EQ(object.buffers().drawIndices.size(), 3u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    object.initGL(nullptr, false, nullptr);
    EXPECT_FALSE(object.buffersDirty());
    // Two triangles of three 4-byte indices, showing that the dirty copy was rebuilt from the mesh
    // just read.
    EXPECT_EQ(object.buffers().indexBuffer.size, 24u);

    const auto copy = object.clone();
    auto& copied = static_cast<TriangleMeshObject&>(*copy);
    // A clone carries the mesh but no buffers, so it needs its own initGL before it can draw.
    EXPECT_FALSE(copied.buffers().built());
    copied.initGL(nullptr, false, nullptr);
    EXPECT_EQ(copied.buffers().vertexBuffer.size, 6 * 44u);
    copied.releaseGL();
    object.releaseGL();
}

TEST_F(MeshDrawing, DrawingBeforeInitIsRefusedAndReleaseWithoutInitDoesNothing)
{
    TriangleMeshObject object;
    makeTriangle(object);
    // Nothing has been built, so this must return without needing any buffer.
    object.releaseGL();
    try {
        object.drawGL(nullptr, false, false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot bind an uninitialized VBO");
    }
    // The refused draw had already bound a new vertex array before it reached the missing buffer,
    // so it is unbound here.
    KELMIRO::mview::VertexArrayObject::unbind();
}

TEST_F(MeshDrawing, SortedDrawingOrdersTrianglesByDepth)
{
    TriangleMeshObject object;
    makeTwoDepths(object);
    object.initGL(nullptr, false, nullptr);
    const BoundRenderTarget target;
    const FixedCamera camera;
    const auto& buffers = object.buffers();

    object.drawGLSorted(Frame{}, camera, false);
    // With identity matrices w is 1 and the key equals z, so descending order puts the triangle at
    // 0.2 before the one at -0.3.
    EXPECT_FLOAT_EQ(buffers.sortedTriangles[0].key, 0.2f) << "farthest first";
    EXPECT_EQ(readIndices(buffers.indexBuffer.id, 6), buffers.drawIndices);
    // Remembered to show that the order really changes, without relying on how re-indexing numbers
    // the vertices.
    const std::uint32_t farFirst = buffers.drawIndices[0];

    object.drawGLSorted(Frame{}, camera, true);
    EXPECT_FLOAT_EQ(buffers.sortedTriangles[0].key, -0.3f);
    EXPECT_NE(buffers.drawIndices[0], farFirst);
    EXPECT_EQ(readIndices(buffers.indexBuffer.id, 6), buffers.drawIndices);

    // w = -z: the triangle in front of z = 0 lies behind the eye.
    FixedCamera perspective;
    // The last row makes w = -z. The triangle at z = 0.2 gets w = -0.2 and the fallback key, while
    // the one at -0.3 gets w = 0.3 and the key -0.3 / 0.3 = -1.
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0};
    std::copy(rows, rows + 16, perspective.projection);
    object.drawGLSorted(Frame{}, perspective, true);
    EXPECT_EQ(buffers.sortedTriangles[0].key, -FLT_MAX);
    EXPECT_FLOAT_EQ(buffers.sortedTriangles[1].key, -1.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    object.releaseGL();
}

TEST_F(MeshDrawing, DrawsPatchesWhenTheLinkedObjectAsksUnlessTrianglesAreForced)
{
    TriangleMeshObject object;
    makeTriangle(object);
    object.initGL(nullptr, false, nullptr);
    auto linked = boost::make_shared<TriangleMeshObject>();
    // The flag is set on the linked object, not on the one drawn, because drawing asks the link.
    linked->setDrawAsPatches(true);
    object.setLinkedObject(linked);
    const BoundRenderTarget target;
    GLSLShader vertex(GL_VERTEX_SHADER);
    // In the compatibility profile gl_Vertex is fed by generic attribute 0, which holds the mesh
    // positions.
    vertex.source = "void main() { gl_Position = gl_Vertex; }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.use();

    // Forcing triangles overrides the link's request, so this draw succeeds with a program that
    // has only a vertex shader.
    object.drawGL(nullptr, false, true);
    // Patches need a tessellation stage, which this program has not.
    EXPECT_THROW(object.drawGL(nullptr, false, false), std::runtime_error);
    GLint patchVertices = 0;
    glGetIntegerv(GL_PATCH_VERTICES, &patchVertices);
    // The patch size is set before the draw call fails, which shows that the patch branch was
    // taken.
    EXPECT_EQ(patchVertices, 3);
    linked->setDrawAsPatches(false);
    object.drawGL(nullptr, false, false);
    GLSLShaderProgram::unuse();
    KELMIRO::mview::VertexArrayObject::unbind();
    object.releaseGL();
}

TEST(MeshKinds, TriMeshCreatesTheDrawableMesh)
{
    const KELMIRO::mview::SceneObjectType* kind = KELMIRO::mview::sceneObjectTypes();
    // Walks the linked list of registered kinds; reaching its end leaves null, which the assertion
    // below reports.
    while (kind && kind->key != "TriMesh")
        kind = kind->next;
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->displayName, L"Triangle Mesh");
    const auto created = kind->create();
    // Compares the dynamic type of the created object, as the pointer itself only says it is a
    // scene object.
    EXPECT_EQ(std::type_index(typeid(*created)), std::type_index(typeid(TriangleMeshObject)));
}

} // namespace
