/*
 * Exercises writeTextureScaleEntries on real temporary files. Each test creates an auxiliary node,
 * writes entries and reads the outcome back through the node, in two cases after reopening the
 * file. Together they cover row order and text encoding, removal of an old table, an entry without
 * a value, and a file that refuses changes.
 */
#include "ymf/nodes/TextureScaleEntries.h"

#include "vk/measurement/Geometry.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/TextureScaleEntry.h"
#include "ymf/core/Table.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <boost/variant/get.hpp>
#include <hdf5.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using vk::measurement::TextureScaleEntry;
using ymf::node_testing::TemporaryYmfFile;
using Options = std::vector<std::shared_ptr<const vk::options::Option>>;

// An option that is not a texture-scale entry, used to show that such options leave no row.
class OtherOption : public vk::options::Option
{
public:
    OtherOption() : Option(vk::LocalizableString("Exposure")) {}
};

// Returns the base type so that entries and other options fit into one list; std::nullopt makes an
// entry without a value.
std::shared_ptr<const vk::options::Option> entry(const std::wstring& name, const std::wstring& version,
                                                 std::optional<float> value)
{
    return std::make_shared<TextureScaleEntry>(vk::LocalizableString(name), version, value);
}

// The member names of the stored compound type, in stored order.
std::vector<std::string> memberNames(const YmfBaseNode& node, const std::string& name)
{
    // Reads the type through the HDF5 C interface, since the order of the members cannot be seen
    // from looking columns up by name.
    std::vector<std::string> names;
    const hid_t dataset = H5Dopen2(node.getGroupId(), name.c_str(), H5P_DEFAULT);
    const hid_t type = H5Dget_type(dataset);
    for (int i = 0; i < H5Tget_nmembers(type); ++i) {
        // HDF5 allocates the name and leaves it to the caller, so it is copied into the vector and
        // then released with H5free_memory.
        char* member = H5Tget_member_name(type, static_cast<unsigned>(i));
        names.emplace_back(member);
        H5free_memory(member);
    }
    // HDF5 identifiers are not released automatically; both must be closed here.
    H5Tclose(type);
    H5Dclose(dataset);
    return names;
}

TEST(TextureScaleEntries, EntriesOfASampleBecomeRowsInListOrder)
{
    TemporaryYmfFile file;
    auto* auxiliary = file.root().createChild<YmfAuxiliaryDataNode>("aux", false);
    ASSERT_NE(auxiliary, nullptr);
    vk::measurement::Sample sample(std::make_shared<const vk::measurement::Geometry>(L"45as45"),
                                   vk::Image<float>(1, 1, 1, 1), Eigen::VectorXf());
    // The foreign option sits between the two entries, so the rows must close up without a gap.
    // The names and the second version contain non-ASCII characters to test the conversion.
    sample.setAuxiliaryDataList({entry(L"Zoom 2", L"1.1", 0.25f), std::make_shared<OtherOption>(),
                                 entry(L"Ma\u00dfstab \u00b5m", L"2.0\u03b2", 4.0f)});
    ASSERT_TRUE(writeTextureScaleEntries(*auxiliary, sample.getAuxiliaryDataList()));

    file.reopen(true, false);
    // Looks the node up again after reopening instead of using the earlier pointer.
    auxiliary = dynamic_cast<YmfAuxiliaryDataNode*>(file.root().getChild("aux"));
    ASSERT_NE(auxiliary, nullptr);
    EXPECT_EQ(memberNames(*auxiliary, "TextureScaleEntries"), (std::vector<std::string>{"Name", "Value", "Version"}));
    Table table;
    ASSERT_TRUE(auxiliary->readTable("TextureScaleEntries", table));
    // The expected bytes are UTF-8: U+00DF becomes C3 9F and U+00B5 becomes C2 B5.
    EXPECT_EQ(boost::get<std::vector<std::string>>(table.at("Name")),
              (std::vector<std::string>{"Zoom 2", "Ma\xc3\x9fstab \xc2\xb5m"}));
    // 0.25 and 4 are exact in binary, so the values can be compared without a tolerance.
    EXPECT_EQ(boost::get<std::vector<float>>(table.at("Value")), (std::vector<float>{0.25f, 4.0f}));
    EXPECT_EQ(boost::get<std::vector<std::string>>(table.at("Version")),
              (std::vector<std::string>{"1.1", "2.0\xce\xb2"}));
}

TEST(TextureScaleEntries, ListWithoutEntriesRemovesAnEarlierTable)
{
    TemporaryYmfFile file;
    auto* auxiliary = file.root().createChild<YmfAuxiliaryDataNode>("aux", false);
    ASSERT_NE(auxiliary, nullptr);
    ASSERT_TRUE(writeTextureScaleEntries(*auxiliary, {entry(L"a", L"1", 1.0f)}));
    ASSERT_TRUE(auxiliary->hasDataset("TextureScaleEntries"));

    // A list can be non-empty and still hold no entries; that must remove the table as well.
    EXPECT_TRUE(writeTextureScaleEntries(*auxiliary, {std::make_shared<OtherOption>()}));
    EXPECT_FALSE(auxiliary->hasDataset("TextureScaleEntries"));
    // The table is already gone, and asking for its absence again still counts as success.
    EXPECT_TRUE(writeTextureScaleEntries(*auxiliary, {}));
    EXPECT_FALSE(auxiliary->hasDataset("TextureScaleEntries"));
}

TEST(TextureScaleEntries, EntryWithoutValueThrowsAndLeavesTheStoredTable)
{
    TemporaryYmfFile file;
    auto* auxiliary = file.root().createChild<YmfAuxiliaryDataNode>("aux", false);
    ASSERT_NE(auxiliary, nullptr);
    ASSERT_TRUE(writeTextureScaleEntries(*auxiliary, {entry(L"a", L"1", 1.0f)}));

    // The valid entry comes first, so the exception arises after one row has been collected; the
    // stored table must still hold only "a".
    const Options options{entry(L"b", L"1", 2.0f), entry(L"unset", L"1", std::nullopt)};
    EXPECT_THROW(writeTextureScaleEntries(*auxiliary, options), std::bad_optional_access);
    Table table;
    ASSERT_TRUE(auxiliary->readTable("TextureScaleEntries", table));
    EXPECT_EQ(boost::get<std::vector<std::string>>(table.at("Name")), std::vector<std::string>{"a"});
}

TEST(TextureScaleEntries, ReadOnlyFileReportsTheRefusal)
{
    TemporaryYmfFile file;
    auto* auxiliary = file.root().createChild<YmfAuxiliaryDataNode>("aux", false);
    ASSERT_TRUE(writeTextureScaleEntries(*auxiliary, {entry(L"a", L"1", 1.0f)}));
    file.reopen(true, false);
    auxiliary = dynamic_cast<YmfAuxiliaryDataNode*>(file.root().getChild("aux"));
    ASSERT_NE(auxiliary, nullptr);

    // Created before the calls, so that the warning they cause is captured.
    ymf::testing::CapturedLog log;
    // The same content as stored is still refused. The next call takes the other path, where the
    // removal must fail and the table must remain.
    EXPECT_FALSE(writeTextureScaleEntries(*auxiliary, {entry(L"a", L"1", 1.0f)}));
    EXPECT_FALSE(writeTextureScaleEntries(*auxiliary, {}));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_TRUE(auxiliary->hasDataset("TextureScaleEntries"));
}

} // namespace
