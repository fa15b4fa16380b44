#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELMIRO::mview {

class GLSLShader;

// One active attribute or uniform of a linked program. An array arrives from
// GL as "name[0]"; it is stored as "name" with isArray set.
struct GLSLVariableInfo
{
    std::string name;
    std::int32_t size = 0;
    std::uint32_t type = 0;
    bool isArray = false;
};

// A shader program over shaders that the caller owns and keeps alive while the
// program may relink. Linking compiles the shaders, reflects the active
// attributes and uniforms and writes a readable report. All operations need
// the program's GL context current.
class GLSLShaderProgram
{
public:
    GLSLShaderProgram();
    // Deletes the program object; the shaders are left alone.
    virtual ~GLSLShaderProgram();
    GLSLShaderProgram(const GLSLShaderProgram&) = delete;
    GLSLShaderProgram& operator=(const GLSLShaderProgram&) = delete;

    // Each setter stores the shader and unlinks, so the next use relinks.
    void setVertexShader(GLSLShader* shader);
    void setFragmentShader(GLSLShader* shader);
    void setGeometryShader(GLSLShader* shader);
    void setTessControlShader(GLSLShader* shader);
    void setTessEvaluationShader(GLSLShader* shader);
    // Name i is bound to attribute location i at the next link.
    void setAttributeNames(std::vector<std::string> names);

    // Deletes the program object and forgets the cached uniform locations.
    void unlink();
    // Compiles the shaders and links them; `log` receives the link report
    // (status, binary length, compile logs, active uniforms and attributes,
    // linker log). Throws std::runtime_error "ShaderProgram: Requires at least
    // a vertex shader!", a shader's compile error, a checkGLError text, or
    // "Cannot link shader program: <report>" (the failed program stays in id
    // until the next unlink).
    void link(std::string& log);
    // Links first when not linked; then makes the program current.
    void use();
    static void unuse();

    // Looked up once per name; -1 (no such active uniform) is cached too.
    int uniformLocation(const std::string& name);
    // Nothing for a negative location.
    void setUniformMatrix4(int location, const float* matrix, bool transpose);

    // "vec3 position", or "mat4[4] bones" for an array.
    static std::string describe(const GLSLVariableInfo& variable);

    // 0 = not linked.
    std::uint32_t id = 0;
    GLSLShader* vertexShader = nullptr;
    GLSLShader* fragmentShader = nullptr;
    GLSLShader* tessControlShader = nullptr;
    GLSLShader* tessEvaluationShader = nullptr;
    GLSLShader* geometryShader = nullptr;
    std::vector<std::string> attributeNames;
    std::vector<GLSLVariableInfo> attributes;
    std::vector<GLSLVariableInfo> uniforms;
    std::map<std::string, int> uniformLocations;
};

} // namespace KELMIRO::mview
