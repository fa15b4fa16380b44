/*
 * Manages one OpenGL buffer name on a fixed target. upload binds the buffer itself, so only create
 * has to come first.
 */
#include "mview/VertexBufferObject.h"

#include "mview/GLError.h"

#include <GL/glew.h>

#include <stdexcept>

namespace KELMIRO::mview {

VertexBufferObject::VertexBufferObject(std::uint32_t target) : target(target) {}

VertexBufferObject::~VertexBufferObject()
{
    release();
}

void VertexBufferObject::create()
{
    // Null until GLEW has loaded its entry points.
    if (!glGenBuffers)
        throw std::runtime_error("VertexBufferObject: Required OpenGL extensions not available");
    clearGLError();
    glGenBuffers(1, &id);
    checkGLError("Create VBO");
}

void VertexBufferObject::bind()
{
    if (id == 0)
        throw std::runtime_error("Cannot bind an uninitialized VBO");
    clearGLError();
    glBindBuffer(target, id);
    checkGLError("Bind VBO");
}

void VertexBufferObject::upload(std::size_t bytes, const void* data, std::uint32_t usage)
{
    bind();
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, usage);
    checkGLError("Upload VBO data");
    unbind();
    // Reached only if the calls above did not throw, so a failed upload keeps the earlier size.
    size = bytes;
}

void VertexBufferObject::unbind()
{
    if (target != GL_ELEMENT_ARRAY_BUFFER)
        glBindBuffer(target, 0);
}

void VertexBufferObject::release()
{
    // Without a name no GL call is made, so an object never created can be destroyed without a
    // context.
    if (id != 0)
        glDeleteBuffers(1, &id);
    id = 0;
}

} // namespace KELMIRO::mview
