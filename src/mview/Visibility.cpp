/*
 * Works out which directions above each point of an object's surface are blocked, by drawing the
 * scene from that point and condensing the picture into spherical-harmonics coefficients. For each
 * grid cell, computeVisibility finds the surface point, builds a frame there, renders, reads the
 * pixels back and fits them. The projection exists twice and must agree: the vertex shader maps
 * directions to pixels, visibilityViewDirections maps pixels to directions. diskPixels picks the
 * same pixels in the same order, so index p means one view pixel in all three lists.
 */
#include "mview/Visibility.h"

#include "mview/GLError.h"
#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"
#include "mview/RenderTarget.h"
#include "mview/SceneObject.h"
#include "mview/SphericalHarmonics.h"
#include "utils/FreeImageWriting.h"
#include "utils/OpenEXRImages.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8Path.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace KELMIRO::mview {

namespace {

// The direction d from the surface point to a vertex, in the point's frame,
// goes to its stereographic image d.xy / (1 + d.z): the hemisphere above the
// surface fills the unit disk. Triangles are rasterised with straight edges
// between the projected corners, so one below the horizon (the object's own
// surface around the point, for one) would cut chords into the disk; the
// depth puts whatever lies below the horizon (d.z < 1e-4) beyond the far
// plane, where clipping removes it.
const char* const visibilityVertexSource =
    "#version 130\n"
    "uniform mat4 m44_transform;\n"
    "out vec3 d;\n"
    "void main() { vec4 p = m44_transform * gl_Vertex; d = normalize(p.xyz); "
    "gl_Position = vec4(d.x/(1.0+d.z),d.y/(1.0+d.z),1.0-(d.z-1.0e-4),1.0); }";
// Every fragment writes white over a target cleared to black, so a pixel only says blocked or
// open, and neither drawing order nor distance matters.
const char* const visibilityFragmentSource = "#version 130\n"
                                             "out vec4 FragColor;\n"
                                             "in vec3 d;\n"
                                             "void main() { FragColor = vec4(1.0); }";

using Vec3f = std::array<float, 3>;

Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3f& a, const Vec3f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector comes back unchanged instead of being divided by zero; computeVisibility tests for
// that result to notice a tangent that gives no bitangent.
Vec3f normalized(const Vec3f& v)
{
    const float length = std::sqrt(dot(v, v));
    if (length == 0.0f)
        return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Column-major, as GL takes it: v goes to Fᵀ (v - P) with F = (T, B, N), so
// the hemisphere around the normal lies at positive z.
std::array<float, 16> viewTransform(const Vec3f& position, const Vec3f& tangent, const Vec3f& bitangent,
                                    const Vec3f& normal)
{
    // Each group of four is one matrix column, so the axes form the rows. The last group moves the
    // point to the origin: with position (0, 0, 2) and normal (0, 0, 1), a vertex at z = 3 gets 3
    // - 2 = 1.
    return {tangent[0],  bitangent[0], normal[0], 0.0f, tangent[1], bitangent[1], normal[1], 0.0f,
            tangent[2],  bitangent[2], normal[2], 0.0f, -dot(tangent, position), -dot(bitangent, position),
            -dot(normal, position), 1.0f};
}

// The unit-disk pixels in the order of visibilityViewDirections.
std::vector<std::size_t> diskPixels()
{
    std::vector<std::size_t> pixels;
    for (int y = 0; y < visibilityViewSize; ++y)
        for (int x = 0; x < visibilityViewSize; ++x) {
            const float a = 2.0f * (static_cast<float>(x) + 0.5f) / visibilityViewSize - 1.0f;
            const float b = 2.0f * (static_cast<float>(y) + 0.5f) / visibilityViewSize - 1.0f;
            const float e = a * a + b * b + 1.0f;
            // This is the z of visibilityViewDirections, term for term, so that rounding at the
            // rim cannot make the two lists differ. The corner pixel, with a = b = -0.992, has a²
            // + b² = 1.97 and is dropped.
            if ((1.0f - a * a - b * b) / e > 0.0f)
                pixels.push_back(static_cast<std::size_t>(y * visibilityViewSize + x));
        }
    return pixels;
}

std::filesystem::path debugPath(const std::filesystem::path& folder, int column, int row, const char* suffix)
{
    // Two ints of 11 characters and the longer suffix take 36 bytes with the terminator. Three
    // digits are a minimum, so column 1000 gets four.
    char name[48];
    std::snprintf(name, sizeof name, "occl_%03d_%03d%s", column, row, suffix);
    return folder / name;
}

void writeDebugImages(const std::filesystem::path& folder, int column, int row,
                      const utils::Texture<unsigned char>& view, const SphericalHarmonics& sh,
                      const std::vector<float>& coefficients)
{
    const std::filesystem::path viewPath = debugPath(folder, column, row, ".png");
    if (!utils::saveTexture8(vk::widePath(viewPath), view))
        throw std::runtime_error("Cannot write the visibility debug image " + viewPath.string());
    utils::Texture<float> expansion(64, 32, 1, 3);
    sh.evaluateToImage(coefficients, expansion, 0);
    float* pixels = expansion.data();
    // The grey image repeats the first of the three interleaved channels in the other two.
    for (std::uint64_t p = 0; p < 64 * 32; ++p)
        pixels[3 * p + 1] = pixels[3 * p + 2] = pixels[3 * p];
    const std::filesystem::path expansionPath = debugPath(folder, column, row, ".sh.exr");
    if (!utils::saveOpenEXR(vk::widePath(expansionPath), expansion, utils::ImageHeader{}, true))
        throw std::runtime_error("Cannot write the visibility debug image " + expansionPath.string());
}

} // namespace

std::vector<std::array<float, 3>> visibilityViewDirections()
{
    std::vector<std::array<float, 3>> directions;
    for (int y = 0; y < visibilityViewSize; ++y)
        for (int x = 0; x < visibilityViewSize; ++x) {
            const float a = 2.0f * (static_cast<float>(x) + 0.5f) / visibilityViewSize - 1.0f;
            const float b = 2.0f * (static_cast<float>(y) + 0.5f) / visibilityViewSize - 1.0f;
            const float e = a * a + b * b + 1.0f;
            // The inverse of the vertex shader's projection: a = 0.5, b = 0 gives e = 1.25 and the
            // direction (0.8, 0, 0.6), which the shader sends back to 0.8 / 1.6 = 0.5.
            const std::array<float, 3> direction{2.0f * a / e, 2.0f * b / e, (1.0f - a * a - b * b) / e};
            if (direction[2] > 0.0f)
                directions.push_back(direction);
        }
    return directions;
}

utils::Texture<vk::half> computeVisibility(const SceneObject& object, const Scene& scene, int bands, int gridSize,
                                           const std::filesystem::path& debugFolder,
                                           utils::ProgressListener* progress)
{
    if (bands < 1 || gridSize < 1)
        throw std::invalid_argument("Visibility needs at least one band and one grid cell");
    SphericalHarmonics sh(bands, 128);
    const int coefficientCount = sh.coefficientCount();
    const auto grid = static_cast<std::uint64_t>(gridSize);
    // Four coefficients share a layer, rounded up: 9 need (9 + 3) / 4 = 3 layers, with three
    // channels left over.
    utils::Texture<vk::half> coefficientsImage(grid, grid, static_cast<std::uint64_t>((coefficientCount + 3) / 4), 4);

    RenderTarget target;
    target.create(visibilityViewSize, visibilityViewSize, GL_RGB, false, false, 0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_DEPTH_TEST);
    // With culling off, a surface blocks whichever of its sides faces the point.
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, visibilityViewSize, visibilityViewSize);

    utils::Texture<unsigned char> view(visibilityViewSize, visibilityViewSize, 1, 3);

    GLSLShader vertexShader(GL_VERTEX_SHADER);
    GLSLShader fragmentShader(GL_FRAGMENT_SHADER);
    vertexShader.source = visibilityVertexSource;
    fragmentShader.source = visibilityFragmentSource;
    GLSLShaderProgram program;
    program.setVertexShader(&vertexShader);
    program.setFragmentShader(&fragmentShader);
    program.use();

    float texMin[3] = {};
    float texMax[3] = {};
    object.texCoordBounds(texMin, texMax);

    const auto directions = visibilityViewDirections();
    const auto pixels = diskPixels();
    std::vector<float> values(directions.size());
    std::vector<float> coefficients;

    // Made once up front, so the folder exists even if no view turns out to be covered.
    if (!debugFolder.empty())
        std::filesystem::create_directories(debugFolder);

    for (int i = 0; i < gridSize; ++i) {
        for (int j = 0; j < gridSize; ++j) {
            SurfacePoint point{};
            // The cell's centre, scaled to the texture bounds: with bounds 0 to 1 and 128 cells,
            // column 0 samples u = 0.5 / 128 = 0.0039.
            point.texCoord = {(static_cast<float>(j) + 0.5f) / static_cast<float>(gridSize) * (texMax[0] - texMin[0])
                                  + texMin[0],
                              (static_cast<float>(i) + 0.5f) / static_cast<float>(gridSize) * (texMax[1] - texMin[1])
                                  + texMin[1],
                              0.0f};
            if (!object.surfacePointAt(point, false))
                continue;

            const Vec3f normal = point.normal;
            // With normal (0, 0, 1) and a leaning tangent (0.8, 0, 0.6) the cross product is (0,
            // 0.8, 0), normalised to (0, 1, 0), and the tangent rebuilt below becomes (1, 0, 0).
            // This relies on the normal having unit length.
            const Vec3f bitangent = normalized(cross(normal, point.tangent));
            // Blended tangents are only nearly orthogonal to the normal; the
            // read-back assumes an orthonormal frame.
            const Vec3f tangent = dot(bitangent, bitangent) > 0.0f ? cross(bitangent, normal) : point.tangent;
            const auto transform = viewTransform(point.position, tangent, bitangent, normal);

            target.bind();
            glClear(GL_COLOR_BUFFER_BIT);
            for (const auto& other : scene.objects) {
                program.setUniformMatrix4(program.uniformLocation("m44_transform"), transform.data(), false);
                other->drawGL(nullptr, false, false);
            }
            glFlush();
            RenderTarget::unbind();
            glActiveTexture(GL_TEXTURE0);
            checkGLError("glActiveTexture");
            glBindTexture(GL_TEXTURE_2D, target.colorTexture);
            checkGLError("glBindTexture");
            // Rows are 128 * 3 = 384 bytes, a multiple of GL's default pack alignment of 4, so
            // they arrive without padding and the index 3 * pixel holds. A view width that is not
            // a multiple of 4 would need another alignment.
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, view.data());
            checkGLError("glGetTexImage");
            glBindTexture(GL_TEXTURE_2D, 0);

            int covered = 0;
            for (std::size_t p = 0; p < pixels.size(); ++p) {
                const unsigned char red = view.data()[3 * pixels[p]];
                // Red 255 gives 0 (blocked), red 0 gives 1 (open).
                values[p] = 1.0f - static_cast<float>(red) / 255.0f;
                if (red != 0)
                    ++covered;
            }
            sh.fit(coefficients, directions, values);

            // A single covered pixel writes no images, though it still counts in the fit.
            if (covered > 1 && !debugFolder.empty())
                writeDebugImages(debugFolder, j, i, view, sh, coefficients);

            for (int k = 0; k < coefficientCount; ++k)
                coefficientsImage(static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(i),
                                  static_cast<std::uint64_t>(k / 4), static_cast<std::uint64_t>(k % 4)) =
                    vk::half(coefficients[static_cast<std::size_t>(k)]);
        }
        // Reported once a row, even if all its cells were skipped; the last report is exactly 1.
        if (progress)
            progress->setProgress(static_cast<double>(i + 1) / static_cast<double>(gridSize));
    }

    // The program and its shaders are locals, so it is taken out of use before they are destroyed.
    GLSLShaderProgram::unuse();
    RenderTarget::unbind();
    return coefficientsImage;
}

} // namespace KELMIRO::mview
