/*
 * Checks the visibility precomputation against cases whose answer is known: an open hemisphere, a
 * half-covered one and a flat object over itself, and then the debug images and their folder
 * names. The tests share two meshes: a square to look from, and a half-plane above it that blocks
 * the side x >= 0. All but the test of the view directions need the fixture's GL context.
 */
#include "mview/Visibility.h"

#include "mview/TriangleMeshObject.h"
#include "mview/SphericalHarmonics.h"
#include "mview/testing/GLContextTest.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <GL/glew.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using KELMIRO::mview::computeVisibility;
using KELMIRO::mview::TriangleMeshObject;
using KELMIRO::mview::RenderSettings;
using KELMIRO::mview::Scene;
using KELMIRO::mview::SphericalHarmonics;
using KELMIRO::mview::Tri;
using KELMIRO::mview::Vec2;
using KELMIRO::mview::Vec3;
using KELMIRO::mview::visibilityViewDirections;
using Visibility = KELMIRO::mview::testing::GLContextTest;

// Coefficient 0 of a function that is 1 everywhere: its basis function is the constant 1 / √(4π),
// so the factor must be √(4π), about 3.545.
const float sqrtFourPi = std::sqrt(4.0f * 3.14159265f);

// A square of side 2 * half in z = 0 facing +z, texture u along x and v
// along y, so the frame at every point is (x, y, z); with `uAlongY` u runs
// along y and v along -x, giving the frame (y, -x, z).
boost::shared_ptr<TriangleMeshObject> makeReceiver(float half, bool uAlongY = false)
{
    std::vector<Vec2> texCoords{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The corners run counterclockwise from (-half, -half). Along the first edge, +x, v falls from
    // 1 to 0; along the second, +y, u rises from 0 to 1.
    if (uAlongY)
        texCoords = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    auto object = boost::make_shared<TriangleMeshObject>();
    object->mesh().setGeometry({{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}},
                               {{0, 1, 2}, {0, 2, 3}}, texCoords, {{0, 1, 2}, {0, 2, 3}});
    object->mesh().computeNormalsAndTangents();
    object->updateMetrics();
    object->initGL(nullptr, false, nullptr);
    return object;
}

// The half-plane z = 1, x >= 0 (up to `reach`), finely cut near its edge and
// coarsely far out, so that its projected outline follows the true one.
boost::shared_ptr<TriangleMeshObject> makeHalfPlane(float reach)
{
    const int n = 48;
    std::vector<Vec3> vertices;
    std::vector<Vec2> texCoords;
    std::vector<Tri> triangles;
    for (int i = 0; i <= n; ++i)
        for (int j = -n; j <= n; ++j) {
            // Squaring packs the vertices near the edge: with reach 400 the first step is 400 /
            // 2304 = 0.17 and the last about 16.5.
            const float x = reach * static_cast<float>(i * i) / static_cast<float>(n * n);
            // The square loses the sign of j, so the branch puts it back: j = -24 gives -100 for
            // reach 400.
            const float y = (j < 0 ? -reach : reach) * static_cast<float>(j * j) / static_cast<float>(n * n);
            vertices.push_back({x, y, 1.0f});
            texCoords.push_back({x / reach, y / reach});
        }
    // Follows the order in which the vertices were pushed, 97 for each i with j = -n first, so
    // at(0, 0) is 48 and at(1, -48) is 97.
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(i * (2 * n + 1) + (j + n)); };
    for (int i = 0; i < n; ++i)
        for (int j = -n; j < n; ++j) {
            // Both triangles wind counterclockwise seen from above, so the receiver below sees
            // their backs; they block it all the same because computeVisibility turns culling off.
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    auto object = boost::make_shared<TriangleMeshObject>();
    object->mesh().setGeometry(vertices, triangles, texCoords, triangles);
    object->mesh().computeNormalsAndTangents();
    object->updateMetrics();
    object->initGL(nullptr, false, nullptr);
    return object;
}

// Uses the layout that computeVisibility writes: k = 5 is layer 1, channel 1.
float coefficientAt(const KELMIRO::utils::Texture<vk::half>& image, int column, int row, int k)
{
    return static_cast<float>(image(static_cast<std::uint64_t>(column), static_cast<std::uint64_t>(row),
                                    static_cast<std::uint64_t>(k / 4), static_cast<std::uint64_t>(k % 4)));
}

TEST(VisibilityViews, SeeTheHemisphereThroughTheUnitDisk)
{
    const auto directions = visibilityViewDirections();
    ASSERT_EQ(directions.size(), 12892u);
    for (const auto& d : directions) {
        EXPECT_GT(d[2], 0.0f);
        // Holds for any a and b, as 4a² + 4b² + (1 - a² - b²)² = (1 + a² + b²)².
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
    }
}

TEST_F(Visibility, EmptySceneIsOpenEverywhereOnTheSurfaceAndZeroOffIt)
{
    // One triangle of the texture square: the other half is off the surface.
    TriangleMeshObject object;
    object.mesh().setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}});
    object.mesh().computeNormalsAndTangents();
    object.updateMetrics();
    const Scene empty;
    RenderSettings settings;
    settings.visibilityBands = 3;
    KELMIRO::utils::testing::RecordingListener progress;
    object.updateVisibility(settings, empty, &progress);

    EXPECT_EQ(object.visibilityBands(), 3);
    const auto& texture = object.visibilityTexture();
    EXPECT_EQ(texture.target, static_cast<std::uint32_t>(GL_TEXTURE_2D_ARRAY));
    EXPECT_NE(texture.id.get(), 0u);
    ASSERT_EQ(texture.widths, std::vector<int>{128});
    EXPECT_EQ(texture.heights, std::vector<int>{128});
    EXPECT_EQ(texture.depths, std::vector<int>{3});
    EXPECT_EQ(texture.channels, 4);
    ASSERT_TRUE(texture.hasData());
    const auto* values = reinterpret_cast<const vk::half*>(texture.data->data());
    const auto coefficient = [&](int column, int row, int k) {
        // Channels vary fastest, then columns, rows and layers: column 10, row 100, k = 5 is ((1 *
        // 128 + 100) * 128 + 10) * 4 + 1 = 116777.
        return static_cast<float>(values[((static_cast<std::size_t>(k / 4) * 128 + row) * 128 + column) * 4 + k % 4]);
    };
    // The triangle covers u + v <= 1: cell (10, 100) has (10.5 + 100.5) / 128 = 0.87, while cell
    // (100, 60) has 161 / 128 = 1.26.
    for (const auto& [column, row, onSurface] : {std::tuple{0, 0, true}, std::tuple{10, 100, true},
                                                 std::tuple{127, 127, false}, std::tuple{100, 60, false}}) {
        SCOPED_TRACE(::testing::Message() << column << ", " << row);
        EXPECT_NEAR(coefficient(column, row, 0), onSurface ? sqrtFourPi : 0.0f, 5e-3f);
        // Runs to 12, past the 9 coefficients of three bands, so the unused channels of the last
        // layer must be zero too.
        for (int k = 1; k < 12; ++k)
            EXPECT_NEAR(coefficient(column, row, k), 0.0f, 5e-3f) << k;
    }
    ASSERT_EQ(progress.progress.size(), 128u);
    EXPECT_EQ(progress.progress.back(), 1.0);

    // The same band count again computes nothing.
    object.updateVisibility(settings, empty, &progress);
    EXPECT_EQ(progress.progress.size(), 128u);
    // Asking for no bands leaves the 3-band result in place; releaseVisibility is what drops it
    // and sets the count to -1.
    settings.visibilityBands = 0;
    object.updateVisibility(settings, empty, &progress);
    EXPECT_EQ(object.visibilityBands(), 3);
    object.releaseVisibility();
    EXPECT_EQ(object.visibilityBands(), -1);
    EXPECT_FALSE(object.visibilityTexture().hasData());
}

TEST_F(Visibility, TwoBandsFitOneLayer)
{
    const auto receiver = makeReceiver(0.01f);
    Scene scene;
    // Four coefficients fill a layer exactly, (4 + 3) / 4 = 1. An empty scene will do, as only the
    // shape is checked.
    const auto image = computeVisibility(*receiver, scene, 2, 2, {}, nullptr);
    EXPECT_EQ(image.width(), 2u);
    EXPECT_EQ(image.depth(), 1u);
    EXPECT_EQ(image.channels(), 4u);
}

// A half-plane over the x > 0 half of the hemisphere: the views, read back
// from GL, must give the fit of the exactly computed visibility, in the
// frame of the surface point.
TEST_F(Visibility, HalfPlaneOverHalfTheHemisphereGivesItsAnalyticProjection)
{
    // Far enough that a ray misses the sheet's far edge only when it rises by less than about 1 in
    // 400.
    const float reach = 400.0f;
    const int grid = 2;
    const auto directions = visibilityViewDirections();
    SphericalHarmonics sh(3, 0);
    for (const bool uAlongY : {false, true}) {
        SCOPED_TRACE(uAlongY ? "u along y" : "u along x");
        const auto receiver = makeReceiver(0.01f, uAlongY);
        Scene scene;
        scene.objects.push_back(makeHalfPlane(reach));
        const auto image = computeVisibility(*receiver, scene, 3, grid, {}, nullptr);
        const Vec3 tangent = uAlongY ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
        const Vec3 bitangent = uAlongY ? Vec3{-1, 0, 0} : Vec3{0, 1, 0};

        for (int row = 0; row < grid; ++row)
            for (int column = 0; column < grid; ++column) {
                SCOPED_TRACE(::testing::Message() << "cell " << column << ", " << row);
                KELMIRO::mview::SurfacePoint point{};
                point.texCoord = {(static_cast<float>(column) + 0.5f) / grid, (static_cast<float>(row) + 0.5f) / grid,
                                  0};
                ASSERT_TRUE(receiver->surfacePointAt(point, false));
                std::vector<float> values;
                for (const auto& d : directions) {
                    // Turns the direction from the point's frame into world x and y. The normal is
                    // (0, 0, 1), so d[2] adds nothing to either.
                    const float wx = d[0] * tangent[0] + d[1] * bitangent[0];
                    const float wy = d[0] * tangent[1] + d[1] * bitangent[1];
                    // The ray starts at z = 0 and climbs d[2] per unit, so it meets the plane z =
                    // 1 at t = 1 / d[2]; visibilityViewDirections keeps d[2] above 0.
                    const float t = 1.0f / d[2];
                    const float x = point.position[0] + t * wx;
                    const float y = point.position[1] + t * wy;
                    values.push_back(x >= 0.0f && x <= reach && std::abs(y) <= reach ? 0.0f : 1.0f);
                }
                std::vector<float> expected;
                sh.fit(expected, directions, values);
                for (int k = 0; k < 9; ++k)
                    EXPECT_NEAR(coefficientAt(image, column, row, k), expected[static_cast<std::size_t>(k)], 0.03f)
                        << "coefficient " << k;
                // Blocked toward world +x: l = 1 carries -y, z, -x of the
                // point's frame, and world +x is its t (u along x) or -b.
                const int blockedAxis = uAlongY ? 1 : 3;
                // With u along x the open side is -t, which the -x term at index 3 makes positive.
                // With u along y it is +b, which the -y term at index 1 makes negative, hence the
                // sign flip.
                EXPECT_GT(coefficientAt(image, column, row, blockedAxis) * (uAlongY ? -1.0f : 1.0f), 0.5f);
            }
    }
}

TEST_F(Visibility, AnObjectDoesNotBlockItselfWithItsOwnFlatSurface)
{
    const auto receiver = makeReceiver(1.0f);
    Scene scene;
    // The square is both receiver and blocker. Seen from a point in its own plane its corners have
    // d.z = 0, so the vertex shader gives them the depth 1.0001, beyond the far plane, and the
    // view stays empty.
    scene.objects.push_back(receiver);
    const auto image = computeVisibility(*receiver, scene, 2, 4, {}, nullptr);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            EXPECT_NEAR(coefficientAt(image, column, row, 0), sqrtFourPi, 5e-3f) << column << ", " << row;
            for (int k = 1; k < 4; ++k)
                EXPECT_NEAR(coefficientAt(image, column, row, k), 0.0f, 5e-3f) << column << ", " << row;
        }
}

TEST_F(Visibility, DebugImagesGoOnlyToTheDebugFolderForCoveredViews)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const auto receiver = makeReceiver(0.01f);
    Scene scene;
    scene.objects.push_back(makeHalfPlane(40.0f));

    // An empty debug path turns the images off even though the views are covered.
    computeVisibility(*receiver, scene, 2, 2, {}, nullptr);
    EXPECT_FALSE(std::filesystem::exists("ao_debug"));

    // The subfolder does not exist yet; computeVisibility creates it. The names put the column
    // before the row.
    computeVisibility(*receiver, scene, 2, 2, folder / "views", nullptr);
    for (const char* name : {"occl_000_000.png", "occl_000_000.sh.exr", "occl_001_000.png", "occl_001_001.sh.exr"})
        EXPECT_TRUE(std::filesystem::exists(folder / "views" / name)) << name;

    // Nothing covers the views of an empty scene: no files.
    const Scene empty;
    computeVisibility(*receiver, empty, 2, 2, folder / "empty", nullptr);
    // is_empty throws for a path that does not exist, so this also shows that the folder was made.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "empty"));
}

// Registered under C.UTF-8 and under C: the debug folder is UTF-8 bytes
// whatever the locale.
class VisibilityInAnyLocale : public Visibility
{
};

TEST_F(VisibilityInAnyLocale, DebugImagesGoBelowAFolderOfAnyName)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const auto receiver = makeReceiver(0.01f);
    Scene scene;
    scene.objects.push_back(makeHalfPlane(40.0f));

    for (const vk::testing::Name& entry : vk::testing::namesBeyondAscii) {
        const std::string& name = entry.bytes;
        // The same bytes name the folder here and in the lookup below, so the files are found only
        // if nothing on the way changes the name.
        computeVisibility(*receiver, scene, 2, 2, folder / name, nullptr);
        for (const char* file : {"occl_000_000.png", "occl_001_001.sh.exr"})
            EXPECT_TRUE(std::filesystem::exists(folder / name / file)) << name << "/" << file;
    }
    // A name that is not UTF-8 must end in an exception, not in a folder with altered bytes.
    EXPECT_THROW(computeVisibility(*receiver, scene, 2, 2, folder / vk::testing::nameNotUtf8.bytes, nullptr),
                 vk::InvalidPathName);
}

} // namespace
