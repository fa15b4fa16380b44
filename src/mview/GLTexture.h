#pragma once

#include <Imath/half.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vk {
template <class T>
class Image;
}

namespace KELMIRO::mview {

// Owns one GL texture name and deletes it when it goes, so that a texture
// dropped without releaseGL does not hold GPU memory for the life of the
// context. Like every operation of the scene layer it must end on the thread
// whose context made the name; with no context current the delete does nothing.
class GLTextureName
{
public:
    GLTextureName() noexcept = default;
    explicit GLTextureName(std::uint32_t name) noexcept : name(name) {}
    ~GLTextureName();
    GLTextureName(GLTextureName&& other) noexcept;
    GLTextureName& operator=(GLTextureName&& other) noexcept;
    GLTextureName(const GLTextureName&) = delete;
    GLTextureName& operator=(const GLTextureName&) = delete;

    // 0 means none.
    std::uint32_t get() const noexcept { return name; }
    explicit operator bool() const noexcept { return name != 0; }

    // Deletes the held texture, if any, and takes `newName` instead.
    void reset(std::uint32_t newName = 0) noexcept;

private:
    std::uint32_t name = 0;
};

// A texture whose pixels of every mip level are kept on the CPU side and turned
// into a GL texture on request. Fields are filled directly or by setImage;
// createGL uploads them. GL enums are held as plain 32-bit values so that this
// header does not pull in the GL headers.
class GLTexture
{
public:
    // Target GL_TEXTURE_2D, filters GL_NEAREST, wraps GL_CLAMP_TO_EDGE, no
    // data, no levels.
    GLTexture();
    virtual ~GLTexture();
    GLTexture(GLTexture&&) noexcept;
    GLTexture& operator=(GLTexture&&) noexcept;
    GLTexture(const GLTexture&) = delete;
    GLTexture& operator=(const GLTexture&) = delete;

    // Deletes the GL texture; id becomes 0.
    virtual void releaseGL();
    // releaseGL, then releaseData.
    virtual void release();
    virtual void refresh();
    // Makes the GL texture from the fields, deleting an earlier one first, and
    // uploads every level. Leaves GL_TEXTURE0 active and the target bound to
    // what was bound before. Throws std::runtime_error with the checkGLError
    // text of the failing step, "Unsupported texture target" for targets other
    // than 1D, 2D, 3D and 2D array, and, before any GL call, when the level
    // lists or the data do not cover the levels.
    virtual void createGL();
    virtual bool hasData() const;
    // Frees the CPU pixels; the level sizes stay.
    virtual void releaseData();

    // One level holding a copy of a half-float image of 1 to 4 channels, with
    // the matching 16-bit float formats; uploaded at once when `create` is set.
    // Throws std::runtime_error "Texture format not supported" for other
    // channel counts, leaving the texture unchanged.
    void setImage(std::uint32_t target, const vk::Image<Imath::half>& image, bool create);

    GLTextureName id;
    std::uint32_t target;
    std::uint32_t magFilter;
    std::uint32_t minFilter;
    std::uint32_t wrapS;
    std::uint32_t wrapT;
    std::uint32_t wrapR;
    // Every level tightly packed, level 0 first.
    std::optional<std::vector<std::uint8_t>> data;
    std::uint32_t internalFormat = 0;
    std::uint32_t format = 0;
    std::uint32_t type = 0;
    std::int32_t channels = 0;
    std::uint64_t bytesPerComponent = 0;
    // One entry per level in widths; heights and depths hold at least as many,
    // with 1 for a dimension the target does not have.
    std::vector<int> widths;
    std::vector<int> heights;
    std::vector<int> depths;
};

// The GL formats of a half-float image: GL_HALF_FLOAT with GL_R16F/GL_RED,
// GL_RG16F/GL_RG, GL_RGB16F/GL_RGB or GL_RGBA16F/GL_RGBA for 1 to 4 channels.
// Throws std::runtime_error "Texture format not supported" otherwise.
void glFormats(const vk::Image<Imath::half>& image, std::uint32_t& internalFormat, std::uint32_t& format,
               std::uint32_t& type);

} // namespace KELMIRO::mview
