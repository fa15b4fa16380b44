#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>

class FramebufferObject;
class Renderbuffer;

namespace KELMIRO::mview {

// An off-screen target of a given size: a colour texture, depth as a texture
// or a renderbuffer, an optional stencil attachment and optional
// multisampling. Needs its GL context current from create to destruction.
class RenderTarget
{
public:
    RenderTarget() = default;
    // Deletes the textures, then releases the renderbuffer and framebuffer.
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Builds the target and leaves framebuffer 0 bound. Stencil comes from the
    // depth renderbuffer (GL_DEPTH24_STENCIL8), so a depth texture with a
    // stencil wish is refused with std::invalid_argument before any GL call.
    // Throws std::runtime_error with the checkGLError text of a failing step,
    // when the depth renderbuffer gets no storage, or when the framebuffer is
    // not complete (a multisampled colour texture with the single-sampled
    // depth renderbuffer, for one); textures made so far stay owned.
    void create(int width, int height, std::uint32_t colorFormat, bool withStencil, bool depthAsTexture,
                int samples);
    // Binds the framebuffer to GL_FRAMEBUFFER; std::runtime_error before
    // create.
    void bind();
    // Binds framebuffer 0 to GL_FRAMEBUFFER.
    static void unbind();

    boost::shared_ptr<FramebufferObject> framebuffer;
    boost::shared_ptr<Renderbuffer> depthBuffer;
    std::uint32_t colorTexture = 0;
    std::uint32_t depthTexture = 0;
    std::uint32_t depthFormat = 0;
    std::uint32_t textureTarget = 0;
    std::int32_t samples = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t colorFormat = 0;
    bool withStencil = false;

private:
    void deleteTextures();
};

} // namespace KELMIRO::mview
