/*
 * Derives face and vertex normals, tangents, edge adjacency and a single shared index list from
 * the arrays of a TriangleMesh. setGeometry replaces the geometry and drops the old normals and
 * tangents, and validateIndices checks or rebuilds the index lists. The compute methods look
 * vertices up through vertexTriangles without a range check, so the indices must be valid before
 * they run. unifyIndices reads normals, normalTriangles and tangents, so computeNormalsAndTangents
 * has to come before it.
 */
#include "mview/TriangleMesh.h"

#include "utils/VectorHelpers.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace KELMIRO::mview {

namespace {

constexpr std::uint32_t noNeighbour = 0xFFFFFFFFu;

Vec3 difference(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 crossProduct(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Takes a copy, so the caller's vector stays as it was. The isZero tests further down rely on a
// zero vector coming back as zero.
Vec3 unitVector(Vec3 v)
{
    utils::normalizeVector3(v.data());
    return v;
}

bool isZero(const Vec3& v)
{
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

// A unit vector perpendicular to n. A zero normal (degenerate triangle, vertex
// of no triangle) has no perpendicular; it gets the x axis rather than 0 / 0.
Vec3 perpendicularTo(const Vec3& n)
{
    // With |x| strictly greater than |y|, x is not 0, so the divisor has a non-zero part.
    // Otherwise y and z are used: (0, 0, 1) gives (0, 1, 0).
    if (std::fabs(n[0]) > std::fabs(n[1])) {
        const float length = std::sqrt(n[2] * n[2] + n[0] * n[0]);
        return {-n[2] / length, 0.0f, n[0] / length};
    }
    const float length = std::sqrt(n[2] * n[2] + n[1] * n[1]);
    // Here |x| <= |y|, so y = z = 0 means that x is 0 too.
    if (length == 0.0f)
        return {1.0f, 0.0f, 0.0f};
    return {0.0f, n[2] / length, -n[1] / length};
}

// The winding sets the sign: (0,0,0), (1,0,0), (1,1,0) gives (0, 0, 1), and swapping the last two
// corners gives (0, 0, -1).
Vec3 faceNormalOf(const TriangleMesh& mesh, std::size_t index)
{
    const Tri& r = mesh.vertexTriangles[index];
    const Vec3& p0 = mesh.vertices[r[0]];
    return unitVector(crossProduct(difference(mesh.vertices[r[1]], p0), difference(mesh.vertices[r[2]], p0)));
}

// Triangles are not required: a mesh with vertices alone passes.
void requireVertices(const TriangleMesh& mesh)
{
    if (mesh.vertices.empty())
        throw std::runtime_error("TriMesh is empty");
}

bool indicesBelow(const Tri& triangle, std::size_t size)
{
    return triangle[0] < size && triangle[1] < size && triangle[2] < size;
}

// FNV-1a over the index widened to eight bytes, lowest byte first. The last four rounds XOR in 0
// and only multiply.
std::uint64_t fnv1a(std::uint32_t index)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const std::uint64_t wide = index;
    for (int i = 0; i < 8; ++i) {
        hash ^= (wide >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

struct DirectedEdgeHash
{
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& edge) const noexcept
    {
        // XOR is symmetric, so without the shift the edges (a, b) and (b, a) would share one hash,
        // and computeAdjacency stores both directions.
        return static_cast<std::size_t>((fnv1a(edge.first) << 1) ^ fnv1a(edge.second));
    }
};

} // namespace

void TriangleMesh::setGeometry(std::vector<Vec3> newVertices, std::vector<Tri> newVertexTriangles,
                               std::vector<Vec2> newTexCoords, std::vector<Tri> newTexCoordTriangles)
{
    vertices = std::move(newVertices);
    vertexTriangles = std::move(newVertexTriangles);
    texCoords = std::move(newTexCoords);
    texCoordTriangles = std::move(newTexCoordTriangles);
    normals.clear();
    tangents.clear();
    faceNormals.clear();
    faceTangents.clear();
    normalTriangles.clear();
    // updateBoundingBox leaves a box alone unless some minimum lies above its maximum, so the old
    // box must be inverted before the new vertices can count.
    boundsMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    boundsMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    updateBoundingBox(true);
}

void TriangleMesh::validateIndices(bool repairNormals, bool repairTexCoords)
{
    for (const Tri& triangle : vertexTriangles)
        if (!indicesBelow(triangle, vertices.size()))
            throw std::runtime_error("Invalid vertex index");

    // An empty normalTriangles passes, so a mesh without normals is valid.
    auto normalsValid = [this] {
        for (const Tri& triangle : normalTriangles)
            if (!indicesBelow(triangle, normals.size()))
                return false;
        return true;
    };
    if (!normalsValid()) {
        if (repairNormals)
            computeNormals();
        // computeNormals leaves one normal per vertex and a copy of the checked vertexTriangles,
        // so this second test passes after a repair and throws when none was allowed.
        if (!normalsValid())
            throw std::runtime_error("Invalid normal index");
    }

    for (const Tri& triangle : texCoordTriangles) {
        if (indicesBelow(triangle, texCoords.size()))
            continue;
        if (!repairTexCoords)
            throw std::runtime_error("Invalid texcoord index");
        // One bad triangle replaces all texture coordinates, including the good ones, by each
        // vertex's x and y: (7, 8, 9) becomes (7, 8).
        texCoords.resize(vertices.size());
        for (std::size_t i = 0; i < vertices.size(); ++i)
            texCoords[i] = {vertices[i][0], vertices[i][1]};
        texCoordTriangles = vertexTriangles;
        // The assignment above replaced the list this loop walks, so the loop must not go on. The
        // copied indices were already checked against the vertex count.
        break;
    }
}

// Sums the unit face normals at each corner, so large and small triangles weigh the same, then
// normalises. A vertex of no triangle keeps a zero normal.
void TriangleMesh::computeNormals()
{
    requireVertices(*this);
    faceNormals.assign(vertexTriangles.size(), Vec3{});
    normals.assign(vertices.size(), Vec3{});
    for (std::size_t i = 0; i < vertexTriangles.size(); ++i) {
        const Vec3 n = faceNormalOf(*this, i);
        faceNormals[i] = n;
        for (std::uint32_t r : vertexTriangles[i])
            for (int axis = 0; axis < 3; ++axis)
                normals[r][axis] += n[axis];
    }
    for (Vec3& n : normals)
        utils::normalizeVector3(n.data());
    normalTriangles = vertexTriangles;
}

// Solves the two edges for the direction in which u grows. For corners (0,0,0), (1,0,0), (1,1,0)
// with texture coordinates equal to x and y, det = 1, a = 1 and b = 0, so the tangent is the first
// edge, (1, 0, 0).
Vec3 TriangleMesh::faceTangent(std::size_t index) const
{
    const Vec3 n = faceNormalOf(*this, index);
    // A missing or out-of-range texture triangle leaves all three at zero, which makes det 0 and
    // leads to the perpendicular.
    Vec2 uv0{}, uv1{}, uv2{};
    if (index < texCoordTriangles.size() && indicesBelow(texCoordTriangles[index], texCoords.size())) {
        uv0 = texCoords[texCoordTriangles[index][0]];
        uv1 = texCoords[texCoordTriangles[index][1]];
        uv2 = texCoords[texCoordTriangles[index][2]];
    }
    const float det = (uv1[0] - uv0[0]) * (uv2[1] - uv0[1]) - (uv2[0] - uv0[0]) * (uv1[1] - uv0[1]);
    // The limit is absolute: right-angled texture legs of 0.0003 give det = 9e-8, below
    // FLT_EPSILON (about 1.19e-7).
    if (std::fabs(det) < FLT_EPSILON)
        return perpendicularTo(n);

    const Tri& r = vertexTriangles[index];
    const Vec3 e1 = difference(vertices[r[1]], vertices[r[0]]);
    const Vec3 e2 = difference(vertices[r[2]], vertices[r[0]]);
    const float a = uv2[1] - uv0[1];
    const float b = uv1[1] - uv0[1];
    Vec3 t;
    for (int axis = 0; axis < 3; ++axis)
        t[axis] = (a * e1[axis] - b * e2[axis]) / det;
    return unitVector(t);
}

void TriangleMesh::computeNormalsAndTangents()
{
    requireVertices(*this);
    if (texCoords.empty()) {
        computeNormals();
        if (normals.empty())
            return;
        tangents.resize(normals.size());
        for (std::size_t i = 0; i < normals.size(); ++i)
            tangents[i] = perpendicularTo(normals[i]);
        return;
    }

    const std::size_t triangleCount = vertexTriangles.size();
    faceNormals.assign(triangleCount, Vec3{});
    faceTangents.assign(triangleCount, Vec3{});
    normals.assign(vertices.size(), Vec3{});
    tangents.assign(vertices.size(), Vec3{});
    for (std::size_t i = 0; i < triangleCount; ++i) {
        const Vec3 n = faceNormalOf(*this, i);
        const Vec3 t = faceTangent(i);
        faceNormals[i] = n;
        faceTangents[i] = t;
        for (std::uint32_t r : vertexTriangles[i]) {
            for (int axis = 0; axis < 3; ++axis) {
                normals[r][axis] += n[axis];
                tangents[r][axis] += t[axis];
            }
        }
    }
    // Must precede the orthogonalising loop, which finds its normals through normalTriangles.
    normalTriangles = vertexTriangles;
    for (Vec3& n : normals)
        utils::normalizeVector3(n.data());

    // Removes the part of each tangent that lies along the normal: n = (0, 0, 1) and t = (0.6, 0,
    // 0.8) give b = (0, 1, 0) and the result (1, 0, 0). A vertex shared by several triangles is
    // visited again, but its tangent is then already perpendicular and keeps its direction.
    for (std::size_t i = 0; i < triangleCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t r = vertexTriangles[i][k];
            const Vec3& n = normals[normalTriangles[i][k]];
            const Vec3 t = unitVector(tangents[r]);
            const Vec3 b = unitVector(crossProduct(n, t));
            Vec3 orthogonal = unitVector(crossProduct(b, n));
            // A zero normal, or face tangents that cancel, leave nothing to
            // orthogonalise; the tangent still has to be a unit vector.
            if (isZero(orthogonal))
                orthogonal = perpendicularTo(n);
            tangents[r] = orthogonal;
        }
    }
    // Vertices of no triangle have nothing to sum either.
    for (std::size_t v = 0; v < tangents.size(); ++v)
        if (isZero(tangents[v]))
            tangents[v] = perpendicularTo(normals[v]);
}

void TriangleMesh::computeFaceNormals()
{
    requireVertices(*this);
    faceNormals.resize(vertexTriangles.size());
    for (std::size_t i = 0; i < vertexTriangles.size(); ++i)
        faceNormals[i] = faceNormalOf(*this, i);
}

// Writes six entries per triangle: corner k in slot 2k, and in slot 2k + 1 the far corner of the
// triangle across the edge from k to k + 1.
void TriangleMesh::computeAdjacency(bool fillOwn)
{
    adjacency.resize(vertexTriangles.size());

    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t, DirectedEdgeHash> opposite;
    opposite.max_load_factor(1.0f);
    opposite.reserve(vertexTriangles.size() + vertices.size() + 2);
    for (const Tri& r : vertexTriangles) {
        for (int k = 0; k < 3; ++k) {
            // The first triangle to run a directed edge keeps it. A later one with another third
            // corner only causes the warning.
            const auto [entry, inserted] = opposite.try_emplace({r[k], r[(k + 1) % 3]}, r[(k + 2) % 3]);
            if (!inserted && entry->second != r[(k + 2) % 3])
                std::cout << "Warning: Encountered non-manifold edge in triangle mesh!\n";
        }
    }
    std::cout.flush();

    for (std::size_t i = 0; i < vertexTriangles.size(); ++i) {
        const Tri& r = vertexTriangles[i];
        for (int k = 0; k < 3; ++k) {
            adjacency[i][2 * k] = r[k];
            // Neighbours with the same winding run their shared edge in opposite directions, hence
            // the reversed key. For {0, 1, 2} and {2, 1, 3}, edge 1-2 looks up 2-1 and finds 3.
            const auto across = opposite.find({r[(k + 1) % 3], r[k]});
            if (across != opposite.end())
                adjacency[i][2 * k + 1] = across->second;
            else
                adjacency[i][2 * k + 1] = fillOwn ? r[(k + 2) % 3] : noNeighbour;
        }
    }
}

// Gives each distinct (vertex, normal, texture coordinate) triple one number, in order of first
// appearance, so that one index serves all attributes. The two meshes must be different objects,
// since destination is overwritten while source is still being read.
void TriangleMesh::unifyIndices(const TriangleMesh& source, TriangleMesh& destination)
{
    const std::size_t triangleCount = source.vertexTriangles.size();
    std::map<Tri, std::uint32_t> numbers;
    std::vector<Tri> unified(triangleCount);
    std::vector<Tri> keys;
    // Corners without a texture triangle share one key, read as (0, 0).
    constexpr std::uint32_t untextured = 0xFFFFFFFFu;
    const bool textured = !source.texCoordTriangles.empty();
    for (std::size_t i = 0; i < triangleCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            const Tri key{source.vertexTriangles[i][k], source.normalTriangles[i][k],
                          textured ? source.texCoordTriangles[i][k] : untextured};
            // The size before the push is the position the new key will take, so numbers and keys
            // stay in step.
            const auto [entry, inserted] = numbers.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
            if (inserted)
                keys.push_back(key);
            unified[i][k] = entry->second;
        }
    }

    const std::size_t count = keys.size();
    destination.vertices.assign(count, Vec3{});
    destination.normals.assign(count, Vec3{});
    destination.tangents.assign(count, Vec3{});
    destination.texCoords.assign(count, Vec2{});
    for (std::size_t d = 0; d < count; ++d) {
        const auto [v, n, t] = keys[d];
        destination.vertices[d] = source.vertices[v];
        // Tangents are stored per vertex, so they follow the vertex index, not the normal index.
        destination.tangents[d] = source.tangents[v];
        destination.normals[d] = source.normals[n];
        if (t != untextured)
            destination.texCoords[d] = source.texCoords[t];
    }
    destination.vertexTriangles = unified;
    destination.normalTriangles = unified;
    destination.texCoordTriangles = std::move(unified);
    destination.updateBoundingBox(true);
    // Triangles keep their count and order, so the per-face arrays carry over unchanged.
    destination.faceNormals = source.faceNormals;
    destination.faceTangents = source.faceTangents;
}

} // namespace KELMIRO::mview
