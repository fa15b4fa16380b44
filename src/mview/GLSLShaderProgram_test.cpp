/*
 * Checks type names, descriptions, linking, reflection, the location cache and the failure paths
 * of shader programs. The tests of plain logic use TEST and run without a GL context; those on the
 * GLSLProgramLinking fixture compile and link real shaders. Drivers differ in log wording,
 * variable order and binary size, so the expectations match only the fixed parts of the report.
 */
#include "mview/GLSLShaderProgram.h"

#include "mview/GLSLShader.h"
#include "mview/testing/GLContextTest.h"

#include <GL/glew.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using KELMIRO::mview::GLSLShader;
using KELMIRO::mview::GLSLShaderProgram;
using KELMIRO::mview::GLSLVariableInfo;
using KELMIRO::mview::glslTypeName;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using GLSLProgramLinking = KELMIRO::mview::testing::GLContextTest;

// Every uniform is used, so that the linker keeps it active.
const char* const lightingVertexSource = "#version 130\n"
                                         "uniform mat4 transform;\n"
                                         "uniform vec3 lights[8];\n"
                                         "uniform float one[1];\n"
                                         "in vec3 position;\n"
                                         "in vec3 normal;\n"
                                         "out vec3 shade;\n"
                                         "void main() {\n"
                                         "  vec3 sum = vec3(0.0);\n"
                                         "  for (int i = 0; i < 8; ++i) sum += max(dot(normal, lights[i]), 0.0) * vec3(one[0]);\n"
                                         "  shade = sum;\n"
                                         "  gl_Position = transform * vec4(position, 1.0);\n"
                                         "}\n";
// The input shade has to match the vertex shader's output in name and type for the two to link.
// With color, the pair has four active uniforms: transform, lights, one and color.
const char* const lightingFragmentSource = "#version 130\n"
                                           "uniform vec4 color;\n"
                                           "in vec3 shade;\n"
                                           "out vec4 fragColor;\n"
                                           "void main() { fragColor = color * vec4(shade, 1.0); }\n";

// Compares the whole name, so finding "lights" also shows that the "[0]" suffix was removed. The
// pointer leads into the given list and is valid until the next link replaces it.
const GLSLVariableInfo* findVariable(const std::vector<GLSLVariableInfo>& variables, const std::string& name)
{
    for (const auto& variable : variables)
        if (variable.name == name)
            return &variable;
    return nullptr;
}

// The integer and boolean vectors differ from GLSL's own ivec2 and bvec4. GL_DOUBLE is a real GL
// enum and stands for those that have no name here.
TEST(GLSLShaderProgram, TypeNamesUseTheSystemsOwnSpellings)
{
    const struct
    {
        GLenum type;
        const char* name;
    } cases[] = {
        {GL_FLOAT_VEC3, "vec3"},
        {GL_INT_VEC2, "int2"},
        {GL_BOOL_VEC4, "bool4"},
        {GL_FLOAT_MAT4, "mat4"},
        {GL_SAMPLER_2D_ARRAY, "sampler2DArray"},
        {GL_SAMPLER_CUBE_SHADOW, "samplerCubeShadow"},
        {GL_TESS_EVALUATION_SHADER, "tessellation evaluation shader"},
        {GL_DOUBLE, "unknown"},
    };
    // The enum's number is printed on failure, since the loop gives no other hint of the case.
    for (const auto& c : cases)
        EXPECT_EQ(glslTypeName(c.type), c.name) << c.type;
}

// The bracket depends on isArray and the number in it on size, so the second case, with size 1 and
// no flag, has none.
TEST(GLSLShaderProgram, DescribesArraysWithTheirSize)
{
    EXPECT_EQ(GLSLShaderProgram::describe({"bones", 4, GL_FLOAT_MAT4, true}), "mat4[4] bones");
    EXPECT_EQ(GLSLShaderProgram::describe({"position", 1, GL_FLOAT_VEC3, false}), "vec3 position");
}

// Runs without a context: link throws before it reaches GL, and the destructor finds id 0 and
// makes no GL call either.
TEST(GLSLShaderProgram, LinkWithoutVertexShaderIsRefusedBeforeAnyGLCall)
{
    GLSLShaderProgram program;
    std::string log;
    // FAIL returns from the test, so a missing exception is reported there and does not reach the
    // handler.
    try {
        program.link(log);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ShaderProgram: Requires at least a vertex shader!");
    }
    EXPECT_EQ(program.id, 0u);
}

TEST_F(GLSLProgramLinking, ReflectsUniformsAndAttributesAndReportsThem)
{
    // The shaders are declared before the program and so outlive it; the program holds only
    // pointers to them.
    GLSLShader vertex(GL_VERTEX_SHADER);
    GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = lightingVertexSource;
    fragment.source = lightingFragmentSource;
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    program.setAttributeNames({"position", "normal"});

    // The old text must be gone afterwards, which shows that link replaces the log where compile
    // appends to it.
    std::string log = "stale";
    program.link(log);
    ASSERT_NE(program.id, 0u);

    const auto* lights = findVariable(program.uniforms, "lights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->size, 8);
    EXPECT_EQ(lights->type, static_cast<std::uint32_t>(GL_FLOAT_VEC3));
    EXPECT_TRUE(lights->isArray);
    const auto* color = findVariable(program.uniforms, "color");
    ASSERT_NE(color, nullptr);
    EXPECT_FALSE(color->isArray);
    // An array of one element reports size 1 like a plain float, so only the suffix in GL's name
    // can set isArray.
    const auto* one = findVariable(program.uniforms, "one");
    ASSERT_NE(one, nullptr) << log;
    EXPECT_EQ(one->size, 1);
    EXPECT_TRUE(one->isArray);
    EXPECT_NE(findVariable(program.attributes, "normal"), nullptr);

    // Asked from GL itself, to show that the order of the names given above became the locations.
    EXPECT_EQ(glGetAttribLocation(program.id, "position"), 0);
    EXPECT_EQ(glGetAttribLocation(program.id, "normal"), 1);

    // The expected text stops before the binary length, which depends on the driver.
    EXPECT_THAT(log, StartsWith("Link status: 1\n  Binary length: "));
    EXPECT_THAT(log, HasSubstr("\n  Vertex shader compile info:\n"));
    EXPECT_THAT(log, HasSubstr("\n  Fragment shader compile info:\n"));
    EXPECT_THAT(log, HasSubstr("\n  Active uniforms: 4\n"));
    // The match starts at the colon because the index before it follows the driver's order.
    EXPECT_THAT(log, HasSubstr(": vec3[8] lights\n"));
    EXPECT_THAT(log, HasSubstr(": float[1] one\n"));
    EXPECT_THAT(log, HasSubstr(": vec4 color\n"));
    EXPECT_THAT(log, HasSubstr("\n  Active attributes: 2\n"));
    EXPECT_THAT(log, HasSubstr(": vec3 position\n"));
    EXPECT_THAT(log, Not(HasSubstr("stale")));
}

TEST_F(GLSLProgramLinking, VertexShaderAloneLinksWithOneSection)
{
    GLSLShader vertex(GL_VERTEX_SHADER);
    // Without a version line the source counts as GLSL 1.10, where gl_Vertex is built in. A driver
    // may list that built-in as an active attribute, so the attribute count is not checked.
    vertex.source = "void main() { gl_Position = gl_Vertex; }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    std::string log;
    program.link(log);

    GLint attached = 0;
    glGetProgramiv(program.id, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
    EXPECT_THAT(log, HasSubstr("Vertex shader compile info"));
    EXPECT_THAT(log, Not(HasSubstr("Fragment shader")));
    EXPECT_THAT(log, HasSubstr("  Active uniforms: 0\n"));
}

TEST_F(GLSLProgramLinking, UniformLocationsAreCachedUntilTheNextLink)
{
    GLSLShader vertex(GL_VERTEX_SHADER);
    vertex.source = "uniform mat4 m;\nvoid main() { gl_Position = m * gl_Vertex; }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    // Nothing has been linked yet, so this call links as well as making the program current, which
    // the matrix upload below relies on.
    program.use();
    ASSERT_NE(program.id, 0u);

    EXPECT_EQ(program.uniformLocation("missing"), -1);
    EXPECT_EQ(program.uniformLocation("missing"), -1);
    const int location = program.uniformLocation("m");
    EXPECT_GE(location, 0);
    // Three lookups leave two entries, "missing" and "m"; the failed lookup is kept as -1.
    EXPECT_EQ(program.uniformLocations.size(), 2u);
    EXPECT_EQ(program.uniformLocations.at("missing"), -1);

    // Stored by columns, so the translation 5, 6, 7 is in elements 12 to 14. A transposed upload
    // would put the 5 into element 3 instead of 12.
    const float matrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
    program.setUniformMatrix4(location, matrix, false);
    // Has to change nothing and raise no GL error; the reads and the error check below cover both.
    program.setUniformMatrix4(-1, matrix, false);
    float read[16] = {};
    glGetUniformfv(program.id, location, read);
    EXPECT_EQ(read[12], 5.0f);
    EXPECT_EQ(read[5], 3.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::string log;
    // Relinks while the old program is still in use. GL puts off its deletion until unuse ends
    // that use.
    program.link(log);
    EXPECT_TRUE(program.uniformLocations.empty());
    GLSLShaderProgram::unuse();
}

TEST_F(GLSLProgramLinking, CompileFailureNamesTheShaderAndCarriesTheLog)
{
    GLSLShader fragment(GL_FRAGMENT_SHADER);
    fragment.source = "void main() { gl_FragColor = undefinedThing; }\n";
    // Text already in the log must come first in the message, because compile appends to it.
    std::string log = "earlier\n";
    try {
        fragment.compile(log);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), StartsWith("Cannot compile fragment shader: earlier\n"));
        // Only the identifier is looked for, since the rest of the compiler's message is the
        // driver's own.
        EXPECT_THAT(error.what(), HasSubstr("undefinedThing"));
    }
    EXPECT_EQ(fragment.id, 0u);
}

TEST_F(GLSLProgramLinking, LinkFailureKeepsTheProgramAndReportsStatusZero)
{
    GLSLShader vertex(GL_VERTEX_SHADER);
    GLSLShader fragment(GL_FRAGMENT_SHADER);
    // Compiles, but calls a function that no stage defines.
    vertex.source = "#version 130\nvec4 nowhere();\nvoid main() { gl_Position = nowhere(); }\n";
    fragment.source = "#version 130\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    try {
        // The link happens inside use, whose local log is lost, so the exception text is the only
        // way the report gets out.
        program.use();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), StartsWith("Cannot link shader program: Link status: 0\n"));
        EXPECT_THAT(error.what(), HasSubstr("  Linker info:\n    "));
    }
    // The failed program object stays in id; unlink deletes it and sets id to 0.
    EXPECT_NE(program.id, 0u);
    program.unlink();
    EXPECT_EQ(program.id, 0u);
}

TEST_F(GLSLProgramLinking, SettingAShaderUnlinks)
{
    GLSLShader vertex(GL_VERTEX_SHADER);
    vertex.source = "void main() { gl_Position = gl_Vertex; }\n";
    GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.use();
    // Kept aside, because the member is 0 by the time GL is asked about the old program.
    const GLuint linked = program.id;
    ASSERT_NE(linked, 0u);
    // GL deletes a program in use only when it stops being used.
    GLSLShaderProgram::unuse();
    // The same pointer as before: the setter unlinks without comparing.
    program.setVertexShader(&vertex);
    EXPECT_EQ(program.id, 0u);
    EXPECT_FALSE(glIsProgram(linked));
}

} // namespace
