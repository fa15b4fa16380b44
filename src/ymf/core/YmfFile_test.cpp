/*
 * Exercises how Ymf files are opened, read, changed in place and written whole, with content often
 * made or checked through plain HDF5 so that a mistake common to reading and writing shows. Scoped
 * seam objects make reads fail or change the file under a reader, and steps that would kill, block
 * or limit the process run in child processes that answer through exit status, standard error or a
 * report. An open file holds a claim on its path in YmfFileRegistry until it is closed or
 * destroyed, so the inner scopes around YmfFile objects are part of the tests.
 */
#include "ymf/core/YmfFile.h"

#include "basics/FilesystemException.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFileRegistry.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/testing/LeaseBreaks.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ymf {
namespace {

using namespace std::chrono_literals;
using vk::testing::TemporaryFolder;
using testing::CapturedLog;
using testing::RawFile;

// An HDF5 file made without the code under test: optional version
// attributes on the root and the given empty groups.
void writeRawFile(const boost::filesystem::path& path, std::optional<YmfVersion> version,
                  const std::vector<std::string>& groups = {})
{
    // Truncates what lies at the path, so the file holds just the version and groups passed in.
    const hid_t file = H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // No version means no attributes at all. That differs from a version of 0.0.0, which stores
    // three zeros.
    if (version) {
        const hid_t space = H5Screate(H5S_SCALAR);
        const std::pair<const char*, int> parts[] = {{"ymf.version.major", version->major},
                                                     {"ymf.version.minor", version->minor},
                                                     {"ymf.version.revision", version->revision}};
        for (const auto& [name, value] : parts) {
            // The name "/" places the attribute on the root group without opening that group. The
            // scalar space serves the three attributes and is closed after the loop.
            const hid_t attribute = H5Acreate_by_name(file, "/", name, H5T_NATIVE_INT32, space, H5P_DEFAULT,
                                                      H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(attribute, H5T_NATIVE_INT32, &value);
            H5Aclose(attribute);
        }
        H5Sclose(space);
    }
    for (const std::string& group : groups)
        H5Gclose(H5Gcreate2(file, group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    // By default HDF5 keeps a file open while ids of its objects live, so the attributes and
    // groups are closed before this call; otherwise a later open could meet a file still held
    // here.
    H5Fclose(file);
}

// Runs the command through the shell and returns its standard output. A pipe that cannot be opened
// gives the same empty string as a command that prints nothing, and the exit status is not looked
// at, so callers judge by the text.
std::string runTool(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // A read of zero bytes ends the loop. The piece is appended by its length, because fread
        // puts no terminator behind what it read.
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// For a tool that is found the shell prints a line containing its name, for a missing one it
// prints nothing to standard output, so looking for the name is enough.
bool haveTool(const char* name)
{
    return runTool(std::string("command -v ") + name).find(name) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so tests can reuse a file name such as
// "walked.ymf" or "linked.ymf" without meeting each other's files.
class YmfFileTest : public ::testing::Test
{
protected:
    boost::filesystem::path pathOf(const std::string& name) const { return folder.path() / name; }

    // As a member it outlives the locals of a test body, so YmfFile objects declared there are
    // gone before the folder object is destroyed.
    TemporaryFolder folder;
};

// Checks a new file twice: through the object that made it, then through plain HDF5 after that
// object is gone.
TEST_F(YmfFileTest, CreatesAFileOfVersion1WithAnEmptyRoot)
{
    const auto path = pathOf("new.ymf");
    {
        // The three flags are overwrite, read-only and lazy, in this order, here and in the other
        // tests. A writable open without overwrite creates a missing file.
        YmfFile file(vk::widePath(path), false, false, false);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.isEmpty());
        EXPECT_EQ(file.getPath(), vk::widePath(path));
        EXPECT_EQ(file.readVersion(), (YmfVersion{1, 0, 0}));
        EXPECT_EQ(file.getCompressionLevel(), 1);
        EXPECT_EQ(file.getRoot()->refCount(), 1);
        EXPECT_EQ(file.getRoot()->getName(), "root (new)");
        file.getRoot()->createChild("g", YmfRegularNode::typeName(), false);
    }
    // The scope above has destroyed the YmfFile, so this look from outside finds what reached the
    // file, with no writer in the way.
    RawFile raw(path);
    ASSERT_TRUE(raw.valid());
    EXPECT_EQ(raw.intAttribute("/", "ymf.version.major"), 1);
    EXPECT_EQ(raw.intAttribute("/", "ymf.version.minor"), 0);
    EXPECT_EQ(raw.intAttribute("/", "ymf.version.revision"), 0);
    const hid_t group = H5Gopen2(raw.get(), "g", H5P_DEFAULT);
    const hid_t creation = H5Gget_create_plist(group);
    unsigned order = 0;
    H5Pget_link_creation_order(creation, &order);
    // Tracking stores the order in which links were made, and the index lets HDF5 iterate by it.
    // Listing children in creation order depends on these flags being set when the group is
    // created, as they cannot be added later.
    EXPECT_EQ(order, unsigned(H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED));
    H5Pclose(creation);
    H5Gclose(group);
}

// Writes the four collections once, then checks their stored type names with plain HDF5 and finds
// them again through both ways of loading.
TEST_F(YmfFileTest, CreatesTheFourTopLevelCollections)
{
    const auto path = pathOf("top.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        EXPECT_NE(file.getMaterials(true), nullptr);
        EXPECT_NE(file.getColorSpecs(true), nullptr);
        EXPECT_NE(file.getDeviceSpecs(true), nullptr);
        EXPECT_NE(file.getResources(true), nullptr);
        // Asking with the create flag a second time gives the node that exists, so the flag
        // creates only where nothing is there yet.
        EXPECT_EQ(file.getMaterials(true), file.findMaterials());
        EXPECT_NE(file.getMaterials(false)->create("m", false), nullptr);
    }
    {
        RawFile raw(path);
        EXPECT_EQ(raw.textAttribute("/com.vemko.Materials", "ymf.type"), "com.vemko.Collection<com.vemko.Material>");
        EXPECT_EQ(raw.textAttribute("/com.vemko.ColorSpecs", "ymf.type"),
                  "com.vemko.Collection<com.vemko.ColorSpec>");
        EXPECT_EQ(raw.textAttribute("/com.vemko.DeviceSpecs", "ymf.type"),
                  "com.vemko.Collection<com.vemko.DeviceSpec>");
        EXPECT_EQ(raw.textAttribute("/com.vemko.Resources", "ymf.type"), "com.vemko.ResourceCollection");
        EXPECT_EQ(raw.textAttribute("/com.vemko.Materials/m", "ymf.type"), "com.vemko.Material");
    }
    // An eager open loads the tree at once and a lazy one looks nodes up when asked. Callers have
    // to get the same answers from both.
    for (const bool lazy : {false, true}) {
        YmfFile file(vk::widePath(path), false, true, lazy);
        ASSERT_TRUE(file.isOpen());
        EXPECT_NE(file.findMaterials(), nullptr);
        EXPECT_NE(file.findColorSpecs(), nullptr);
        EXPECT_NE(file.findDeviceSpecs(), nullptr);
        EXPECT_NE(file.findResources(), nullptr);
        EXPECT_EQ(file.numMaterials(), 1u);
        ASSERT_NE(file.getMaterial("m"), nullptr);
        // The comparison is of pointers: a group has one node object, whether it is reached by
        // index, by name or by path.
        EXPECT_EQ(file.getMaterialByIndex(0, true), file.getMaterial("m"));
        EXPECT_EQ(file.pathOf(file.getMaterial("m")), "/com.vemko.Materials/m");
        // The root's own path is the empty text and not "/", while the paths of nodes below it
        // start with a slash.
        EXPECT_EQ(file.pathOf(file.getRoot()), "");
        EXPECT_EQ(file.getNodeAtPath("/com.vemko.Materials/m"), file.getMaterial("m"));
    }
}

TEST_F(YmfFileTest, ReadOnlyFilesRefuseToCreateTopLevelNodes)
{
    const auto path = pathOf("ro.ymf");
    { YmfFile(vk::widePath(path), false, false, false); }
    CapturedLog log;
    YmfFile file(vk::widePath(path), false, true, false);
    ASSERT_TRUE(file.isOpen());
    // The collection is missing and cannot be made in a read-only file, so the create flag yields
    // null and one warning, not an exception. Callers have to check the pointer.
    EXPECT_EQ(file.getColorSpecs(true), nullptr);
    EXPECT_EQ(log.count(testing::readOnlyWarning), 1);
}

// Read-only opens never create, in two forms: a path with no file, and an existing file with
// overwrite set.
TEST_F(YmfFileTest, RefusesToCreateReadOnlyFiles)
{
    const auto missing = pathOf("missing.ymf");
    {
        CapturedLog log;
        YmfFile file(vk::widePath(missing), false, true, false);
        EXPECT_FALSE(file.isOpen());
        // The constructor does not throw for a refused open. The object stays usable as a closed
        // file, with an empty path and null for its collections, even when asked to create them.
        EXPECT_TRUE(file.getPath().empty());
        EXPECT_EQ(file.getMaterials(true), nullptr);
        EXPECT_TRUE(log.contains("Tried to create new read-only file."));
    }
    EXPECT_FALSE(boost::filesystem::exists(missing));

    const auto existing = pathOf("existing.ymf");
    { YmfFile(vk::widePath(existing), false, false, false).getMaterials(true); }
    CapturedLog log;
    // The file exists and could be read, but overwrite together with read-only asks for a new
    // file, so the refusal and its message are the same as for the missing one.
    YmfFile file(vk::widePath(existing), true, true, false);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(log.contains("Tried to create new read-only file."));
}

TEST_F(YmfFileTest, OverwriteDiscardsTheOldContent)
{
    const auto path = pathOf("old.ymf");
    { YmfFile(vk::widePath(path), false, false, false).getMaterials(true)->create("m", false); }
    // The old file holds a material "m" by now. Overwriting starts from an empty root and version
    // 1.0.0 and takes nothing over from it.
    YmfFile file(vk::widePath(path), true, false, false);
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.isEmpty());
    EXPECT_EQ(file.readVersion(), (YmfVersion{1, 0, 0}));
}

// Opens a raw file for each row and compares the outcome, a piece of the log and the version read
// back. Versions above 1.9.0 are refused, down to the revision: 1.9.1 does not open. The old
// versions 0.5.0 and 0.6.0 do open, with an error and a warning in the log.
TEST_F(YmfFileTest, ChecksTheStoredVersion)
{
    const std::string tooNew = "File has unsupported Ymf version ";
    const struct
    {
        // An empty optional stores no attributes and 0.0.0 stores zeros; the check after the open
        // treats both as unversioned.
        std::optional<YmfVersion> version;
        std::vector<std::string> groups;
        bool readOnly;
        bool opens;
        // A row with an empty text here has its log left unchecked.
        std::string logLine;
        const char* why;
    } cases[] = {
        {YmfVersion{1, 10, 0}, {}, false, false,
         "error|Ymf file", "newer minor version"},
        {YmfVersion{1, 10, 0}, {}, true, false,
         "File has unsupported Ymf version 1.10.0! (The highest fully-supported Ymf version is 1.9.0)",
         "message of a newer version"},
        {YmfVersion{1, 9, 1}, {}, false, false,
         "File has unsupported Ymf version 1.9.1! (The highest fully-supported Ymf version is 1.9.0)",
         "newer revision"},
        {YmfVersion{1, 9, 0}, {}, true, true, "", "current version"},
        {YmfVersion{0, 5, 0}, {"g"}, true, true,
         "error|File has unsupported Ymf version 0.5! (The current Ymf version is 1.x)", "old version"},
        {YmfVersion{0, 6, 0}, {"g"}, true, true,
         "warning|File has deprecated Ymf version 0.6 (The current Ymf version is 1.x)", "deprecated version"},
        {std::nullopt, {"g"}, false, false, "Unversioned Ymf files are not supported anymore!",
         "unversioned with content"},
        {std::nullopt, {}, true, false, "Unversioned Ymf files are not supported anymore!",
         "unversioned read-only"},
        {YmfVersion{0, 0, 0}, {}, false, true, "", "unversioned, empty and writable"},
    };
    int n = 0;
    // The counter gives each row a file of its own, v0.ymf, v1.ymf and so on, so no row sees what
    // an earlier open stored.
    for (const auto& c : cases) {
        std::string name = "v";
        name += std::to_string(n++);
        const auto path = pathOf(name + ".ymf");
        writeRawFile(path, c.version, c.groups);
        CapturedLog log;
        YmfFile file(vk::widePath(path), false, c.readOnly, false);
        EXPECT_EQ(file.isOpen(), c.opens) << c.why;
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.why << "\n" << log.text();
        }
        // Opening never changes a stored version; an empty unversioned file gets 1.0.0.
        const bool versioned = c.version && (*c.version > YmfVersion{0, 0, 0});
        // The version is read back only from rows that open. The row with 1.9.0 gives 1.9.0 and
        // the one with 0.5.0 gives 0.5.0, while the writable one with 0.0.0 gives 1.0.0.
        if (c.opens) {
            EXPECT_EQ(file.readVersion(), versioned ? *c.version : (YmfVersion{1, 0, 0})) << c.why;
        }
    }
}

// Replaces one part of a valid version by an attribute of another type or number of values, and
// expects the open to be refused in both modes.
TEST_F(YmfFileTest, RefusesMalformedVersionAttributes)
{
    using testing::ForgedKind;
    // What counts is the type and the number of values, not the shape: two 32-bit integers are
    // refused and so is one 64-bit integer, but a list of exactly one 32-bit integer is accepted
    // like a scalar.
    const struct
    {
        const char* attribute;
        ForgedKind kind;
        hsize_t count;
        bool opens;
        const char* why;
    } cases[] = {
        {"ymf.version.major", ForgedKind::int32, 64, false, "64 values"},
        {"ymf.version.minor", ForgedKind::int32, 2, false, "two values"},
        {"ymf.version.revision", ForgedKind::int32, 0, false, "no value"},
        {"ymf.version.major", ForgedKind::text, 1, false, "a text"},
        {"ymf.version.major", ForgedKind::float32, 1, false, "a float"},
        {"ymf.version.minor", ForgedKind::int64, 1, false, "a 64-bit integer"},
        {"ymf.version.minor", ForgedKind::int32, 1, true, "one value in a list"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = pathOf("forged" + std::to_string(n++) + ".ymf");
        // Starts from 1.1.0, a version that opens, so that a refusal can come only from the
        // attribute forged next.
        writeRawFile(path, YmfVersion{1, 1, 0}, {"g"});
        {
            const hid_t raw = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
            const hid_t rootGroup = H5Gopen2(raw, "/", H5P_DEFAULT);
            testing::writeForgedAttribute(rootGroup, c.attribute, c.kind, c.count);
            // Both raw ids are closed before the YmfFile opens below, so the forged attribute is
            // in the file and HDF5 holds nothing of it.
            H5Gclose(rootGroup);
            H5Fclose(raw);
        }
        // The object is const and goes out of scope with each round, so the writable open does not
        // meet the claim of the read-only one.
        for (const bool readOnly : {true, false}) {
            CapturedLog log;
            const YmfFile file(vk::widePath(path), false, readOnly, false);
            EXPECT_EQ(file.isOpen(), c.opens) << c.why;
            if (c.opens)
                continue;
            // The error names the file and the attribute.
            const std::string line = log.text();
            EXPECT_NE(line.find("error|Ymf file \"" + path.string() + "\": "), std::string::npos) << c.why << line;
            EXPECT_NE(line.find(std::string("\"") + c.attribute + "\""), std::string::npos) << c.why << line;
        }
    }
}

TEST_F(YmfFileTest, FailedOpenClosesTheFileBeforeGivingItsClaimBack)
{
    const auto path = pathOf("too-new.ymf");
    writeRawFile(path, YmfVersion{2, 0, 0});
    // Counts files, groups, datasets, types and attributes over all open files, so a group or
    // attribute id left behind by the failed open would show as well as the file's own.
    const ssize_t openBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    YmfFile failed(vk::widePath(path), false, false, false);
    // Version 2.0.0 is above what is supported, which makes the open fail after HDF5 has already
    // opened the file and read from it.
    ASSERT_FALSE(failed.isOpen());
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE), openBefore);
    // The failed object is still alive here, so the claim was given back by the failed open itself
    // and not by the destructor. A claim kept until then would block other opens of the path.
    EXPECT_FALSE(YmfFileRegistry::instance().entryFor(vk::widePath(path)).lock);
}

TEST_F(YmfFileTest, RefusesATruncatedFile)
{
    const auto path = pathOf("truncated.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        // Without compression the 100000 equal floats take 400000 bytes. Deflate would shrink them
        // to almost nothing and leave a much smaller file to cut.
        file.setCompressionLevel(0);
        const std::vector<float> values(100000, 1.5f);
        const hsize_t count = values.size();
        file.getRoot()->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
    }
    // The writer is destroyed by now, so the size is final. HDF5 records in the file where it ends
    // and refuses one that is shorter than that.
    boost::filesystem::resize_file(path, boost::filesystem::file_size(path) / 2);
    CapturedLog log;
    YmfFile file(vk::widePath(path), false, true, false);
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(log.contains("error|Ymf file")) << log.text();
}

TEST_F(YmfFileTest, RaisesTheFileVersionToWhatItsMaterialsNeed)
{
    YmfFile file(vk::widePath(pathOf("update.ymf")), false, false, false);
    // Builds one material whose representations are named "0", "1" and so on, in the order of the
    // versions passed in, each with its own version attribute. An empty list gives a material with
    // an empty enumeration.
    const auto addMaterial = [&](const std::string& name, std::vector<YmfVersion> versions) {
        YmfMaterialNode* material = file.getMaterials(true)->create(name, false);
        YmfBaseNode* representations = material->createChild(
            "com.vemko.Representations", YmfEnumerationNode<YmfRepresentationNode>::typeName(), false);
        for (std::size_t i = 0; i < versions.size(); ++i) {
            YmfBaseNode* representation =
                representations->createChild(std::to_string(i), YmfSummationOperatorNode::typeName(), false);
            const YmfVersion& v = versions[i];
            representation->writeInt3("Version", v.major, v.minor, v.revision);
        }
    };
    file.updateFileVersion();
    EXPECT_EQ(file.readVersion(), (YmfVersion{1, 0, 0}));
    // The highest of the three is 1.7.0, yet the file gets 1.5.0, so the result is not simply the
    // maximum over the representations.
    addMaterial("a", {{1, 7, 0}, {1, 5, 0}, {0, 0, 5}});
    file.updateFileVersion();
    EXPECT_EQ(file.readVersion(), (YmfVersion{1, 5, 0}));
    // This material takes the stored version from 1.5.0 down to 1.1.0. The value is worked out
    // anew from the materials at each call and is not a highest value so far.
    addMaterial("b", {{1, 0, 0}});
    file.updateFileVersion();
    EXPECT_EQ(file.readVersion(), (YmfVersion{1, 1, 0})) << "a first representation above 1.0.0 raises the base";
    // A material without representations has no say in the version, so the value stays at 1.1.0.
    addMaterial("c", {});
    file.updateFileVersion();
    EXPECT_EQ(file.readVersion(), (YmfVersion{1, 1, 0}));
}

TEST_F(YmfFileTest, NamesTheRootAfterTheEscapedStem)
{
    // The file name is joined on as wide text, which keeps the letter out of the narrow encoding.
    // In the root's name the extension is dropped and the letter outside ASCII is written as its
    // code point.
    YmfFile file(vk::widePath(folder.path()) + L"/M\u00FCller.ymf", false, false, false);
    EXPECT_EQ(file.getRoot()->getName(), "root (M<U+00FC>ller)");
}

TEST_F(YmfFileTest, SetsTheCompressionLevel)
{
    YmfFile file(vk::widePath(pathOf("c.ymf")), false, false, false);
    CapturedLog log;
    // A refused level changes nothing: 10 is above the limit of 9, so the level stays at the 1 a
    // new file starts with.
    EXPECT_FALSE(file.setCompressionLevel(10));
    EXPECT_TRUE(log.contains("warning|Compression level must be <= 9."));
    EXPECT_EQ(file.getCompressionLevel(), 1);
    // Setting the level that is already in force counts as success.
    EXPECT_TRUE(file.setCompressionLevel(1));
    EXPECT_TRUE(file.setCompressionLevel(6));
    EXPECT_EQ(file.getCompressionLevel(), 6);
    // Datasets take their filters from this creation list. A level above 0 puts two filters into
    // it, and level 0 leaves the list empty instead of keeping a filter that does not compress.
    EXPECT_EQ(H5Pget_nfilters(file.getDatasetCreationList()), 2);
    EXPECT_TRUE(file.setCompressionLevel(0));
    EXPECT_EQ(file.getCompressionLevel(), 0);
    EXPECT_EQ(H5Pget_nfilters(file.getDatasetCreationList()), 0);
}

// Two writers of one path in one process take turns: the second constructor blocks until the first
// object has gone.
TEST_F(YmfFileTest, ASecondWriterWaitsUntilTheFirstIsDestroyed)
{
    const std::wstring path = vk::widePath(pathOf("shared.ymf"));
    // Held by pointer so that the test can end this writer at a chosen moment, not at the end of
    // the scope.
    auto first = std::make_unique<YmfFile>(path, false, false, false);
    ASSERT_TRUE(first->isOpen());
    std::atomic<bool> secondOpen{false};
    // The second open blocks inside its constructor, so it runs on a thread of its own; on this
    // thread it would never return.
    auto second = std::async(std::launch::async, [&] {
        YmfFile file(path, false, false, false);
        secondOpen = file.isOpen();
        return file.isOpen();
    });
    // A slow machine cannot make this fail wrongly, since a constructor that waits for the first
    // writer goes on waiting however long the pause lasts.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(secondOpen);
    // Has to come before second.get(), which would otherwise wait for a thread that itself waits
    // for this object.
    first.reset();
    EXPECT_TRUE(second.get());
}

TEST_F(YmfFileTest, ReadersShareAFile)
{
    const std::wstring path = vk::widePath(pathOf("readers.ymf"));
    { YmfFile(path, false, false, false).getMaterials(true); }
    // The writer before was a temporary and is destroyed at the end of its statement, so its claim
    // is gone when the readers arrive.
    YmfFile a(path, false, true, false);
    YmfFile b(path, false, true, true);
    EXPECT_TRUE(a.isOpen());
    EXPECT_TRUE(b.isOpen());
    // An eager and a lazy reader count alike. Neither waits for the other, and the entry for the
    // path counts both.
    EXPECT_EQ(YmfFileRegistry::instance().entryFor(path).readers, 2);
}

// Checks the two orders in which children are listed, first on a small group and then on one large
// enough for HDF5 to store its links differently.
TEST_F(YmfFileTest, LoadsGroupsInCreationOrderAndSkipsDatasets)
{
    const auto path = pathOf("order.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        YmfBaseNode* parent = file.getRoot()->createChild("parent", YmfRegularNode::typeName(), false);
        // "m2" is made before "m1" so that creation order and name order give different lists.
        parent->createChild("m2", YmfRegularNode::typeName(), false);
        parent->createChild("m1", YmfRegularNode::typeName(), false);
        const float value = 1.0f;
        // Rank 0 with no extents stores a single value. The dataset is a link in the group too,
        // but it is neither counted nor found as a child node.
        parent->writeDataset("d", &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
    }
    YmfFile file(vk::widePath(path), false, true, false);
    YmfBaseNode* parent = file.getRoot()->getChild("parent");
    EXPECT_EQ(parent->numChildren(), 2u);
    EXPECT_EQ(parent->childNames({}, true), (std::vector<std::string>{"m2", "m1"}));
    EXPECT_EQ(parent->childNames({}, false), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(parent->getChild("d"), nullptr);

    // Past eight links a group keeps them in dense storage, its names in
    // the order of their hashes; name order is bytewise.
    const std::vector<std::string> created = {"k", "b", "x", "a10", "a2", "Z", "\xc3\xa9", "m", "c", "y", "d", "a1"};
    std::vector<std::string> byName = created;
    // std::string compares bytes as unsigned values: "Z" comes before the lower-case letters, "a1"
    // before "a10" before "a2", and the two-byte letter that starts with 0xc3 comes last.
    std::sort(byName.begin(), byName.end());
    const auto densePath = pathOf("dense.ymf");
    {
        YmfFile written(vk::widePath(densePath), false, false, false);
        YmfBaseNode* dense = written.getRoot()->createChild("dense", YmfRegularNode::typeName(), false);
        for (const std::string& name : created)
            dense->createChild(name, YmfRegularNode::typeName(), false);
    }
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole");
        YmfFile read(vk::widePath(densePath), false, true, lazy);
        YmfBaseNode* dense = read.getRoot()->getChild("dense");
        ASSERT_NE(dense, nullptr);
        EXPECT_EQ(dense->childNames({}, true), created);
        EXPECT_EQ(dense->childNames({}, false), byName);
        // By creation, position 3 follows "k", "b" and "x" and is "a10"; by name, position 0 is
        // "Z". Positions count from zero in both orders.
        EXPECT_EQ(dense->childNameAt(3, true), "a10");
        EXPECT_EQ(dense->childNameAt(0, false), "Z");
    }
}

// A program the process starts while it has a file open inherits none of
// its descriptors: a child that outlives a killed reader would otherwise
// keep the file, HDF5's lock on it and any lease.
TEST_F(YmfFileTest, AProgramStartedWhileAFileIsOpenHoldsNoneOfIt)
{
    const auto path = pathOf("held.ymf");
    YmfFile(vk::widePath(path), false, false, false).close();
    // In the shell that popen starts, $$ is that shell's own process id, so the loop prints what
    // each of its open descriptors points to.
    const std::string listing = "for f in /proc/$$/fd/*; do readlink \"$f\"; done";
    const struct
    {
        const char* why;
        bool overwrite;
        bool readOnly;
    } cases[] = {{"read-only", false, true}, {"read-write", false, false}, {"written whole", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        YmfFile file(vk::widePath(path), c.overwrite, c.readOnly, false);
        ASSERT_TRUE(file.isOpen());
        // The shell is started while the file is open, so a descriptor that is not closed on exec
        // would be in its list.
        const std::string held = runTool(listing);
        // The shell's standard output is popen's pipe, so a listing that worked has to mention
        // one. Without this check an empty listing would pass the next line.
        EXPECT_NE(held.find("pipe:"), std::string::npos) << "the listing ran";
        // Looks for the folder and not for the file's name, because a file written whole lies
        // under another name in the same folder until it is closed.
        EXPECT_EQ(held.find(folder.path().string()), std::string::npos) << held;
    }
}

// A file of a material collection in dense storage, each material with a
// representation that holds datasets and attributes, and of a dense group
// that tracks no creation order.
void writeDenseMaterialFile(const boost::filesystem::path& path)
{
    // Overwrites, so the file's content does not depend on what was at the path.
    YmfFile file(vk::widePath(path), true, false, false);
    auto* materials = file.getMaterials(true);
    // The names run from m11 down to m0, so creation order differs from name order. Twelve links
    // are above the eight that HDF5 keeps in compact storage by default.
    for (int i = 0; i < 12; ++i) {
        YmfMaterialNode* material = materials->create("m" + std::to_string(11 - i), false);
        YmfBaseNode* representation =
            material->getOrCreateRepresentations(true)->appendOfType(YmfSvbrdfNode::typeName());
        const float values[4] = {1.0f, 2.0f, 3.0f, float(i)};
        const hsize_t extent = 4;
        representation->writeDataset("values", values, H5T_NATIVE_FLOAT, sizeof(float), 1, &extent);
    }
    // A file written whole takes its place at the path when it is closed, so the raw open below
    // has to come after this.
    file.close();
    // A dense group that another writer made: it tracks no creation order,
    // so its links are ordered by name only.
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    // With the earliest format allowed HDF5 would make "plain" an old-style group with a symbol
    // table. The 1.8 bounds give the newer kind, which moves to dense storage once it has more
    // than eight links.
    H5Pset_libver_bounds(access, H5F_LIBVER_V18, H5F_LIBVER_V18);
    const hid_t raw = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, access);
    const hid_t plain = H5Gcreate2(raw, "plain", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    for (int i = 0; i < 12; ++i)
        H5Gclose(H5Gcreate2(plain, ("p" + std::to_string(i)).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Gclose(plain);
    H5Fclose(raw);
    H5Pclose(access);
}

// Every group and dataset a reader can reach, read through the lazy file.
void walkLazily(YmfBaseNode* node)
{
    // Lists and looks up the children in both orders, since HDF5 takes different ways through a
    // dense group for each, but descends in one of them only. Descending in both would double the
    // visits at each level.
    for (const bool creationOrder : {true, false})
        for (const std::string& name : node->childNames({}, creationOrder)) {
            YmfBaseNode* child = node->getChild(name);
            if (!child)
                throw std::runtime_error("a listed child was not found: " + name);
            if (!creationOrder)
                continue;
            walkLazily(child);
        }
    // The answers of these two calls are dropped; they are made for the reads they cause.
    node->numChildren();
    node->hasMoreChildrenThan(3);
    float values[4];
    // The buffer fits the four floats that writeDenseMaterialFile stores. A dataset that is listed
    // but cannot be read is an error, while a node without one is passed over.
    if (node->hasDataset("values") && !node->readDataset("values", values, 4, H5T_NATIVE_FLOAT))
        throw std::runtime_error("a dataset was not read");
}

// HDF5 1.10 frees what it never allocated when a read fails while it lists
// a dense group's links by position in name order. Every read of an open is
// failed in turn: the open and the walk of the file fail with an error that
// names the file and the reason, or succeed untouched; they never crash, and
// never leave HDF5 holding the file.
TEST_F(YmfFileTest, EveryFailedReadOfAWalkIsNamedAndCrashesNothing)
{
    const auto path = pathOf("walked.ymf");
    writeDenseMaterialFile(path);
    const std::string name = path.string();
    // A failed open is the file's own: it tells why.
    const auto openWhole = [&] {
        YmfFile file(vk::widePath(path), false, true, false);
        if (!file.isOpen())
            throw std::runtime_error(name + ": " + file.openFailure()->text);
        return true;
    };
    // Opens without loading the tree, so that most groups are read during the walk, where a
    // failure has to surface from the nodes and not from the open.
    const auto openLazily = [&] {
        YmfFile file(vk::widePath(path), false, true, true);
        if (!file.isOpen())
            throw std::runtime_error(name + ": " + file.openFailure()->text);
        walkLazily(file.getRoot());
        // Turns a read that failed on the way, without an exception of its own, into the file's
        // error before the walk counts as done.
        file.throwIfReadFailed();
        return true;
    };
    struct Case
    {
        const char* why;
        std::function<bool()> read;
        // False fails a single read and lets later ones through, true also fails those after it,
        // as a device that is gone would.
        bool lasting;
    };
    const Case cases[] = {
        {"whole, one read failing", openWhole, false},
        {"whole, every read failing from one on", openWhole, true},
        {"lazy, one read failing", openLazily, false},
        {"lazy, every read failing from one on", openLazily, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Runs the whole read again for each position of the failing read. What comes back are
        // descriptions of wrong outcomes, so an empty list is a pass and each entry is reported on
        // its own.
        for (const std::string& fault : testing::failEveryDriverReadInTurn(name, c.read, EIO, c.lasting))
            ADD_FAILURE() << fault;
    }

    // The failing read's own words.
    for (const auto& [error, words] : {std::pair{EIO, "Cannot read \"" + name + "\": Input/output error"},
                                        std::pair{ESTALE, "The file \"" + name + "\" changed while it was read"}}) {
        // Copies the error under its own name, because C++17 does not let a lambda capture a
        // structured binding by reference.
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&, error = error] {
            // The guard has to live while openLazily runs, so it is a named local and not a
            // temporary.
            const testing::FailingDriverRead failing(40, error, true);
            openLazily();
            return std::string("read");
        });
        // openLazily puts the path and a colon before the reason of a failed open. The expected
        // words have no such prefix, so the failure has to come from the walk, after an open that
        // succeeded.
        EXPECT_EQ(outcome.report, words);
    }
}

// The walk of a file leased without room for its copy, with another
// program's write breaking the lease at each read in turn: the open and the
// walk read the file whole as it was, or fail with the error that names the
// file; the walk itself notices, with no check of the file's reads after it.
TEST_F(YmfFileTest, EveryBreakOfALeaseWithoutRoomForACopyIsNamedAndCrashesNothing)
{
    // Whether leases are granted depends on the file system of the folder, so the folder itself is
    // tried before the work is done.
    if (!testing::leasesGranted(folder.path().string()))
        GTEST_SKIP() << "the kernel grants no leases here";
    const auto path = pathOf("walked.ymf");
    writeDenseMaterialFile(path);
    const std::string name = path.string();
    const auto openWhole = [&] {
        YmfFile file(vk::widePath(path), false, true, false);
        if (!file.isOpen())
            throw std::runtime_error(name + ": " + file.openFailure()->text);
        // A tree that loaded without an error still has to be complete: writeDenseMaterialFile
        // made twelve materials, and a smaller number returns false.
        return file.getMaterials(false) != nullptr && file.numMaterials() == 12;
    };
    const auto openLazily = [&] {
        YmfFile file(vk::widePath(path), false, true, true);
        if (!file.isOpen())
            throw std::runtime_error(name + ": " + file.openFailure()->text);
        walkLazily(file.getRoot());
        // No throwIfReadFailed comes before this, unlike in the test above. A walk that met a
        // broken lease has to throw by itself, and the count then shows that nothing was left out.
        return file.numMaterials() == 12;
    };
    // The pair type is written out because the two lambdas have different types; std::function
    // gives the list one element type.
    for (const auto& [why, read] : {std::pair<const char*, std::function<bool()>>{"whole", openWhole},
                                    std::pair<const char*, std::function<bool()>>{"lazy", openLazily}}) {
        SCOPED_TRACE(why);
        for (const std::string& fault : testing::breakTheLeaseAtEveryDriverReadInTurn(name, read))
            ADD_FAILURE() << fault;
    }
}

// A group with one of each thing a read answers with a default where it
// finds nothing.
void writeDefaultedFile(const boost::filesystem::path& path)
{
    // Each value stored here differs from what its read gives when it finds nothing, such as
    // "stored" against "default", so an answer tells which of the two it is.
    YmfFile file(vk::widePath(path), true, false, false);
    YmfBaseNode* data = file.getRoot()->createChild("data", YmfRegularNode::typeName(), false);
    data->createChild("child", YmfRegularNode::typeName(), false);
    data->writeNarrowString("text", "stored");
    // The target is a child that exists in this file, and it differs from the "/elsewhere" that
    // the read is given as its default.
    data->writeLink("link", "/data/child");
    data->writeInt3("version", 1, 2, 3);
    const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const hsize_t extent = 4;
    data->writeDataset("values", values, H5T_NATIVE_FLOAT, sizeof(float), 1, &extent);
    data->setFlags("values", 5);
    // In half precision 0x3c00 is 1.0 and 0x4000 is 2.0, the two floats that the readFloatData row
    // expects after conversion.
    const std::uint16_t halves[2] = {0x3c00, 0x4000};
    const hsize_t pair = 2;
    data->writeHalfDataset("halves", halves, 1, &pair);
    data->setComment(L"remark");
    file.close();
}

// After a read of the file failed, a read that finds nothing may only have
// met the failure: each read that answers with a default where it finds
// nothing gives the file's error instead. Every read of an open and one read
// is failed in turn, from there on, as after a lease that lapsed: the read
// gives what is stored or the error that names the file, never its default.
TEST_F(YmfFileTest, AReadAfterAFailedReadGivesTheFilesErrorNotItsDefault)
{
    const auto path = pathOf("defaulted.ymf");
    writeDefaultedFile(path);
    const std::string name = path.string();
    struct Case
    {
        const char* why;
        // Returns true only for the stored value. False stands for a default that came back in
        // place of an error.
        std::function<bool(YmfBaseNode&)> answersWhatIsStored;
    };
    const Case cases[] = {
        {"readStringOr", [](YmfBaseNode& n) { return n.readStringOr("text", "default") == "stored"; }},
        {"readWideStringOr", [](YmfBaseNode& n) { return n.readWideStringOr("text", L"default") == L"stored"; }},
        {"hasDataset", [](YmfBaseNode& n) { return n.hasDataset("values"); }},
        {"readLinkOr", [](YmfBaseNode& n) { return n.readLinkOr("link", false, "/elsewhere") == "/data/child"; }},
        {"readOptionalVersion",
         [](YmfBaseNode& n) { return n.readOptionalVersion("version") == std::optional(YmfVersion{1, 2, 3}); }},
        {"getFlags", [](YmfBaseNode& n) { return n.getFlags("values") == 5; }},
        {"datasetSize", [](YmfBaseNode& n) { return n.datasetSize("values") == 4; }},
        {"readDatatypeTag", [](YmfBaseNode& n) { return n.readDatatypeTag("halves") == DatatypeTag::half; }},
        {"readFloatData",
         [](YmfBaseNode& n) {
             // Starts at zero, so that a read that reports success without filling the buffer
             // cannot match the expected 1 and 2.
             float read[2] = {0, 0};
             return n.readFloatData("halves", read, 2) && read[0] == 1.0f && read[1] == 2.0f;
         }},
        {"getComment", [](YmfBaseNode& n) { return n.getComment() == L"remark"; }},
        {"getChild", [](YmfBaseNode& n) { return n.getChild("child") != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = [&] {
            // The open is lazy, so the read under test goes to the file itself instead of a tree
            // loaded beforehand.
            YmfFile file(vk::widePath(path), false, true, true);
            if (!file.isOpen())
                throw std::runtime_error(name + ": " + file.openFailure()->text);
            YmfBaseNode* data = file.getRoot()->getChild("data");
            // This message and the next leave out the file's path, so neither can be taken for the
            // file's own error that a failed read has to give.
            if (!data)
                throw std::runtime_error("the group was not found");
            if (!c.answersWhatIsStored(*data))
                throw std::runtime_error("answered its default");
            return true;
        };
        // Positions early in the sequence fail the open or the lookup of the group, later ones the
        // read under test.
        for (const std::string& fault : testing::failEveryDriverReadInTurn(name, read, ESTALE, true))
            ADD_FAILURE() << fault;
    }
}

// Follows two groups through a read-only and then a writable open: "plain" has no stored type and
// "odd" has one that no class is known for.
TEST_F(YmfFileTest, TypesGroupsWithoutOrWithUnknownStoredTypesAsRegular)
{
    const auto path = pathOf("untyped.ymf");
    writeRawFile(path, YmfVersion{1, 0, 0}, {"plain", "odd"});
    {
        const hid_t raw = H5Fopen(path.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        const hid_t group = H5Gopen2(raw, "odd", H5P_DEFAULT);
        // The raw id is used because a node created through YmfFile would have been given a type
        // it knows.
        createTextAttribute(group, "ymf.type", YmfText{"com.vemko.NoSuchClass", false});
        H5Gclose(group);
        H5Fclose(raw);
    }
    {
        YmfFile file(vk::widePath(path), false, true, false);
        EXPECT_NE(dynamic_cast<YmfRegularNode*>(file.getRoot()->getChild("plain")), nullptr);
        // The unknown type is not passed on: the node calls itself regular, though the file still
        // says otherwise.
        EXPECT_EQ(file.getRoot()->getChild("odd")->getTypeName(), "com.vemko.Regular");
    }
    // The read-only open has typed the group in memory and left the file as it was.
    EXPECT_EQ(RawFile(path).textAttribute("/plain", "ymf.type"), "<none>");
    { YmfFile(vk::widePath(path), false, false, false); }
    // Opening for writing is enough to store the missing type, with no edit made. The unknown type
    // of "odd" is kept, so content from another program does not lose its type by being opened
    // here.
    EXPECT_EQ(RawFile(path).textAttribute("/plain", "ymf.type"), "com.vemko.Regular");
    EXPECT_EQ(RawFile(path).textAttribute("/odd", "ymf.type"), "com.vemko.NoSuchClass");
}

// One group is reachable by two links, "a/shared" and "b/alias", and must become one node that
// both parents refer to.
TEST_F(YmfFileTest, LoadsAGroupWithTwoParentsOnce)
{
    const auto path = pathOf("shared-group.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        YmfBaseNode* a = file.getRoot()->createChild("a", YmfRegularNode::typeName(), false);
        YmfBaseNode* b = file.getRoot()->createChild("b", YmfRegularNode::typeName(), false);
        YmfBaseNode* shared = a->createChild("shared", YmfRegularNode::typeName(), false);
        // Plain HDF5 adds the second link through the ids of the open nodes. A hard link adds a
        // name for the same group and copies nothing.
        ASSERT_EQ(H5Lcreate_hard(a->getGroupId(), "shared", b->getGroupId(), "alias", H5P_DEFAULT, H5P_DEFAULT), 0);
        ASSERT_NE(shared, nullptr);
    }
    CapturedLog log;
    YmfFile file(vk::widePath(path), false, true, false);
    YmfBaseNode* viaA = file.getRoot()->nodeAtPath("a/shared");
    YmfBaseNode* viaB = file.getRoot()->nodeAtPath("b/alias");
    ASSERT_NE(viaA, nullptr);
    // Equal pointers mean that an edit through one parent is seen through the other, with no
    // second object that could disagree.
    EXPECT_EQ(viaA, viaB);
    // One reference for each parent. The single parent pointer can name just one of them and stays
    // with "a", while the name in each parent's list is that of its own link.
    EXPECT_EQ(viaA->refCount(), 2);
    EXPECT_EQ(viaA->getParent(), file.getRoot()->getChild("a"));
    EXPECT_EQ(file.getRoot()->getChild("b")->childNames(), std::vector<std::string>{"alias"});
    EXPECT_EQ(log.count("warning|Multiple-linked node found. Parent pointer will be invalid.\n"), 2);
}

TEST_F(YmfFileTest, MapsLegacyEnumerationsBelowChunkLookupsOnlyWhenLazy)
{
    // The tree loader starts the chunk-lookup test at the parent of the
    // node whose children it reads; a lazy lookup starts at that node.
    const auto path = pathOf("legacy.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        YmfBaseNode* lookup = file.getRoot()->createChild("lookup", YmfChunkLookupOperatorNode::typeName(), false);
        ASSERT_NE(lookup, nullptr);
        YmfBaseNode* legacy = lookup->createChild("legacy", YmfRegularNode::typeName(), false);
        // Writes over the type stored when the node was created. The node in memory is still a
        // regular one, so the old type takes effect when the file is opened again.
        legacy->writeTextAttribute("ymf.type", YmfText{"com.vemko.Enumeration<com.vemko.Resource>", false});
        YmfBaseNode* deeper = legacy->createChild("deeper", YmfRegularNode::typeName(), false);
        deeper->writeTextAttribute("ymf.type", YmfText{"com.vemko.Enumeration<com.vemko.Resource>", false});
    }
    const std::string regularEnumeration = "com.vemko.Enumeration<com.vemko.Regular,com.vemko.Regular>";
    {
        YmfFile file(vk::widePath(path), false, true, false);
        // For the children of "lookup" the test starts at the root, which is no chunk lookup, so
        // "legacy" becomes a resource enumeration. For the children of "legacy" it starts at
        // "lookup", so "deeper" is mapped.
        EXPECT_EQ(file.getNodeAtPath("lookup/legacy")->getTypeName(), YmfResourceEnumerationNode::typeName());
        EXPECT_EQ(file.getNodeAtPath("lookup/legacy/deeper")->getTypeName(), regularEnumeration);
    }
    {
        YmfFile file(vk::widePath(path), false, true, true);
        // The lazy lookup of "legacy" starts at "lookup" itself, so here both levels are mapped.
        // Changing the starting point in either way of loading changes the types that existing
        // files show.
        EXPECT_EQ(file.getNodeAtPath("lookup/legacy")->getTypeName(), regularEnumeration);
        EXPECT_EQ(file.getNodeAtPath("lookup/legacy/deeper")->getTypeName(), regularEnumeration);
    }
}

// Reads the file with programs that share no code with YmfFile but the HDF5 library, where they
// are installed.
TEST_F(YmfFileTest, StoredLayoutReadsBackWithTheHdf5Tools)
{
    if (!haveTool("h5dump") || !haveTool("h5ls"))
        GTEST_SKIP() << "hdf5-tools are not installed";
    const auto path = pathOf("tools.ymf");
    {
        YmfFile file(vk::widePath(path), false, false, false);
        // A slash separates the parts of an HDF5 path, so a name that contains one has to be
        // escaped; unescaped, "a/b" would mean a group "b" inside "a".
        file.getMaterials(true)->create(escapeNodeName(L"a/b"), false);
    }
    // The quotes keep the shell from splitting a path that contains spaces.
    const std::string listing = runTool("h5ls -r '" + path.string() + "'");
    EXPECT_NE(listing.find("/com.vemko.Materials/a<U+002F>b Group"), std::string::npos) << listing;
    // With -A the tool prints attributes and headers and leaves out the data of datasets.
    const std::string dump = runTool("h5dump -A '" + path.string() + "'");
    EXPECT_NE(dump.find("ATTRIBUTE \"ymf.version.major\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"com.vemko.Collection<com.vemko.Material>\""), std::string::npos) << dump;
}

// The listing is sorted because a directory iterator promises no order. Hidden names are included,
// and their leading dot sorts before letters, which several tests use to find a writer's temporary
// file at position 0.
std::vector<std::string> namesInFolder(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file holding one material of that name, written in place.
void writeMaterial(const boost::filesystem::path& path, const std::string& name)
{
    // Overwrite is off, so an existing file keeps its materials and gets one more. Tests that come
    // back to a path remove the file first.
    YmfFile file(vk::widePath(path), false, false, false);
    file.getMaterials(true)->create(name, false);
    file.close();
}

// Lists the materials with an open of its own. A file that does not open gives a marker text in
// place of names, which makes the caller's comparison fail and show why.
std::vector<std::string> materialsIn(const boost::filesystem::path& path)
{
    YmfFile file(vk::widePath(path), false, true, false);
    // Expects the file to have a materials collection, as the files written by these tests do,
    // since the pointer is used without a check.
    return file.isOpen() ? file.findMaterials()->childNames() : std::vector<std::string>{"<does not open>"};
}

// Ends a whole-file write in three ways. Closing and normal destruction put the new file at the
// path; destruction by an exception keeps the old one. In each case the claim is given back and no
// temporary file stays.
TEST_F(YmfFileTest, AFileWrittenWholeReplacesThePathWhenClosedOrDestroyedButNotWhenAbandoned)
{
    enum class End { closed, destroyed, abandoned };
    const auto path = pathOf("whole.ymf");
    for (const End end : {End::closed, End::destroyed, End::abandoned}) {
        SCOPED_TRACE(end == End::closed ? "closed" : end == End::destroyed ? "destroyed" : "destroyed by an exception");
        boost::filesystem::remove(path);
        writeMaterial(path, "old");
        try {
            YmfFile file(vk::widePath(path), true, false, false);
            ASSERT_TRUE(file.isOpen());
            EXPECT_EQ(file.getPath(), vk::widePath(path));
            file.getMaterials(true)->create("new", false);
            // Written beside the path under a name no folder scan takes for
            // a material; the path keeps the old file meanwhile.
            const std::vector<std::string> names = namesInFolder(folder.path());
            // The dot puts the temporary file first in the sorted list, before "whole.ymf".
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0].rfind(".whole.ymf.", 0), 0u) << names[0];
            EXPECT_EQ(names[0].substr(names[0].size() - 4), ".tmp") << names[0];
            {
                // Through plain HDF5: the writer holds the path's claim.
                const RawFile raw(path);
                EXPECT_TRUE(raw.linkExists("/com.vemko.Materials/old"));
                EXPECT_FALSE(raw.linkExists("/com.vemko.Materials/new"));
            }
            if (end == End::closed) {
                // Closing gives the claim back at once, while the object still lives, so another
                // writer need not wait for its destruction.
                file.close();
                EXPECT_FALSE(file.isOpen());
                EXPECT_FALSE(YmfFileRegistry::instance().entryFor(vk::widePath(path)).lock);
            }
            // The throw destroys the file while the stack unwinds, and the half-made content is
            // dropped. Leaving the scope in the normal way would have put it at the path.
            if (end == End::abandoned)
                throw std::runtime_error("abandoned");
        } catch (const std::runtime_error&) {
        }
        // Checked for all three ends, after the object is gone.
        EXPECT_FALSE(YmfFileRegistry::instance().entryFor(vk::widePath(path)).lock);
        EXPECT_EQ(namesInFolder(folder.path()), std::vector<std::string>{"whole.ymf"});
        EXPECT_EQ(materialsIn(path), std::vector<std::string>{end == End::abandoned ? "old" : "new"});
    }
}

TEST_F(YmfFileTest, AFileWithALongNameIsWrittenWholeKeepingItsAccessRights)
{
    // The temporary name adds marks to the name, which may then not exceed
    // the 255 bytes a name may have.
    const auto path = pathOf(std::string(246, 'l') + ".ymf");
    // The name has 246 + 4 = 250 bytes. A dot before it, a dot behind it and ".tmp" alone would
    // make 256, so the temporary name has to be shortened.
    writeMaterial(path, "old");
    // An unusual mode, with the set-group-ID bit, that a newly created file would not get by
    // itself. Finding it afterwards shows that it was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
    {
        YmfFile file(vk::widePath(path), true, false, false);
        ASSERT_TRUE(file.isOpen());
        file.getMaterials(true)->create("new", false);
        file.close();
    }
    // The file ends up under its full name, and the shortened temporary one is gone.
    EXPECT_EQ(namesInFolder(folder.path()), std::vector<std::string>{path.filename().string()});
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"new"});
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02640u);
}

// Covers opens that the system itself turns down, and expects its own wording in the log.
TEST_F(YmfFileTest, AFileThatCannotBeOpenedIsLoggedWithTheSystemsReason)
{
    boost::filesystem::create_directory(pathOf("folder.ymf"));
    struct Case
    {
        const char* name;
        bool overwrite;
        const char* reason;
    };
    const Case cases[] = {
        {"folder.ymf", true, "Is a directory"},
        {"missing/new.ymf", false, "No such file or directory"},
        {"missing/new.ymf", true, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.overwrite ? " overwritten" : ""));
        CapturedLog log;
        YmfFile file(vk::widePath(pathOf(c.name)), c.overwrite, false, false);
        EXPECT_FALSE(file.isOpen());
        EXPECT_TRUE(log.contains(std::string("File could not be opened: ") + c.reason)) << log.text();
    }
    // Neither the missing folder nor a temporary file was created by the failed attempts.
    EXPECT_EQ(namesInFolder(folder.path()), std::vector<std::string>{"folder.ymf"});
}

// Every failed open names the file and its cause: a read in place of a file
// saved meanwhile says that the file changed, another failed read says how
// it failed, and the system's reason for a file that cannot be opened at all
// comes with the file's name.
TEST_F(YmfFileTest, AFailedOpenNamesTheFileAndItsCause)
{
    const auto path = pathOf("named.ymf");
    writeMaterial(path, "old");
    const std::string name = path.string();
    struct Case
    {
        const char* why;
        std::function<std::optional<YmfFile::OpenFailure>()> open;
        std::string text;
        int error;
        bool changed;
    };
    // Returns a copy of the failure, as the file object itself ends with the lambda.
    const auto failureOf = [](const boost::filesystem::path& at, bool readOnly) {
        YmfFile file(vk::widePath(at), false, readOnly, false);
        return file.openFailure();
    };
    const Case cases[] = {
        {"read where it lies, saved meanwhile",
         [&] {
             // Declared before the hook and alive until the open has returned, so the file is read
             // in place for the whole attempt.
             const testing::ReadWhereItLies inPlace;
             bool saved = false;
             const testing::BeforeEveryDriverRead save([&] {
                 // The hook runs before each driver read, but the exchange lets it touch the file
                 // just the first time.
                 if (!std::exchange(saved, true)) {
                     // Null times set both timestamps to now. No byte of the file differs, and the
                     // open must still report that the file changed.
                     ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), nullptr, 0), 0);
                 }
             });
             return failureOf(path, true);
         },
         "File could not be opened: The file \"" + name + "\" changed while it was read", ESTALE, true},
        {"a read failing",
         [&] {
             const testing::FailingDriverRead failing(1, EIO);
             return failureOf(path, true);
         },
         "File could not be opened: Cannot read \"" + name + "\": Input/output error", EIO, false},
        {"in a missing folder", [&] { return failureOf(pathOf("missing/new.ymf"), false); },
         "File could not be opened: No such file or directory (\"" + pathOf("missing/new.ymf").string() + "\")", ENOENT,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::optional<YmfFile::OpenFailure> failure = c.open();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->text, c.text);
        EXPECT_EQ(failure->error, c.error);
        EXPECT_EQ(failure->changedWhileRead, c.changed);
    }
    // HDF5's own words for a file that is none of its.
    const auto junk = pathOf("junk.ymf");
    // The stream is a temporary that writes out and closes at the end of this statement, before
    // the file is opened.
    std::ofstream(junk.string()) << "not HDF5";
    const std::optional<YmfFile::OpenFailure> failure = failureOf(junk, true);
    ASSERT_TRUE(failure);
    const std::string named = " (\"" + junk.string() + "\")";
    // HDF5's own words may vary, so only the end of the text is compared. The maximum keeps the
    // start from going below zero: a text of 10 characters against an ending of 20 starts at 0.
    EXPECT_EQ(failure->text.substr(std::max(failure->text.size(), named.size()) - named.size()), named)
        << failure->text;
}

// A FIFO named as a Ymf file would hold HDF5's own open for ever. Each open
// runs in a child that is killed where it waits; the FIFO's rows and a file
// that opens run again without /proc.
TEST_F(YmfFileTest, WhatIsNotAFileIsRefusedAtOnceNamingWhatItIs)
{
    vk::testing::makeFifo(pathOf("pipe.ymf").string());
    vk::testing::makeSocket(pathOf("socket.ymf").string());
    boost::filesystem::create_directory(pathOf("folder.ymf"));
    // An ordinary file that opens, to show that a run without /proc can succeed and does not
    // refuse everything.
    writeMaterial(pathOf("material.ymf"), "kept");
    const auto quoted = [&](const std::string& name) { return "\"" + pathOf(name).string() + "\""; };
    struct Case
    {
        std::string path;
        bool readOnly;
        bool procHidden;
        std::string text;
    };
    const Case cases[] = {
        {pathOf("pipe.ymf").string(), true, false, quoted("pipe.ymf") + " is a FIFO"},
        {pathOf("pipe.ymf").string(), false, false, quoted("pipe.ymf") + " is a FIFO"},
        {pathOf("folder.ymf").string(), true, false, quoted("folder.ymf") + " is a directory"},
        {"/dev/null", false, false, "\"/dev/null\" is a device"},
        {pathOf("socket.ymf").string(), true, false, quoted("socket.ymf") + " is a socket"},
        {pathOf("pipe.ymf").string(), true, true, quoted("pipe.ymf") + " is a FIFO"},
        {pathOf("pipe.ymf").string(), false, true, quoted("pipe.ymf") + " is a FIFO"},
        {pathOf("material.ymf").string(), true, true, "opened: kept"},
        {pathOf("material.ymf").string(), false, true, "opened: kept"},
    };
    for (const Case& c : cases) {
        // The rows that hide /proc need root and are passed over without it; the others still run.
        if (c.procHidden && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.path + (c.readOnly ? " read-only" : " writable") + (c.procHidden ? " without /proc" : ""));
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
            [&] {
                YmfFile file(vk::widePath(boost::filesystem::path(c.path)), false, c.readOnly, false);
                // Naming the material shows that the content was read, not just that the open
                // succeeded. An empty list would make at() throw.
                if (file.isOpen())
                    return "opened: " + file.findMaterials()->childNames().at(0);
                return file.openFailure()->text;
            },
            c.procHidden);
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        // Rows that start with "opened" expect their text as it is. The others hold just the
        // reason, and the words that begin a failure's text are put before it here.
        EXPECT_EQ(outcome.report, c.text.rfind("opened", 0) == 0 ? c.text : "File could not be opened: " + c.text);
    }
}

// Bytes that deflate cannot shrink much.
std::vector<float> noise(std::size_t count)
{
    std::vector<float> values(count);
    // A fixed seed gives the same values in each run, so a test that depends on the written size
    // behaves the same way each time.
    std::uint32_t state = 12345;
    for (float& value : values) {
        // The unsigned arithmetic wraps at 32 bits, which is well defined.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves a 24-bit number, which a float holds exactly.
        value = static_cast<float>(state >> 8);
    }
    return values;
}

// In the child of a death test: writes 4 MiB into the file under a 1 MiB
// file-size limit and exits with 0 when the failure is reported, naming the
// file, and HDF5 then lets go of the file and shuts down. With `closing` the
// file is closed and what close reported goes to standard error; without,
// the object is destroyed and its log goes there.
void writePastTheLimit(const boost::filesystem::path& path, bool overwrite, bool closing)
{
    // Taken before the file is opened, as the number of open files to get back to at the end.
    const ssize_t filesBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    // Each step that goes wrong leaves with a status of its own, from 10 to 15, so the parent's
    // report tells which one it was. Exiting this way runs no destructors.
    if (!vk::testing::limitFileSize(1u << 20))
        std::_Exit(10);
    const CapturedLog log;
    {
        YmfFile file(vk::widePath(path), overwrite, false, false);
        if (!file.isOpen())
            std::_Exit(11);
        YmfBaseNode* node = file.getRoot()->createChild("n", YmfRegularNode::typeName(), false);
        const std::vector<float> values = noise(1u << 20);
        const hsize_t count = values.size();
        // The write has to fail here, so success is the error. A missing node is reported with the
        // same status.
        if (node == nullptr || node->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count))
            std::_Exit(12);
        if (!file.hasWriteFailure())
            std::_Exit(13);
        if (closing) {
            try {
                // Close has to throw, because part of the content never reached the disk.
                // Returning normally would tell the caller that the file was saved.
                file.close();
                std::_Exit(15);
            } catch (const Libraries::Basics::Exceptions::FilesystemException& error) {
                std::cerr << "close: " << error.what() << std::endl;
                // The error has to name the path the caller asked for, not the temporary file that
                // the limit actually stopped.
                if (error.path() != path)
                    std::_Exit(14);
            }
        }
    }
    // Printed after the scope, since the destructor writes the lines that the parent looks for.
    if (!closing)
        std::cerr << "log: " << log.text() << std::endl;
    testing::endChildAfterHdf5ShutDown(filesBefore);
}

// Crosses new and old files with whole and in-place writes, each in a child process because a
// file-size limit applies to the whole process.
TEST_F(YmfFileTest, AWritePastTheDiskLimitIsReportedAndHdf5LetsGoOfTheFile)
{
    // In this style the child is a plain fork that goes straight on to the statement, with the
    // folder and files the test has prepared.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case
    {
        const char* why;
        bool existing;
        bool overwrite;
        bool closing;
    };
    const Case cases[] = {
        {"a new file written whole", false, true, true},
        {"an old file written whole", true, true, true},
        {"an old file written whole and destroyed", true, true, false},
        {"an old file changed in place", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto path = pathOf("limited.ymf");
        boost::filesystem::remove(path);
        if (c.existing)
            writeMaterial(path, "old");
        // A regular expression that is searched for in the child's standard error, hence the
        // escaped full stops. When the file is destroyed without close, the log has to say both
        // what failed and that the old file is left as it was.
        const std::string reported = c.closing
            ? "close: The file \"" + path.generic_string() + "\" could not be written\\. File too large\\."
            : "Ymf file \"" + path.generic_string() + "\" failed: File too large\\..*Ymf file \""
                + path.generic_string() + "\" was not completed: it is left as it was";
        EXPECT_EXIT(writePastTheLimit(path, c.overwrite, c.closing), ::testing::ExitedWithCode(0), reported);
        // The in-place row is left out, as there the old file itself was being changed and may be
        // incomplete.
        if (c.overwrite) {
            // The path holds what it held before, and nothing else is left.
            EXPECT_EQ(namesInFolder(folder.path()),
                      c.existing ? std::vector<std::string>{"limited.ymf"} : std::vector<std::string>{});
            if (c.existing) {
                YmfFile file(vk::widePath(path), false, true, false);
        EXPECT_TRUE(file.isOpen()) << file.openFailure()->text;
            }
        }
    }
}

TEST_F(YmfFileTest, AProcessKilledWhileWritingAFileWholeLeavesTheOldOne)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto path = pathOf("killed.ymf");
    writeMaterial(path, "old");
    // SIGKILL cannot be caught and runs no destructor, so the new file is neither put at the path
    // nor removed.
    const auto writeAndDie = [&] {
        YmfFile file(vk::widePath(path), true, false, false);
        file.getMaterials(true)->create("new", false);
        const std::vector<float> values = noise(1u << 18);
        const hsize_t count = values.size();
        file.getRoot()->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(writeAndDie(), ::testing::KilledBySignal(SIGKILL), "");
    // Just the path's content is checked, because the killed writer had no chance to remove its
    // temporary file. The test with a live writer below deals with such leftovers.
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"old"});
}

// A writer in another process that opens the file to overwrite it, adds the
// material "live" and waits, until told to close the file.
std::function<void()> holdLiveWrite(const boost::filesystem::path& path)
{
    // Shared, because std::function needs something it can copy. The returned function owns the
    // file and keeps it open until it is called and let go.
    auto file = std::make_shared<YmfFile>(vk::widePath(path), true, false, false);
    file->getMaterials(true)->create("live", false);
    if (!file->isOpen())
        throw std::runtime_error("cannot open the live file");
    return [file] { file->close(); };
}

// Three writers meet at one path: a live one in another process, one that is killed, and one in
// this process that finishes. The last removes the leftover of the second and leaves the first
// alone.
TEST_F(YmfFileTest, AWriteWholeRemovesWhatKilledWritesLeftButNotWhatALiveWriterHolds)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto path = pathOf("left.ymf");
    writeMaterial(path, "old");
    vk::testing::PausedChildProcess live([&] { return holdLiveWrite(path); });
    ASSERT_TRUE(live.waits());
    // The old file and the live writer's temporary one. This list is compared again after the
    // cleaning up.
    const std::vector<std::string> held = namesInFolder(folder.path());
    ASSERT_EQ(held.size(), 2u);

    const auto writeAndDie = [&] {
        YmfFile file(vk::widePath(path), true, false, false);
        file.getMaterials(true)->create("killed", false);
        // Pushes the content out of HDF5's cache, so the kill leaves a file with real content
        // behind.
        H5Fflush(file.getFileId(), H5F_SCOPE_LOCAL);
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(writeAndDie(), ::testing::KilledBySignal(SIGKILL), "");
    // The old file, the live writer's file and the one the killed child left.
    EXPECT_EQ(namesInFolder(folder.path()).size(), 3u);

    {
        YmfFile file(vk::widePath(path), true, false, false);
        ASSERT_TRUE(file.isOpen());
        file.getMaterials(true)->create("new", false);
        file.close();
    }
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"new"});
    // Exactly the earlier names are left, so the killed writer's file has gone and the live one's
    // has not.
    EXPECT_EQ(namesInFolder(folder.path()), held);

    // The other writer's file was left whole.
    EXPECT_EQ(live.finish(true), 0);
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"live"});
    EXPECT_EQ(namesInFolder(folder.path()), std::vector<std::string>{"left.ymf"});
}

// A renamed new file would bring its own owner, group and inode. One row expects owner and group
// to be set back after the rename; the other has a second link, which a rename would cut off, and
// expects the content to be copied into the old inode.
TEST_F(YmfFileTest, AFileWrittenWholeKeepsItsOwnersAndLinks)
{
    struct Case
    {
        const char* why;
        bool secondLink;
        uid_t user;
        gid_t group;
        bool inPlace;
    };
    // Without root the files keep the process's owner and group.
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root. Without it the first row is skipped and the second
    // uses the process's own ids, so the chown below changes nothing.
    const Case cases[] = {
        {"renamed, with owner and group set back", false, 1234, 2000, false},
        {"copied over in place for its links", true, root ? 1234 : ::geteuid(), root ? 2000 : ::getegid(), true},
    };
    const auto path = pathOf("owned.ymf");
    const auto link = pathOf("link.ymf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!root && !c.secondLink)
            continue;
        boost::filesystem::remove(path);
        boost::filesystem::remove(link);
        writeMaterial(path, "old");
        if (c.secondLink)
            boost::filesystem::create_hard_link(path, link);
        ASSERT_EQ(::chown(path.c_str(), c.user, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
        // Remembers inode and link count, from which the checks below tell a rename from a copy in
        // place.
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        {
            YmfFile file(vk::widePath(path), true, false, false);
            ASSERT_TRUE(file.isOpen());
            file.getMaterials(true)->create("new", false);
            file.close();
        }
        EXPECT_EQ(materialsIn(path), std::vector<std::string>{"new"});
        if (c.secondLink) {
            // The other name shows the new content as well, which is the reason for copying in
            // place; after a rename it would still show the old.
            EXPECT_EQ(materialsIn(link), std::vector<std::string>{"new"});
        }
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // The same inode number means that the old file was filled anew, another one that a new
        // file took its place.
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, c.user);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, 0660u);
        std::vector<std::string> expected{"owned.ymf"};
        // Put at the front because "link.ymf" sorts before "owned.ymf" in the listing.
        if (c.secondLink)
            expected.insert(expected.begin(), "link.ymf");
        EXPECT_EQ(namesInFolder(folder.path()), expected);
    }
}

TEST_F(YmfFileTest, AWriteWholeWaitsForAnHdf5ProgramThatWritesTheFile)
{
    // Another program has the file open for writing: HDF5 holds its lock
    // until it closes the file, and an edit it makes before then must land
    // in the file the path names, not in one the write has replaced.
    const auto path = pathOf("edited.ymf");
    writeMaterial(path, "old");
    vk::testing::PausedChildProcess program([&] {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (file < 0)
            throw std::runtime_error("cannot open the file");
        struct stat opened {};
        // Remembers which inode the path names while the child has the file open, for comparison
        // after its edit.
        if (::stat(path.c_str(), &opened) != 0)
            throw std::runtime_error("cannot find the file");
        return std::function<void()>([file, path, opened] {
            // Gives the parent time to start its write and run into the lock before the edit is
            // made.
            std::this_thread::sleep_for(300ms);
            H5Gclose(H5Gcreate2(file, "/edit", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
            struct stat named {};
            // Compared before the close, because the parent may replace the file as soon as HDF5's
            // lock is gone.
            const bool stillNamed = ::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino;
            if (H5Fclose(file) < 0 || !stillNamed)
                std::_Exit(5);
        });
    });
    ASSERT_TRUE(program.waits());
    // Letting the child go on needs a thread of its own: this one is about to wait in the write
    // until the child has closed the file.
    std::thread programRuns([&program] { EXPECT_EQ(program.finish(true), 0) << "the file was replaced under it"; });
    {
        YmfFile file(vk::widePath(path), true, false, false);
        ASSERT_TRUE(file.isOpen());
        file.getMaterials(true)->create("new", false);
        file.close();
        EXPECT_FALSE(file.hasWriteFailure());
    }
    // Joined before the content is checked, so the child's result is in and the thread does not
    // outlive the object it refers to.
    programRuns.join();
    // The child's edit went into the old file, which the whole write then replaced.
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"new"});
}

// Another HDF5 program that has the file open for writing holds its lock
// until it closes it: a read-only open is refused at once, naming the file
// and why, as one that finds the file in use. Where HDF5's locking is off,
// the file is read as any other.
TEST_F(YmfFileTest, AFileAnotherProgramHasOpenForWritingIsRefusedNamingTheFileAndWhy)
{
    const auto path = pathOf("held.ymf");
    writeMaterial(path, "old");
    vk::testing::PausedChildProcess program([&] {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (file < 0)
            throw std::runtime_error("cannot open the file");
        return std::function<void()>([file] {
            if (H5Fclose(file) < 0)
                std::_Exit(5);
        });
    });
    ASSERT_TRUE(program.waits());
    {
        YmfFile file(vk::widePath(path), false, true, false);
        EXPECT_FALSE(file.isOpen());
        ASSERT_TRUE(file.openFailure());
        // The code that a non-blocking lock attempt gives when another holds the lock, so callers
        // can tell a file in use from a broken one.
        EXPECT_EQ(file.openFailure()->error, EWOULDBLOCK);
        EXPECT_EQ(file.openFailure()->text,
                  "File could not be opened: Another program holds the lock of the file \"" + path.string() + "\"");
    }
    // HDF5 reads the variable as it starts.
    const vk::testing::ChildOutcome lockingOff = vk::testing::runInChildProcess([&] {
        const testing::FileLockingVariable off("FALSE");
        // Shuts the library down so that the next call starts it again with the variable set. In a
        // child process this leaves the parent's library as it is.
        H5close();
        const std::vector<std::string> materials = materialsIn(path);
        // An empty list is turned into an empty report, because front() may not be called on it.
        return materials.empty() ? std::string() : materials.front();
    });
    EXPECT_EQ(lockingOff.report, "old");
    // The child kept the file open through both attempts, so the second one read it although the
    // other program still had it.
    EXPECT_EQ(program.finish(true), 0);
}

// The node's own writable open of a file is no other program's: a read-only
// open of the same file under another name opens beside it.
TEST_F(YmfFileTest, AFileThisProcessHasOpenForWritingOpensToReadUnderAnotherName)
{
    const auto path = pathOf("job.ymf");
    const auto link = pathOf("link.ymf");
    writeMaterial(path, "old");
    // A hard link gives the same inode a second path, so the open below names a path that no
    // YmfFile has claimed.
    boost::filesystem::create_hard_link(path, link);
    YmfFile writer(vk::widePath(path), false, false, false);
    ASSERT_TRUE(writer.isOpen());
    writer.getMaterials(true)->create("new", false);
    YmfFile reader(vk::widePath(link), false, true, false);
    ASSERT_TRUE(reader.isOpen()) << reader.openFailure()->text;
    ASSERT_NE(reader.findMaterials(), nullptr);
    // The reader sees "new" although the writer has not closed the file. Called without arguments,
    // childNames lists by name, which puts "new" before the older "old".
    EXPECT_EQ(reader.findMaterials()->childNames(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(YmfFileTest, TheNewFileOfAWriteWholeCarriesOnlyTheWritersLock)
{
    // Where flock is done as a byte-range lock (NFS), HDF5's own lock on the
    // new file would collide with the lock its writer holds.
    const auto path = pathOf("locked.ymf");
    writeMaterial(path, "old");
    YmfFile file(vk::widePath(path), true, false, false);
    ASSERT_TRUE(file.isOpen());
    file.getMaterials(true)->create("new", false);
    boost::filesystem::path created;
    // The folder holds just the path's file and the writer's temporary one, so the other name is
    // the new file.
    for (const std::string& name : namesInFolder(folder.path()))
        if (name != "locked.ymf")
            created = folder.path() / name;
    ASSERT_FALSE(created.empty());
    // A separate open has its own file description. flock ties a lock to that, so a lock held
    // through another descriptor conflicts even within one process.
    const int other = ::open(created.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Asks for an exclusive lock without waiting, which any flock on the new file would refuse,
    // shared or exclusive.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "HDF5 holds a lock of its own on the new file";
    ::close(other);
    file.close();
    EXPECT_EQ(materialsIn(path), std::vector<std::string>{"new"});
}

// Fails the copy over the old file from its second piece on, as an I/O
// error would.
void failCopyAfterItsFirstPiece(std::uint64_t copied)
{
    // At 0 nothing has been copied and the first piece goes through. After that the limit is set
    // to what is already there: with n bytes copied, the write at offset n fails with "File too
    // large".
    if (copied > 0)
        vk::testing::limitFileSize(copied);
}

// Runs in the child of a death test and ends the file by its destructor, which cannot throw the
// failure to the caller, so the log has to carry it.
void destroyWithAFailedCopyInPlace(const boost::filesystem::path& path)
{
    // The hook is not set back, because the process ends in this function.
    vk::setInPlaceCopyHookForTesting(&failCopyAfterItsFirstPiece);
    const CapturedLog log;
    {
        YmfFile file(vk::widePath(path), true, false, false);
        if (!file.isOpen())
            std::_Exit(11);
        file.getMaterials(true)->create("new", false);
        const std::vector<float> values = noise(1u << 19);
        const hsize_t count = values.size();
        // Writing to the new file has to succeed here, unlike in writePastTheLimit. The limit
        // comes later, when the finished content is copied over the old file.
        if (!file.getRoot()->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count))
            std::_Exit(12);
    }
    // The destructor has run by now, so its lines are in the log.
    std::cerr << "log: " << log.text() << std::endl;
    std::_Exit(0);
}

TEST_F(YmfFileTest, AFileWhoseCopyInPlaceFailedMidwayIsReportedAsIncompleteWithWhereItsContentIsKept)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Made before the child is started, so that the child notes its kept file in this folder and
    // the parent can look there.
    const vk::testing::OwnAsideFolder aside;
    const auto path = pathOf("linked.ymf");
    writeMaterial(path, "old");
    // A second link: the new content is copied over the file in place.
    boost::filesystem::create_hard_link(path, pathOf("link.ymf"));
    // The kept file has a hidden name built from the old one, 16 hexadecimal digits, one more
    // digit and ".kept". The pattern stands in for the digits, which are not known beforehand.
    const std::string kept
        = "\"" + folder.path().generic_string() + "/\\.linked\\.ymf\\.[0-9a-f]{16}\\.[0-9a-f]\\.kept\"";
    EXPECT_EXIT(destroyWithAFailedCopyInPlace(path), ::testing::ExitedWithCode(0),
                "Ymf file \"" + path.generic_string()
                    + "\" was not completed: it holds part of its new content, and the whole new content is kept in "
                    + kept);
    std::vector<std::string> names = namesInFolder(folder.path());
    // The kept file, "link.ymf" and "linked.ymf", in this order because of the leading dot.
    ASSERT_EQ(names.size(), 3u);
    // The kept file opens as a complete Ymf file with the new material, so nothing of the save is
    // lost although the old file is half overwritten.
    EXPECT_EQ(materialsIn(folder.path() / names[0]), std::vector<std::string>{"new"});
    // Noted in the test's own aside folder, where the next write finds it.
    EXPECT_EQ(aside.notedFiles(), std::vector<std::filesystem::path>{(folder.path() / names[0]).string()});
}

// The counterpart of destroyWithAFailedCopyInPlace: the same failure, ended by close, which
// reports by throwing. Status 0 stands for that exception alone; a close that returns ends in 13.
void closeWithAFailedCopyInPlace(const boost::filesystem::path& path)
{
    vk::setInPlaceCopyHookForTesting(&failCopyAfterItsFirstPiece);
    YmfFile file(vk::widePath(path), true, false, false);
    if (!file.isOpen())
        std::_Exit(11);
    file.getMaterials(true)->create("new", false);
    const std::vector<float> values = noise(1u << 19);
    const hsize_t count = values.size();
    if (!file.getRoot()->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count))
        std::_Exit(12);
    try {
        file.close();
    } catch (const Libraries::Basics::Exceptions::FilesystemException& error) {
        std::cerr << "close: " << error.what() << std::endl;
        std::_Exit(0);
    }
    std::_Exit(13);
}

// A save the writer refuses says what the writer said, not only the system's
// reason: here where the file stands and where its new content is kept.
TEST_F(YmfFileTest, ASaveTheWriterRefusesSaysWhatTheWriterSaid)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const vk::testing::OwnAsideFolder aside;
    const auto path = pathOf("linked.ymf");
    writeMaterial(path, "old");
    boost::filesystem::create_hard_link(path, pathOf("link.ymf"));
    // The system's reason comes first, then what the writer adds: the state of the file and the
    // place of the kept content. A caller who shows just this text can still tell where to find
    // the data.
    EXPECT_EXIT(closeWithAFailedCopyInPlace(path), ::testing::ExitedWithCode(0),
                "close: The file \"" + path.generic_string()
                    + "\" could not be written\\. File too large\\. The copy over it stopped midway: it holds part of "
                      "its new content, and the whole new content is kept in \""
                    + folder.path().generic_string() + "/\\.linked\\.ymf\\.[0-9a-f]{16}\\.[0-9a-f]\\.kept\"\\.");
}

// Registered under C.UTF-8 and under C: file names are UTF-8 bytes whatever
// the locale, with the library log on.
class YmfFileInAnyLocale : public YmfFileTest
{
};

TEST_F(YmfFileInAnyLocale, OpensSavesAndClaimsFilesOfAnyName)
{
    const CapturedLog log;
    // Uses each name for a folder and for a file in it, so that both parts of a path are
    // converted.
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        boost::filesystem::create_directory(pathOf(name.bytes));
        // The same file named twice: here by its UTF-8 bytes, next by wide text. YmfFile gets the
        // wide one, and the check by bytes then shows that it made exactly this name.
        const boost::filesystem::path bytes = pathOf(name.bytes) / (name.bytes + ".ymf");
        const std::wstring path = vk::widePath(folder.path()) + L"/" + name.wide + L"/" + name.wide + L".ymf";
        {
            YmfFile file(path, false, false, false);
            ASSERT_TRUE(file.isOpen()) << name.bytes;
            EXPECT_EQ(YmfFileRegistry::instance().entryFor(path).writers, 1);
            file.getRoot()->createChild("g", YmfRegularNode::typeName(), false);
        }
        EXPECT_FALSE(YmfFileRegistry::instance().entryFor(path).lock);
        ASSERT_TRUE(boost::filesystem::is_regular_file(bytes)) << name.bytes;

        // Lives until the end of the round, so its reader's claim can be counted below and is gone
        // before the next name.
        YmfFile reopened(path, false, true, false);
        ASSERT_TRUE(reopened.isOpen()) << name.bytes;
        EXPECT_NE(reopened.findNodeAtPath("g"), nullptr);
        EXPECT_EQ(YmfFileRegistry::instance().entryFor(path).readers, 1);
        // The log shows the name's bytes unchanged, not replaced or escaped for the locale.
        EXPECT_TRUE(log.contains("Opening Ymf file \"" + name.bytes + ".ymf\"")) << log.text();
    }

    // A wide value that no name can have: the file is not open, nothing
    // escapes the constructor and no claim is left behind.
    const std::wstring impossible = vk::widePath(folder.path()) + L"/x\xd800.ymf";
    // An optional lets the object be built inside the check for exceptions and still be there
    // afterwards. The name holds a lone surrogate, which has no UTF-8 form.
    std::optional<YmfFile> refused;
    EXPECT_NO_THROW(refused.emplace(impossible, false, false, false));
    EXPECT_FALSE(refused->isOpen());
    // Destroys the refused file on purpose before the log is read: an object that never opened
    // anything must not log a close.
    refused.reset();
    EXPECT_FALSE(log.contains("Closing Ymf file \"\"")) << log.text();
}

} // namespace
} // namespace ymf
