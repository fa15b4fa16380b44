/*
 * Exercises how nodes of a YmfFile are copied, moved, renumbered, reordered, renamed, recreated
 * and removed. The tests build small trees in files of a temporary folder and mark children with a
 * text stored under "id"; comparing names with those texts tells a node that really moved from one
 * that only took over a name. Where stored content or read-only access matters, a writer lives in
 * an inner scope and the same path is opened again once it is destroyed. Refused operations are
 * checked by their return value, often also by the captured log and by the tree they leave behind.
 */
#include "ymf/core/YmfBaseNode.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <gtest/gtest.h>

#include <map>

namespace ymf {
namespace {

using vk::testing::TemporaryFolder;
using testing::CapturedLog;

// "e" + std::to_string(i) trips a false -Wrestrict of GCC 12 at -O3.
std::string numbered(const char* prefix, int i)
{
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}

// Type name for parents whose children are numbered "0", "1", "2"; moves and removals are expected
// to close gaps in them.
const std::string& enumerationType()
{
    return YmfEnumerationNode<YmfRegularNode, YmfRegularNode>::typeName();
}

// Type name for parents with freely chosen child names, the counterpart to the enumeration.
const std::string& collectionType()
{
    return YmfCollectionNode<YmfRegularNode>::typeName();
}

// GoogleTest constructs a new fixture object for each test, so every test works in its own folder
// member and cannot meet files of another.
class YmfBaseNodeMovesTest : public ::testing::Test
{
protected:
    std::wstring path(const char* name) const { return vk::widePath(folder.path() / name); }

    // A child named `name` that carries its identity in the text "id".
    static YmfBaseNode* addMarked(YmfBaseNode* parent, const std::string& name, const std::string& id)
    {
        YmfBaseNode* child = parent->createChild(name, YmfRegularNode::typeName(), false);
        child->writeNarrowString("id", id);
        return child;
    }

    // Child name -> its "id", as stored in the file.
    static std::map<std::string, std::string> ids(YmfBaseNode* parent)
    {
        std::map<std::string, std::string> result;
        // A child without an "id" appears as "?", so a lost text fails the comparison instead of
        // dropping out of the map.
        for (const std::string& name : parent->childNames())
            result[name] = parent->getChild(name)->readStringOr("id", "?");
        return result;
    }

    TemporaryFolder folder;
};

TEST_F(YmfBaseNodeMovesTest, NamesCopiesIntoEnumerationsByTheNextIndex)
{
    YmfFile file(path("copy.ymf"), false, false, false);
    YmfBaseNode* source = addMarked(file.getRoot(), "source", "s");
    // The nested child shows further down that a copy takes the whole subtree along.
    source->createChild("inner", YmfRegularNode::typeName(), false);
    YmfBaseNode* list = file.getRoot()->createChild("list", enumerationType(), false);
    for (int i = 0; i < 5; ++i)
        addMarked(list, std::to_string(i), numbered("e", i));

    CapturedLog log;
    // The list holds "0" to "4", so the next index is 5. "7" would leave a gap and "05" is not the
    // plain spelling of 5; both are refused with one warning each.
    EXPECT_EQ(file.getRoot()->copyChild("source", list, "7", false), nullptr);
    EXPECT_EQ(file.getRoot()->copyChild("source", list, "05", false), nullptr);
    EXPECT_EQ(log.count("warning|Nothing copied: Invalid target name for copying into enumeration. Do not specify "
                        "any target name for automatic generation."),
              2);
    // An explicit name is accepted when it equals the next index.
    YmfBaseNode* fifth = file.getRoot()->copyChild("source", list, "5", false);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->getName(), "5");
    // An empty name asks for the next index, which is 6 now that "5" is taken.
    YmfBaseNode* sixth = file.getRoot()->copyChild("source", list, "", false);
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(sixth->getName(), "6");
    EXPECT_EQ(sixth->getParent(), list);
    EXPECT_EQ(sixth->readStringOr("id", ""), "s");
    EXPECT_NE(sixth->getChild("inner"), nullptr);
    EXPECT_NE(sixth, source);

    // Onto itself with overwrite: the child itself, nothing copied.
    EXPECT_EQ(file.getRoot()->copyChild("source", file.getRoot(), "", true), source);
    // Outside an enumeration the empty name keeps "source", which is taken by the node itself;
    // without overwrite the result is null.
    EXPECT_EQ(file.getRoot()->copyChild("source", file.getRoot(), "", false), nullptr);
    EXPECT_EQ(file.getRoot()->copyChild("missing", list, "", false), nullptr);
    EXPECT_TRUE(log.contains("warning|No child with name 'missing' found! Nothing copied."));
}

TEST_F(YmfBaseNodeMovesTest, CopiesBetweenFilesButNeverIntoAReadOnlyOne)
{
    {
        // The writer must be gone before the path is opened again read-only, hence the inner
        // scope.
        YmfFile writer(path("source.ymf"), false, false, false);
        YmfMaterialNode* material = writer.getMaterials(true)->create("m", false);
        addMarked(material, "part", "p");
    }
    YmfFile source(path("source.ymf"), false, true, false);
    YmfFile target(path("target.ymf"), false, false, false);
    YmfBaseNode* copy = source.findMaterials()->copyChild("m", target.getMaterials(true), "", false);
    ASSERT_NE(copy, nullptr);
    // The copy has to be built as its specific class, not as a plain node, and belong to the
    // target file rather than to the source.
    EXPECT_NE(dynamic_cast<YmfMaterialNode*>(copy), nullptr);
    EXPECT_EQ(copy->getFile(), &target);
    EXPECT_EQ(copy->getChild("part")->readStringOr("id", ""), "p");
    EXPECT_EQ(copy->getChild("part")->getParent(), copy);

    CapturedLog log;
    // The opposite direction. The unused name "again" rules out a name clash, so the read-only
    // target is what stops the copy.
    EXPECT_EQ(target.findMaterials()->copyChild("m", source.findMaterials(), "again", false), nullptr);
    EXPECT_TRUE(log.contains("warning|Target file is read-only. Nothing copied."));
}

TEST_F(YmfBaseNodeMovesTest, MovesOnlyWithinOneFile)
{
    YmfFile first(path("first.ymf"), false, false, false);
    YmfFile second(path("second.ymf"), false, false, false);
    addMarked(first.getRoot(), "n", "n");
    CapturedLog log;
    EXPECT_EQ(first.getRoot()->moveChild("n", second.getRoot(), "", false, false), nullptr);
    EXPECT_TRUE(log.contains("error|Moving failed!"));
    // A refused move leaves the node where it was and creates nothing in the other file.
    EXPECT_NE(first.getRoot()->getChild("n"), nullptr);
    EXPECT_EQ(second.getRoot()->numChildren(), 0u);

    YmfBaseNode* n = first.getRoot()->getChild("n");
    YmfBaseNode* below = n->createChild("below", YmfRegularNode::typeName(), false);
    // Hanging a node below its own child would cut the whole branch off from the root.
    EXPECT_EQ(first.getRoot()->moveChild("n", below, "", false, false), nullptr) << "a node moved below itself";
    EXPECT_EQ(n->getParent(), first.getRoot());
}

TEST_F(YmfBaseNodeMovesTest, MovesKeepTheNodeAndRenumberTheSourceEnumeration)
{
    const std::wstring file = path("move.ymf");
    {
        YmfFile writer(file, false, false, false);
        YmfBaseNode* list = writer.getRoot()->createChild("list", enumerationType(), false);
        for (int i = 0; i < 3; ++i)
            addMarked(list, std::to_string(i), numbered("e", i));
        YmfBaseNode* other = writer.getRoot()->createChild("other", YmfRegularNode::typeName(), false);
        YmfBaseNode* one = list->getChild("1");
        // The move returns the very same object, so a pointer held to the node stays valid across
        // it.
        YmfBaseNode* moved = moveNode(one, other, "", false);
        EXPECT_EQ(moved, one);
        EXPECT_EQ(moved->getParent(), other);
        // Taking "1" out of three leaves a gap, so the former "2" becomes "1" and brings its text
        // "e2" along.
        EXPECT_EQ(ids(list), (std::map<std::string, std::string>{{"0", "e0"}, {"1", "e2"}}));
    }
    // Reading the file afresh shows that the new names were stored and not just changed in the
    // node objects.
    YmfFile reader(file, false, true, false);
    EXPECT_EQ(ids(reader.getRoot()->getChild("list")), (std::map<std::string, std::string>{{"0", "e0"}, {"1", "e2"}}));
    // The plain parent does not number its children: the moved node keeps its old name "1".
    EXPECT_EQ(ids(reader.getRoot()->getChild("other")), (std::map<std::string, std::string>{{"1", "e1"}}));
}

TEST_F(YmfBaseNodeMovesTest, RenumbersByNumericValueWithoutLosingAChild)
{
    YmfFile file(path("renumber.ymf"), false, false, false);
    YmfBaseNode* list = file.getRoot()->createChild("list", enumerationType(), false);
    // The order must be numeric: as text "10" would sort before "2", and the two would end up
    // swapped.
    for (const char* name : {"0", "2", "10"})
        addMarked(list, name, std::string("was") + name);
    ASSERT_TRUE(list->renumberChildren());
    EXPECT_EQ(ids(list), (std::map<std::string, std::string>{{"0", "was0"}, {"1", "was2"}, {"2", "was10"}}));

    // A name that is no number counts as 0 and would land on "0".
    YmfBaseNode* odd = file.getRoot()->createChild("odd", enumerationType(), false);
    for (const char* name : {"0", "abc", "5"})
        addMarked(odd, name, name);
    ASSERT_TRUE(odd->renumberChildren());
    EXPECT_EQ(odd->numChildren(), 3u);
    EXPECT_EQ(odd->childNames(), (std::vector<std::string>{"0", "1", "2"}));
    // "0" and "abc" both count as 0, so their mutual order is left open here. 5 is the largest
    // value and has to come last, as "2".
    EXPECT_EQ(ids(odd).at("2"), "5");

    YmfBaseNode* named = file.getRoot()->createChild("named", collectionType(), false);
    for (const char* name : {"7", "07"})
        addMarked(named, name, name);
    // Both names mean 7 as numbers but are distinct children. Renumbering is refused and the names
    // stay as they are.
    EXPECT_FALSE(named->hasOnlyIndexNamedChildren());
    EXPECT_FALSE(named->renumberChildren());
    EXPECT_EQ(named->childNames(), (std::vector<std::string>{"07", "7"}));
}

TEST_F(YmfBaseNodeMovesTest, ReordersEnumerations)
{
    const struct
    {
        // Entry i is the old index of the child that becomes i: {2, 0, 1} puts "e2" first.
        // Children not listed are removed, as "e2" is by {0, 1}. A repeated index, or one past the
        // end such as 3, is refused and leaves the list alone.
        std::vector<std::uint64_t> order;
        bool result;
        std::map<std::string, std::string> after;
    } cases[] = {
        {{2, 0, 1}, true, {{"0", "e2"}, {"1", "e0"}, {"2", "e1"}}},
        {{0, 1}, true, {{"0", "e0"}, {"1", "e1"}}},
        {{0, 0}, false, {{"0", "e0"}, {"1", "e1"}, {"2", "e2"}}},
        {{0, 1, 2}, true, {{"0", "e0"}, {"1", "e1"}, {"2", "e2"}}},
        {{1, 3}, false, {{"0", "e0"}, {"1", "e1"}, {"2", "e2"}}},
        {{1}, true, {{"0", "e1"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The temporary string lives until the end of the full expression, so its c_str() is still
        // valid inside path().
        YmfFile file(path((numbered("reorder", n++) += ".ymf").c_str()), false, false, false);
        YmfBaseNode* list = file.getRoot()->createChild("list", enumerationType(), false);
        for (int i = 0; i < 3; ++i)
            addMarked(list, std::to_string(i), numbered("e", i));
        // n was already raised while naming the file, so the first case reports itself as 1.
        EXPECT_EQ(list->reorderEnumeration(c.order), c.result) << n;
        EXPECT_EQ(ids(list), c.after) << n;
    }
}

TEST_F(YmfBaseNodeMovesTest, RenamesAndFollowsTheDefaultItem)
{
    YmfFile file(path("rename.ymf"), false, false, false);
    YmfBaseNode* collection = file.getRoot()->createChild("c", collectionType(), false);
    YmfBaseNode* a = addMarked(collection, "a", "a");
    YmfBaseNode* b = addMarked(collection, "b", "b");
    // The collection stores its default item by name, so renaming that child has to update this
    // text.
    collection->writeNarrowString("DefaultItemName", "a");
    // Renaming to the current name succeeds. The next rename concerns a child that is not the
    // default, so the stored name stays "a".
    EXPECT_TRUE(b->rename("b", false));
    EXPECT_TRUE(b->rename("b2", false));
    EXPECT_EQ(collection->readStringOr("DefaultItemName", ""), "a");
    EXPECT_TRUE(a->rename("a2", false));
    EXPECT_EQ(a->getName(), "a2");
    EXPECT_EQ(collection->getChild("a2"), a);
    EXPECT_EQ(collection->readStringOr("DefaultItemName", ""), "a2");
    // The name is taken by the other child: the rename is refused and both keep their names.
    EXPECT_FALSE(a->rename("b2", false));
    EXPECT_EQ(collection->childNames(), (std::vector<std::string>{"a2", "b2"}));
}

TEST_F(YmfBaseNodeMovesTest, RecreatesANodeAsAnotherType)
{
    YmfFile file(path("recreate.ymf"), false, false, false);
    YmfBaseNode* node = addMarked(file.getRoot(), "n", "n");
    // An unknown type is refused before the existing node is given up.
    EXPECT_EQ(node->recreateAs("com.vemko.NoSuchType"), nullptr);
    EXPECT_EQ(file.getRoot()->getChild("n"), node);
    YmfBaseNode* material = node->recreateAs(YmfMaterialNode::typeName());
    ASSERT_NE(dynamic_cast<YmfMaterialNode*>(material), nullptr);
    // The recreated node starts without the old datasets. The old pointer is not used from here
    // on.
    EXPECT_FALSE(material->hasDataset("id"));
}

TEST_F(YmfBaseNodeMovesTest, MovesAlongAPathAndPrunesWhatItLeftEmpty)
{
    YmfFile file(path("path.ymf"), false, false, false);
    YmfBaseNode* from = file.getRoot()->createChild("from", YmfRegularNode::typeName(), false);
    YmfBaseNode* to = file.getRoot()->createChild("to", YmfRegularNode::typeName(), false);
    YmfBaseNode* a = from->createChild("a", YmfMaterialNode::typeName(), false);
    YmfBaseNode* b = a->createChild("b", collectionType(), false);
    YmfBaseNode* leaf = addMarked(b, "leaf", "leaf");

    // The groups "a" and "b" on the way are made below the target with the types they have in the
    // source, then the leaf itself is moved.
    YmfBaseNode* moved = moveNodeAtPath(from, "a/b/leaf", to, "", false);
    EXPECT_EQ(moved, leaf);
    EXPECT_EQ(to->nodeAtPath("a/b/leaf"), leaf);
    EXPECT_EQ(to->getChild("a")->getTypeName(), YmfMaterialNode::typeName());
    EXPECT_EQ(to->nodeAtPath("a/b")->getTypeName(), collectionType());
    // "a" and "b" held nothing but the leaf, so both go; their old pointers are not used
    // afterwards.
    EXPECT_EQ(from->getChild("a"), nullptr) << "emptied source groups are removed";
    EXPECT_NE(file.getRoot()->getChild("from"), nullptr) << "the source root stays";

    // The path no longer exists in the source after the first move. An empty path and a null
    // source likewise give null.
    EXPECT_EQ(moveNodeAtPath(from, "a/b/leaf", to, "", false), nullptr);
    EXPECT_EQ(moveNodeAtPath(from, "", to, "", false), nullptr);
    EXPECT_EQ(moveNodeAtPath(nullptr, "x", to, "", false), nullptr);
}

TEST_F(YmfBaseNodeMovesTest, RemovesFromAnEnumerationAndCloses)
{
    YmfFile file(path("remove.ymf"), false, false, false);
    YmfBaseNode* list = file.getRoot()->createChild("list", enumerationType(), false);
    for (int i = 0; i < 4; ++i)
        addMarked(list, std::to_string(i), numbered("e", i));
    EXPECT_TRUE(YmfBaseNode::removeFromParent(list->getChild("1")));
    // With "1" gone, "2" and "3" each move down by one.
    EXPECT_EQ(ids(list), (std::map<std::string, std::string>{{"0", "e0"}, {"1", "e2"}, {"2", "e3"}}));
    EXPECT_FALSE(YmfBaseNode::removeFromParent(nullptr));
}

TEST_F(YmfBaseNodeMovesTest, ReadOnlyFilesRefuseMoves)
{
    const std::wstring file = path("ro.ymf");
    {
        YmfFile writer(file, false, false, false);
        YmfBaseNode* list = writer.getRoot()->createChild("list", enumerationType(), false);
        // The names "0" and "2" leave a gap on purpose, so that renumbering would have something
        // to change.
        addMarked(list, "0", "e0");
        addMarked(list, "2", "e2");
    }
    YmfFile reader(file, false, true, false);
    YmfBaseNode* list = reader.getRoot()->getChild("list");
    CapturedLog log;
    EXPECT_FALSE(list->getChild("0")->rename("x", false));
    EXPECT_FALSE(list->renumberChildren());
    // The rename and the renumbering log this line once each.
    EXPECT_EQ(log.count("warning|Target file is read-only. Nothing moved."), 2);
    EXPECT_FALSE(list->reorderEnumeration({2, 0}));
    EXPECT_EQ(list->getChild("0")->recreateAs(YmfMaterialNode::typeName()), nullptr);
    EXPECT_TRUE(log.contains(testing::readOnlyWarning));
    // The gap is still there: none of the refused calls changed a name.
    EXPECT_EQ(list->childNames(), (std::vector<std::string>{"0", "2"}));
}

} // namespace
} // namespace ymf
