/*
 * Checks adjacency, normals, tangents, index validation and index unification on meshes small
 * enough to work out by hand. Several tests start from unitSquare, whose two triangles share the
 * diagonal 0-2, and then change a vertex or an index to reach one branch. Exceptions are compared
 * by their text through topologyErrorOf, so a changed message fails here too.
 */
#include "mview/TriangleMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using KELMIRO::mview::AdjacentTri;
using KELMIRO::mview::Tri;
using KELMIRO::mview::TriangleMesh;
using KELMIRO::mview::Vec2;
using KELMIRO::mview::Vec3;

// Has to equal the marker that computeAdjacency writes, whose own constant is local to its source
// file.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// Turns the outcome into a string, so a missing exception shows up as "no error" in the
// comparison. Other exception types, such as std::out_of_range, pass through and fail the test.
std::string topologyErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

float lengthOf(const Vec3& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Unit square in z = 0 as two triangles, texture coordinates equal to x, y.
TriangleMesh unitSquare(bool counterClockwise)
{
    TriangleMesh mesh;
    // The clockwise list swaps the last two corners of each triangle, which turns the normals to
    // -z and keeps the same diagonal.
    std::vector<Tri> triangles = counterClockwise ? std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}
                                                  : std::vector<Tri>{{0, 2, 1}, {0, 3, 2}};
    mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, triangles, {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                     triangles);
    return mesh;
}

TEST(TriangleMeshAdjacency, FindsTheNeighbourAcrossAnEdgeRunTheOtherWay)
{
    TriangleMesh mesh;
    // Adjacency depends on indices alone, so the positions can stay at their defaults.
    mesh.vertices.resize(4);
    mesh.vertexTriangles = {{0, 1, 2}, {2, 1, 3}};

    mesh.computeAdjacency(false);
    // Edge 1-2 is the only shared one: slot 3 of the first triangle holds 3, and slot 1 of the
    // second, for edge 2-1, holds 0.
    EXPECT_EQ(mesh.adjacency[0], (AdjacentTri{0, none, 1, 3, 2, none}));
    EXPECT_EQ(mesh.adjacency[1], (AdjacentTri{2, 0, 1, none, 3, none}));

    mesh.computeAdjacency(true);
    // Border edges now repeat the triangle's own third corner: 2 for edge 0-1 and 1 for edge 2-0.
    EXPECT_EQ(mesh.adjacency[0], (AdjacentTri{0, 2, 1, 3, 2, 1}));
    EXPECT_EQ(mesh.adjacency[1], (AdjacentTri{2, 0, 1, 2, 3, 1}));
}

TEST(TriangleMeshAdjacency, WarnsOncePerRepeatedDirectedEdgeAndPairsNeitherAcrossIt)
{
    TriangleMesh mesh;
    mesh.vertices.resize(5);
    // The third triangle repeats the first: no second warning for that.
    mesh.vertexTriangles = {{0, 1, 2}, {0, 1, 3}, {0, 1, 2}, {0, 1, 4}};
    ::testing::internal::CaptureStdout();
    mesh.computeAdjacency(false);
    const std::string output = ::testing::internal::GetCapturedStdout();
    const std::string warning = "Warning: Encountered non-manifold edge in triangle mesh!\n";
    // Edge 0-1 is stored with corner 2. The triangles ending in 3 and 4 disagree with it, which
    // makes two warnings.
    EXPECT_EQ(output, warning + warning);
    // No triangle runs 1-0, so those that share 0-1 in the same direction do not become
    // neighbours.
    EXPECT_EQ(mesh.adjacency[0][1], none);
    EXPECT_EQ(mesh.adjacency[1][1], none);
}

TEST(TriangleMeshNormals, UnitSquareGetsTheNormalOfItsWinding)
{
    for (bool ccw : {true, false}) {
        TriangleMesh mesh = unitSquare(ccw);
        mesh.computeNormals();
        const Vec3 expected{0, 0, ccw ? 1.0f : -1.0f};
        // Exact comparison works: the corners on the diagonal sum two equal normals to (0, 0, 2)
        // or (0, 0, -2), which normalise back to length 1.
        for (const Vec3& n : mesh.normals)
            EXPECT_EQ(n, expected) << (ccw ? "counter-clockwise" : "clockwise");
        EXPECT_EQ(mesh.faceNormals.size(), 2u);
        EXPECT_EQ(mesh.normalTriangles, mesh.vertexTriangles);
    }

    // Vertices without triangles pass the emptiness check, so this must not throw.
    TriangleMesh loose;
    loose.vertices = {{0, 0, 0}, {1, 2, 3}};
    loose.computeNormals();
    EXPECT_EQ(loose.normals, (std::vector<Vec3>{{0, 0, 0}, {0, 0, 0}})) << "no triangles: zero normals";
}

TEST(TriangleMeshTangents, FollowIncreasingUAndStayOrthogonalToTheNormals)
{
    TriangleMesh mesh = unitSquare(true);
    mesh.computeNormalsAndTangents();
    EXPECT_EQ(mesh.faceTangent(0), (Vec3{1, 0, 0}));
    for (const Vec3& t : mesh.tangents)
        EXPECT_EQ(t, (Vec3{1, 0, 0}));

    // Collinear texture coordinates leave only the perpendicular of the
    // face normal (0, 0, 1): (0, 1, 0).
    TriangleMesh flat = unitSquare(true);
    // The texture edges are (1, 1) and (2, 2), so det = 1 * 2 - 2 * 1 = 0.
    flat.texCoords = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_EQ(flat.faceTangent(0), (Vec3{0, 1, 0}));

    // A bent pair: the vertex tangents are unit and orthogonal to the normals.
    TriangleMesh bent = unitSquare(true);
    // Raising vertex 3 turns the second face normal towards (1, -1, 1) and its tangent towards (1,
    // 0, -1). Vertices 0 and 2 then average two different faces, so their summed tangents need the
    // orthogonalising step.
    bent.vertices[3] = {0, 1, 1};
    bent.computeNormalsAndTangents();
    for (std::size_t v = 0; v < 4; ++v) {
        const Vec3& n = bent.normals[v];
        const Vec3& t = bent.tangents[v];
        EXPECT_NEAR(lengthOf(t), 1.0f, 1e-6f);
        EXPECT_NEAR(n[0] * t[0] + n[1] * t[1] + n[2] * t[2], 0.0f, 1e-6f);
    }
}

TEST(TriangleMeshTangents, DegenerateTrianglesAndZeroNormalsGetAUnitTangent)
{
    // A triangle of one point, with and without texture coordinates, and a
    // vertex that no triangle uses.
    for (bool withTexCoords : {true, false}) {
        TriangleMesh mesh;
        mesh.vertices = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {5, 5, 5}};
        mesh.vertexTriangles = {{0, 1, 2}};
        if (withTexCoords) {
            mesh.texCoords = {{0, 0}, {1, 0}, {0, 1}};
            mesh.texCoordTriangles = {{0, 1, 2}};
        }
        // With texture coordinates det is 1, but both edges are zero, so the face tangent is zero
        // and each corner falls back to the x axis. Vertex 3 gets its tangent from the final loop
        // over unused vertices.
        mesh.computeNormalsAndTangents();
        for (const Vec3& t : mesh.tangents) {
            EXPECT_TRUE(std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]));
            EXPECT_NEAR(lengthOf(t), 1.0f, 1e-6f) << (withTexCoords ? "with" : "without") << " texture coordinates";
        }
    }
}

TEST(TriangleMeshValidation, ChecksEachIndexKindAndRepairsOnRequest)
{
    TriangleMesh badVertex = unitSquare(true);
    // With four vertices, 4 is the first index out of range. Both repair flags are on to show that
    // vertex indices are never repaired.
    badVertex.vertexTriangles[1][2] = 4;
    EXPECT_EQ(topologyErrorOf([&] { badVertex.validateIndices(true, true); }), "Invalid vertex index");

    TriangleMesh noNormals = unitSquare(true);
    // setGeometry left normals empty, so even index 0 is out of range.
    noNormals.normalTriangles = {{0, 0, 0}};
    EXPECT_EQ(topologyErrorOf([&] { noNormals.validateIndices(false, false); }), "Invalid normal index");
    noNormals.validateIndices(true, false);
    EXPECT_EQ(noNormals.normals.size(), 4u);
    EXPECT_EQ(noNormals.normalTriangles, noNormals.vertexTriangles);

    TriangleMesh badTexCoord = unitSquare(true);
    // Makes the vertex's x and y differ from its old texture coordinate (1, 1), so the later check
    // can tell that the coordinates were rebuilt.
    badTexCoord.vertices[2] = {7, 8, 9};
    badTexCoord.texCoordTriangles[0] = {0, 1, 9};
    EXPECT_EQ(topologyErrorOf([&] { badTexCoord.validateIndices(false, false); }), "Invalid texcoord index");
    badTexCoord.validateIndices(false, true);
    EXPECT_EQ(badTexCoord.texCoords[2], (Vec2{7, 8})) << "each vertex's (x, y)";
    EXPECT_EQ(badTexCoord.texCoordTriangles, badTexCoord.vertexTriangles);

    TriangleMesh empty;
    // The three methods have the same signature, so one loop over member pointers covers their
    // common check for vertices.
    for (auto derive : {&TriangleMesh::computeNormals, &TriangleMesh::computeNormalsAndTangents,
                        &TriangleMesh::computeFaceNormals})
        EXPECT_EQ(topologyErrorOf([&] { (empty.*derive)(); }), "TriMesh is empty");
}

TEST(TriangleMeshUnifyIndices, SplitsVerticesOnlyWhereAnIndexDiffers)
{
    TriangleMesh source = unitSquare(true);
    source.computeNormalsAndTangents();
    // Moved after the source box was computed, so the z maximum of 0.5 expected below can only
    // come from a box built from the copied vertices.
    source.vertices[2] = {1, 1, 0.5f};

    TriangleMesh shared;
    TriangleMesh::unifyIndices(source, shared);
    EXPECT_EQ(shared.vertices.size(), 4u);
    EXPECT_EQ(shared.vertexTriangles, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(shared.vertices[2], (Vec3{1, 1, 0.5f}));
    EXPECT_EQ(shared.boundsMax, (Vec3{1, 1, 0.5f}));
    EXPECT_EQ(shared.faceNormals, source.faceNormals);

    // One normal per triangle: the shared edge's corners differ by normal.
    source.normals = {{0, 0, 1}, {0, 1, 0}};
    source.normalTriangles = {{0, 0, 0}, {1, 1, 1}};
    TriangleMesh split;
    TriangleMesh::unifyIndices(source, split);
    // Vertices 0 and 2 occur with both normals and count twice, while 1 and 3 occur once: 2 * 2 +
    // 2 = 6.
    EXPECT_EQ(split.vertices.size(), 6u);
    EXPECT_EQ(split.normalTriangles, (std::vector<Tri>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(split.normals[3], (Vec3{0, 1, 0}));
    // Output vertex 4 is the second triangle's corner at source vertex 2, hence texture coordinate
    // (1, 1) and the tangent of vertex 2.
    EXPECT_EQ(split.texCoords[4], (Vec2{1, 1}));
    EXPECT_EQ(split.tangents[4], source.tangents[2]);
}

TEST(TriangleMeshUnifyIndices, CornersWithoutTextureTrianglesGetZeroCoordinates)
{
    TriangleMesh source;
    source.setGeometry({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, {}, {});
    // Needed first: unifyIndices reads the normal triangles and tangents that this fills in.
    source.computeNormalsAndTangents();

    TriangleMesh unified;
    TriangleMesh::unifyIndices(source, unified);
    // The placeholder is the same for every corner, so it splits no vertex and the count stays at
    // four.
    EXPECT_EQ(unified.vertices.size(), 4u);
    EXPECT_EQ(unified.vertexTriangles, (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(unified.texCoordTriangles, unified.vertexTriangles);
    EXPECT_EQ(unified.texCoords, (std::vector<Vec2>(4, Vec2{0, 0})));
    EXPECT_EQ(unified.normals[3], (Vec3{0, 0, 1}));
}

} // namespace
