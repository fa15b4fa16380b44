/*
 * Owns one renderbuffer name from construction to destruction and gives it storage on request
 * without disturbing the caller's binding.
 */
#include "mview/Renderbuffer.h"

#include <GL/glew.h>

#include <iostream>

Renderbuffer::Renderbuffer()
{
    glGenRenderbuffersEXT(1, &name);
}

Renderbuffer::~Renderbuffer()
{
    glDeleteRenderbuffersEXT(1, &name);
}

bool Renderbuffer::setStorage(std::uint32_t internalFormat, int width, int height)
{
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &maximum);
    if (maximum < width || maximum < height) {
        std::cerr << "Renderbuffer::Renderbuffer() ERROR:\n\t"
                  << "Size too big (" << width << ", " << height << ")\n";
        return false;
    }
    // glRenderbufferStorageEXT works on the bound renderbuffer, so this one is bound for the call
    // and the earlier binding put back, unless it was bound already.
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING_EXT, &previous);
    if (static_cast<GLuint>(previous) != name)
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, internalFormat, width, height);
    if (static_cast<GLuint>(previous) != name)
        glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(previous));
    return true;
}
