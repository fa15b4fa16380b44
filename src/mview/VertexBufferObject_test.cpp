/*
 * Tests the vertex array and buffer wrappers together, because the element-array binding is part
 * of the bound vertex array's state. One test uses objects without a name and needs no GL context.
 * The other runs on the GLContextTest fixture and compares the wrappers' effects with what GL
 * itself reports.
 */
#include "mview/VertexBufferObject.h"

#include "mview/VertexArrayObject.h"
#include "mview/testing/GLContextTest.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using KELMIRO::mview::VertexArrayObject;
using KELMIRO::mview::VertexBufferObject;
using VertexBuffers = KELMIRO::mview::testing::GLContextTest;

GLint currentBinding(GLenum query)
{
    GLint name = 0;
    glGetIntegerv(query, &name);
    return name;
}

// A plain TEST without the fixture: the id checks throw before any GL call, and the destructors
// skip GL for a zero id.
TEST(VertexBufferObject, ObjectsWithoutANameRefuseBeforeAnyGLCall)
{
    VertexArrayObject array;
    VertexBufferObject buffer(GL_ARRAY_BUFFER);
    const struct
    {
        std::function<void()> action;
        const char* text;
    } cases[] = {
        {[&] { array.bind(); }, "Cannot bind an uninitialized VAO"},
        {[&] { array.enableAttribute(0); }, "Cannot enable vertex attribute array on an uninitialized VAO"},
        {[&] { buffer.bind(); }, "Cannot bind an uninitialized VBO"},
        {[&] { buffer.upload(4, "abc", GL_STATIC_DRAW); }, "Cannot bind an uninitialized VBO"},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            // Reached only when the action did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    EXPECT_FALSE(array.isValid());
    EXPECT_EQ(buffer.size, 0u);
}

TEST_F(VertexBuffers, UploadUnbindsArrayBuffersButLeavesElementBuffersBound)
{
    VertexArrayObject array;
    array.create();
    ASSERT_TRUE(array.isValid());
    // Must stay bound for the index buffer checks below, as the element binding is stored in this
    // vertex array.
    array.bind();

    const float vertices[6] = {1, 2, 3, 4, 5, 6};
    VertexBufferObject vertexBuffer(GL_ARRAY_BUFFER);
    vertexBuffer.create();
    vertexBuffer.upload(sizeof vertices, vertices, GL_STATIC_DRAW);
    EXPECT_EQ(vertexBuffer.size, sizeof vertices);
    EXPECT_EQ(currentBinding(GL_ARRAY_BUFFER_BINDING), 0);

    const std::uint32_t indices[3] = {0, 1, 2};
    VertexBufferObject indexBuffer(GL_ELEMENT_ARRAY_BUFFER);
    indexBuffer.create();
    indexBuffer.upload(sizeof indices, indices, GL_STATIC_DRAW);
    EXPECT_EQ(currentBinding(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(indexBuffer.id));
    // Has no effect for this target, so the same name is expected again.
    indexBuffer.unbind();
    EXPECT_EQ(currentBinding(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(indexBuffer.id));

    // upload left the target unbound, so the buffer has to be bound again before its contents can
    // be read back.
    vertexBuffer.bind();
    float read[6] = {};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof read, read);
    EXPECT_EQ(read[5], 6.0f);
    vertexBuffer.unbind();

    array.enableAttribute(3);
    GLint enabled = 0;
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_TRUE);
    VertexArrayObject::unbind();
    EXPECT_EQ(currentBinding(GL_VERTEX_ARRAY_BINDING), 0);

    // release sets the ids to 0, so the names are kept here to ask GL whether they are gone.
    const GLuint arrayName = array.id;
    const GLuint bufferName = vertexBuffer.id;
    array.release();
    vertexBuffer.release();
    EXPECT_EQ(array.id, 0u);
    EXPECT_EQ(vertexBuffer.id, 0u);
    EXPECT_FALSE(glIsVertexArray(arrayName));
    EXPECT_FALSE(glIsBuffer(bufferName));
}

} // namespace
