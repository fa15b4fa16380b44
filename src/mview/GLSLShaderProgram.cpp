/*
 * Builds a GL program from shader objects that others own and turns what the linker knows about it
 * into variable lists and a text report. The work is lazy: the setters store their value and drop
 * the program, and the next use sees id 0 and links. Linking compiles the attached stages, binds
 * attribute names, links, and then reads back the active variables. The cached uniform locations
 * belong to the program in id, so they are dropped together with it.
 */
#include "mview/GLSLShaderProgram.h"

#include "mview/GLError.h"
#include "mview/GLSLShader.h"
#include "utils/Tokenize.h"

#include <GL/glew.h>

#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace KELMIRO::mview {

namespace {

// GL reports an array as "name[0]"; callers look it up by its plain name.
void normalizeVariable(GLSLVariableInfo& variable)
{
    // Either sign makes an array: "lights[0]" of size 8 becomes "lights", and "one[0]" of size 1
    // becomes "one". The latter is known as an array only by its suffix.
    bool suffix = false;
    const std::string tail = "[0]";
    if (variable.name.size() >= tail.size()
        && variable.name.compare(variable.name.size() - tail.size(), tail.size(), tail) == 0) {
        variable.name.resize(variable.name.size() - tail.size());
        suffix = true;
    }
    variable.isArray = variable.size > 1 || suffix;
}

// Names longer than the buffer arrive cut by GL.
constexpr GLsizei variableNameBuffer = 128;

// The query is a parameter because glGetActiveAttrib and glGetActiveUniform take the same
// arguments. Entry i holds GL's active index i, which is not the variable's location. A zero or
// negative count gives an empty list.
template <class Query>
std::vector<GLSLVariableInfo> activeVariables(GLuint program, GLint count, Query query)
{
    std::vector<GLSLVariableInfo> variables(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::size_t i = 0; i < variables.size(); ++i) {
        // Zero-filled, so that the name is a terminated string even if GL writes nothing. At most
        // 127 characters fit.
        GLchar name[variableNameBuffer] = {};
        GLint size = 0;
        GLenum type = 0;
        query(program, static_cast<GLuint>(i), variableNameBuffer, nullptr, &size, &type, name);
        variables[i].name = name;
        variables[i].size = size;
        variables[i].type = type;
        normalizeVariable(variables[i]);
    }
    return variables;
}

void writeIndentedLines(std::ostream& report, const std::string& text)
{
    for (const std::string& line : utils::tokenize(text, "\n"))
        report << "    " << line << '\n';
}

std::string programInfoLog(GLuint program, GLint length)
{
    if (length <= 0)
        return {};
    // One byte more than GL asks for, all zero, so the text ends properly whatever GL writes into
    // it.
    std::vector<GLchar> buffer(static_cast<std::size_t>(length) + 1, '\0');
    glGetProgramInfoLog(program, length, nullptr, buffer.data());
    return buffer.data();
}

} // namespace

GLSLShaderProgram::GLSLShaderProgram() = default;

GLSLShaderProgram::~GLSLShaderProgram()
{
    unlink();
}

// Setting the same pointer again also unlinks. That is the way to have an edited source compiled,
// because a change of the shader's source alone is not noticed here.
void GLSLShaderProgram::setVertexShader(GLSLShader* shader)
{
    vertexShader = shader;
    unlink();
}

// Null takes the stage out; link skips optional stages that are null.
void GLSLShaderProgram::setFragmentShader(GLSLShader* shader)
{
    fragmentShader = shader;
    unlink();
}

void GLSLShaderProgram::setGeometryShader(GLSLShader* shader)
{
    geometryShader = shader;
    unlink();
}

void GLSLShaderProgram::setTessControlShader(GLSLShader* shader)
{
    tessControlShader = shader;
    unlink();
}

void GLSLShaderProgram::setTessEvaluationShader(GLSLShader* shader)
{
    tessEvaluationShader = shader;
    unlink();
}

// Attribute bindings take effect only when a program links, so an existing program has to go.
void GLSLShaderProgram::setAttributeNames(std::vector<std::string> names)
{
    attributeNames = std::move(names);
    unlink();
}

// With id 0 no GL function is called, so an object that was never linked can be set up and
// destroyed without a context. The attribute and uniform lists are left as they are; link replaces
// them.
void GLSLShaderProgram::unlink()
{
    if (id != 0)
        glDeleteProgram(id);
    id = 0;
    uniformLocations.clear();
}

void GLSLShaderProgram::link(std::string& log)
{
    // Checked before unlink, so a refused call keeps the present program and makes no GL call.
    if (!vertexShader)
        throw std::runtime_error("ShaderProgram: Requires at least a vertex shader!");
    unlink();

    // One log for each stage, because compile appends to its argument and the report shows the
    // stages in separate sections.
    std::string vertexLog;
    std::string fragmentLog;
    std::string geometryLog;
    std::string tessControlLog;
    std::string tessEvaluationLog;
    // Compiling comes before the program is created: a compile error leaves this function with id
    // still 0 and the caller's log untouched.
    vertexShader->compile(vertexLog);
    if (fragmentShader)
        fragmentShader->compile(fragmentLog);
    if (geometryShader)
        geometryShader->compile(geometryLog);
    if (tessControlShader)
        tessControlShader->compile(tessControlLog);
    if (tessEvaluationShader)
        tessEvaluationShader->compile(tessEvaluationLog);

    // GL keeps an error until it is read, so one left by earlier code would be blamed on the
    // program creation.
    clearGLError();
    id = glCreateProgram();
    checkGLError("Create shader program");
    glAttachShader(id, vertexShader->id);
    checkGLError("Attach vertex shader to shader program");
    if (fragmentShader) {
        glAttachShader(id, fragmentShader->id);
        checkGLError("Attach fragment shader to shader program");
    }
    if (geometryShader) {
        glAttachShader(id, geometryShader->id);
        checkGLError("Attach geometry shader to shader program");
    }
    if (tessControlShader) {
        glAttachShader(id, tessControlShader->id);
        checkGLError("Attach tessellation control shader to shader program");
    }
    if (tessEvaluationShader) {
        glAttachShader(id, tessEvaluationShader->id);
        checkGLError("Attach tessellation evaluation shader to shader program");
    }
    // The function pointer is null where the extension is not loaded. The hint counts only for
    // links made after it, hence its place before glLinkProgram.
    if (glProgramParameteriARB)
        glProgramParameteriARB(id, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    // The position in the list is the location: {"position", "normal"} gives 0 and 1. This too
    // must precede the link.
    for (std::size_t i = 0; i < attributeNames.size(); ++i)
        glBindAttribLocation(id, static_cast<GLuint>(i), attributeNames[i].c_str());

    clearGLError();
    glLinkProgram(id);
    checkGLError("Cannot link shader program");

    // A failed link is not a GL error but a status, so it passes the check above and is judged
    // only after the report is written.
    GLint linked = GL_FALSE;
    GLint logLength = 0;
    GLint uniformCount = 0;
    GLint binaryLength = 0;
    GLint attributeCount = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    glGetProgramiv(id, GL_INFO_LOG_LENGTH, &logLength);
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &uniformCount);
    glGetProgramiv(id, GL_PROGRAM_BINARY_LENGTH, &binaryLength);
    glGetProgramiv(id, GL_ACTIVE_ATTRIBUTES, &attributeCount);

    attributes = activeVariables(id, attributeCount, glGetActiveAttrib);
    uniforms = activeVariables(id, uniformCount, glGetActiveUniform);

    std::ostringstream report;
    // The classic locale keeps digit grouping out of the numbers; another global locale could
    // print 12345 as "12,345".
    report.imbue(std::locale::classic());
    report << "Link status: " << (linked ? 1 : 0) << '\n';
    report << "  Binary length: " << binaryLength << '\n';
    report << "  Vertex shader compile info:\n";
    writeIndentedLines(report, vertexLog);
    if (fragmentShader) {
        report << "  Fragment shader compile info:\n";
        writeIndentedLines(report, fragmentLog);
    }
    if (geometryShader) {
        report << "  Geometry shader compile info:\n";
        writeIndentedLines(report, geometryLog);
    }
    if (tessEvaluationShader) {
        report << "  Tessellation evaluation shader compile info:\n";
        writeIndentedLines(report, tessEvaluationLog);
    }
    if (tessControlShader) {
        report << "  Tessellation control shader compile info:\n";
        writeIndentedLines(report, tessControlLog);
    }
    report << "  Active uniforms: " << uniforms.size() << '\n';
    for (std::size_t i = 0; i < uniforms.size(); ++i)
        report << "    " << i << ": " << describe(uniforms[i]) << '\n';
    report << "  Active attributes: " << attributes.size() << '\n';
    for (std::size_t i = 0; i < attributes.size(); ++i)
        report << "    " << i << ": " << describe(attributes[i]) << '\n';
    const std::string linkerLog = programInfoLog(id, logLength);
    if (!linkerLog.empty()) {
        report << "  Linker info:\n";
        writeIndentedLines(report, linkerLog);
    }

    // Assigned before the throw, so the caller has the report for a failed link as well. Earlier
    // content of log is replaced.
    log = report.str();
    uniformLocations.clear();
    if (!linked)
        throw std::runtime_error("Cannot link shader program: " + log);
}

// Only id 0 leads to a link. A program whose link failed keeps its id, so it takes an unlink or a
// setter before use tries again.
void GLSLShaderProgram::use()
{
    if (id == 0) {
        std::string scratch;
        link(scratch);
    }
    clearGLError();
    glUseProgram(id);
    checkGLError("glUseProgram:");
}

void GLSLShaderProgram::unuse()
{
    glUseProgram(0);
}

// The map spares a driver query on repeated lookups. A location is valid only for the program it
// was asked from, which is why unlink empties the map.
int GLSLShaderProgram::uniformLocation(const std::string& name)
{
    const auto found = uniformLocations.find(name);
    if (found != uniformLocations.end())
        return found->second;
    const int location = glGetUniformLocation(id, name.c_str());
    uniformLocations.emplace(name, location);
    return location;
}

// GL writes to the program in use, so use has to come first. Without transpose the matrix is read
// column by column, with the translation in elements 12 to 14.
void GLSLShaderProgram::setUniformMatrix4(int location, const float* matrix, bool transpose)
{
    if (location < 0)
        return;
    glUniformMatrix4fv(location, 1, transpose ? GL_TRUE : GL_FALSE, matrix);
}

std::string GLSLShaderProgram::describe(const GLSLVariableInfo& variable)
{
    std::string text = glslTypeName(variable.type);
    if (variable.isArray) {
        // The longest text, "[-2147483648]", takes 14 bytes with its terminator, so 16 are enough.
        char size[16];
        std::snprintf(size, sizeof size, "[%d]", variable.size);
        text += size;
    }
    return text + " " + variable.name;
}

} // namespace KELMIRO::mview
