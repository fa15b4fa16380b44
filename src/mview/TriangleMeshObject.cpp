/*
 * Handles the CPU side of a placed mesh: its transform, cached bounds and texture scale, ray hits
 * and lookup by texture coordinate. Both queries scan all triangles linearly until they can stop,
 * express the point as barycentric weights of one triangle, and blend that triangle's attributes
 * with the same helpers. Ray hits are carried into the mesh frame and back to the world, whereas
 * texture lookups stay in the mesh frame. The cached metrics do not follow the geometry by
 * themselves, so updateMetrics has to run after the mesh changes.
 */
#include "mview/TriangleMeshObject.h"

#include "utils/Matrix3.h"
#include "utils/VectorHelpers.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KELMIRO::mview {

namespace {

using RowMajor3 = Eigen::Matrix<float, 3, 3, Eigen::RowMajor>;

float dot3(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float distance3(const Vec3& a, const Vec3& b)
{
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

float distance2(const Vec2& a, const Vec2& b)
{
    const float u = a[0] - b[0], v = a[1] - b[1];
    return std::sqrt(u * u + v * v);
}

// Also false when the list has no entry for this triangle, so a shorter or empty attribute list is
// handled like a bad index.
bool inRange(const std::vector<Tri>& triangles, std::size_t index, std::size_t size)
{
    if (index >= triangles.size())
        return false;
    const Tri& t = triangles[index];
    return t[0] < size && t[1] < size && t[2] < size;
}

// The three entries of `values` that triangle `index` of `triangles` names,
// or `fallback` for each when the triangle has no such entry.
template <class T>
std::array<T, 3> cornersOf(const std::vector<T>& values, const std::vector<Tri>& triangles, std::size_t index,
                           const T& fallback)
{
    // A single bad index replaces all three corners, so real and fallback values are never mixed
    // within a triangle.
    if (!inRange(triangles, index, values.size()))
        return {fallback, fallback, fallback};
    const Tri& t = triangles[index];
    return {values[t[0]], values[t[1]], values[t[2]]};
}

// Blending unit vectors shortens them, so the result is normalized again: halfway between (1, 0,
// 0) and (0, 1, 0) the length is only about 0.71.
Vec3 blendUnit(const std::array<Vec3, 3>& corners, float alpha, float beta, float gamma)
{
    Vec3 v;
    for (int axis = 0; axis < 3; ++axis)
        v[axis] = alpha * corners[0][axis] + beta * corners[1][axis] + gamma * corners[2][axis];
    utils::normalizeVector3(v.data());
    return v;
}

// Takes the matrix row by row, the same layout intersect uses when it inverts the rotation.
Vec3 rotatedBy(const std::array<float, 9>& r, const Vec3& v)
{
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

// Stands in for normals and tangents of triangles that lack valid entries.
constexpr Vec3 zAxis{0.0f, 0.0f, 1.0f};

} // namespace

TriangleMeshObject::TriangleMeshObject() = default;


void TriangleMeshObject::copyMeshTo(TriangleMeshObject& copy) const
{
    copyPropertiesTo(copy);
    copy.objectBox = objectBox;
    copy.geometry = geometry;
    // The copy has no GPU buffers of its own yet, so its first initGL must build them.
    copy.dirty = true;
    // Texture bounds and texture scale are not copied above; they are derived again from the
    // copied geometry.
    copy.updateMetrics();
}

// Reads three floats. The new values are stored before the change is announced, so anything
// reacting to it finds them in place.
void TriangleMeshObject::setTranslation(const float* values)
{
    std::copy_n(values, 3, objectTranslation.begin());
    notifyTransformChanged();
}

// Reads nine floats in row-major order.
void TriangleMeshObject::setRotation(const float* values)
{
    std::copy_n(values, 9, objectRotation.begin());
    notifyTransformChanged();
}

// Does nothing here: metrics are refreshed through updateMetrics, not through this call.
void TriangleMeshObject::updateGeometry() {}

// Both arrays receive three floats; updateMetrics sets the third to 0, since texture coordinates
// have two axes.
void TriangleMeshObject::texCoordBounds(float min[3], float max[3]) const
{
    std::copy(texCoordMin.begin(), texCoordMin.end(), min);
    std::copy(texCoordMax.begin(), texCoordMax.end(), max);
}

// The pointer leads into the object itself, so it is valid only while the object lives, and its
// values change with updateMetrics. The box is in mesh coordinates, without the object's
// transform.
const float* TriangleMeshObject::boundingBox() const
{
    return objectBox.data();
}

void TriangleMeshObject::updateMetrics()
{
    // Takes over the bounds the geometry already holds; they are not computed from the vertices
    // here.
    std::copy(geometry.boundsMin.begin(), geometry.boundsMin.end(), objectBox.begin());
    std::copy(geometry.boundsMax.begin(), geometry.boundsMax.end(), objectBox.begin() + 3);

    constexpr float infinity = std::numeric_limits<float>::infinity();
    // Starting from an inverted box lets the first coordinate set both limits. With no texture
    // coordinates the box stays inverted, minimum above maximum.
    texCoordMin = {infinity, infinity, 0.0f};
    texCoordMax = {-infinity, -infinity, 0.0f};
    for (const Vec2& uv : geometry.texCoords) {
        for (int axis = 0; axis < 2; ++axis) {
            if (uv[axis] < texCoordMin[axis])
                texCoordMin[axis] = uv[axis];
            if (uv[axis] > texCoordMax[axis])
                texCoordMax[axis] = uv[axis];
        }
    }

    // Summed in double, since a large mesh adds many small lengths to a growing total.
    double surfaceLength = 0.0;
    double textureLength = 0.0;
    const auto& vertices = geometry.vertices;
    for (std::size_t i = 0; i < geometry.vertexTriangles.size(); ++i) {
        const Tri& r = geometry.vertexTriangles[i];
        if (r[0] >= vertices.size() || r[1] >= vertices.size() || r[2] >= vertices.size())
            continue;
        surfaceLength += distance3(vertices[r[0]], vertices[r[1]]) + distance3(vertices[r[1]], vertices[r[2]]) +
                         distance3(vertices[r[0]], vertices[r[2]]);
        // A triangle without valid texture coordinates gets three equal points, so it adds to the
        // surface length but nothing to the texture length.
        const auto uv = cornersOf(geometry.texCoords, geometry.texCoordTriangles, i, Vec2{});
        textureLength += distance2(uv[0], uv[1]) + distance2(uv[1], uv[2]) + distance2(uv[0], uv[2]);
    }
    // Surface edge length per unit of texture edge length. A triangle whose edges total 6 in space
    // and 3 in texture space gives 2.
    objectTextureScale = static_cast<float>(surfaceLength / textureLength);
}

// The limits tMin and tMax are compared with the mesh-frame parameter, as is the returned t. With
// objectScale 2, a hit at t = 3 lies 6 direction lengths from the world origin of the ray.
bool TriangleMeshObject::intersect(const Ray& ray, SurfacePoint& hit, float tMin, float tMax) const
{
    // A full inverse is taken, not a transpose, so the matrix need not be orthonormal for the ray
    // to be mapped back correctly.
    const RowMajor3 inverse = utils::inverse(Eigen::Map<const RowMajor3>(objectRotation.data()));
    Vec3 direction, origin;
    const Vec3 moved{ray.origin[0] - objectTranslation[0], ray.origin[1] - objectTranslation[1],
                     ray.origin[2] - objectTranslation[2]};
    for (int r = 0; r < 3; ++r) {
        direction[r] = inverse(r, 0) * ray.direction[0] + inverse(r, 1) * ray.direction[1] +
                       inverse(r, 2) * ray.direction[2];
        // Undoes the placement in reverse order: translation, rotation, then scale. The direction
        // is left undivided by the scale, which is why t is measured in mesh units.
        origin[r] = (inverse(r, 0) * moved[0] + inverse(r, 1) * moved[1] + inverse(r, 2) * moved[2]) / objectScale;
    }

    const auto& mesh = geometry;
    bool found = false;
    SurfacePoint best;
    for (std::size_t i = 0; i < mesh.vertexTriangles.size() && i < mesh.faceNormals.size(); ++i) {
        const Vec3& n = mesh.faceNormals[i];
        // A zero face normal defines no plane to hit.
        if (dot3(n, n) == 0.0f || !inRange(mesh.vertexTriangles, i, mesh.vertices.size()))
            continue;
        const float den = dot3(direction, n);
        // The ray runs almost parallel to the plane. Only the magnitude is tested, so triangles
        // are hit from either side.
        if (std::fabs(den) < 1e-6f)
            continue;
        const Tri& r = mesh.vertexTriangles[i];
        const Vec3& p0 = mesh.vertices[r[0]];
        const Vec3& p1 = mesh.vertices[r[1]];
        const Vec3& p2 = mesh.vertices[r[2]];
        const Vec3 toPlane{p0[0] - origin[0], p0[1] - origin[1], p0[2] - origin[2]};
        const float t = dot3(toPlane, n) / den;
        if (t < tMin || t > tMax)
            continue;

        Vec3 P, e1, e2, w;
        for (int axis = 0; axis < 3; ++axis) {
            P[axis] = origin[axis] + t * direction[axis];
            e1[axis] = p1[axis] - p0[axis];
            e2[axis] = p2[axis] - p0[axis];
            w[axis] = P[axis] - p0[axis];
        }
        // Writes w as beta * e1 + gamma * e2 and solves for both through dot products. With e1 =
        // (1, 0, 0), e2 = (0, 1, 0) and w = (0.25, 0.5, 0), D is -1, beta 0.25 and gamma 0.5,
        // which leaves 0.25 for alpha.
        const float d11 = dot3(e1, e1), d12 = dot3(e1, e2), d22 = dot3(e2, e2);
        const float q1 = dot3(e1, w), q2 = dot3(e2, w);
        const float D = d12 * d12 - d11 * d22;
        const float beta = (q2 * d12 - d22 * q1) / D;
        // The small tolerance makes neighbouring triangles overlap slightly, so rounding does not
        // let a ray slip through a shared edge.
        if (beta < -1e-4f || beta > 1.0001f)
            continue;
        const float gamma = (d12 * q1 - q2 * d11) / D;
        if (gamma < -1e-4f || beta + gamma > 1.0001f)
            continue;
        const float alpha = 1.0f - beta - gamma;

        // Narrowing the range makes later triangles count only when they are no farther away, so
        // the last hit accepted is the nearest.
        tMax = t;
        found = true;
        best.t = t;
        best.position = P;
        const auto uv = cornersOf(mesh.texCoords, mesh.texCoordTriangles, i, Vec2{});
        best.texCoord = {alpha * uv[0][0] + beta * uv[1][0] + gamma * uv[2][0],
                         alpha * uv[0][1] + beta * uv[1][1] + gamma * uv[2][1], 0.0f};
        // Normals have their own index list, whereas tangents are stored per vertex and use the
        // position indices.
        best.normal = blendUnit(cornersOf(mesh.normals, mesh.normalTriangles, i, zAxis), alpha, beta, gamma);
        best.tangent = blendUnit(cornersOf(mesh.tangents, mesh.vertexTriangles, i, zAxis), alpha, beta, gamma);
    }
    if (!found)
        return false;

    // The output is written only from here on, so a miss leaves the caller's point untouched.
    hit.t = best.t;
    const Vec3 scaled{objectScale * best.position[0], objectScale * best.position[1], objectScale * best.position[2]};
    const Vec3 turned = rotatedBy(objectRotation, scaled);
    for (int axis = 0; axis < 3; ++axis)
        hit.position[axis] = turned[axis] + objectTranslation[axis];
    // Directions take the rotation only; translation does not affect them, and a uniform scale
    // does not turn them.
    hit.normal = rotatedBy(objectRotation, best.normal);
    hit.tangent = rotatedBy(objectRotation, best.tangent);
    hit.texCoord = best.texCoord;
    return true;
}

// Reads the texture coordinate from the point and fills in position, normal and tangent. When no
// triangle qualifies the point is left as it was.
bool TriangleMeshObject::surfacePointAt(SurfacePoint& point, bool nearest) const
{
    const auto& mesh = geometry;
    const Vec2 at{point.texCoord[0], point.texCoord[1]};
    float best = -FLT_MAX;
    bool chosen = false;
    std::size_t chosenIndex = 0;
    float weights[3] = {};
    for (std::size_t i = 0; i < mesh.vertexTriangles.size(); ++i) {
        if (!inRange(mesh.texCoordTriangles, i, mesh.texCoords.size()) ||
            !inRange(mesh.vertexTriangles, i, mesh.vertices.size()))
            continue;
        const Tri& tc = mesh.texCoordTriangles[i];
        const Vec2& uv0 = mesh.texCoords[tc[0]];
        const Vec2& uv1 = mesh.texCoords[tc[1]];
        const Vec2& uv2 = mesh.texCoords[tc[2]];
        const float e1[2] = {uv1[0] - uv0[0], uv1[1] - uv0[1]};
        const float e2[2] = {uv2[0] - uv0[0], uv2[1] - uv0[1]};
        const float w[2] = {at[0] - uv0[0], at[1] - uv0[1]};
        const float d11 = e1[0] * e1[0] + e1[1] * e1[1];
        const float d12 = e1[0] * e2[0] + e1[1] * e2[1];
        const float d22 = e2[0] * e2[0] + e2[1] * e2[1];
        const float q1 = e1[0] * w[0] + e1[1] * w[1];
        const float q2 = e2[0] * w[0] + e2[1] * w[1];
        // Equals minus the square of twice the triangle's area in texture space. A right triangle
        // with legs of 0.05 gives -6.25e-6 and is skipped below, since the weights are quotients
        // by D.
        const float D = d12 * d12 - d11 * d22;
        if (std::fabs(D) < 1e-5f)
            continue;
        const float beta = (q2 * d12 - d22 * q1) / D;
        const float gamma = (d12 * q1 - q2 * d11) / D;
        if (!nearest && (beta < -1e-4f || beta > 1.0001f || gamma < -1e-4f || beta + gamma > 1.0001f))
            continue;
        const float alpha = 1.0f - beta - gamma;
        // Ranks triangles by their smallest weight, which is negative outside. Weights 0.5, 0.7,
        // -0.2 rank at -0.2 and lose to a triangle whose smallest weight is -0.05. The measure is
        // relative to the size of each triangle, not a distance.
        const float smallest = std::min({alpha, beta, gamma});
        if (smallest > best) {
            best = smallest;
            chosen = true;
            chosenIndex = i;
            weights[0] = alpha;
            weights[1] = beta;
            weights[2] = gamma;
        }
        // No weight is negative, so the coordinate lies inside and the search ends. Where
        // triangles overlap in texture space, the earliest such one is used.
        if (best >= 0.0f)
            break;
    }
    if (!chosen)
        return false;

    const Tri& r = mesh.vertexTriangles[chosenIndex];
    // With nearest set the weights can lie outside 0 to 1, and the position is then extrapolated
    // in the triangle's plane.
    for (int axis = 0; axis < 3; ++axis)
        point.position[axis] = weights[0] * mesh.vertices[r[0]][axis] + weights[1] * mesh.vertices[r[1]][axis] +
                               weights[2] * mesh.vertices[r[2]][axis];
    point.normal = blendUnit(cornersOf(mesh.normals, mesh.normalTriangles, chosenIndex, zAxis), weights[0],
                             weights[1], weights[2]);
    point.tangent = blendUnit(cornersOf(mesh.tangents, mesh.vertexTriangles, chosenIndex, zAxis), weights[0],
                              weights[1], weights[2]);
    return true;
}

} // namespace KELMIRO::mview
