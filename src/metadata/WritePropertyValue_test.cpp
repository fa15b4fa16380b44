/*
 * Checks the rules for writing one property value: which entries appear, when an existing value
 * may change, and which inputs are ignored or refused. Each test builds its own in-memory document
 * and a string definition, calls the writer and inspects the tree below the root. Comments on
 * entries serve as a second trace, since a write that is skipped must leave them alone as well.
 */
#include "metadata/WritePropertyValue.h"

#include "basics/InternalException.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfValueDefinitions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Libraries::Materials::MetaData {
namespace {

// Derives the description from the name, so a test can tell that the comment of an entry came from
// this definition: "Name" gives "About Name".
std::shared_ptr<YmfStringDefinition> stringProperty(YmfNodePath path, const std::wstring& name)
{
    auto definition = std::make_shared<YmfStringDefinition>();
    definition->setYmfNodePath(std::move(path));
    definition->ymfProperty = name;
    definition->description = L"About " + name;
    return definition;
}

ymf::YmfDocValue text(const wchar_t* value)
{
    return ymf::YmfDocValue(std::wstring(value));
}

TEST(WritePropertyValue, CreatesTheEntriesOfThePathForAValue)
{
    auto document = std::make_shared<ymf::YmfDocument>("", "");
    writePropertyValue(document, stringProperty({"Info", "Material"}, L"Name"), text(L"Felt"), false);

    ymf::YmfDocBaseNode* info = document->getRoot()->findChild("Info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->typeKey, "com.vemko.MetaData");
    // The description goes to the entry that holds the value; the one passed on the way stays
    // without comment.
    EXPECT_TRUE(info->comment.empty());
    ymf::YmfDocBaseNode* entry = info->findChild("Material");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->typeKey, "com.vemko.MetaData");
    EXPECT_EQ(entry->comment, L"About Name");
    EXPECT_TRUE(ymf::docValuesEqual(entry->getValue(L"Name"), text(L"Felt")));
    EXPECT_EQ(entry->getValueFlags(L"Name"), 3);
}

TEST(WritePropertyValue, OverwritesOrRemovesOnlyWhenAsked)
{
    auto document = std::make_shared<ymf::YmfDocument>("", "");
    const auto name = stringProperty({"Info"}, L"Name");
    writePropertyValue(document, name, text(L"Felt"), false);
    ymf::YmfDocBaseNode* info = document->getRoot()->findChild("Info");
    // A marker that the next write to get through replaces with the description, so its survival
    // shows that nothing was touched.
    info->comment = L"kept";

    // Without overwrite an existing value resists both a new value and a removal.
    writePropertyValue(document, name, text(L"Wool"), false);
    writePropertyValue(document, name, std::nullopt, false);
    EXPECT_TRUE(ymf::docValuesEqual(info->getValue(L"Name"), text(L"Felt")));
    EXPECT_EQ(info->comment, L"kept");

    writePropertyValue(document, name, text(L"Wool"), true);
    EXPECT_TRUE(ymf::docValuesEqual(info->getValue(L"Name"), text(L"Wool")));
    EXPECT_EQ(info->comment, L"About Name");

    writePropertyValue(document, name, std::nullopt, true);
    EXPECT_FALSE(info->hasValue(L"Name"));
}

TEST(WritePropertyValue, RemovingFromAMissingPathCreatesNothing)
{
    auto document = std::make_shared<ymf::YmfDocument>("", "");
    // Even with overwrite set, a removal stops at the first missing entry, here Info.
    writePropertyValue(document, stringProperty({"Info", "Material"}, L"Name"), std::nullopt, true);
    EXPECT_EQ(document->getRoot()->childCount(), 0u);

    // Empty documents, definitions and paths are no work at all.
    writePropertyValue(nullptr, stringProperty({"Info"}, L"Name"), text(L"x"), true);
    writePropertyValue(document, nullptr, text(L"x"), true);
    writePropertyValue(document, stringProperty({}, L"Name"), text(L"x"), true);
    EXPECT_EQ(document->getRoot()->childCount(), 0u);
}

TEST(WritePropertyValue, ValueForADocumentWithoutRootThrows)
{
    // This constructor leaves the document without a root, which the assertion confirms before the
    // two cases are told apart: removal is silent, a value throws.
    auto rootless = std::make_shared<ymf::YmfDocument>(nullptr, nullptr, false);
    ASSERT_EQ(rootless->getRoot(), nullptr);
    EXPECT_NO_THROW(writePropertyValue(rootless, stringProperty({"Info"}, L"Name"), std::nullopt, true));
    try {
        writePropertyValue(rootless, stringProperty({"Info"}, L"Name"), text(L"x"), true);
        // Reached only if no exception came, so a silent loss of the value fails the test.
        FAIL() << "written";
    } catch (const Basics::Exceptions::InternalException& error) {
        EXPECT_EQ(error.details(), L"Could not write property \"Name\"");
    }
}

} // namespace
} // namespace Libraries::Materials::MetaData
