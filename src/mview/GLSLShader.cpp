/*
 * Compiles GLSL source into a shader object and owns that object. compile drops the previous
 * shader, creates and compiles a new one, and leaves its name in id on success; release deletes it
 * and is also run by the destructor. glslTypeName supplies the wording for the error messages.
 */
#include "mview/GLSLShader.h"

#include "mview/GLError.h"

#include <GL/glew.h>

#include <stdexcept>
#include <vector>

namespace KELMIRO::mview {

GLSLShader::GLSLShader(std::uint32_t type) : type(type) {}

GLSLShader::~GLSLShader()
{
    release();
}

std::uint32_t GLSLShader::compile(std::string& log)
{
    release();
    // GLEW entry points are function pointers that stay null until loaded, so this tests for
    // support before the first call.
    if (!glCreateShader)
        throw std::runtime_error("GLSLShader: Required OpenGL extensions not available");

    clearGLError();
    id = glCreateShader(type);
    checkGLError("glCreateShader");
    if (id == 0)
        throw std::runtime_error("Cannot create " + glslTypeName(type));

    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(id, 1, &text, &length);
    checkGLError("Setting shader source");
    glCompileShader(id);
    checkGLError("Compiling shader");

    GLint compiled = GL_FALSE;
    GLint logLength = 0;
    glGetShaderiv(id, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(id, GL_INFO_LOG_LENGTH, &logLength);
    // The log is fetched for a successful compile too, since it may hold warnings. It is appended,
    // so text already in log stays and also appears in the exception below. The extra zero byte
    // keeps the buffer terminated.
    if (logLength > 0) {
        std::vector<GLchar> buffer(static_cast<std::size_t>(logLength) + 1, '\0');
        glGetShaderInfoLog(id, logLength, nullptr, buffer.data());
        log += buffer.data();
    }
    if (compiled)
        return id;
    // Released before the throw so that id is 0 after a failed compile. If a GL check above throws
    // instead, id stays set until the next compile or the destructor releases it.
    release();
    throw std::runtime_error("Cannot compile " + glslTypeName(type) + ": " + log);
}

void GLSLShader::release()
{
    if (id != 0 && glIsShader && glIsShader(id))
        glDeleteShader(id);
    // Reset even when nothing was deleted, so a repeated release does nothing.
    id = 0;
}

std::string glslTypeName(std::uint32_t type)
{
    // Variable types and shader stages share one switch, as their GL enum values do not overlap.
    switch (type) {
    case GL_INT:
        return "int";
    case GL_FLOAT:
        return "float";
    case GL_FLOAT_VEC2:
        return "vec2";
    case GL_FLOAT_VEC3:
        return "vec3";
    case GL_FLOAT_VEC4:
        return "vec4";
    case GL_INT_VEC2:
        return "int2";
    case GL_INT_VEC3:
        return "int3";
    case GL_INT_VEC4:
        return "int4";
    case GL_BOOL:
        return "bool";
    case GL_BOOL_VEC2:
        return "bool2";
    case GL_BOOL_VEC3:
        return "bool3";
    case GL_BOOL_VEC4:
        return "bool4";
    case GL_FLOAT_MAT2:
        return "mat2";
    case GL_FLOAT_MAT3:
        return "mat3";
    case GL_FLOAT_MAT4:
        return "mat4";
    case GL_SAMPLER_1D:
        return "sampler1D";
    case GL_SAMPLER_2D:
        return "sampler2D";
    case GL_SAMPLER_3D:
        return "sampler3D";
    case GL_SAMPLER_CUBE:
        return "samplerCube";
    case GL_SAMPLER_2D_SHADOW:
        return "sampler2DShadow";
    case GL_SAMPLER_2D_ARRAY:
        return "sampler2DArray";
    case GL_SAMPLER_CUBE_SHADOW:
        return "samplerCubeShadow";
    case GL_VERTEX_SHADER:
        return "vertex shader";
    case GL_FRAGMENT_SHADER:
        return "fragment shader";
    case GL_GEOMETRY_SHADER:
        return "geometry shader";
    case GL_TESS_CONTROL_SHADER:
        return "tessellation control shader";
    case GL_TESS_EVALUATION_SHADER:
        return "tessellation evaluation shader";
    default:
        return "unknown";
    }
}

} // namespace KELMIRO::mview
