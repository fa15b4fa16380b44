#pragma once

#include <cstdint>
#include <string>

namespace KELMIRO::mview {

// One GLSL shader object. The owner sets `source` and compiles it; a program
// (GLSLShaderProgram) compiles its shaders itself when it links. GL enums are
// held as plain 32-bit values so that this header does not pull in GL.
class GLSLShader
{
public:
    // GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
    // GL_TESS_CONTROL_SHADER or GL_TESS_EVALUATION_SHADER.
    explicit GLSLShader(std::uint32_t type);
    // Deletes the shader object; needs its context current.
    ~GLSLShader();
    GLSLShader(const GLSLShader&) = delete;
    GLSLShader& operator=(const GLSLShader&) = delete;

    // Compiles `source` into a new shader object (deleting an earlier one) and
    // appends the compiler's info log to `log`. Returns `id`. Throws
    // std::runtime_error "Cannot compile <type>: <log>" when it does not
    // compile (the shader then has no object), "Cannot create <type>" when GL
    // gives no object, the checkGLError text of a failing GL call, and
    // "GLSLShader: Required OpenGL extensions not available" without shaders.
    std::uint32_t compile(std::string& log);
    // Deletes the shader object, if GL still knows it; id becomes 0.
    void release();

    std::string source;
    const std::uint32_t type;
    // 0 = none.
    std::uint32_t id = 0;
};

// "vec3", "mat4", "sampler2D", "vertex shader", ...; the integer and boolean
// vectors are "int2".."int4" and "bool2".."bool4"; "unknown" for other enums.
std::string glslTypeName(std::uint32_t type);

} // namespace KELMIRO::mview
