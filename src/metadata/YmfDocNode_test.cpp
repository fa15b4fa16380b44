/*
 * Checks the document node tree: reference counts, child order, path and id lookup, value flags
 * and conversion, and comparing and cloning content. Most tests share a fixture that builds a
 * small tree with a repeated id and a child literally named "..", the cases where lookup order and
 * path rules matter. The remaining tests build their own values or documents to pin down equality
 * and clone behaviour.
 */
#include "metadata/YmfDocNode.h"

#include "metadata/YmfDocument.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf {
namespace {

// Builds a fresh tree for each test. The document owns the nodes through its root, so the raw
// pointers are borrowed and valid only while the document lives.
class DocTree : public ::testing::Test
{
protected:
    // root
    //  +- a (id "id-a")
    //  |   +- b (id "id-b")
    //  |   +- ".."
    //  +- c (id "id-b")
    DocTree()
        : document("root", "com.vemko.MetaData")
    {
        a = document.getRoot()->addEntry("a", "T", false, nullptr);
        b = a->addEntry("b", "T", false, nullptr);
        dots = a->addEntry("..", "T", false, nullptr);
        c = document.getRoot()->addEntry("c", "T", false, nullptr);
        a->id = L"id-a";
        b->id = L"id-b";
        c->id = L"id-b";
    }

    YmfDocument document;
    YmfDocEntry* a = nullptr;
    YmfDocEntry* b = nullptr;
    YmfDocEntry* dots = nullptr;
    YmfDocEntry* c = nullptr;
};

TEST_F(DocTree, ReferencesAreHeldByTheDocumentAndTheParents)
{
    EXPECT_EQ(document.getRoot()->refCount(), 1);
    EXPECT_EQ(a->refCount(), 1);
    EXPECT_EQ(b->parent, a);

    auto* loose = new YmfDocBaseNode("x", "T");
    loose->addRef();
    // The count goes from 1 to 0 here and the node deletes itself, so it must not be used or
    // deleted again.
    loose->release();
    auto* again = new YmfDocBaseNode("y", "T");
    EXPECT_THROW(
        {
            try {
                again->release();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Bad ref count!");
                // The count is checked before it is lowered, so the throwing release leaves the
                // node alive. Nothing else holds it, so the test deletes it before passing the
                // exception on.
                delete again;
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(DocTree, ChildNamesAreUniqueAndCaseSensitive)
{
    // A refused name leaves the existing child alone, including its type key, even though the call
    // asked for another type.
    EXPECT_EQ(document.getRoot()->addEntry("a", "Other", true, nullptr), nullptr);
    EXPECT_EQ(document.getRoot()->findChild("a"), a);
    EXPECT_EQ(a->typeKey, "T");
    YmfDocEntry* upper = document.getRoot()->addEntry("A", "T", false, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(document.getRoot()->childCount(), 3u);
}

TEST_F(DocTree, InsertsBeforeANamedPositionOrAppends)
{
    YmfDocEntry* root = document.getRoot();
    YmfDocBaseNode stranger("zzz", "T");
    // The name c is found among the root's children, so d lands in front of it. No child is named
    // zzz, so e is appended. The stranger can live on the stack because only its name is read.
    root->addEntry("d", "T", false, c);
    root->addEntry("e", "T", false, &stranger);
    EXPECT_EQ(root->childNames(true), (std::vector<std::string>{"a", "d", "c", "e"}));
    EXPECT_EQ(root->childNames(false), (std::vector<std::string>{"a", "c", "d", "e"}));
}

TEST_F(DocTree, ChildAtIndexFollowsTheChosenOrder)
{
    YmfDocEntry* root = document.getRoot();
    root->addEntry("B", "T", false, nullptr);
    EXPECT_EQ(root->getChildAt(-1, true), nullptr);
    // The root now has three children, so 0 to 2 are valid and 3 is the first index past the end.
    EXPECT_EQ(root->getChildAt(3, true), nullptr);
    EXPECT_EQ(root->getChildAt(0, true), a);
    EXPECT_EQ(root->getChildAt(0, false)->name, "B"); // upper case sorts first
}

TEST_F(DocTree, ResolvesPaths)
{
    YmfDocEntry* root = document.getRoot();
    struct Case
    {
        YmfDocBaseNode* from;
        std::string path;
        YmfDocBaseNode* expected;
    };
    // From b, "../.." first goes up to a, then looks up the last ".." as a child of a, which finds
    // the dots node. "c/.." is null because c has no such child, and "../x" because the root has
    // no parent. "///" holds no component at all.
    const std::vector<Case> cases = {
        {root, "", root},     {root, "///", nullptr}, {root, "a/", a},         {root, "a//b", b},
        {root, "a\\b", b},    {root, "./a", a},       {root, "a/./b", b},      {root, "../x", nullptr},
        {root, "a/..", dots}, // ".." is a plain name as the last component
        {b, "../..", dots},   {b, "../../c", c},      {root, "c/..", nullptr}, {root, "missing/b", nullptr},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.from->findByPath(test.path), test.expected) << test.path;
    }
}

TEST_F(DocTree, FindsOnlyDocumentEntriesByPath)
{
    YmfDocEntry* root = document.getRoot();
    // A plain base node can sit among entries. The root takes the only reference to it, and
    // findEntry refuses it because its cast to an entry fails.
    YmfDocBaseNode* plain = root->addChild(new YmfDocBaseNode("plain", "T"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(root->findEntry("a/b"), b);
    EXPECT_EQ(root->findEntry("plain"), nullptr);
    EXPECT_EQ(root->findEntry("missing"), nullptr);
}

TEST_F(DocTree, FindsTheFirstIdInPreOrderAndReportsEntryPaths)
{
    // Both b and c carry this id. The search goes through a's subtree before it reaches c, so b
    // wins.
    EXPECT_EQ(document.findEntryById(L"id-b"), b);
    EXPECT_EQ(document.findEntryById(L"id-a"), a);
    EXPECT_EQ(document.findEntryById(L"none"), nullptr);
    // The root's own name is not part of a path, which is why the root itself gives an empty one.
    EXPECT_EQ(b->getPath(), "/a/b");
    EXPECT_EQ(document.entryPath(document.getRoot()), "");
    EXPECT_EQ(document.entryPath(nullptr), "");
}

TEST_F(DocTree, SettingValuesKeepsOrReplacesTheFlagWord)
{
    // Cleared first, so that the check below shows the effect of setValue alone.
    document.modified = false;
    EXPECT_TRUE(a->setValue(L"v", YmfDocValue(std::int32_t{1}), 7, false));
    EXPECT_EQ(a->getValueFlags(L"v"), 3);
    EXPECT_TRUE(document.modified);
    a->setValue(L"v", YmfDocValue(std::int32_t{2}), -1, false);
    EXPECT_EQ(a->getValueFlags(L"v"), 3);
    a->setValue(L"v", YmfDocValue(std::int32_t{2}), 0, false);
    EXPECT_EQ(a->getValueFlags(L"v"), 3);
    a->setValue(L"v", YmfDocValue(std::int32_t{2}), 2, false);
    EXPECT_EQ(a->getValueFlags(L"v"), 2);
    a->setValue(L"w", YmfDocValue(true), 1, false);
    // The flag word of v is now 2, with bit 0 clear, while w has 1, so only w is listed.
    EXPECT_EQ(a->valueNames(true), std::vector<std::wstring>{L"w"});
    EXPECT_EQ(a->valueNames(false), (std::vector<std::wstring>{L"v", L"w"}));
    EXPECT_TRUE(a->valueRecords().at(L"w").modified);
}

TEST_F(DocTree, ConvertingSetValueKeepsTheStoredKind)
{
    // Nothing is stored under this name yet, so there is no kind to convert to and the float is
    // stored as it is.
    a->setValue(L"fresh", YmfDocValue(2.5f), 0, true);
    EXPECT_EQ(a->getValue(L"fresh").kind(), YmfDocValueKind::Decimal);

    a->setValue(L"count", YmfDocValue(std::int32_t{0}), 3, false);
    testing::CapturedLog log;
    // The stored integer decides the kind, so 2.7 becomes 2. The warning names the value as node
    // name, dot, value name.
    a->setValue(L"count", YmfDocValue(2.7f), -1, true);
    EXPECT_EQ(std::get<std::int32_t>(a->getValue(L"count")), 2);
    EXPECT_EQ(a->getValueFlags(L"count"), 3);
    EXPECT_TRUE(log.contains("warning|Convert float to int: possible loss of information (a.count)"));

    // A list of strings has no conversion to an integer. The throw must leave the earlier 2 in
    // place.
    EXPECT_THROW(a->setValue(L"count", YmfDocValue(std::vector<std::wstring>{L"x"}), 0, true), std::runtime_error);
    EXPECT_EQ(std::get<std::int32_t>(a->getValue(L"count")), 2);
}

TEST_F(DocTree, MissingValuesReadAsFalseOrZero)
{
    a->setValue(L"off", YmfDocValue(false), 0, false);
    // A stored false and a missing value read the same, so only hasValue tells them apart.
    EXPECT_TRUE(docValuesEqual(a->getValue(L"off"), a->getValue(L"missing")));
    EXPECT_TRUE(a->hasValue(L"off"));
    EXPECT_FALSE(a->hasValue(L"missing"));
    EXPECT_EQ(a->getValueFlags(L"missing"), 0);
    EXPECT_FALSE(a->markValueModified(L"missing"));

    // Setting the value above marked the document, so the flag is cleared to show that removal
    // does not set it.
    document.modified = false;
    EXPECT_EQ(a->removeValue(L"missing"), 0u);
    EXPECT_EQ(a->removeValue(L"off"), 1u);
    EXPECT_FALSE(document.modified);
}

TEST_F(DocTree, ComparesNodesByContent)
{
    YmfDocument other("root", "com.vemko.MetaData");
    // The target comes first and the source second.
    copyDocNodeContent(other.getRoot(), document.getRoot());
    // Ids are not copied.
    EXPECT_FALSE(docNodesEqual(document.getRoot(), other.getRoot(), true));
    EXPECT_TRUE(docNodesEqual(document.getRoot(), other.getRoot(), false));
    other.getRoot()->findChild("a")->id = L"id-a";
    other.getRoot()->findByPath("a/b")->id = L"id-b";
    other.getRoot()->findChild("c")->id = L"id-b";
    EXPECT_TRUE(docNodesEqual(document.getRoot(), other.getRoot(), true));

    // The extra value exists on one side only. Comparing in both directions shows that it is
    // noticed whichever node comes first.
    a->setValue(L"only-here", YmfDocValue(1.0f), 0, false);
    EXPECT_FALSE(docNodesEqual(document.getRoot(), other.getRoot(), true));
    EXPECT_FALSE(docNodesEqual(other.getRoot(), document.getRoot(), true));

    // NaN is not equal to itself, so even a node compared with itself differs. Equality must not
    // take a shortcut through the same pointer.
    b->setValue(L"nan", YmfDocValue(std::numeric_limits<float>::quiet_NaN()), 0, false);
    EXPECT_FALSE(docNodesEqual(b, b, false));
}

TEST(YmfDocValueEquality, ComparesContentsOfEachKind)
{
    // Both arrays hold the same 12 numbers, as 2 x 6 and as 3 x 4. They count as equal, so the
    // shape of this kind is not compared.
    MultiDimArrayFloat wide{std::vector<float>(12, 1.5f), {2, 6}};
    MultiDimArrayFloat tall{std::vector<float>(12, 1.5f), {3, 4}};
    EXPECT_TRUE(docValuesEqual(YmfDocValue(wide), YmfDocValue(tall)));
    tall.data[11] = 0.0f;
    EXPECT_FALSE(docValuesEqual(YmfDocValue(wide), YmfDocValue(tall)));

    // Here the shape does count: both arrays hold six zeros, but 2 x 3 differs from 3 x 2.
    boost::multi_array<float, 2> twoByThree(boost::extents[2][3]);
    boost::multi_array<float, 2> threeByTwo(boost::extents[3][2]);
    EXPECT_FALSE(docValuesEqual(YmfDocValue(twoByThree), YmfDocValue(threeByTwo)));
    // The kinds are compared as well as the numbers, so integer 1 and float 1.0 differ.
    EXPECT_FALSE(docValuesEqual(YmfDocValue(std::int32_t{1}), YmfDocValue(1.0f)));
    EXPECT_TRUE(docValuesEqual(YmfDocValue(vk::SizeT<std::int32_t>{2, 3}), YmfDocValue(vk::SizeT<std::int32_t>{2, 3})));
    EXPECT_EQ(docValueTypeName(YmfDocValue(vk::MatrixT<float, 3, 1>::Zero().eval())), "Vec2D");
    EXPECT_EQ(docValueTypeName(YmfDocValue()), "Boolean");
}

TEST(YmfDocumentClone, CopiesContentAndTheModifiedFlag)
{
    YmfDocument empty("n", "T");
    empty.modified = false;
    EXPECT_FALSE(empty.clone()->modified);

    YmfDocument source("n", "T");
    source.getRoot()->addEntry("child", "K", false, nullptr)->setValue(L"v", YmfDocValue(std::int32_t{4}), 1, false);
    source.modified = false;
    source.nodePath = "/x";
    const auto copy = source.clone();
    // The source's flag was cleared, yet the clone with a copied child comes out modified, unlike
    // the clone of the empty document above.
    EXPECT_TRUE(copy->modified);
    EXPECT_EQ(copy->nodePath, "/x");
    // The node path is carried over but the root's name is not, so the content check below
    // compares the children instead of the roots.
    EXPECT_EQ(copy->getRoot()->name, "");
    const YmfDocBaseNode* child = copy->getRoot()->findChild("child");
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(docNodesEqual(child, source.getRoot()->findChild("child"), true));
}

} // namespace
} // namespace ymf
