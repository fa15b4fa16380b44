/*
 * Manages one OpenGL vertex array name: create generates it, bind makes it current and release
 * deletes it. A zero id stands for no name, and bind and enableAttribute refuse it before touching
 * GL.
 */
#include "mview/VertexArrayObject.h"

#include "mview/GLError.h"

#include <GL/glew.h>

#include <stdexcept>

namespace KELMIRO::mview {

VertexArrayObject::~VertexArrayObject()
{
    release();
}

void VertexArrayObject::create()
{
    // GLEW entry points are null until loaded, and calling one would crash.
    if (!glGenVertexArrays)
        throw std::runtime_error("VertexArrayObject: Required OpenGL extensions not available");
    clearGLError();
    glGenVertexArrays(1, &id);
    checkGLError("Create VAO");
    glBindVertexArray(id);
    checkGLError("Create VAO - first bind");
    glBindVertexArray(0);
    checkGLError("Create VAO - first unbind");
}

void VertexArrayObject::bind()
{
    if (id == 0)
        throw std::runtime_error("Cannot bind an uninitialized VAO");
    clearGLError();
    glBindVertexArray(id);
    checkGLError("Bind VAO");
}

void VertexArrayObject::enableAttribute(std::uint32_t index)
{
    if (id == 0)
        throw std::runtime_error("Cannot enable vertex attribute array on an uninitialized VAO");
    glEnableVertexAttribArray(index);
    checkGLError("Enable Vertex Attrib Array");
}

void VertexArrayObject::unbind()
{
    glBindVertexArray(0);
}

bool VertexArrayObject::isValid() const
{
    // The entry point is tested before the call, so this returns false when GLEW is not loaded.
    return id != 0 && glIsVertexArray && glIsVertexArray(id) == GL_TRUE;
}

void VertexArrayObject::release()
{
    if (id != 0)
        glDeleteVertexArrays(1, &id);
    // Makes a second release, such as the destructor's, do nothing.
    id = 0;
}

} // namespace KELMIRO::mview
