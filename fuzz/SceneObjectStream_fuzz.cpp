// A scene-object stream read into a triangle mesh object. The reader must
// either take a complete mesh (every index inside its array, every triangle
// array and the tangents long enough; texture triangles may be absent, which
// makes the mesh untextured) that writes and reads back to the same bytes, or
// fail with an exception and leave the object as it was. It must
// allocate only as much as the input can fill (libFuzzer's malloc limit
// catches a count that is believed).

#include "mview/TriangleMeshObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::cerr << "scene-object stream: " << what << "\n";
    std::abort();
}

std::string streamOf(const KELMIRO::mview::TriangleMeshObject& object)
{
    std::ostringstream out;
    object.write(out, nullptr);
    return out.str();
}

bool inside(const std::vector<KELMIRO::mview::Tri>& triangles, std::size_t count, std::size_t size)
{
    if (triangles.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        for (std::uint32_t index : triangles[i])
            if (index >= size)
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KELMIRO::mview::TriangleMeshObject object;
    object.setName(L"before");
    const std::string before = streamOf(object);

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        object.read(in, nullptr);
    } catch (const std::runtime_error&) {
        if (streamOf(object) != before)
            fail("a failed read changed the object");
        return 0;
    }

    const auto& mesh = object.mesh();
    const std::size_t triangles = mesh.vertexTriangles.size();
    if (!inside(mesh.vertexTriangles, triangles, mesh.vertices.size())
        || !inside(mesh.normalTriangles, triangles, mesh.normals.size())
        || (!mesh.texCoordTriangles.empty() && !inside(mesh.texCoordTriangles, triangles, mesh.texCoords.size()))
        || mesh.tangents.size() < mesh.vertices.size() || mesh.faceNormals.size() != triangles)
        fail("an incomplete mesh was taken");
    if (!object.buffersDirty())
        fail("a read mesh did not mark its GPU copy dirty");

    const std::string written = streamOf(object);
    KELMIRO::mview::TriangleMeshObject again;
    std::istringstream back(written);
    again.read(back, nullptr);
    if (streamOf(again) != written)
        fail("write and read did not give the same bytes");
    return 0;
}
