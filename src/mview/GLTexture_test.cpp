/*
 * Checks that the pixels and fields of a texture reach GL unchanged and that the GL name is
 * deleted along with its owner. The plain tests work on the fields, setImage and the checks that
 * createGL makes before its first GL call, so they use no fixture; the TEST_F ones upload and
 * query GL. Image data comes from makeImage, goes through setImage or straight into the fields,
 * and is compared as raw bytes with bytesOf or with what readLevel gets back. The reading helpers
 * bind the texture and leave its target at binding 0, so a test about bindings cannot call them
 * between the upload and its own query.
 */
#include "mview/GLTexture.h"

#include "mview/testing/GLContextTest.h"
#include "vk/image/Image.h"

#include <GL/glew.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::mview::GLTexture;
using vk::half;
using GLTextureUpload = KELMIRO::mview::testing::GLContextTest;

// Distinct, exactly representable values, so a misplaced level or pixel shows.
vk::Image<half> makeImage(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels,
                          float offset = 0.25f)
{
    // Channels count as elements too: a 4x4x1 image with 4 channels has 64 of them.
    vk::Image<half> image(width, height, depth, channels);
    // The default offset gives 0.25, 0.75, 1.25 and so on. A half has 11 significant bits, so
    // multiples of 0.25 are exact below 512; the 64 elements of a 4x4 RGBA image end at 31.75.
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = half(offset + 0.5f * static_cast<float>(i));
    return image;
}

// The pixels as they lie in memory, which is also the tight packing the texture keeps in its data
// field. The bytes are copied, so the result may outlive the image.
std::vector<std::uint8_t> bytesOf(const vk::Image<half>& image)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    // Two pointers do not convert to a list of bytes, so the braces pick the range constructor.
    return {bytes, bytes + image.elementCount() * sizeof(half)};
}

// Turns a throw into its text, so that a test can compare the exact message. A call that does not
// throw yields "no exception", which then shows up in the failed comparison.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

TEST(GLTexture, NewTextureIsEmpty2DWithNearestFilterAndEdgeClamp)
{
    const GLTexture texture;
    EXPECT_EQ(texture.id.get(), 0u);
    // The GL macros are plain int literals; the casts keep signed and unsigned values from being
    // compared.
    EXPECT_EQ(texture.target, static_cast<std::uint32_t>(GL_TEXTURE_2D));
    EXPECT_EQ(texture.magFilter, static_cast<std::uint32_t>(GL_NEAREST));
    EXPECT_EQ(texture.minFilter, static_cast<std::uint32_t>(GL_NEAREST));
    for (std::uint32_t wrap : {texture.wrapS, texture.wrapT, texture.wrapR})
        EXPECT_EQ(wrap, static_cast<std::uint32_t>(GL_CLAMP_TO_EDGE));
    EXPECT_FALSE(texture.hasData());
    EXPECT_TRUE(texture.widths.empty());
    EXPECT_EQ(texture.channels, 0);
}

// Each row pairs another target with another channel count. The 4x3 row would show width and
// height swapped, and the 2x2x3 row a depth mixed up with one of them.
TEST(GLTexture, SetImageFillsOneHalfFloatLevelWithFormatsByChannelCount)
{
    struct Case
    {
        std::uint32_t target;
        std::uint64_t width, height, depth, channels;
        GLenum internalFormat, format;
    };
    const Case cases[] = {
        {GL_TEXTURE_1D, 5, 1, 1, 1, GL_R16F, GL_RED},
        {GL_TEXTURE_2D, 4, 3, 1, 2, GL_RG16F, GL_RG},
        {GL_TEXTURE_3D, 3, 2, 2, 3, GL_RGB16F, GL_RGB},
        {GL_TEXTURE_2D_ARRAY, 2, 2, 3, 4, GL_RGBA16F, GL_RGBA},
    };
    for (const auto& c : cases) {
        // No two rows share a channel count, so it is enough to tell which row failed.
        SCOPED_TRACE(c.channels);
        const auto image = makeImage(c.width, c.height, c.depth, c.channels);
        GLTexture texture;
        texture.setImage(c.target, image, false);

        EXPECT_EQ(texture.target, c.target);
        EXPECT_EQ(texture.internalFormat, c.internalFormat);
        EXPECT_EQ(texture.format, c.format);
        EXPECT_EQ(texture.type, static_cast<std::uint32_t>(GL_HALF_FLOAT));
        EXPECT_THAT(texture.widths, testing::ElementsAre(static_cast<int>(c.width)));
        EXPECT_THAT(texture.heights, testing::ElementsAre(static_cast<int>(c.height)));
        EXPECT_THAT(texture.depths, testing::ElementsAre(static_cast<int>(c.depth)));
        EXPECT_EQ(texture.channels, static_cast<std::int32_t>(c.channels));
        EXPECT_EQ(texture.bytesPerComponent, 2u);
        // Stops the test here when there are no pixels, because the next check dereferences the
        // optional.
        ASSERT_TRUE(texture.hasData());
        EXPECT_EQ(*texture.data, bytesOf(image));
        EXPECT_EQ(texture.id.get(), 0u) << "nothing is uploaded without the flag";
    }
}

// Starts from three levels and 1000 bytes. After setImage only one 2x2 level of 8 bytes may be
// left, so appending to the old lists or pixels would fail.
TEST(GLTexture, SetImageReplacesEarlierLevelsAndPixels)
{
    GLTexture texture;
    texture.widths = {4, 2, 1};
    texture.heights = {4, 2, 1};
    texture.depths = {1, 1, 1};
    texture.data = std::vector<std::uint8_t>(1000, 0xff);

    const auto image = makeImage(2, 2, 1, 1);
    texture.setImage(GL_TEXTURE_2D, image, false);
    EXPECT_THAT(texture.widths, testing::ElementsAre(2));
    EXPECT_THAT(texture.heights, testing::ElementsAre(2));
    EXPECT_THAT(texture.depths, testing::ElementsAre(1));
    EXPECT_EQ(*texture.data, bytesOf(image));
}

TEST(GLTexture, SetImageRefusesChannelCountsOutsideOneToFourAndKeepsTheTexture)
{
    // One image has too many channels; the default-constructed one stands for the other side of
    // the range.
    for (const auto& image : {makeImage(2, 2, 1, 5), vk::Image<half>()}) {
        GLTexture texture;
        texture.setImage(GL_TEXTURE_2D, makeImage(1, 1, 1, 1), false);
        // Asks for a 3D target on a texture that is 2D, so a target stored before the channel
        // check would be noticed below.
        EXPECT_EQ(errorOf([&] { texture.setImage(GL_TEXTURE_3D, image, false); }), "Texture format not supported")
            << image.channels() << " channels";
        EXPECT_EQ(texture.target, static_cast<std::uint32_t>(GL_TEXTURE_2D));
        EXPECT_EQ(texture.channels, 1);
        // One half of the 1x1 image set before the refused call.
        EXPECT_EQ(texture.data->size(), 2u);
    }
}

// The sizes and formats outlive the pixels, so a texture can still be measured after its CPU
// memory is freed. Another createGL would need the data filled again, since it refuses levels
// without pixels.
TEST(GLTexture, ReleaseDataDropsPixelsButKeepsLevelSizes)
{
    GLTexture texture;
    texture.setImage(GL_TEXTURE_2D, makeImage(3, 2, 1, 4), false);
    texture.releaseData();
    EXPECT_FALSE(texture.hasData());
    EXPECT_THAT(texture.widths, testing::ElementsAre(3));
    EXPECT_EQ(texture.channels, 4);
}

TEST(GLTexture, CreateGLRefusesLevelsThatTheFieldsDoNotCoverBeforeAnyGLCall)
{
    struct Case
    {
        // Breaks one rule of a texture that is otherwise ready to upload, so the message can come
        // from that rule alone.
        std::function<void(GLTexture&)> spoil;
        const char* error;
    };
    // The valid texture holds 2 x 2 x 4 channels x 2 bytes = 32 bytes; the first row leaves 31.
    // The second has two widths but one height. The last asks for about 2^96 bytes, more than 64
    // bits can count, and must be reported as too large instead of being compared with the data
    // after wrapping round.
    const Case cases[] = {
        {[](GLTexture& t) { t.data->pop_back(); }, "Texture data smaller than its levels"},
        {[](GLTexture& t) { t.widths.push_back(1); }, "Texture level sizes incomplete"},
        {[](GLTexture& t) { t.heights[0] = -1; }, "Texture level size negative"},
        {[](GLTexture& t) { t.widths[0] = 0x7fffffff, t.heights[0] = 0x7fffffff, t.depths[0] = 0x7fffffff; },
         "Texture level size too large"},
    };
    for (const auto& c : cases) {
        GLTexture texture;
        texture.setImage(GL_TEXTURE_2D, makeImage(2, 2, 1, 4), false);
        c.spoil(texture);
        EXPECT_EQ(errorOf([&] { texture.createGL(); }), c.error);
        // No name was generated, which tells these refusals from failures inside GL, where the
        // name is kept.
        EXPECT_EQ(texture.id.get(), 0u);
    }
}

// What GL holds for one level of the texture, read in the texture's formats.
std::vector<std::uint8_t> readLevel(const GLTexture& texture, int level, std::size_t bytes)
{
    glBindTexture(texture.target, texture.id.get());
    // With GL's default alignment of 4, the 30-byte rows of a 5 pixel wide RGB half image would be
    // padded to 32. The read would then shift the later rows and run past a buffer sized for tight
    // ones.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The filler makes a read that wrote nothing differ from the expected pixels.
    std::vector<std::uint8_t> pixels(bytes, 0xab);
    // GL gets no buffer size here, so `bytes` has to be the full tight size of the level.
    glGetTexImage(texture.target, level, texture.format, texture.type, pixels.data());
    // EXPECT and not ASSERT, because the ASSERT macros need a function that returns void.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindTexture(texture.target, 0);
    return pixels;
}

// Reads a property of one level, such as its width. A level that has no image reports width 0,
// which the mipmap test relies on.
GLint levelParameter(const GLTexture& texture, int level, GLenum name)
{
    glBindTexture(texture.target, texture.id.get());
    // A failed query leaves the variable alone, so -1 marks an answer that GL did not give.
    GLint value = -1;
    glGetTexLevelParameteriv(texture.target, level, name, &value);
    glBindTexture(texture.target, 0);
    return value;
}

// Reads state that belongs to the whole texture, such as filters and wrap modes. The query goes
// through the binding point, hence the bind first.
GLint textureParameter(const GLTexture& texture, GLenum name)
{
    glBindTexture(texture.target, texture.id.get());
    GLint value = -1;
    glGetTexParameteriv(texture.target, name, &value);
    glBindTexture(texture.target, 0);
    return value;
}

TEST_F(GLTextureUpload, SetImageUploadsPixelsThatReadBackUnchanged)
{
    struct Case
    {
        GLenum target;
        std::uint64_t width, height, depth, channels;
    };
    // The 2D row is chosen for its 30-byte lines, and the 3D one for lines of 6 bytes: neither is
    // a multiple of 4, so an upload with GL's default unpack alignment would skew them.
    const Case cases[] = {
        {GL_TEXTURE_1D, 5, 1, 1, 2},
        {GL_TEXTURE_2D, 5, 3, 1, 3},
        {GL_TEXTURE_3D, 3, 2, 4, 1},
        {GL_TEXTURE_2D_ARRAY, 3, 3, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto image = makeImage(c.width, c.height, c.depth, c.channels);
        GLTexture texture;
        texture.setImage(c.target, image, true);
        ASSERT_NE(texture.id.get(), 0u);
        EXPECT_EQ(glIsTexture(texture.id.get()), GL_TRUE);
        EXPECT_EQ(levelParameter(texture, 0, GL_TEXTURE_DEPTH), static_cast<GLint>(c.depth));
        // Source and internal format are both 16-bit floats, so nothing is converted and the bytes
        // must match exactly.
        EXPECT_EQ(readLevel(texture, 0, image.elementCount() * 2), bytesOf(image));
        EXPECT_TRUE(texture.hasData()) << "the CPU copy stays after the upload";
    }
}

// Builds a texture by filling the fields directly, since setImage makes a single level. The two
// vectors receive the bytes expected for each level; the texture holds them one after the other
// and is not uploaded yet.
GLTexture twoLevelRgbaTexture(std::vector<std::uint8_t>& level0, std::vector<std::uint8_t>& level1)
{
    level0 = bytesOf(makeImage(4, 4, 1, 4, 0.25f));
    // Runs from 1000 to 1007.5, still exact in a half, and shares no value with level 0, which
    // ends at 31.75.
    level1 = bytesOf(makeImage(2, 2, 1, 4, 1000.f));
    GLTexture texture;
    texture.internalFormat = GL_RGBA16F;
    texture.format = GL_RGBA;
    texture.type = GL_HALF_FLOAT;
    texture.channels = 4;
    texture.bytesPerComponent = 2;
    texture.widths = {4, 2};
    texture.heights = {4, 2};
    texture.depths = {1, 1};
    texture.data = level0;
    texture.data->insert(texture.data->end(), level1.begin(), level1.end());
    // The type cannot be copied, so the local is moved out or built in place.
    return texture;
}

TEST_F(GLTextureUpload, UploadsEachGivenLevelFromItsOwnOffset)
{
    std::vector<std::uint8_t> level0, level1;
    GLTexture texture = twoLevelRgbaTexture(level0, level1);
    // 4 x 4 x 4 channels x 2 bytes, so level 1 has to be read from byte 128 on.
    ASSERT_EQ(level0.size(), 128u);
    texture.minFilter = GL_LINEAR_MIPMAP_NEAREST; // given levels are never regenerated
    texture.createGL();

    // The last given level. GL's default maximum would also ask for a 1x1 level before a 4x4
    // texture counts as complete under a mipmap filter.
    EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAX_LEVEL), 1);
    EXPECT_EQ(readLevel(texture, 0, level0.size()), level0);
    EXPECT_EQ(readLevel(texture, 1, level1.size()), level1);
}

TEST_F(GLTextureUpload, GeneratesMipmapsOnlyForASingleLevelWithAMipmapFilter)
{
    struct Case
    {
        GLenum minFilter;
        // 2 when GL generated the next level of the 4 pixel wide image, 0 when that level does not
        // exist.
        GLint level1Width;
    };
    const Case cases[] = {
        {GL_LINEAR_MIPMAP_NEAREST, 2},
        {GL_NEAREST_MIPMAP_LINEAR, 2},
        {GL_LINEAR, 0},
        {GL_NEAREST, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minFilter);
        GLTexture texture;
        // Set ahead of setImage, which uploads within the same call and reads the filter then.
        texture.minFilter = c.minFilter;
        texture.setImage(GL_TEXTURE_2D, makeImage(4, 4, 1, 4), true);
        EXPECT_EQ(levelParameter(texture, 1, GL_TEXTURE_WIDTH), c.level1Width);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(c.minFilter));
    }
}

TEST_F(GLTextureUpload, SetsFiltersAndTheWrapModesThatTheTargetHas)
{
    struct Case
    {
        GLenum target;
        std::uint64_t height, depth;
        GLint wrapT, wrapR; // GL_REPEAT: left at GL's default
    };
    // R is a real coordinate only for 3D; the third coordinate of an array picks a layer. The
    // requested modes for T and R differ from GL_REPEAT, so a mode that was not applied can be
    // told from one that was.
    const Case cases[] = {
        {GL_TEXTURE_1D, 1, 1, GL_REPEAT, GL_REPEAT},
        {GL_TEXTURE_2D, 2, 1, GL_MIRRORED_REPEAT, GL_REPEAT},
        {GL_TEXTURE_2D_ARRAY, 2, 3, GL_MIRRORED_REPEAT, GL_REPEAT},
        {GL_TEXTURE_3D, 2, 3, GL_MIRRORED_REPEAT, GL_CLAMP_TO_BORDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        GLTexture texture;
        texture.magFilter = GL_LINEAR;
        texture.minFilter = GL_LINEAR;
        // Three different modes, so that one written to the wrong axis shows.
        texture.wrapS = GL_CLAMP_TO_EDGE;
        texture.wrapT = GL_MIRRORED_REPEAT;
        texture.wrapR = GL_CLAMP_TO_BORDER;
        texture.setImage(c.target, makeImage(2, c.height, c.depth, 1), true);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_T), c.wrapT);
        EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_R), c.wrapR);
    }
}

TEST_F(GLTextureUpload, TrilinearFilterAsksForHalfTheMaximumAnisotropy)
{
    // The anisotropy enums are known to GL only with one of these extensions; without them the
    // queries below would be errors.
    if (!GLEW_EXT_texture_filter_anisotropic && !GLEW_ARB_texture_filter_anisotropic)
        GTEST_SKIP() << "no anisotropic filtering on this GL";
    GLfloat maximum = 0.f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);

    GLTexture texture;
    texture.minFilter = GL_LINEAR_MIPMAP_LINEAR;
    texture.setImage(GL_TEXTURE_2D, makeImage(4, 4, 1, 4), true);
    glBindTexture(GL_TEXTURE_2D, texture.id.get());
    GLfloat anisotropy = 0.f;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Where the maximum is 16, the texture must be set to 8.
    EXPECT_FLOAT_EQ(anisotropy, maximum / 2.f);
}

TEST_F(GLTextureUpload, LeavesUnitZeroActiveWithItsEarlierBindingBack)
{
    GLuint earlier = 0;
    glGenTextures(1, &earlier);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, earlier);
    // Unit 1 is made active so that the test can see the upload switch to unit 0, rather than find
    // it active by chance.
    glActiveTexture(GL_TEXTURE1);

    GLTexture texture;
    texture.setImage(GL_TEXTURE_2D, makeImage(2, 2, 1, 4), true);

    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // This query reads the active unit, so it speaks for unit 0 only because unit 0 is active by
    // now.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(bound, static_cast<GLint>(earlier));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &earlier);
}

TEST_F(GLTextureUpload, FailuresNameTheStepRestoreTheBindingAndKeepTheName)
{
    struct Case
    {
        std::function<void(GLTexture&)> spoil;
        const char* error;
    };
    // One row for each stage that can fail once GL is in use: the image upload, the parameters and
    // the choice of upload call. A cube map can be bound but is not among the targets that
    // createGL uploads.
    const Case cases[] = {
        {[](GLTexture& t) { t.internalFormat = 0x1234; }, "glTexImage2D: OpenGL error 0x0501: invalid value"},
        {[](GLTexture& t) { t.magFilter = GL_REPEAT; }, "Set texture parameters: OpenGL error 0x0500: invalid enum"},
        {[](GLTexture& t) { t.target = GL_TEXTURE_CUBE_MAP; }, "Unsupported texture target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        GLTexture texture;
        texture.setImage(GL_TEXTURE_2D, makeImage(2, 2, 1, 4), false);
        c.spoil(texture);
        // Gives the target a known binding, the one expected back after the throw.
        glBindTexture(texture.target, 0);
        EXPECT_EQ(errorOf([&] { texture.createGL(); }), c.error);
        // The name stays with the object, so a later release, recreation or destruction still
        // deletes it.
        EXPECT_NE(texture.id.get(), 0u);
        GLint bound = -1;
        // Each target has its own binding query, so it has to follow the spoiled target.
        glGetIntegerv(texture.target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D,
                      &bound);
        EXPECT_EQ(bound, 0);
    }
}

// The same target is refused in the test above, where there is a level to upload. With no levels
// the call ends normally, so the refusal belongs to uploading a level and not to the target alone.
TEST_F(GLTextureUpload, TextureWithoutLevelsGetsANameAndNoImage)
{
    GLTexture texture;
    texture.target = GL_TEXTURE_CUBE_MAP;
    EXPECT_NO_THROW(texture.createGL());
    EXPECT_NE(texture.id.get(), 0u);
}

// Whether `name` still names the texture that was marked with base level 1 (a
// recreated texture may get the same name back, but not the mark).
bool stillMarked(GLuint name)
{
    // Asked before binding, because binding a deleted name can bring a new texture into being
    // under it.
    if (glIsTexture(name) != GL_TRUE)
        return false;
    glBindTexture(GL_TEXTURE_2D, name);
    // A fresh texture has base level 0, so a reused name does not pass for the marked one.
    GLint baseLevel = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    glBindTexture(GL_TEXTURE_2D, 0);
    return baseLevel == 1;
}

// Tags the texture object itself through state that starts at 0. The texture must exist, and the
// 2D binding is 0 afterwards.
void mark(GLuint name)
{
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(GLTextureUpload, GLTextureIsDeletedByRecreationReleaseAndDestruction)
{
    const auto image = makeImage(2, 2, 1, 1);
    // A plain copy of the number, kept outside the block so that it can still be checked once the
    // owner is gone.
    GLuint name = 0;
    {
        GLTexture texture;
        texture.setImage(GL_TEXTURE_2D, image, true);
        name = texture.id.get();
        mark(name);
        // If the mark did not take, every EXPECT_FALSE below would pass without proving anything.
        ASSERT_TRUE(stillMarked(name));
        texture.createGL();
        EXPECT_FALSE(stillMarked(name)) << "recreation deletes the earlier texture";

        // The recreated texture is a new object without the mark, even if its number is the same.
        name = texture.id.get();
        mark(name);
        texture.release();
        EXPECT_EQ(texture.id.get(), 0u);
        EXPECT_FALSE(texture.hasData());
        EXPECT_FALSE(stillMarked(name)) << "release";

        // Fills the released texture again, so that the destructor at the end of the block has
        // something to delete.
        texture.setImage(GL_TEXTURE_2D, image, true);
        name = texture.id.get();
        mark(name);
    }
    EXPECT_FALSE(stillMarked(name)) << "the destructor deletes the texture still held";
}

} // namespace
