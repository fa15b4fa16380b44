/*
 * Checks the stream format of scene and mesh objects against exact sizes, offsets and error texts.
 * Helpers produce the bytes in two ways: streamOf saves a real object, while meshStream assembles
 * a record from plain arrays, so a test can store contents that the writer would not produce. The
 * saved bytes also serve as a snapshot of an object's state, compared before and after a failed
 * read. Many offsets rest on the 62 bytes that the record of an unnamed default object takes.
 */
#include "mview/CompressedBlock.h"
#include "mview/StreamIO.h"
#include "mview/TriangleMeshObject.h"
#include "mview/testing/InspectableMeshObject.h"
#include "mview/testing/OneWayStream.h"
#include "utils/ProgressListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using KELMIRO::mview::Tri;
using KELMIRO::mview::Vec2;
using KELMIRO::mview::Vec3;
using KELMIRO::mview::writeU32;
using KELMIRO::mview::writeU64;
using KELMIRO::mview::testing::InspectableMeshObject;
using KELMIRO::mview::testing::OneWayStream;

// NaN is unequal to itself, so values holding it are compared through their bytes.
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

// The qualified call bypasses the mesh override and gives the first record alone.
std::string objectRecordOf(const InspectableMeshObject& object)
{
    std::ostringstream out;
    object.SceneObject::write(out, nullptr);
    return out.str();
}

std::string streamOf(const InspectableMeshObject& object)
{
    std::ostringstream out;
    object.write(out, nullptr);
    return out.str();
}

// Turns the outcome into text, so that a test can compare the exact message. Exceptions of other
// types pass through and fail the test.
std::string streamErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

std::uint32_t u32At(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // Copied because the offset need not be aligned. At the start of a 64-bit count this gives its
    // low half, enough for the small counts here.
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The arrays of a mesh record, a valid one-triangle mesh unless changed.
struct MeshArrays
{
    std::uint32_t version = 2;
    std::vector<Vec3> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // A single normal serves all three corners, through the zeros in normalTriangles; tangents go
    // by vertex and so need three.
    std::vector<Vec3> normals{{0, 0, 1}};
    std::vector<Vec3> tangents{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    std::vector<Vec2> texCoords{{0, 0}, {1, 0}, {0, 1}};
    std::vector<Tri> vertexTriangles{{0, 1, 2}};
    std::vector<Tri> texCoordTriangles{{0, 1, 2}};
    std::vector<Tri> normalTriangles{{0, 0, 0}};
};

// Raw arrays only: the tests keep them small.
template <class T>
void putRawArray(std::ostream& out, const std::vector<T>& values)
{
    // The arrays have to stay within 1024 bytes, as the reader expects a compressed block beyond
    // that.
    writeU64(out, values.size());
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// Must follow the array order of TriangleMeshObject::write. The mesh version lands at offset 62
// and the vertex count at 66.
std::string meshStream(const MeshArrays& arrays)
{
    std::ostringstream out;
    out << objectRecordOf(InspectableMeshObject{});
    writeU32(out, arrays.version);
    putRawArray(out, arrays.vertices);
    putRawArray(out, arrays.normals);
    putRawArray(out, arrays.tangents);
    putRawArray(out, arrays.texCoords);
    putRawArray(out, arrays.vertexTriangles);
    putRawArray(out, arrays.texCoordTriangles);
    // Version 1 ends with the texture triangles.
    if (arrays.version >= 2)
        putRawArray(out, arrays.normalTriangles);
    return out.str();
}

// A mesh object with a name, a transform and a square of 2 triangles.
void fillKnownObject(InspectableMeshObject& object)
{
    object.setName(L"Known");
    object.setScale(0.5f);
    auto& mesh = object.mesh();
    mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}},
                     {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    mesh.computeNormalsAndTangents();
    object.updateMetrics();
}

// Each version adds fields to the one before, so a single changed value brings along the fields of
// the lower versions: a changed display level stores the scale too.
TEST(SceneObjectRecord, UsesTheLowestVersionThatHoldsTheValues)
{
    struct Case
    {
        const char* why;
        std::function<void(InspectableMeshObject&)> change;
        std::uint32_t version;
        std::size_t size;
    };
    // Adds up to 62. The first three terms are the version, the name length and the empty name.
    // Version 2 then takes 66 bytes, version 3 takes 85 and version 4 takes 86.
    const std::size_t base = 4 + 4 + 0 + 4 + 1 + 1 + 36 + 12;
    const Case cases[] = {
        {"defaults", [](InspectableMeshObject&) {}, 1, base},
        {"scale", [](InspectableMeshObject& o) { o.setScale(2.0f); }, 2, base + 4},
        {"display level only, scale stored too", [](InspectableMeshObject& o) { o.setDisplayLevel(0.5f); }, 3,
         base + 4 + 12 + 3 + 4},
        {"display vector", [](InspectableMeshObject& o) { o.displayVector = {0, 0, -1}; }, 3, base + 23},
        {"flag C clear", [](InspectableMeshObject& o) { o.displayFlagC = false; }, 3, base + 23},
        {"NaN scale counts as changed", [](InspectableMeshObject& o) { o.setScale(quietNaN); }, 2, base + 4},
        {"only flag E clear, every group present", [](InspectableMeshObject& o) { o.displayFlagE = false; }, 4,
         base + 24},
    };
    for (const auto& c : cases) {
        InspectableMeshObject object;
        c.change(object);
        const std::string record = objectRecordOf(object);
        EXPECT_EQ(u32At(record, 0), c.version) << c.why;
        EXPECT_EQ(record.size(), c.size) << c.why;
    }

    InspectableMeshObject named;
    named.setName(L"a:b");
    // The colon is stored as the eight characters <U+003A>, which makes the name 10 bytes long. It
    // starts at offset 8, after the version and the length.
    const std::string record = objectRecordOf(named);
    EXPECT_EQ(u32At(record, 4), 10u);
    EXPECT_EQ(record.substr(8, 10), "a<U+003A>b");
    EXPECT_EQ(record.size(), base + 10);
}

// One counter for all notifications, so a count of zero rules out every kind at once.
class CountingListener : public KELMIRO::mview::SceneObjectListener
{
public:
    void transformChanged(KELMIRO::mview::SceneObject*) override { ++calls; }
    void nameChanged(KELMIRO::mview::SceneObject*, const std::wstring&) override { ++calls; }
    void displayChanged(KELMIRO::mview::SceneObject*) override { ++calls; }
    int calls = 0;
};

TEST(SceneObjectRecord, OlderVersionsReadWithTheDefaultsOfLaterFieldsAndNobodyIsTold)
{
    InspectableMeshObject scaled;
    scaled.setScale(2.0f);
    std::istringstream in(objectRecordOf(scaled));
    ASSERT_EQ(u32At(in.str(), 0), 2u);

    InspectableMeshObject object;
    // Fields that a version 2 record lacks get values other than their defaults, so that a field
    // left untouched by the read would show.
    object.displayVector = {1, 2, 3};
    object.setDisplayFlagB(true);
    object.displayFlagC = object.displayFlagD = object.displayFlagE = false;
    object.setDisplayLevel(7.0f);
    CountingListener listener;
    // Added after the setters above, so that only the read can raise the count.
    object.addListener(&listener);
    object.SceneObject::read(in, nullptr);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(object.scale(), 2.0f);
    EXPECT_EQ(object.displayVector, (Vec3{0, 0, 0}));
    EXPECT_FALSE(object.displayFlagB());
    EXPECT_TRUE(object.displayFlagC && object.displayFlagD && object.displayFlagE);
    EXPECT_EQ(object.displayLevel(), 0.0f);
}

TEST(TriangleMeshRecord, StoresArraysAboveOneKibibyteInBlocks)
{
    struct Case
    {
        std::size_t vertices, texCoords;
        bool verticesRaw;
    };
    // Sits on both sides of the limit: 85 vertices take 1020 bytes and 128 texture coordinates
    // exactly 1024, both raw, while 86 and 129 take 1032 each.
    for (const Case c : {Case{85, 128, true}, Case{86, 129, false}}) {
        InspectableMeshObject object;
        object.mesh().vertices.assign(c.vertices, Vec3{0.25f, 0.5f, 0.75f});
        object.mesh().texCoords.assign(c.texCoords, Vec2{0.5f, 1.5f});
        const std::string bytes = streamOf(object);
        // The object record and the mesh version precede the vertex count.
        const std::size_t at = 62 + 4;
        ASSERT_EQ(u32At(bytes, at), c.vertices);
        if (c.verticesRaw) {
            EXPECT_EQ(0, std::memcmp(bytes.data() + at + 8, object.mesh().vertices.data(), 1020));
            // Empty normals and tangents, then the texture coordinates raw.
            const std::size_t texCoordsAt = at + 8 + 1020 + 8 + 8;
            EXPECT_EQ(u32At(bytes, texCoordsAt), 128u);
            EXPECT_EQ(0, std::memcmp(bytes.data() + texCoordsAt + 8, object.mesh().texCoords.data(), 1024));
        } else {
            // The block header follows directly after the 8-byte count.
            EXPECT_EQ(bytes[at + 8], 2) << "zlib block";
            EXPECT_EQ(bytes[at + 9], 0);
        }
    }
}

// Mixes both storage forms: 100 vertices and 100 tangents take 1200 bytes each and go into blocks,
// while two normals and three texture coordinates stay raw.
TEST(TriangleMeshRecord, WriteThenReadKeepsEveryStoredBitNaNIncluded)
{
    InspectableMeshObject source;
    source.setName(L"\"*/:<>?\\|$(x).a.");
    source.setDisplayFactor(quietNaN);
    // The negative zero equals 0 in a float comparison, so only the byte comparison below can tell
    // whether its sign survived.
    const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, -0.0f};
    source.setRotation(rotation);
    source.displayFlagE = false;
    auto& mesh = source.mesh();
    for (int i = 0; i < 100; ++i)
        mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(i % 7), 0.1f * static_cast<float>(i)});
    mesh.vertices[5][1] = quietNaN;
    // Gives 98 overlapping triangles, the last one being 97, 98, 99. The texture and normal
    // triangles below have to match that number or the read is refused.
    for (int i = 0; i + 2 < 100; ++i)
        mesh.vertexTriangles.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1),
                                        static_cast<std::uint32_t>(i + 2)});
    mesh.texCoords = {{0, 0}, {1, 0}, {0, -std::numeric_limits<float>::infinity()}};
    mesh.texCoordTriangles.assign(mesh.vertexTriangles.size(), Tri{0, 1, 2});
    mesh.normals = {{0, 0, 1}, {quietNaN, 0, 0}};
    mesh.normalTriangles.assign(mesh.vertexTriangles.size(), Tri{0, 1, 0});
    mesh.tangents.assign(100, Vec3{1, 0, 0});
    mesh.tangents[99] = {-0.0f, quietNaN, 1};

    const std::string first = streamOf(source);
    InspectableMeshObject read;
    std::istringstream in(first);
    read.read(in, nullptr);
    // Nothing may be left over, since data following in the same stream would otherwise be
    // misread.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << "read to the end";
    EXPECT_EQ(read.name(), source.name());
    // Saving the copy again compares all stored fields in one step, including the NaN values that
    // would fail an ordinary comparison.
    EXPECT_EQ(streamOf(read), first);
    EXPECT_EQ(0, std::memcmp(read.mesh().vertices.data(), mesh.vertices.data(), 100 * sizeof(Vec3)));
    EXPECT_EQ(read.mesh().normalTriangles, mesh.normalTriangles);
    EXPECT_EQ(read.mesh().faceNormals.size(), mesh.vertexTriangles.size()) << "face normals derived";
}

TEST(TriangleMeshRecord, VersionOneDerivesNormalsAndVersionTwoKeepsThem)
{
    MeshArrays arrays;
    // A unit vector that is deliberately not the triangle's true normal (0, 0, 1), so a recomputed
    // normal could not pass for the stored one.
    arrays.normals = {{0.6f, 0, 0.8f}};
    InspectableMeshObject kept;
    std::istringstream v2(meshStream(arrays));
    kept.read(v2, nullptr);
    EXPECT_EQ(kept.mesh().normals, arrays.normals);
    EXPECT_EQ(kept.mesh().normalTriangles, arrays.normalTriangles);
    EXPECT_EQ(kept.mesh().tangents, arrays.tangents);

    arrays.version = 1;
    // Version 1 may come without tangents, because they are derived along with the normals.
    arrays.tangents.clear();
    InspectableMeshObject derived;
    std::istringstream v1(meshStream(arrays));
    derived.read(v1, nullptr);
    // One normal per vertex replaces the single slanted one from the stream. The tangent is +x
    // because the first texture coordinate grows along x.
    EXPECT_EQ(derived.mesh().normals, (std::vector<Vec3>(3, Vec3{0, 0, 1})));
    EXPECT_EQ(derived.mesh().tangents, (std::vector<Vec3>(3, Vec3{1, 0, 0})));
    EXPECT_EQ(derived.mesh().normalTriangles, derived.mesh().vertexTriangles);
    EXPECT_TRUE(derived.buffersDirty());
    // Element 3 is the largest x, which is 1 for this triangle.
    EXPECT_EQ(derived.boundingBox()[3], 1.0f) << "metrics updated";
}

TEST(TriangleMeshRecord, AMeshWithoutTextureCoordinatesReadsUntextured)
{
    for (std::uint32_t version : {1u, 2u}) {
        MeshArrays arrays;
        arrays.version = version;
        // Both arrays have to go: texture triangles left behind would point at coordinates that no
        // longer exist.
        arrays.texCoords.clear();
        arrays.texCoordTriangles.clear();
        InspectableMeshObject object;
        std::istringstream in(meshStream(arrays));
        object.read(in, nullptr);

        // There is no texture length to divide by, and the bounds stay inverted, with the minimum
        // above the maximum, because no coordinate ever narrows them.
        EXPECT_EQ(object.textureScale(), std::numeric_limits<float>::infinity()) << version;
        float min[3], max[3];
        object.texCoordBounds(min, max);
        EXPECT_EQ(min[0], std::numeric_limits<float>::infinity()) << version;
        EXPECT_EQ(max[1], -std::numeric_limits<float>::infinity()) << version;
        // Version 1 derives a normal for each of the three vertices, version 2 keeps the one
        // stored.
        EXPECT_EQ(object.mesh().normals.size(), version == 1 ? 3u : 1u) << version;
        EXPECT_EQ(object.mesh().tangents.size(), 3u) << version;
    }
}

// The expected text shows which check stopped the read, so each case is valid apart from the one
// thing it breaks, as far as that is possible.
TEST(TriangleMeshRecord, RefusesBadAndHostileStreamsAndKeepsTheObject)
{
    const std::string valid = meshStream(MeshArrays{});
    const std::size_t meshAt = 62;
    auto changed = [](const std::function<void(MeshArrays&)>& change) {
        MeshArrays arrays;
        change(arrays);
        return meshStream(arrays);
    };
    // Overwrites eight bytes of the valid stream in place; used on the vertex count at offset 66.
    auto withU64At = [&](std::size_t offset, std::uint64_t value) {
        std::string bytes = valid;
        std::memcpy(bytes.data() + offset, &value, 8);
        return bytes;
    };
    // Keeps the object record and the mesh version, so that the vertex array comes next.
    std::string blockMesh = valid.substr(0, meshAt + 4);
    {
        // 90 vertices claimed, but the block inflates to one vertex.
        std::ostringstream out;
        // 90 vertices would be 1080 bytes, above the raw limit, which sends the reader down the
        // block path. The block holds only 12.
        writeU64(out, 90);
        const Vec3 one{1, 2, 3};
        KELMIRO::mview::writeCompressedBlock(out, &one, sizeof one);
        blockMesh += out.str();
    }
    std::string version5 = valid;
    // The lowest byte of the object version, which comes first in the stream.
    version5[0] = 5;
    std::string hugeName = valid;
    // One more than 100 * 1024 * 1024, the longest name accepted. The exact limit, used for
    // longName, passes that check and fails only when the stream runs out.
    const std::uint32_t nameLength = 104857601;
    std::memcpy(hugeName.data() + 4, &nameLength, 4);
    std::string longName = hugeName;
    const std::uint32_t allowedLength = 104857600;
    std::memcpy(longName.data() + 4, &allowedLength, 4);

    struct Case
    {
        const char* why;
        std::string stream;
        const char* text;
    };
    // The three patched counts fail at different points: 2^62 elements overflow the byte count,
    // 2^32 make a block of about 51 GB that no 32-bit size can hold, and 85 ask for 1020 raw bytes
    // where fewer than 200 remain.
    const Case cases[] = {
        {"object version 5", version5, "Unsupported object version in file"},
        {"name length over the limit", hugeName, "File corrupt"},
        {"name length beyond the stream", longName, "IO error"},
        {"mesh version 3", changed([](MeshArrays& a) { a.version = 3; }), "Unsupported triangle mesh version in file"},
        {"nothing in the mesh", changed([](MeshArrays& a) { a = MeshArrays{2, {}, {}, {}, {}, {}, {}, {}}; }),
         "TriMesh is empty"},
        {"triangles without vertices", changed([](MeshArrays& a) { a.vertices.clear(); }), "Invalid vertex index"},
        {"normal index past the normals", changed([](MeshArrays& a) { a.normalTriangles = {{0, 1, 0}}; }),
         "Invalid normal index"},
        {"texture index past the coordinates", changed([](MeshArrays& a) { a.texCoordTriangles = {{0, 1, 3}}; }),
         "Invalid texcoord index"},
        {"too few texture triangles", changed([](MeshArrays& a) {
             // The second triangle gets a normal triangle as well, so that only its texture
             // triangle is missing.
             a.vertexTriangles.push_back({0, 2, 1});
             a.normalTriangles.push_back({0, 0, 0});
         }),
         "Invalid texcoord index"},
        {"too few normal triangles", changed([](MeshArrays& a) { a.normalTriangles.clear(); }),
         "Invalid normal index"},
        {"too few tangents", changed([](MeshArrays& a) { a.tangents.pop_back(); }), "Invalid tangent index"},
        {"vertex count overflowing 64 bits", withU64At(meshAt + 4, 1ull << 62), "IO error"},
        {"vertex block beyond 32 bits", withU64At(meshAt + 4, 1ull << 32), "IO error"},
        {"vertex count far beyond the stream", withU64At(meshAt + 4, 85), "IO error"},
        {"block shorter than its count", blockMesh, "zlib failed to decompress"},
    };
    for (const auto& c : cases) {
        // The message must not depend on whether the stream can tell its length.
        for (bool seekable : {true, false}) {
            InspectableMeshObject object;
            fillKnownObject(object);
            const std::string before = streamOf(object);
            std::istringstream seekableIn(c.stream);
            OneWayStream oneWayIn(c.stream);
            // The cast gives both branches a common type, so the reference binds to the stream
            // itself.
            std::istream& in = seekable ? static_cast<std::istream&>(seekableIn) : oneWayIn;
            EXPECT_EQ(streamErrorOf([&] { object.read(in, nullptr); }), c.text)
                << c.why << (seekable ? "" : " (stream of unknown length)");
            EXPECT_EQ(streamOf(object), before) << c.why;
            // The read marks the buffers dirty only once it has accepted the mesh.
            EXPECT_FALSE(object.buffersDirty()) << c.why;
        }
    }
}

TEST(TriangleMeshRecord, EveryTruncationFailsAndKeepsTheObject)
{
    InspectableMeshObject source;
    fillKnownObject(source);
    source.setName(L"Cut");
    // 200 vertices and 200 tangents take 2400 bytes each, so cuts fall inside compressed blocks as
    // well as raw arrays and the object record. The tangents grow along because a read needs one
    // for each vertex.
    source.mesh().vertices.resize(200, Vec3{0.5f, 0.5f, 0.5f});
    source.mesh().tangents.resize(200, Vec3{1, 0, 0});
    const std::string full = streamOf(source);
    // Stops one byte short of the full stream, which is the only length that reads.
    for (std::size_t length = 0; length < full.size(); ++length) {
        InspectableMeshObject object;
        fillKnownObject(object);
        const std::string before = streamOf(object);
        std::istringstream in(full.substr(0, length));
        EXPECT_NE(streamErrorOf([&] { object.read(in, nullptr); }), "no error") << "cut at " << length;
        // Ends the test at the first damaged object instead of repeating the failure for every
        // later length.
        ASSERT_EQ(streamOf(object), before) << "cut at " << length;
    }
}

class RecordingProgress : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring& text) override { texts.push_back(text); }
    void log(const std::wstring&) override {}

    std::vector<double> fractions;
    std::vector<std::wstring> texts;
};

TEST(TriangleMeshRecord, ReportsProgressOverBothRecords)
{
    InspectableMeshObject object;
    fillKnownObject(object);
    RecordingProgress writing;
    std::stringstream stream;
    object.write(stream, &writing);
    EXPECT_EQ(writing.texts, (std::vector<std::wstring>{L"Writing object Known"}));
    // One report ends the object record at 0.05, then one follows each of the seven arrays. The
    // first array therefore ends at 0.05 + 0.95 / 7, about 0.186.
    ASSERT_EQ(writing.fractions.size(), 8u);
    EXPECT_DOUBLE_EQ(writing.fractions.front(), 0.05);
    EXPECT_DOUBLE_EQ(writing.fractions[1], 0.05 + 0.95 / 7);
    EXPECT_DOUBLE_EQ(writing.fractions.back(), 1.0);

    RecordingProgress reading;
    InspectableMeshObject read;
    read.read(stream, &reading);
    // The target object has no name of its own, so the text can only be reported once the name has
    // been read from the stream.
    EXPECT_EQ(reading.texts, (std::vector<std::wstring>{L"Reading object Known"}));
    EXPECT_DOUBLE_EQ(reading.fractions.back(), 1.0);
}

} // namespace
