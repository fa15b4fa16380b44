/*
 * Tests the wording of GL error codes and the throwing check. The names are compared in a plain
 * test that makes no GL call, while the other tests use the GLContextTest fixture and provoke real
 * GL errors.
 */
#include "mview/GLError.h"

#include "mview/testing/GLContextTest.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using KELMIRO::mview::checkGLError;
using KELMIRO::mview::clearGLError;
using KELMIRO::mview::glErrorName;
using GLErrorCheck = KELMIRO::mview::testing::GLContextTest;

TEST(GLErrorName, NamesEveryGLErrorCodeAndUnknownOnes)
{
    struct Case
    {
        std::uint32_t code;
        const char* name;
    };
    // Codes are written as numbers, so the test does not lean on the constants the switch uses.
    const Case cases[] = {
        {0x0500, "invalid enum"},
        {0x0501, "invalid value"},
        {0x0502, "invalid operation"},
        {0x0503, "stack overflow"},
        {0x0504, "stack underflow"},
        {0x0505, "out of memory"},
        {0x0506, "invalid framebuffer operation"},
        {0x0507, "GL context lost"},
        {0x8031, "table too large"},
        {0x9999, "unknown error"},
        {0x0000, "unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(glErrorName(c.code), c.name) << std::hex << c.code;
}

std::string checkMessage(const char* context)
{
    try {
        checkGLError(context);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST_F(GLErrorCheck, ThrowsPendingErrorWithContextCodeAndName)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The first bind fixes the texture as 2D, which makes the later 3D bind an invalid operation.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, texture); // a 2D texture cannot be bound as 3D
    EXPECT_EQ(checkMessage("Bind texture"), "Bind texture: OpenGL error 0x0502: invalid operation");

    // 0xFFFF is no GL capability, so glEnable records an invalid enum. The earlier error must be
    // consumed by then, or the older one would be reported.
    glEnable(0xFFFF);
    EXPECT_EQ(checkMessage("Enable"), "Enable: OpenGL error 0x0500: invalid enum");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the check consumes the error";
    glDeleteTextures(1, &texture);
}

TEST_F(GLErrorCheck, PassesWithoutPendingErrorAndAfterClearing)
{
    EXPECT_NO_THROW(checkGLError("Nothing failed"));

    glEnable(0xFFFF);
    clearGLError();
    EXPECT_NO_THROW(checkGLError("After clearing"));
}

} // namespace
