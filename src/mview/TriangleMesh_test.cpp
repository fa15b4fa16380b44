/*
 * Pins down when updateBoundingBox may change a mesh's box and which vertices it counts. A table
 * runs it from empty, valid, flat and partly empty boxes, and a separate test checks that a bad
 * triangle index throws and leaves the box as it was.
 */
#include "mview/TriangleMesh.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>

namespace {

using KELMIRO::mview::Tri;
using KELMIRO::mview::TriangleMesh;
using KELMIRO::mview::Vec3;

// Inverted on purpose: any finite vertex lowers this minimum and raises the maximum, so the first
// one sets both.
constexpr Vec3 emptyMin{FLT_MAX, FLT_MAX, FLT_MAX};
constexpr Vec3 emptyMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};

TEST(TriangleMesh, NewMeshHasNoGeometryAndAnEmptyBox)
{
    const TriangleMesh mesh;
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.vertexTriangles.empty());
    EXPECT_EQ(mesh.boundsMin, emptyMin);
    EXPECT_EQ(mesh.boundsMax, emptyMax);
}

TEST(TriangleMeshBoundingBox, GrowsOnlyABoxWithSomeMinimumAboveItsMaximum)
{
    // Vertex 3 is named by no triangle.
    const std::vector<Vec3> vertices{{1, 2, 3}, {-1, 5, 0}, {4, -2, 1}, {100, 100, -100}};
    const std::vector<Tri> triangles{{0, 1, 2}, {2, 1, 0}};
    struct Case
    {
        const char* why;
        Vec3 min, max;
        bool onlyUsed;
        std::vector<Vec3> vertices;
        Vec3 expectedMin, expectedMax;
    };
    // In the mixed case only y is empty (10 above 1). The used vertices then move y to -2..5 and z
    // from 0.5 to 0..3, while x stays at -50..50 because it already encloses them.
    const Case cases[] = {
        {"empty box, every vertex", emptyMin, emptyMax, false, vertices, {-1, -2, -100}, {100, 100, 3}},
        {"empty box, only vertices of triangles", emptyMin, emptyMax, true, vertices, {-1, -2, 0}, {4, 5, 3}},
        {"valid box is kept though vertices lie outside", {0, 0, 0}, {1, 1, 1}, false, vertices, {0, 0, 0}, {1, 1, 1}},
        {"flat box (min equal to max) counts as valid", {2, 2, 2}, {2, 2, 2}, true, vertices, {2, 2, 2}, {2, 2, 2}},
        {"one empty axis grows every axis from its current values",
         {-50, 10, 0.5f},
         {50, 1, 0.5f},
         true,
         vertices,
         {-50, -2, 0},
         {50, 5, 3}},
        {"no vertices leave the box empty", emptyMin, emptyMax, false, {}, emptyMin, emptyMax},
    };
    for (const auto& c : cases) {
        TriangleMesh mesh;
        mesh.vertices = c.vertices;
        // Without vertices the shared triangles would name missing ones and throw.
        mesh.vertexTriangles = c.vertices.empty() ? std::vector<Tri>{} : triangles;
        mesh.boundsMin = c.min;
        mesh.boundsMax = c.max;
        mesh.updateBoundingBox(c.onlyUsed);
        EXPECT_EQ(mesh.boundsMin, c.expectedMin) << c.why;
        EXPECT_EQ(mesh.boundsMax, c.expectedMax) << c.why;
    }
}

TEST(TriangleMeshBoundingBox, RefusesATriangleNamingAMissingVertexAndKeepsTheBox)
{
    TriangleMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    // The first triangle is valid and index 3 is one past the end, so the unchanged box also shows
    // that nothing was applied before the throw.
    mesh.vertexTriangles = {{0, 1, 2}, {0, 1, 3}};
    EXPECT_THROW(
        {
            try {
                mesh.updateBoundingBox(true);
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "Triangle vertex index out of range");
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        std::out_of_range);
    EXPECT_EQ(mesh.boundsMin, emptyMin);
    EXPECT_EQ(mesh.boundsMax, emptyMax);

    mesh.updateBoundingBox(false);
    EXPECT_EQ(mesh.boundsMax, (Vec3{2, 2, 2})) << "all vertices need no triangle";
}

} // namespace
