/*
 * Checks the geometry queries of the mesh object on meshes small enough to work out by hand: ray
 * hits, surface points found by texture coordinate, and the boxes and scale that updateMetrics
 * computes. Two further tests cover cloning and the list of registered object types. Meshes are
 * filled directly through mesh(), so a test that needs normals or metrics has to call their
 * computation itself after changing the arrays.
 */
#include "mview/TriangleMeshObject.h"

#include "mview/SceneObjectType.h"
#include "mview/testing/InspectableMeshObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using KELMIRO::mview::Ray;
using KELMIRO::mview::SceneObject;
using KELMIRO::mview::SurfacePoint;
using KELMIRO::mview::Tri;
using KELMIRO::mview::Vec2;
using KELMIRO::mview::Vec3;
using KELMIRO::mview::testing::InspectableMeshObject;

// Two triangles in z = 0 sharing the edge from (1, 0) to (0, 1); the first
// has all texture coordinates (0, 0), the second (1, 1), so a hit tells
// which triangle it took.
void makeSharedEdgePair(InspectableMeshObject& object)
{
    auto& mesh = object.mesh();
    mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}, {{0, 0}, {1, 1}},
                     {{0, 0, 0}, {1, 1, 1}});
    mesh.computeNormalsAndTangents();
}

// Starts 10 units below the plane z = 0 with a direction of length 1, so an unscaled mesh in that
// plane is hit at t = 10.
Ray rayAlongZ(float x, float y)
{
    return Ray{{x, y, -10}, {0, 0, 1}};
}

TEST(TriangleMeshObjectIntersect, ReportsTheRayParameterInTheMeshFrame)
{
    InspectableMeshObject object;
    makeSharedEdgePair(object);
    object.setScale(2.0f);
    SurfacePoint hit;
    ASSERT_TRUE(object.intersect(rayAlongZ(0.4f, 0.4f), hit, 0.0f, 100.0f));
    // The world distance of 10 divided by the scale of 2. The ray meets the mesh at its own point
    // (0.2, 0.2), inside the first triangle.
    EXPECT_FLOAT_EQ(hit.t, 5.0f);
    EXPECT_FLOAT_EQ(hit.position[2], 0.0f);
    // The normal keeps the side given by the corner order, although the ray travels the same way.
    EXPECT_EQ(hit.normal, (Vec3{0, 0, 1}));

    // Turned by 90 degrees about z and moved: the hit is placed back into
    // the world frame.
    const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float translation[3] = {5, 0, 1};
    object.setRotation(rotation);
    object.setTranslation(translation);
    object.setScale(1.0f);
    // World (4.8, 0.3) is mesh point (0.3, 0.2) at z = 0, world z = 1.
    ASSERT_TRUE(object.intersect(Ray{{4.8f, 0.3f, -10}, {0, 0, 1}}, hit, 0.0f, 100.0f));
    // From z = -10 to z = 1; with the scale back at 1 this is also the world distance.
    EXPECT_FLOAT_EQ(hit.t, 11.0f);
    EXPECT_NEAR(hit.position[0], 4.8f, 1e-6f);
    EXPECT_NEAR(hit.position[1], 0.3f, 1e-6f);
    EXPECT_NEAR(hit.position[2], 1.0f, 1e-6f);
    // The flat texture coordinates give the mesh tangent +y, turned onto -x.
    EXPECT_NEAR(hit.tangent[0], -1.0f, 1e-6f);
}

TEST(TriangleMeshObjectIntersect, PicksTheLaterTriangleOnEqualDistanceAndHonoursTheTolerances)
{
    InspectableMeshObject object;
    makeSharedEdgePair(object);
    SurfacePoint hit;
    // The point lies on x + y = 1, the shared edge, so both triangles report t = 10.
    ASSERT_TRUE(object.intersect(rayAlongZ(0.5f, 0.5f), hit, 0.0f, 100.0f));
    EXPECT_EQ(hit.texCoord, (Vec3{1, 1, 0})) << "the shared edge goes to the later triangle";

    struct Case
    {
        const char* why;
        Ray ray;
        float tMin, tMax;
        bool hits;
    };
    // The plane is met at t = 10, so 9.5 as upper and 10.5 as lower limit each just exclude it.
    // The parallel ray runs within the plane and across the triangles, yet counts as a miss.
    const Case cases[] = {
        {"just outside an edge, within 1e-4", rayAlongZ(-0.00005f, 0.5f), 0, 100, true},
        {"clearly outside", rayAlongZ(-0.01f, 0.5f), 0, 100, false},
        {"hit beyond tMax", rayAlongZ(0.2f, 0.2f), 0, 9.5f, false},
        {"hit before tMin", rayAlongZ(0.2f, 0.2f), 10.5f, 100, false},
        {"parallel to the faces", Ray{{0.2f, 0.2f, 0}, {1, 0, 0}}, -100, 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(object.intersect(c.ray, hit, c.tMin, c.tMax), c.hits) << c.why;

    // A triangle without area has no face normal and is never hit.
    InspectableMeshObject degenerate;
    // The three corners lie on one line, and the ray below passes right through it.
    degenerate.mesh().setGeometry({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}, {{0, 0}}, {{0, 0, 0}});
    degenerate.mesh().computeNormalsAndTangents();
    EXPECT_FALSE(degenerate.intersect(rayAlongZ(0.5f, 0.0f), hit, -100, 100));

    InspectableMeshObject empty;
    EXPECT_FALSE(empty.intersect(rayAlongZ(0, 0), hit, -100, 100));
}

TEST(TriangleMeshObjectSurfacePoint, FindsTheTriangleHoldingACoordinateOrTheNearestOne)
{
    InspectableMeshObject object;
    auto& mesh = object.mesh();
    mesh.setGeometry({{0, 0, 0}, {2, 0, 0}, {0, 2, 1}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}});
    mesh.computeNormalsAndTangents();

    SurfacePoint point;
    // A marker value, to show that the search by texture coordinate doesn't write t.
    point.t = 42;
    point.texCoord = {0.25f, 0.5f, 0};
    ASSERT_TRUE(object.surfacePointAt(point, false));
    // The corner weights are 0.25, 0.25 and 0.5, giving 0.25 * (2, 0, 0) + 0.5 * (0, 2, 1).
    EXPECT_EQ(point.position, (Vec3{0.5f, 1.0f, 0.5f}));
    EXPECT_EQ(point.t, 42) << "left alone";
    EXPECT_EQ(point.texCoord, (Vec3{0.25f, 0.5f, 0}));

    SurfacePoint outside;
    outside.texCoord = {1.0f, 1.0f, 0};
    EXPECT_FALSE(object.surfacePointAt(outside, false));
    ASSERT_TRUE(object.surfacePointAt(outside, true));
    // At (1, 1) the weights are -1, 1 and 1, so the point is (2, 0, 0) + (0, 2, 1). It continues
    // the triangle's plane and isn't pulled back to the nearest edge.
    EXPECT_EQ(outside.position, (Vec3{2.0f, 2.0f, 1.0f})) << "extrapolated";

    InspectableMeshObject empty;
    EXPECT_FALSE(empty.surfacePointAt(point, true));
}

TEST(TriangleMeshObjectMetrics, GiveBoxesAndTheRatioOfSurfaceToTextureLength)
{
    InspectableMeshObject object;
    auto& mesh = object.mesh();
    mesh.setGeometry({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2}}, {{0.5f, 0.25f}, {1, 0.25f}, {0.5f, 0.75f}},
                     {{0, 1, 2}});
    object.updateMetrics();
    // The legs are 4 long on the surface and 0.5 in the texture, and the third side has the same
    // ratio, so each side gives 8.
    EXPECT_FLOAT_EQ(object.textureScale(), 8.0f);
    float min[3], max[3];
    object.texCoordBounds(min, max);
    EXPECT_EQ((Vec3{min[0], min[1], min[2]}), (Vec3{0.5f, 0.25f, 0}));
    EXPECT_EQ((Vec3{max[0], max[1], max[2]}), (Vec3{1, 0.75f, 0}));
    // Holds the three minima first, then the three maxima.
    const float* box = object.boundingBox();
    EXPECT_EQ((std::array<float, 6>{box[0], box[1], box[2], box[3], box[4], box[5]}),
              (std::array<float, 6>{0, 0, 0, 4, 4, 0}));

    // Triangles without texture coordinates: no texture length at all.
    mesh.texCoords.clear();
    mesh.texCoordTriangles.clear();
    // The metrics are stored values, so they have to be computed again after the arrays change.
    object.updateMetrics();
    EXPECT_EQ(object.textureScale(), std::numeric_limits<float>::infinity());
    object.texCoordBounds(min, max);
    EXPECT_EQ(min[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(max[1], -std::numeric_limits<float>::infinity());

    InspectableMeshObject empty;
    empty.updateMetrics();
    EXPECT_TRUE(std::isnan(empty.textureScale())) << "0 / 0";
}

TEST(TriangleMeshObjectClone, CopiesPropertiesAndMeshWithDirtyBuffers)
{
    InspectableMeshObject object;
    makeSharedEdgePair(object);
    object.setName(L"Plate");
    object.setScale(3.0f);
    object.updateMetrics();
    // The source is clean at this point, so the dirty flag of the copy comes from cloning and not
    // from the source.
    EXPECT_FALSE(object.buffersDirty());

    const auto copy = object.clone();
    const auto& mesh = static_cast<const KELMIRO::mview::TriangleMeshObject&>(*copy);
    EXPECT_TRUE(mesh.buffersDirty());
    EXPECT_EQ(mesh.name(), L"Plate");
    EXPECT_EQ(mesh.scale(), 3.0f);
    EXPECT_EQ(mesh.mesh().vertices, object.mesh().vertices);
    // The metrics are already there in the copy, without a call to updateMetrics on it.
    EXPECT_EQ(mesh.boundingBox()[3], 1.0f);
    EXPECT_FLOAT_EQ(mesh.textureScale(), object.textureScale());
}

TEST(SceneObjectTypes, RegisteredKindsAreListedNewestFirstAndCreateObjects)
{
    // The list is shared by the whole program and may already hold entries, so the test compares
    // with the old head and doesn't expect an empty list.
    const auto* before = KELMIRO::mview::sceneObjectTypes();
    KELMIRO::mview::registerSceneObjectType("TestMesh", L"Test Mesh", typeid(InspectableMeshObject),
                                            [] { return std::make_unique<InspectableMeshObject>(); });
    const auto* front = KELMIRO::mview::sceneObjectTypes();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->key, "TestMesh");
    EXPECT_EQ(front->displayName, L"Test Mesh");
    EXPECT_EQ(front->next, before);
    const auto created = front->create();
    // typeid of the dereferenced pointer gives the dynamic type of the new object, not the type
    // the factory declares.
    EXPECT_EQ(std::type_index(typeid(*created)), front->type);
}

} // namespace
