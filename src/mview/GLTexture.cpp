/*
 * Keeps the pixels of a texture's levels in one byte buffer and uploads them to a GL texture that
 * it owns. setImage copies a half-float image and its sizes and formats into the members; createGL
 * checks the sizes, makes a new texture and passes the levels to GL one after another. The GL
 * texture and the buffer can be released separately, so the texture can be rebuilt while the data
 * is kept. After createGL the earlier binding is back, but texture unit 0 stays active and the
 * unpack alignment stays 1.
 */
#include "mview/GLTexture.h"

#include "mview/GLError.h"
#include "vk/image/Image.h"

#include <GL/glew.h>

#include <climits>
#include <stdexcept>
#include <utility>

namespace KELMIRO::mview {

namespace {

// GL reports a binding under an enum of its own, not under the target's. Targets that are not
// listed are asked about as 2D.
GLenum bindingQueryOf(GLenum target)
{
    switch (target) {
    case GL_TEXTURE_1D:
        return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_3D:
        return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP:
        return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_2D_ARRAY:
        return GL_TEXTURE_BINDING_2D_ARRAY;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

// Puts the texture that was bound to the target before back, on every exit.
class TextureBindingGuard
{
public:
    // Holds a reference, not a copy, so the destructor compares with the name the texture has at
    // that time.
    TextureBindingGuard(const GLTexture& texture, GLuint previous) : texture(texture), previous(previous) {}
    ~TextureBindingGuard()
    {
        if (previous != texture.id.get())
            glBindTexture(texture.target, previous);
    }
    TextureBindingGuard(const TextureBindingGuard&) = delete;
    TextureBindingGuard& operator=(const TextureBindingGuard&) = delete;

private:
    const GLTexture& texture;
    GLuint previous;
};

// Without the check, 2^32 times 2^32 would wrap to 0 and a huge level would pass the comparison
// with the buffer size.
std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::runtime_error("Texture level size too large");
    return product;
}

// GL reads the pixels through a raw pointer, so the levels must lie inside the
// buffer before any of them is handed over.
void checkLevels(const GLTexture& texture)
{
    // The widths decide the number of levels. Longer height or depth lists are accepted and their
    // extra entries ignored.
    const std::size_t levels = texture.widths.size();
    if (texture.heights.size() < levels || texture.depths.size() < levels)
        throw std::runtime_error("Texture level sizes incomplete");
    if (texture.channels < 0)
        throw std::runtime_error("Texture channel count negative");
    // With four half-float channels a pixel takes 8 bytes: 256 x 256 gives 524288, a second level
    // of 128 x 128 adds 131072, and the buffer must hold 655360.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < levels; ++i) {
        // Has to come before the casts, which would turn -1 into 2^64 - 1.
        if (texture.widths[i] < 0 || texture.heights[i] < 0 || texture.depths[i] < 0)
            throw std::runtime_error("Texture level size negative");
        std::uint64_t bytes = checkedProduct(static_cast<std::uint64_t>(texture.channels), texture.bytesPerComponent);
        bytes = checkedProduct(bytes, static_cast<std::uint64_t>(texture.widths[i]));
        bytes = checkedProduct(bytes, static_cast<std::uint64_t>(texture.heights[i]));
        bytes = checkedProduct(bytes, static_cast<std::uint64_t>(texture.depths[i]));
        if (__builtin_add_overflow(total, bytes, &total))
            throw std::runtime_error("Texture level size too large");
    }
    // Without data there is nothing to compare; GL then only allocates the levels. A buffer larger
    // than needed is accepted.
    if (texture.data && total > texture.data->size())
        throw std::runtime_error("Texture data smaller than its levels");
}

// Multiplies without overflow checks, so it may be called only after checkLevels has accepted the
// same sizes.
std::uint64_t levelBytes(const GLTexture& texture, std::size_t level)
{
    return static_cast<std::uint64_t>(texture.channels) * texture.bytesPerComponent
        * static_cast<std::uint64_t>(texture.widths[level]) * static_cast<std::uint64_t>(texture.heights[level])
        * static_cast<std::uint64_t>(texture.depths[level]);
}

} // namespace

GLTextureName::~GLTextureName()
{
    reset();
}

// The source is left with 0, so a single object deletes the texture.
GLTextureName::GLTextureName(GLTextureName&& other) noexcept : name(std::exchange(other.name, 0)) {}

GLTextureName& GLTextureName::operator=(GLTextureName&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.name, 0));
    return *this;
}

// Takes ownership of newName and deletes the name held so far. Passing the held name again deletes
// nothing, and an empty object makes no GL call, so it can be destroyed without a context.
void GLTextureName::reset(std::uint32_t newName) noexcept
{
    if (name != 0 && name != newName)
        glDeleteTextures(1, &name);
    name = newName;
}

// GL's own default minification filter needs mipmaps, and a texture with one level would be
// incomplete under it; GL_NEAREST works with a single level.
GLTexture::GLTexture()
    : target(GL_TEXTURE_2D),
      magFilter(GL_NEAREST),
      minFilter(GL_NEAREST),
      wrapS(GL_CLAMP_TO_EDGE),
      wrapT(GL_CLAMP_TO_EDGE),
      wrapR(GL_CLAMP_TO_EDGE)
{
}

GLTexture::~GLTexture() = default;
GLTexture::GLTexture(GLTexture&&) noexcept = default;
GLTexture& GLTexture::operator=(GLTexture&&) noexcept = default;

// The buffer, sizes and formats stay, so createGL can build the texture again.
void GLTexture::releaseGL()
{
    id.reset();
}

void GLTexture::release()
{
    releaseGL();
    releaseData();
}

void GLTexture::refresh() {}

void GLTexture::createGL()
{
    // Comes before the release, so sizes that are refused leave the existing texture in place.
    checkLevels(*this);
    releaseGL();

    clearGLError();
    GLuint name = 0;
    glGenTextures(1, &name);
    // The name is owned before the error check, so a throw from there on does not leak it.
    id.reset(name);
    checkGLError("Create texture");

    // Bindings belong to a texture unit, so the unit is chosen before the old binding is read; the
    // guard then restores it on the same unit.
    glActiveTexture(GL_TEXTURE0);

    clearGLError();
    GLint previous = 0;
    // releaseGL has already run, and GL resets the binding of a deleted texture to 0, so the name
    // read here is not the one just deleted.
    glGetIntegerv(bindingQueryOf(target), &previous);
    checkGLError("Get current texture binding");
    TextureBindingGuard guard(*this, static_cast<GLuint>(previous));

    glBindTexture(target, id.get());
    checkGLError("Bind texture");

    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    // Anisotropic filtering is set for trilinear minification only, at half of what the driver
    // offers: a maximum of 16 gives 8.
    if (minFilter == GL_LINEAR_MIPMAP_LINEAR) {
        GLfloat maxAnisotropy = 0.f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy);
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, maxAnisotropy / 2.f);
    }
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    // A 1D texture has only the S axis. R is set below for targets outside the 1D and 2D kinds,
    // since the third size of a 2D array counts layers and is not wrapped.
    if (target != GL_TEXTURE_1D)
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
    if (target != GL_TEXTURE_1D && target != GL_TEXTURE_2D && target != GL_TEXTURE_2D_ARRAY)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrapR));
    checkGLError("Set texture parameters");

    // GL expects a chain down to 1 x 1 unless told otherwise. With three levels the last index is
    // 2, and a shorter chain counts as complete.
    const std::size_t levels = widths.size();
    if (levels >= 2)
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));

    clearGLError();
    // The rows are tightly packed. With GL's default alignment of 4, a row of three RGB half-float
    // pixels, 18 bytes, would be read as 20 and later rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    checkGLError("glPixelStorei");

    // A null pointer makes GL allocate a level without filling it. It must stay null for each
    // level, hence the test before it is advanced.
    const std::uint8_t* position = data ? data->data() : nullptr;
    for (std::size_t i = 0; i < levels; ++i) {
        const auto level = static_cast<GLint>(i);
        const auto internal = static_cast<GLint>(internalFormat);
        switch (target) {
        case GL_TEXTURE_1D:
            glTexImage1D(GL_TEXTURE_1D, level, internal, widths[i], 0, format, type, position);
            checkGLError("glTexImage1D");
            break;
        case GL_TEXTURE_2D:
            glTexImage2D(GL_TEXTURE_2D, level, internal, widths[i], heights[i], 0, format, type, position);
            checkGLError("glTexImage2D");
            break;
        case GL_TEXTURE_3D:
        case GL_TEXTURE_2D_ARRAY:
            glTexImage3D(target, level, internal, widths[i], heights[i], depths[i], 0, format, type, position);
            checkGLError("glTexImage3D");
            break;
        default:
            throw std::runtime_error("Unsupported texture target");
        }
        if (position)
            position += levelBytes(*this, i);
    }

    // Mipmaps are generated only when the filter needs them and a single level was given; a
    // supplied chain is used as it is.
    if (levels == 1 && minFilter != GL_NEAREST && minFilter != GL_LINEAR) {
        glGenerateMipmap(target);
        checkGLError("glGenerateMipmap");
    }
}

bool GLTexture::hasData() const
{
    return data.has_value();
}

void GLTexture::releaseData()
{
    data.reset();
}

// An image with an unsupported channel count or too large a size is refused before a member
// changes. Without create no GL call is made, and a texture that already exists keeps its old
// content until createGL runs.
void GLTexture::setImage(std::uint32_t newTarget, const vk::Image<Imath::half>& image, bool create)
{
    std::uint32_t newInternalFormat = 0;
    std::uint32_t newFormat = 0;
    std::uint32_t newType = 0;
    glFormats(image, newInternalFormat, newFormat, newType);
    // The sizes are stored as int, so the limit has to be tested before the casts below.
    if (image.width() > INT_MAX || image.height() > INT_MAX || image.depth() > INT_MAX)
        throw std::runtime_error("Image too large for a texture");

    const auto* pixels = reinterpret_cast<const std::uint8_t*>(image.data());
    // The bytes are copied, so the image need not outlive this call. The count is in half values,
    // hence the factor of their size.
    std::vector<std::uint8_t> copy(pixels, pixels + image.elementCount() * sizeof(Imath::half));

    target = newTarget;
    internalFormat = newInternalFormat;
    format = newFormat;
    type = newType;
    widths = {static_cast<int>(image.width())};
    heights = {static_cast<int>(image.height())};
    depths = {static_cast<int>(image.depth())};
    channels = static_cast<std::int32_t>(image.channels());
    bytesPerComponent = sizeof(Imath::half);
    data = std::move(copy);

    // If this throws, the new pixels and sizes are already stored.
    if (create)
        createGL();
}

void glFormats(const vk::Image<Imath::half>& image, std::uint32_t& internalFormat, std::uint32_t& format,
               std::uint32_t& type)
{
    static constexpr GLenum formats[][2] = {
        {GL_R16F, GL_RED},
        {GL_RG16F, GL_RG},
        {GL_RGB16F, GL_RGB},
        {GL_RGBA16F, GL_RGBA},
    };
    // The row index is the channel count minus one, so 3 picks GL_RGB16F with GL_RGB. The range
    // test keeps 0 from wrapping around, and the outputs are written only after it.
    const std::uint64_t channels = image.channels();
    if (channels < 1 || channels > 4)
        throw std::runtime_error("Texture format not supported");
    internalFormat = formats[channels - 1][0];
    format = formats[channels - 1][1];
    type = GL_HALF_FLOAT;
}

} // namespace KELMIRO::mview
