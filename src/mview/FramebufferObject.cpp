/*
 * Creates a framebuffer object and attaches textures and renderbuffers to it without disturbing
 * the caller's binding. Each single attach runs between guardedBind, which notes the current
 * framebuffer in savedBinding, and restoreBinding, which puts it back. bind and unbind stand
 * outside this scheme and leave the binding changed.
 */
#include "mview/FramebufferObject.h"

#include <GL/glew.h>

#include <stdexcept>

namespace {

// The message has always been spelled so.
constexpr const char* uninitializedFramebuffer = "Cannot bind unitialized FBO";

} // namespace

FramebufferObject::FramebufferObject()
{
    glGenFramebuffersEXT(1, &id);
    savedBinding = 0;
    if (id == 0)
        throw std::runtime_error(uninitializedFramebuffer);
    // glGenFramebuffersEXT only reserves a name; the first bind makes the object.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &savedBinding);
    if (static_cast<GLuint>(savedBinding) != id)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
    restoreBinding();
}

FramebufferObject::~FramebufferObject()
{
    glDeleteFramebuffersEXT(1, &id);
}

// With id 3 and framebuffer 7 bound, this saves 7 and binds 3, and restoreBinding binds 7 again.
// If 3 was bound already, both skip the bind. There is one saved slot, so the pairs must not be
// nested.
void FramebufferObject::guardedBind()
{
    if (id == 0)
        throw std::runtime_error(uninitializedFramebuffer);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &savedBinding);
    if (static_cast<GLuint>(savedBinding) != id)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, id);
}

void FramebufferObject::restoreBinding()
{
    if (static_cast<GLuint>(savedBinding) != id)
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(savedBinding));
}

void FramebufferObject::attachTexture(std::uint32_t textureTarget, std::uint32_t texture, std::uint32_t attachment,
                                      int level, int zSlice)
{
    guardedBind();
    // zSlice counts only for a 3D texture. Targets other than 1D and 3D go unchanged to the 2D
    // call, which takes cube map faces too.
    if (textureTarget == GL_TEXTURE_1D)
        glFramebufferTexture1DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_1D, texture, level);
    else if (textureTarget == GL_TEXTURE_3D)
        glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_3D, texture, level, zSlice);
    else
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, textureTarget, texture, level);
    restoreBinding();
}

void FramebufferObject::attachTextures(int count, const std::uint32_t* targets, const std::uint32_t* textures,
                                       const std::uint32_t* attachments, const int* levels, const int* zSlices)
{
    // Each attachment saves and restores the binding on its own. A count of zero or less does
    // nothing.
    for (int i = 0; i < count; ++i)
        attachTexture(targets[i], textures[i],
                      attachments ? attachments[i] : static_cast<std::uint32_t>(GL_COLOR_ATTACHMENT0 + i),
                      levels ? levels[i] : 0, zSlices ? zSlices[i] : 0);
}

void FramebufferObject::attachRenderbuffer(std::uint32_t renderbuffer, std::uint32_t attachment)
{
    guardedBind();
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, attachment, GL_RENDERBUFFER_EXT, renderbuffer);
    restoreBinding();
}

void FramebufferObject::attachRenderbuffers(int count, const std::uint32_t* renderbuffers,
                                            const std::uint32_t* attachments)
{
    for (int i = 0; i < count; ++i)
        attachRenderbuffer(renderbuffers[i],
                           attachments ? attachments[i] : static_cast<std::uint32_t>(GL_COLOR_ATTACHMENT0 + i));
}

void FramebufferObject::bind(std::uint32_t target)
{
    glBindFramebufferEXT(target, id);
}

void FramebufferObject::unbind(std::uint32_t target)
{
    // Name 0 is the default framebuffer, not the one that was bound before bind.
    glBindFramebufferEXT(target, 0);
}
