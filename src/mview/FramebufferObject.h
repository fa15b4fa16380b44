#pragma once

#include <cstdint>

// A framebuffer object of the framebuffer-object extension. Its attach
// operations bind it only for their own duration and then put back the
// framebuffer that was bound before. It checks no GL errors and no
// completeness; RenderTarget does that for the targets it builds. Needs its GL
// context current from construction to destruction.
class FramebufferObject
{
public:
    // Makes the framebuffer (bound once, so that GL creates it) and restores
    // the binding. Throws std::runtime_error "Cannot bind unitialized FBO" when
    // GL gives no name.
    FramebufferObject();
    virtual ~FramebufferObject();
    FramebufferObject(const FramebufferObject&) = delete;
    FramebufferObject& operator=(const FramebufferObject&) = delete;

    // A 1D, 3D (with its slice) or other 2D-like texture target.
    virtual void attachTexture(std::uint32_t textureTarget, std::uint32_t texture, std::uint32_t attachment,
                               int level, int zSlice);
    // Texture i goes to attachments[i], or GL_COLOR_ATTACHMENT0 + i when the
    // array is null; levels and slices default to 0 when their array is null.
    virtual void attachTextures(int count, const std::uint32_t* targets, const std::uint32_t* textures,
                                const std::uint32_t* attachments, const int* levels, const int* zSlices);
    virtual void attachRenderbuffer(std::uint32_t renderbuffer, std::uint32_t attachment);
    virtual void attachRenderbuffers(int count, const std::uint32_t* renderbuffers, const std::uint32_t* attachments);

    // Binds this framebuffer to `target` and leaves it bound.
    void bind(std::uint32_t target);
    static void unbind(std::uint32_t target);

    std::uint32_t id = 0;
    // The binding found by the last guarded bind.
    std::int32_t savedBinding = 0;

private:
    void guardedBind();
    void restoreBinding();
};
