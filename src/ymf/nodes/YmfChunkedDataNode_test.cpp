/*
 * Checks what a chunked BTF node writes, reads back and falls back to, using a temporary file
 * built anew for the test at hand. The fixture puts one factorised representation under material
 * "m", and its accessors look nodes up by name or index, so they can be called before and after
 * reopen(). Direction tables are tested first: which columns are stored, the older places they are
 * read from, and the tables that make the reader throw. After that come size, origin and channel
 * counts with and without chunk resources, and last the transform.
 */
#include "ymf/nodes/YmfChunkedDataNode.h"

#include "ymf/core/Table.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <string>
#include <vector>

namespace ymf {

// Defined in namespace ymf, where Light belongs, so that argument-dependent lookup finds it when
// std::vector and googletest compare lights. The floats are compared exactly, because a 32-bit
// value that is stored and loaded as a 32-bit float comes back unchanged.
bool operator==(const YmfChunkedDataNode::Light& a, const YmfChunkedDataNode::Light& b)
{
    return a.lampId == b.lampId && a.llsId == b.llsId && a.rotation == b.rotation && a.llsAngle == b.llsAngle &&
           a.theta == b.theta && a.phi == b.phi;
}

// Exact like the comparison of lights, and in this namespace for the same lookup. A rotation lost
// in storage therefore makes two views differ.
bool operator==(const YmfChunkedDataNode::View& a, const YmfChunkedDataNode::View& b)
{
    return a.cameraId == b.cameraId && a.rotation == b.rotation && a.theta == b.theta && a.phi == b.phi;
}

} // namespace ymf

namespace {

using namespace ymf;
using Light = YmfChunkedDataNode::Light;
using View = YmfChunkedDataNode::View;

// Material "m" with a factorised BTF as representation "0".
class ChunkedFile : public ::testing::Test
{
protected:
    // The first appended representation gets the name "0", which lightsPath relies on.
    ChunkedFile()
    {
        YmfMaterialNode* material = file.file().getMaterials(true)->create("m", false);
        material->getOrCreateRepresentations(true)->appendOfType(YmfDfmfNode::typeName());
    }

    YmfMaterialNode* material() { return file.file().getMaterial("m"); }
    // Looked up by index on each call, so a test needs no node pointer from before reopen(). The
    // cast gives null if the stored type does not come back as the factorised class.
    YmfDfmfNode* btf() { return dynamic_cast<YmfDfmfNode*>(material()->getRepresentation(0)); }
    // Creates the info child on first use and returns the existing one later, so a test can write
    // several values through repeated calls and they all land in the same node.
    YmfRepresentationInfoNode* info()
    {
        if (YmfRepresentationInfoNode* existing = btf()->getRepresentationInfo())
            return existing;
        return btf()->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
    }
    void reopen() { file.reopen(true, false); }

    // The member names of a stored compound dataset with their offsets and
    // whether each is a native int (else a float), read with the plain HDF5
    // API from the open file.
    struct Member
    {
        std::string name;
        std::size_t offset;
        // False for anything but a native int, so a double would also show up as false; the offset
        // of the following member then tells the two apart.
        bool isInt;
        // Lets whole member lists be compared at once, including their order.
        bool operator==(const Member&) const = default;
    };
    // Goes past the Table class on purpose: reading back through Table could not show the order,
    // offsets and types of the stored members. The identifiers opened here are closed again before
    // returning.
    std::vector<Member> storedMembers(const std::string& dataset)
    {
        const hid_t set = H5Dopen2(file.file().getFileId(), dataset.c_str(), H5P_DEFAULT);
        const hid_t type = H5Dget_type(set);
        std::vector<Member> members;
        for (int i = 0; i < H5Tget_nmembers(type); ++i) {
            char* name = H5Tget_member_name(type, static_cast<unsigned>(i));
            const hid_t member = H5Tget_member_type(type, static_cast<unsigned>(i));
            // The name is copied into a std::string here, before its buffer is freed below.
            // H5Tequal returns a positive value for equal types, 0 for different ones and a
            // negative value on failure, so a failure is not taken for an int.
            members.push_back({name, H5Tget_member_offset(type, static_cast<unsigned>(i)),
                               H5Tequal(member, H5T_NATIVE_INT) > 0});
            // HDF5 allocated the name, so it has to be released by the library's own function
            // rather than by free or delete.
            H5free_memory(name);
            H5Tclose(member);
        }
        H5Tclose(type);
        H5Dclose(set);
        return members;
    }

    node_testing::TemporaryYmfFile file;
};

// Absolute path for the plain HDF5 calls. It has to match the names "m" and "0" that the fixture
// creates.
const std::string lightsPath = "/com.vemko.Materials/m/com.vemko.Representations/0/Lights";

// One set of lights and the column names expected for it, in the order in which a Table is
// iterated. That is byte order, so "LLSID" comes before "LampID", as 'L' sorts before 'a'.
struct LightsCase
{
    const char* why;
    std::vector<Light> lights;
    std::vector<std::string> columns;
};

// The cases share one file, so a call to setLights has to replace the table of the case before.
// The third case would fail if the LLS columns of the second one survived.
TEST_F(ChunkedFile, LightTableHasTheColumnsTheLightsNeed)
{
    // The initialisers follow the field order: lampId, llsId, rotation, llsAngle, theta, phi.
    const Light plain{7, 0, 0.0f, 0.0f, 0.5f, 1.5f};
    const Light lls{8, 2, 0.0f, 12.0f, 0.25f, 2.0f};
    const Light rotated{9, 0, 30.0f, 0.0f, 1.0f, 3.0f};
    // The search for an LLSID ends at the first rotated light. In the second case light 8 with
    // LLSID 2 comes before light 9 with rotation 30, so both LLS columns are written; in the third
    // case light 9 comes first and the LLSID is not reached.
    const LightsCase cases[] = {
        {"nothing rotated, no LLS", {plain, plain}, {"LampID", "Phi", "Theta"}},
        {"LLS before the rotated light", {lls, rotated}, {"LLSAngle", "LLSID", "LampID", "Phi", "Rotation", "Theta"}},
        {"LLS after the rotated light is not looked at", {rotated, lls}, {"LampID", "Phi", "Rotation", "Theta"}},
        {"LLS without rotation", {plain, lls}, {"LLSAngle", "LLSID", "LampID", "Phi", "Theta"}},
    };
    for (const LightsCase& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(btf()->setLights(c.lights));
        Table table;
        ASSERT_TRUE(btf()->readTable("Lights", table));
        std::vector<std::string> columns;
        // Only the names matter here; the values are checked by the tests that read lights back.
        for (const auto& [name, column] : table)
            columns.push_back(name);
        EXPECT_EQ(columns, c.columns);
    }
}

TEST_F(ChunkedFile, LightsAndViewsReadBackAsWritten)
{
    // No light is rotated and the first has LLSID 3, so five columns of 4 bytes are stored, packed
    // at offsets 0, 4, 8, 12 and 16. The second view's rotation of 90 makes the view table carry
    // "Rotation", with 0 for the first view.
    const std::vector<Light> lights = {{1, 3, 0.0f, 45.0f, 0.5f, 1.5f}, {2, 0, 0.0f, 0.0f, 0.75f, -1.0f}};
    const std::vector<View> views = {{4, 0.0f, 0.1f, 0.2f}, {5, 90.0f, 0.3f, 0.4f}};
    ASSERT_TRUE(btf()->setLights(lights));
    ASSERT_TRUE(btf()->setViews(views));
    // Reopening makes the reads below come from the stored file rather than from nodes already in
    // memory.
    reopen();

    EXPECT_EQ(btf()->numLights(), 2u);
    EXPECT_EQ(btf()->numViews(), 2u);
    std::vector<Light> readLights;
    btf()->getLights(readLights);
    EXPECT_EQ(readLights, lights);
    std::vector<View> readViews;
    btf()->getViews(readViews);
    EXPECT_EQ(readViews, views);

    // The stored records: members in name order, 32-bit ints and floats.
    EXPECT_EQ(storedMembers(lightsPath), (std::vector<Member>{{"LLSAngle", 0, false},
                                                              {"LLSID", 4, true},
                                                              {"LampID", 8, true},
                                                              {"Phi", 12, false},
                                                              {"Theta", 16, false}}));
}

// A negative rotation is not above 0, so -5 does not bring in the column, and the view reads back
// with the default rotation of 0.
TEST_F(ChunkedFile, ViewsWithoutRotationHaveNoRotationColumn)
{
    ASSERT_TRUE(btf()->setViews({{1, 0.0f, 0.1f, 0.2f}, {2, -5.0f, 0.3f, 0.4f}}));
    Table table;
    ASSERT_TRUE(btf()->readTable("Views", table));
    EXPECT_EQ(table.count("Rotation"), 0u);
    std::vector<View> views;
    btf()->getViews(views);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1].rotation, 0.0f);
}

TEST_F(ChunkedFile, NoLightsWriteNothing)
{
    EXPECT_FALSE(btf()->setLights({}));
    EXPECT_FALSE(btf()->hasDataset("Lights"));
    // Starts with one light in the vector, so the check below shows that getLights empties it even
    // when there is no table to read.
    std::vector<Light> lights{Light{}};
    btf()->getLights(lights);
    EXPECT_TRUE(lights.empty());
    EXPECT_EQ(btf()->numLights(), 0u);
}

// Covers two different fallbacks: the views lie in the representation info, while the lights lie
// in the representation itself under the lower-case name.
TEST_F(ChunkedFile, OlderFilesKeepTheirDirectionsUnderOtherNames)
{
    Table views;
    // The element types matter: the reader expects 32-bit ints for ids and floats for angles.
    views["CameraID"] = std::vector<std::int32_t>{3};
    views["Theta"] = std::vector<float>{0.5f};
    views["Phi"] = std::vector<float>{0.25f};
    ASSERT_TRUE(info()->writeTable("views", views));
    Table lights;
    lights["LampID"] = std::vector<std::int32_t>{1, 2, 3};
    lights["Theta"] = std::vector<float>{0.1f, 0.2f, 0.3f};
    lights["Phi"] = std::vector<float>{1.0f, 2.0f, 3.0f};
    ASSERT_TRUE(btf()->writeTable("lights", lights));
    reopen();

    EXPECT_EQ(btf()->numLights(), 3u);
    EXPECT_EQ(btf()->numViews(), 1u);
    std::vector<Light> readLights;
    btf()->getLights(readLights);
    ASSERT_EQ(readLights.size(), 3u);
    // The third row gives lamp 3 with theta 0.3 and phi 3. The columns for LLS and rotation are
    // absent, so those fields keep their 0.
    EXPECT_EQ(readLights[2], (Light{3, 0, 0.0f, 0.0f, 0.3f, 3.0f}));
    std::vector<View> readViews;
    btf()->getViews(readViews);
    EXPECT_EQ(readViews, (std::vector<View>{{3, 0.0f, 0.5f, 0.25f}}));
}

// Three tables that cannot be turned into records: a column of another element type, a missing
// angle column and a missing id column.
TEST_F(ChunkedFile, LightTablesThatMakeNoRecordsAreRefused)
{
    Table wrongType;
    wrongType["LampID"] = std::vector<std::int32_t>{1};
    // Doubles in place of floats; the values are not converted, the read throws.
    wrongType["Theta"] = std::vector<double>{0.5};
    wrongType["Phi"] = std::vector<float>{0.5f};
    ASSERT_TRUE(btf()->writeTable("Lights", wrongType));
    std::vector<Light> lights;
    EXPECT_THROW(btf()->getLights(lights), boost::bad_get);

    Table noPhi;
    noPhi["LampID"] = std::vector<std::int32_t>{1};
    noPhi["Theta"] = std::vector<float>{0.5f};
    ASSERT_TRUE(btf()->writeTable("Lights", noPhi));
    // Written as try and catch because the message is checked too: it has to name both the table
    // and the missing column.
    try {
        btf()->getLights(lights);
        ADD_FAILURE() << "a light table without \"Phi\" was read";
    } catch (const boost::bad_get& error) {
        EXPECT_EQ(std::string(error.what()), "Table \"Lights\" has no column \"Phi\"");
    }

    Table noCameraId;
    noCameraId["Theta"] = std::vector<float>{0.5f};
    noCameraId["Phi"] = std::vector<float>{0.5f};
    ASSERT_TRUE(btf()->writeTable("Views", noCameraId));
    std::vector<View> views;
    EXPECT_THROW(btf()->getViews(views), boost::bad_get);
}

// The first half has neither chunks nor info values and expects the last resorts: 0 for counts and
// sizes, and a top-left origin. The second half adds the info and a processing record and expects
// their values instead.
TEST_F(ChunkedFile, WithoutChunksTheInfoAndProcessingRecordDecide)
{
    EXPECT_EQ(btf()->getTextureOrigin(), TextureOrigin::TOP_LEFT);
    EXPECT_EQ(btf()->numChannels(), 0);
    EXPECT_EQ(btf()->numChunks(0), 0);
    EXPECT_FALSE(btf()->hasSpatialResources());
    EXPECT_EQ(btf()->widthPixels(), 0);

    const float width = 40.0f;
    const std::int32_t pixels = 256;
    info()->writeDataset("WidthMM", &width, H5T_NATIVE_FLOAT, sizeof width, 0, nullptr);
    info()->writeDataset("HeightPixel", &pixels, H5T_NATIVE_INT32, sizeof pixels, 0, nullptr);
    // The info refers to the processing record by name, so this text has to equal the name under
    // which the record is created in the material.
    info()->writeNarrowString("RProcessingInfo", "record");
    YmfProcessingInfoNode* record = material()->getProcessingInfos(true)->create("record", false);
    const std::uint8_t rightHanded = 1;
    record->writeDataset("RightHanded", &rightHanded, H5T_NATIVE_UINT8, 1, 0, nullptr);
    reopen();

    EXPECT_FLOAT_EQ(btf()->widthMM(), 40.0f);
    EXPECT_EQ(btf()->heightPixels(), 256);
    EXPECT_EQ(btf()->getTextureOrigin(), TextureOrigin::BOTTOM_LEFT);
}

TEST_F(ChunkedFile, FirstChunkResourceTellsSizeAndOrigin)
{
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(btf(), true);
    ASSERT_NE(chunks, nullptr);
    // Two chunks for channel 0 and one for channel 1, hence the counts 2, 2 and 1 below. Chunk 0
    // of channel 0 is "DFMF/0", the resource that tells size and origin.
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"DFMF/0", "DFMF/1", "DFMF/2"}, {{0, 0}, {0, 1}, {1, 0}}));
    YmfResourceCollectionNode* resources = material()->getResources(true);
    YmfDataNode* first = getDataNodeAtPath(resources, "DFMF/0", true);
    ASSERT_NE(first, nullptr);
    const float data[4 * 6] = {};
    // The dimensions are given with the height first: 4 rows of 6 pixels, so widthPixels is 6 and
    // heightPixels is 4.
    ASSERT_TRUE(first->writeData(data, {4, 6, 1}, false));
    first = getDataNodeAtPath(resources, "DFMF/0", false);
    // A width of 0 counts as not told, so the width falls through to the info's 40 while the
    // height stays with the chunk's 15. The fallback is decided for each value separately.
    ASSERT_TRUE(first->setWidthMM(0.0f));
    ASSERT_TRUE(first->setHeightMM(15.0f));
    ASSERT_TRUE(first->setTextureOrigin(TextureOrigin::BOTTOM_LEFT));
    const float infoWidth = 40.0f;
    info()->writeDataset("WidthMM", &infoWidth, H5T_NATIVE_FLOAT, sizeof infoWidth, 0, nullptr);
    reopen();

    EXPECT_EQ(btf()->findChunkOperator(), getChunkLookupOperator(btf(), false));
    EXPECT_EQ(btf()->numChannels(), 2);
    EXPECT_EQ(btf()->numChunks(0), 2);
    EXPECT_EQ(btf()->numChunks(1), 1);
    EXPECT_FLOAT_EQ(btf()->widthMM(), 40.0f) << "a chunk width of 0 tells nothing";
    EXPECT_FLOAT_EQ(btf()->heightMM(), 15.0f);
    EXPECT_EQ(btf()->widthPixels(), 6);
    EXPECT_EQ(btf()->heightPixels(), 4);
    EXPECT_EQ(btf()->getTextureOrigin(), TextureOrigin::BOTTOM_LEFT);
}

TEST_F(ChunkedFile, OlderChunkOperatorNameIsFound)
{
    // Created directly under the older name, with no "Chunks" child beside it, since that one
    // would be preferred.
    auto* older = btf()->getResources(true)->createChild("com.vemko.ChunkedData",
                                                         YmfChunkLookupOperatorNode::typeName(), false);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(btf()->findChunkOperator(), older);
}

// Null and empty text are different inputs: null removes the dataset, while "" stores an empty
// one.
struct VariantCase
{
    const char* variant;    // null: no "Variant"
    const char* colorSpec;  // null: no "RColorSpec"
    const wchar_t* expected;
    bool isSqrtY;
};

TEST_F(ChunkedFile, DecorrelatingTransformComesFromTheVariantOrTheOlderColourSpace)
{
    // An empty "Variant" still wins over "YUVg" and gives no transform, and an unknown name is
    // kept as text. The colour spec counts only without "Variant", and has to match as a whole:
    // "yuvG" does, "YUV" does not.
    const VariantCase cases[] = {
        {"SqrtY", nullptr, L"SqrtY", true},
        {"", "YUVg", L"", false},
        {"Other", nullptr, L"Other", false},
        {nullptr, "yuvG", L"SqrtY", true},
        {nullptr, "YUV", L"", false},
        {nullptr, nullptr, L"", false},
    };
    for (const VariantCase& c : cases) {
        // Null is replaced before the std::string is built, as constructing one from a null
        // pointer is undefined.
        SCOPED_TRACE(std::string(c.variant ? c.variant : "(none)") + " / " + (c.colorSpec ? c.colorSpec : "(none)"));
        // The cases share one file, so a value not wanted in this case has to be removed, or the
        // one from an earlier case would decide the result.
        if (c.variant != nullptr)
            btf()->writeNarrowString("Variant", c.variant);
        else
            btf()->removeDataset("Variant");
        if (c.colorSpec != nullptr)
            info()->writeNarrowString("RColorSpec", c.colorSpec);
        else
            info()->removeDataset("RColorSpec");
        const DecorrelatingTransform transform = btf()->getVariant();
        EXPECT_EQ(transform.wstring(), c.expected);
        EXPECT_EQ(transform == DecorrelatingTransform::SqrtY, c.isSqrtY);
    }
    EXPECT_EQ(decorrelatingTransformItem(0).wstring(), L"SqrtY");
    // Index 1 is just past the single name, so it gives the empty value instead of reading beyond
    // the array.
    EXPECT_TRUE(decorrelatingTransformItem(1).empty());
}

} // namespace
