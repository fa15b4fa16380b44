/*
 * Saves and restores a mesh object as two records in a row: the scene object's own, then a version
 * number followed by the mesh arrays in a fixed order. Each array is a 64-bit element count and
 * its bytes, raw or as a compressed block depending on size, so writer and reader must agree on
 * both order and threshold. Reading fills local values, checks them and derives what the stream
 * lacks, and replaces the object's state only at the end, so a stream that fails a check leaves
 * the object as it was.
 */
#include "mview/CompressedBlock.h"
#include "mview/StreamIO.h"
#include "mview/TriangleMeshObject.h"
#include "utils/SubProgressListenerProxy.h"

#include <bit>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace KELMIRO::mview {

namespace {

// Arrays travel as their memory image, which is the stream's byte order only
// on little-endian hosts.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t newestMeshVersion = 2;
// In bytes, not elements. The stream doesn't say which form an array has, so changing this makes
// existing files unreadable.
constexpr std::uint64_t largestRawArray = 1024;
constexpr int meshArrayCount = 7;

template <class T>
void writeArrayRecord(std::ostream& out, const std::vector<T>& values)
{
    const std::uint64_t count = values.size();
    writeU64(out, count);
    const std::uint64_t bytes = count * sizeof(T);
    if (bytes > largestRawArray) {
        // The block size is a signed 32-bit number, so the check has to come before the narrowing
        // cast.
        if (bytes > static_cast<std::uint64_t>(INT32_MAX))
            throw std::runtime_error("Array too large for a compressed block");
        writeCompressedBlock(out, values.data(), static_cast<std::int32_t>(bytes));
    } else if (bytes != 0) {
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
    }
}

template <class T>
std::vector<T> readArrayRecord(StreamReader& in)
{
    const std::uint64_t count = in.u64();
    if (count == 0)
        return {};
    // Keeps the product below from wrapping: 2^62 elements of 12 bytes would come out as 0 bytes.
    if (count > UINT64_MAX / sizeof(T))
        throw std::runtime_error("IO error");
    const std::uint64_t bytes = count * sizeof(T);
    // The bytes are fetched before the typed vector is allocated, so a count the stream can't back
    // fails here.
    std::vector<std::uint8_t> data =
        bytes > largestRawArray ? readCompressedBlock(in, bytes) : in.readBytes(bytes);
    std::vector<T> values(count);
    std::memcpy(values.data(), data.data(), bytes);
    return values;
}

// Reports to [start, end] of `progress`, or nowhere without one.
class StageProgress
{
public:
    StageProgress(utils::ProgressListener* progress, double start, double end)
    {
        if (progress != nullptr)
            proxy.emplace(progress, start, end);
    }
    // Points into this object, so the stage must outlive the call that reports to it.
    utils::ProgressListener* listener() { return proxy ? &*proxy : nullptr; }
    void setProgress(double fraction)
    {
        if (proxy)
            proxy->setProgress(fraction);
    }

private:
    std::optional<utils::SubProgressListenerProxy> proxy;
};

// Compares array lengths only; surplus entries are accepted. Without stored normals the caller
// derives normals and tangents, so their lengths don't matter.
void requireComplete(const TriangleMesh& mesh, bool storedNormals)
{
    const std::size_t triangleCount = mesh.vertexTriangles.size();
    // A mesh without texture triangles is untextured: (0, 0) at every corner.
    if (!mesh.texCoordTriangles.empty() && mesh.texCoordTriangles.size() < triangleCount)
        throw std::runtime_error("Invalid texcoord index");
    if (!storedNormals)
        return;
    if (mesh.normalTriangles.size() < triangleCount)
        throw std::runtime_error("Invalid normal index");
    if (mesh.tangents.size() < mesh.vertices.size())
        throw std::runtime_error("Invalid tangent index");
}

} // namespace

void TriangleMeshObject::write(std::ostream& out, utils::ProgressListener* progress) const
{
    {
        StageProgress objectStage(progress, 0.0, 0.05);
        SceneObject::write(out, objectStage.listener());
    }
    StageProgress meshStage(progress, 0.05, 1.0);
    writeU32(out, newestMeshVersion);
    writeArrayRecord(out, geometry.vertices);
    meshStage.setProgress(1.0 / meshArrayCount);
    writeArrayRecord(out, geometry.normals);
    meshStage.setProgress(2.0 / meshArrayCount);
    writeArrayRecord(out, geometry.tangents);
    meshStage.setProgress(3.0 / meshArrayCount);
    writeArrayRecord(out, geometry.texCoords);
    meshStage.setProgress(4.0 / meshArrayCount);
    writeArrayRecord(out, geometry.vertexTriangles);
    meshStage.setProgress(5.0 / meshArrayCount);
    writeArrayRecord(out, geometry.texCoordTriangles);
    meshStage.setProgress(6.0 / meshArrayCount);
    writeArrayRecord(out, geometry.normalTriangles);
    // One check is enough, because a failed stream stays failed through the later writes.
    if (!out)
        throw std::runtime_error("IO error");
    meshStage.setProgress(1.0);
}

void TriangleMeshObject::read(std::istream& in, utils::ProgressListener* progress)
{
    StreamReader reader(in);
    ObjectRecord record;
    {
        StageProgress objectStage(progress, 0.0, 0.05);
        record = readRecord(reader, objectStage.listener());
        objectStage.setProgress(1.0);
    }

    StageProgress meshStage(progress, 0.05, 1.0);
    // Version 0 is read as version 1, which has no normal triangles.
    const std::uint32_t version = std::max<std::uint32_t>(reader.u32(), 1);
    if (version > newestMeshVersion)
        throw std::runtime_error("Unsupported triangle mesh version in file");
    auto vertices = readArrayRecord<Vec3>(reader);
    meshStage.setProgress(1.0 / meshArrayCount);
    auto normals = readArrayRecord<Vec3>(reader);
    meshStage.setProgress(2.0 / meshArrayCount);
    auto tangents = readArrayRecord<Vec3>(reader);
    meshStage.setProgress(3.0 / meshArrayCount);
    auto texCoords = readArrayRecord<Vec2>(reader);
    meshStage.setProgress(4.0 / meshArrayCount);
    auto vertexTriangles = readArrayRecord<Tri>(reader);
    meshStage.setProgress(5.0 / meshArrayCount);
    auto texCoordTriangles = readArrayRecord<Tri>(reader);
    meshStage.setProgress(6.0 / meshArrayCount);
    std::vector<Tri> normalTriangles;
    if (version >= 2)
        normalTriangles = readArrayRecord<Tri>(reader);

    // Checked before setGeometry receives the arrays. With no vertices, the first triangle already
    // fails.
    for (const Tri& triangle : vertexTriangles)
        for (std::uint32_t index : triangle)
            if (index >= vertices.size())
                throw std::runtime_error("Invalid vertex index");

    TriangleMesh read;
    read.setGeometry(std::move(vertices), std::move(vertexTriangles), std::move(texCoords),
                     std::move(texCoordTriangles));
    read.normals = std::move(normals);
    read.tangents = std::move(tangents);
    if (version >= 2)
        read.normalTriangles = std::move(normalTriangles);
    read.validateIndices(false, false);
    requireComplete(read, version >= 2);
    // Version 2 keeps its stored normals and tangents and lacks only the face normals. Version 1
    // has both computed anew, whatever the stream held.
    if (version >= 2)
        read.computeFaceNormals();
    else
        read.computeNormalsAndTangents();

    // The object changes only from here on, after the last check. The metrics come after the
    // geometry they are computed from.
    assignRecord(std::move(record));
    geometry = std::move(read);
    dirty = true;
    updateMetrics();
    meshStage.setProgress(1.0);
}

} // namespace KELMIRO::mview
