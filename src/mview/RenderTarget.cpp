/*
 * Builds an off-screen framebuffer in a fixed order: the depth storage, the colour texture, the
 * attachments, then the completeness check. The GL names go into members as soon as they are made,
 * so whatever a throw leaves behind is cleared by the next create or by the destructor. Drawing
 * goes between bind and unbind, with the context current that made the target.
 */
#include "mview/RenderTarget.h"

#include "mview/FramebufferObject.h"
#include "mview/GLError.h"
#include "mview/Renderbuffer.h"

#include <GL/glew.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace KELMIRO::mview {

namespace {

// Puts the status in hex, as the GL headers list it: an incomplete attachment reads 0x8cd6. The
// text stays well below 80 characters, even with eight digits.
std::string incompleteFramebufferText(GLenum status)
{
    char text[80];
    std::snprintf(text, sizeof text, "Render target framebuffer incomplete: status 0x%04x",
                  static_cast<unsigned>(status));
    return text;
}

// Acts on whatever texture is bound to `target` on the active unit, so the caller binds first.
void setTextureParameter(GLenum target, GLenum name, GLint value)
{
    glTexParameteri(target, name, value);
    checkGLError("glTexParameteri");
}

} // namespace

// The two resets drop this target's share only; a copy of either pointer held elsewhere keeps its
// object alive.
RenderTarget::~RenderTarget()
{
    deleteTextures();
    depthBuffer.reset();
    framebuffer.reset();
}

void RenderTarget::deleteTextures()
{
    if (colorTexture != 0)
        glDeleteTextures(1, &colorTexture);
    if (depthTexture != 0)
        glDeleteTextures(1, &depthTexture);
    // Clearing the names keeps a second call from deleting a number that GL may have given to
    // another texture since.
    colorTexture = 0;
    depthTexture = 0;
}

void RenderTarget::create(int width, int height, std::uint32_t colorFormat, bool withStencil, bool depthAsTexture,
                          int samples)
{
    // Comes before anything is changed, so a refused call leaves an earlier target as it was.
    if (depthAsTexture && withStencil)
        throw std::invalid_argument("A render target with a depth texture cannot have a stencil attachment");

    // Takes an error left by earlier code, so that the first check below does not blame this
    // function for it.
    glGetError();
    // A target made again must not leak the textures of the earlier one.
    deleteTextures();
    depthBuffer.reset();
    this->width = width;
    this->height = height;
    this->colorFormat = colorFormat;
    this->withStencil = withStencil;
    this->samples = samples;
    // 0 means no multisampling; any other count, even 1, selects the multisample target, and both
    // textures use it.
    textureTarget = samples != 0 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;

    framebuffer = boost::shared_ptr<FramebufferObject>(new FramebufferObject());
    // With a depth texture this is the plain depth format, because the stencil combination was
    // refused above.
    depthFormat = withStencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24;

    if (depthAsTexture) {
        glGenTextures(1, &depthTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(textureTarget, depthTexture);
        checkGLError("glBindTexture");
        // Multisample textures have no filter or wrap state, and setting it would be a GL error,
        // so only the other branch does.
        if (samples != 0) {
            glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, depthFormat, width, height, GL_FALSE);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(depthFormat), width, height, 0, GL_DEPTH_COMPONENT,
                         GL_FLOAT, nullptr);
            setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    } else {
        depthBuffer = boost::shared_ptr<Renderbuffer>(new Renderbuffer());
        // A refused size ends create here, before a colour texture exists.
        if (!depthBuffer->setStorage(depthFormat, width, height))
            throw std::runtime_error("Render target depth buffer too big (" + std::to_string(width) + ", "
                                     + std::to_string(height) + ")");
    }

    glGenTextures(1, &colorTexture);
    checkGLError("Create texture");
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(textureTarget, colorTexture);
    checkGLError("Bind texture");
    if (samples != 0) {
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, colorFormat, width, height, GL_FALSE);
        checkGLError("glTexImage");
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(colorFormat), width, height, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
        checkGLError("glTexImage");
        setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        setTextureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(textureTarget, 0);

    framebuffer->bind(GL_FRAMEBUFFER);
    framebuffer->attachTexture(textureTarget, colorTexture, GL_COLOR_ATTACHMENT0, 0, 0);
    if (depthAsTexture)
        framebuffer->attachTexture(textureTarget, depthTexture, GL_DEPTH_ATTACHMENT, 0, 0);
    else
        framebuffer->attachRenderbuffer(depthBuffer->id(), GL_DEPTH_ATTACHMENT);
    // Depth and stencil live in one packed renderbuffer, so the same id goes to both attachment
    // points.
    if (withStencil)
        framebuffer->attachRenderbuffer(depthBuffer->id(), GL_STENCIL_ATTACHMENT);
    // The status is read while the framebuffer is still bound; binding 0 before the throw means an
    // incomplete target does not stay bound.
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT)
        throw std::runtime_error(incompleteFramebufferText(status));
}

// The viewport is left alone, so the caller sets one that fits the target's size.
void RenderTarget::bind()
{
    if (!framebuffer)
        throw std::runtime_error("Cannot bind a render target that was not created");
    framebuffer->bind(GL_FRAMEBUFFER);
}

void RenderTarget::unbind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
}

} // namespace KELMIRO::mview
