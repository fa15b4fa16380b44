/*
 * Checks render targets, and the framebuffer and renderbuffer objects beneath them, by asking GL
 * what is attached, stored and bound. The helpers for framebuffers put back the binding they
 * found, because several tests are about that very binding; those for textures and renderbuffers
 * leave 0 bound. The first tests use the lower objects alone, the later ones go through
 * RenderTarget::create with each kind of depth storage and with the combinations it refuses.
 */
#include "mview/RenderTarget.h"

#include "mview/FramebufferObject.h"
#include "mview/Renderbuffer.h"
#include "mview/testing/GLContextTest.h"

#include <GL/glew.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::mview::RenderTarget;
using ::testing::HasSubstr;
using RenderTargets = KELMIRO::mview::testing::GLContextTest;

GLint boundFramebuffer()
{
    GLint name = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &name);
    return name;
}

// Binds the framebuffer just for the query and then restores the earlier one, so a test can mix
// this with checks of boundFramebuffer.
GLint attachmentParameter(GLuint framebuffer, GLenum attachment, GLenum parameter)
{
    const GLint previous = boundFramebuffer();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    GLint value = 0;
    glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, attachment, parameter, &value);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(previous));
    return value;
}

GLint renderbufferParameter(GLuint renderbuffer, GLenum parameter)
{
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
    GLint value = 0;
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, parameter, &value);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    return value;
}

// Storage without defined contents, which is enough for attaching. The caller deletes the texture.
GLuint makeColorTexture(int width, int height)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

TEST_F(RenderTargets, AttachingRestoresWhicheverFramebufferWasBound)
{
    FramebufferObject framebuffer;
    FramebufferObject other;
    EXPECT_EQ(boundFramebuffer(), 0);
    const GLuint texture = makeColorTexture(8, 8);

    // Attaching has to bind `framebuffer` for a moment. Starting with a different one bound shows
    // that the earlier binding comes back, and not simply 0.
    other.bind(GL_FRAMEBUFFER_EXT);
    framebuffer.attachTexture(GL_TEXTURE_2D, texture, GL_COLOR_ATTACHMENT0, 0, 0);
    EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.id));
    EXPECT_EQ(attachmentParameter(framebuffer.id, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
              static_cast<GLint>(texture));

    framebuffer.bind(GL_FRAMEBUFFER_EXT);
    // Texture 0 detaches the image. This time the framebuffer attached to is the bound one, and it
    // must stay bound.
    framebuffer.attachTexture(GL_TEXTURE_2D, 0, GL_COLOR_ATTACHMENT0, 0, 0);
    EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(framebuffer.id));
    FramebufferObject::unbind(GL_FRAMEBUFFER_EXT);
    EXPECT_EQ(boundFramebuffer(), 0);
    glDeleteTextures(1, &texture);
}

TEST_F(RenderTargets, AttachTexturesDefaultsToConsecutiveColourAttachments)
{
    FramebufferObject framebuffer;
    const GLuint textures[3] = {makeColorTexture(4, 4), makeColorTexture(4, 4), makeColorTexture(4, 4)};
    const std::uint32_t targets[3] = {GL_TEXTURE_2D, GL_TEXTURE_2D, GL_TEXTURE_2D};
    // The three null arrays ask for the defaults: texture i goes to colour attachment i, at level
    // 0.
    framebuffer.attachTextures(3, targets, textures, nullptr, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(attachmentParameter(framebuffer.id, GL_COLOR_ATTACHMENT0 + i,
                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
                  static_cast<GLint>(textures[i]));
        EXPECT_EQ(attachmentParameter(framebuffer.id, GL_COLOR_ATTACHMENT0 + i,
                                      GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL_EXT),
                  0);
    }
    glDeleteTextures(3, textures);
}

TEST_F(RenderTargets, OversizedRenderbufferIsRefusedWithAMessageAndNoStorage)
{
    // The limit depends on the GL in use, so the sizes are derived from it.
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &maximum);
    Renderbuffer renderbuffer;
    ::testing::internal::CaptureStderr();
    // One pixel over in width alone, which is enough to be refused.
    EXPECT_FALSE(renderbuffer.setStorage(GL_DEPTH_COMPONENT24, maximum + 1, 4));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Renderbuffer::Renderbuffer() ERROR:\n\tSize too big (" + std::to_string(maximum + 1) + ", 4)\n");
    // Width 0 is what GL reports for a renderbuffer that has no storage.
    EXPECT_EQ(renderbufferParameter(renderbuffer.id(), GL_RENDERBUFFER_WIDTH_EXT), 0);

    // The limit itself is allowed; a height of 1 keeps the allocation small.
    EXPECT_TRUE(renderbuffer.setStorage(GL_DEPTH_COMPONENT24, maximum, 1));
    EXPECT_EQ(renderbufferParameter(renderbuffer.id(), GL_RENDERBUFFER_WIDTH_EXT), maximum);

    RenderTarget target;
    ::testing::internal::CaptureStderr();
    // The same refusal seen through create, which turns the false from setStorage into an
    // exception. The message on stderr is captured again to keep it out of the test output.
    EXPECT_THROW(target.create(maximum + 1, 4, GL_RGB, false, false, 0), std::runtime_error);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Size too big"));
}

TEST_F(RenderTargets, DepthRenderbufferTargetIsCompleteAndClearsVisibly)
{
    RenderTarget target;
    // No stencil, no depth texture, no samples: the depth goes into a plain renderbuffer.
    target.create(128, 128, GL_RGB, false, false, 0);
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(target.textureTarget, static_cast<std::uint32_t>(GL_TEXTURE_2D));
    ASSERT_TRUE(target.depthBuffer);
    EXPECT_EQ(target.depthTexture, 0u);
    EXPECT_EQ(renderbufferParameter(target.depthBuffer->id(), GL_RENDERBUFFER_INTERNAL_FORMAT_EXT),
              GL_DEPTH_COMPONENT24);
    EXPECT_EQ(attachmentParameter(target.framebuffer->id, GL_DEPTH_ATTACHMENT,
                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
              static_cast<GLint>(target.depthBuffer->id()));

    // create ends with texture 0 bound, so the colour texture has to be bound again for the query.
    glBindTexture(GL_TEXTURE_2D, target.colorTexture);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);

    target.bind();
    glViewport(0, 0, 128, 128);
    glClearColor(1.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    RenderTarget::unbind();
    // The clear colour belongs to the context and not to the target, so it is set back for
    // whatever draws next.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // A row takes 128 x 3 = 384 bytes, a multiple of 4, so GL's default pack alignment adds no
    // padding and the buffer fits.
    std::vector<unsigned char> pixels(128 * 128 * 3);
    glBindTexture(GL_TEXTURE_2D, target.colorTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Red and green of the first pixel, then blue of the last one: together they show the clear
    // colour and that it reached the far corner.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[pixels.size() - 1], 255);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RenderTargets, StencilSharesTheDepthStencilRenderbuffer)
{
    RenderTarget target;
    target.create(16, 16, GL_RGBA8, true, false, 0);
    ASSERT_TRUE(target.depthBuffer);
    EXPECT_EQ(target.depthFormat, static_cast<std::uint32_t>(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(renderbufferParameter(target.depthBuffer->id(), GL_RENDERBUFFER_INTERNAL_FORMAT_EXT),
              GL_DEPTH24_STENCIL8);
    // Both points must name the one renderbuffer, whose packed format holds depth and stencil.
    for (GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT})
        EXPECT_EQ(attachmentParameter(target.framebuffer->id, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
                  static_cast<GLint>(target.depthBuffer->id()));
}

TEST_F(RenderTargets, DepthTextureServesDepthButNotStencil)
{
    RenderTarget refused;
    EXPECT_THROW(refused.create(16, 16, GL_RGBA8, true, true, 0), std::invalid_argument);
    // The wish is refused before any object is made, so there is not even an empty framebuffer.
    EXPECT_FALSE(refused.framebuffer);

    RenderTarget target;
    target.create(16, 16, GL_RGBA8, false, true, 0);
    EXPECT_FALSE(target.depthBuffer);
    ASSERT_NE(target.depthTexture, 0u);
    EXPECT_EQ(attachmentParameter(target.framebuffer->id, GL_DEPTH_ATTACHMENT,
                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT),
              static_cast<GLint>(target.depthTexture));
}

TEST_F(RenderTargets, IncompleteFramebufferIsAnError)
{
    GLint maxSamples = 0;
    // Asked first, because a GL with fewer samples would fail for another reason than the one
    // tested.
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (maxSamples < 4)
        GTEST_SKIP() << "no 4-sample multisampling here";
    // The depth renderbuffer is single-sampled: it cannot pair with a
    // multisampled colour texture.
    RenderTarget target;
    // Caught by hand, since the message matters too: other failures in create throw the same type.
    try {
        target.create(16, 16, GL_RGBA8, false, false, 4);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Render target framebuffer incomplete"));
    }
    // create binds 0 before it throws, so later drawing does not land in the broken target.
    EXPECT_EQ(boundFramebuffer(), 0);

    // The counterpart that works: with depth as a texture, both attachments get 4 samples and the
    // framebuffer is complete.
    RenderTarget multisampled;
    multisampled.create(16, 16, GL_RGBA8, false, true, 4);
    EXPECT_EQ(multisampled.textureTarget, static_cast<std::uint32_t>(GL_TEXTURE_2D_MULTISAMPLE));
}

} // namespace
