/*
 * Turns OpenGL's error flag into exceptions: checkGLError fetches a pending code, words it through
 * glErrorName and throws.
 */
#include "mview/GLError.h"

#include <GL/glew.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace KELMIRO::mview {

void clearGLError(const char* /*context*/)
{
    glGetError();
}

void checkGLError(const char* context)
{
    // Reading the flag also clears it, so an error is reported once.
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR)
        return;
    const char* name = glErrorName(code);
    const char* where = context ? context : "";
    // The first call only measures; the second writes into a string of that length. The extra byte
    // in the size is for the terminator, which lands on the string's own.
    const int length = std::snprintf(nullptr, 0, "%s: OpenGL error 0x%04x: %s", where, code, name);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%s: OpenGL error 0x%04x: %s", where, code, name);
    throw std::runtime_error(text);
}

const char* glErrorName(std::uint32_t code)
{
    switch (code) {
    case GL_INVALID_ENUM:
        return "invalid enum";
    case GL_INVALID_VALUE:
        return "invalid value";
    case GL_INVALID_OPERATION:
        return "invalid operation";
    case GL_STACK_OVERFLOW:
        return "stack overflow";
    case GL_STACK_UNDERFLOW:
        return "stack underflow";
    case GL_OUT_OF_MEMORY:
        return "out of memory";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "invalid framebuffer operation";
    case GL_CONTEXT_LOST:
        return "GL context lost";
    case GL_TABLE_TOO_LARGE:
        return "table too large";
    // GL_NO_ERROR ends here as well; checkGLError returns before asking for its name.
    default:
        return "unknown error";
    }
}

} // namespace KELMIRO::mview
