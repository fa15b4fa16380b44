/*
 * Tests how nodes of a Ymf file are created, found, walked, removed and reference counted, and how
 * their text attributes survive a reopen. A typical test writes a file through one YmfFile, lets
 * it go out of scope so that the file is completed, and then opens it again through a second one.
 * Tests with a bool parameter run twice, with the tree read at once and with nodes opened on
 * demand, and expect the same answers from both. Where the content on disk matters, a RawFile
 * looks at the links without going through the node classes.
 */
#include "ymf/core/YmfBaseNode.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ymf {
namespace {

using vk::testing::TemporaryFolder;
using testing::CapturedLog;
using testing::RawFile;

const std::string& regular()
{
    return YmfRegularNode::typeName();
}

class YmfBaseNodeTest : public ::testing::TestWithParam<bool>
{
protected:
    // The default name lets a test write the sample and reopen the same file without passing a
    // path around.
    std::wstring path(const char* name = "nodes.ymf") const { return vk::widePath(folder.path() / name); }

    // A file with root/a/{x,y}, root/b and a dataset root/d.
    void writeSample(const std::wstring& file)
    {
        // The flags are overwrite, read-only and lazy. The writer closes the file at the end of
        // this function, which also gives back its claim, so a test can open the path right
        // afterwards.
        YmfFile writer(file, false, false, false);
        YmfBaseNode* root = writer.getRoot();
        YmfBaseNode* a = root->createChild("a", regular(), false);
        // Created in the order y, x, so that creation order and name order give different results
        // in the listing tests.
        a->createChild("y", regular(), false);
        a->createChild("x", regular(), false);
        root->createChild("b", regular(), false);
        const float value = 2.0f;
        root->writeDataset("d", &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
    }

    TemporaryFolder folder;
};

TEST_F(YmfBaseNodeTest, CreatesChildrenOnlyWithOverwriteOverAnExistingOne)
{
    YmfFile file(path(), false, false, false);
    YmfBaseNode* root = file.getRoot();
    YmfBaseNode* first = root->createChild("c", regular(), false);
    ASSERT_NE(first, nullptr);
    first->createChild("inner", regular(), false);
    const float value = 1.0f;
    first->writeDataset("v", &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);

    // Without overwrite an existing name yields null, and the old node keeps its identity and its
    // dataset.
    EXPECT_EQ(root->createChild("c", regular(), false), nullptr);
    EXPECT_EQ(root->getChild("c"), first);
    EXPECT_TRUE(first->hasDataset("v"));

    // With overwrite the old group goes with everything in it: the new node has another type, no
    // "inner" and no "v". Its count of 1 is the reference its parent holds.
    YmfBaseNode* second = root->createChild("c", YmfMaterialNode::typeName(), true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<YmfMaterialNode*>(second), nullptr);
    EXPECT_EQ(second->numChildren(), 0u);
    EXPECT_FALSE(second->hasDataset("v"));
    EXPECT_EQ(second->getParent(), root);
    EXPECT_EQ(second->refCount(), 1);

    // A type name that cannot be created must fail before a group is made, or an empty link "n"
    // would stay behind in the file.
    EXPECT_EQ(root->createChild("n", "com.vemko.NoSuchType", false), nullptr);
    EXPECT_FALSE(root->hasGroupLink("n"));
    EXPECT_EQ(root->createChild("old", "com.vemko.uniform", false), nullptr);
    EXPECT_NE(root->createChild<YmfMaterialNode>("typed", false), nullptr);
    EXPECT_EQ(root->createChild<YmfMaterialNode>("typed", false), nullptr);
}

TEST_F(YmfBaseNodeTest, ReplacesSeparatorsInChildNames)
{
    YmfFile file(path(), false, false, false);
    // Both kinds of slash are path separators for nodeAtPath, so a name that kept them could not
    // be reached by path.
    YmfBaseNode* child = file.getRoot()->createChild("a/b\\c", regular(), false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getName(), "a_b_c");
    EXPECT_TRUE(file.getRoot()->hasGroupLink("a_b_c"));
}

TEST_P(YmfBaseNodeTest, FindsListsAndWalksChildren)
{
    const bool lazy = GetParam();
    writeSample(path());
    YmfFile file(path(), false, true, lazy);
    YmfBaseNode* root = file.getRoot();
    // children() holds just the nodes loaded so far, none in a lazy file, while numChildren()
    // gives 2 in both modes.
    EXPECT_EQ(root->children().size(), lazy ? 0u : 2u);
    EXPECT_EQ(root->numChildren(), 2u);
    // The dataset d is a link but not a child.
    EXPECT_TRUE(root->hasMoreChildrenThan(0));
    EXPECT_TRUE(root->hasMoreChildrenThan(1));
    EXPECT_FALSE(root->hasMoreChildrenThan(2));
    EXPECT_FALSE(root->getChild("b")->hasMoreChildrenThan(0));
    EXPECT_EQ(root->childNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(root->childNameAt(1, false), "b");
    EXPECT_EQ(root->childNameAt(2, false), "");
    EXPECT_EQ(root->getChildByIndex(2, false), nullptr);
    EXPECT_EQ(root->getChild("d"), nullptr);
    EXPECT_TRUE(root->hasDataset("d"));
    YmfBaseNode* a = root->getChild("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, root->getChild("a"));
    // The flag true asks for creation order, which gives y before x; firstChild(false) below goes
    // by name and gives x.
    EXPECT_EQ(a->childNames({}, true), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(a->firstChild(true)->getName(), "y");
    EXPECT_EQ(a->firstChild(false)->getName(), "x");
    EXPECT_EQ(root->childNames(regular()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(root->childNames(YmfMaterialNode::typeName()).empty());

    std::vector<std::string> walk;
    // The walk goes depth first: a node, then its children by name, then its next sibling. It ends
    // with null after /b and does not return to the root.
    for (YmfBaseNode* node = root->firstChild(); node != nullptr; node = node->nextInTree())
        walk.push_back(node->getPath());
    EXPECT_EQ(walk, (std::vector<std::string>{"/a", "/a/x", "/a/y", "/b"}));
    // With true the walk skips the node's own subtree, so it goes from /a to /b and not to /a/x.
    EXPECT_EQ(a->nextInTree(true)->getName(), "b");
    EXPECT_EQ(a->getAncestor(1), root);
    EXPECT_EQ(a->getAncestor(0), a);
    EXPECT_EQ(a->getAncestor(2), nullptr);
    EXPECT_TRUE(isAncestorOf(root, a->getChild("x")));
    EXPECT_FALSE(isAncestorOf(a->getChild("x"), root));
}

TEST_P(YmfBaseNodeTest, ResolvesRelativePaths)
{
    writeSample(path());
    YmfFile file(path(), false, true, GetParam());
    YmfBaseNode* root = file.getRoot();
    YmfBaseNode* a = root->getChild("a");
    YmfBaseNode* x = a->getChild("x");
    // An empty path is the start node. One trailing separator is accepted, but an empty part is
    // not: "a/" gives a, while "a//" and "//" give null. From x, "../../b" climbs to a, then to
    // the root, and comes down to b.
    const struct
    {
        YmfBaseNode* from;
        const char* path;
        YmfBaseNode* expected;
    } cases[] = {
        {root, "", root},          {root, "//", nullptr},    {root, "a/", a},
        {root, "a//", nullptr},    {root, "/a/x", x},        {root, "a\\x", x},
        {x, "../../b", root->getChild("b")}, {x, "..", a},   {root, "a/x/.", x},
        {root, "a/missing", nullptr}, {root, "d", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.from->nodeAtPath(c.path), c.expected) << c.path;
}

INSTANTIATE_TEST_SUITE_P(EagerAndLazy, YmfBaseNodeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Lazy" : "Eager"; });

TEST_F(YmfBaseNodeTest, RemovesChildrenWithTheirLinks)
{
    writeSample(path());
    for (const bool lazy : {false, true}) {
        const std::wstring copy = path(lazy ? "lazy.ymf" : "eager.ymf");
        // Each mode works on its own copy, so the removals of the first run do not reach the
        // second.
        boost::filesystem::copy_file(vk::utf8BoostPath(path()), vk::utf8BoostPath(copy));
        {
            // The inner scope closes the file before RawFile opens it, so the checks see what
            // reached the disk.
            YmfFile file(copy, false, false, lazy);
            YmfBaseNode* root = file.getRoot();
            // In a lazy file "b" was never opened and is removed all the same.
            EXPECT_TRUE(root->removeChild("b"));
            EXPECT_FALSE(root->removeChild("b"));
            // The dataset d is a link but not a child, so removeChild refuses it and the link is
            // still there afterwards.
            EXPECT_FALSE(root->removeChild("d"));
            root->getChild("a")->removeAllChildren();
            EXPECT_EQ(root->getChild("a")->numChildren(), 0u);
        }
        RawFile raw(vk::utf8BoostPath(copy));
        EXPECT_FALSE(raw.linkExists("/b"));
        EXPECT_FALSE(raw.linkExists("/a/x"));
        EXPECT_TRUE(raw.linkExists("/d"));
    }
}

TEST_F(YmfBaseNodeTest, ReadOnlyFilesRefuseChildChanges)
{
    writeSample(path());
    YmfFile file(path(), false, true, false);
    CapturedLog log;
    EXPECT_FALSE(file.getRoot()->removeChild("a"));
    EXPECT_EQ(log.count(testing::readOnlyWarning), 1);
    EXPECT_EQ(file.getRoot()->createChild("n", regular(), false), nullptr);
    file.getRoot()->removeAllChildren();
    file.getRoot()->setComment(L"no");
    // One warning for each refused change: one from removeChild, then one each from createChild,
    // removeAllChildren and setComment, 1 + 3 = 4.
    EXPECT_EQ(log.count(testing::readOnlyWarning), 4);
    EXPECT_NE(file.getRoot()->getChild("a"), nullptr);
}

TEST_F(YmfBaseNodeTest, CountsReferencesAndRefusesABadCount)
{
    YmfRegularNode* node = new YmfRegularNode();
    // A new node has a count of 0. Releasing it throws and leaves the node alive, so the test can
    // go on using it.
    EXPECT_THROW(node->release(), std::runtime_error);
    node->addRef();
    node->addRef();
    node->release();
    EXPECT_EQ(node->refCount(), 1);
    try {
        YmfRegularNode zero;
        zero.release();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Bad ref count!");
    }
    node->release(); // deletes it
}

TEST_F(YmfBaseNodeTest, DestroyingANodeWithAChildOfCountZeroLogsInsteadOfThrowing)
{
    auto* child = new YmfRegularNode();
    child->init(nullptr, "child");
    auto* parent = new YmfRegularNode();
    // Inserting into the set does not count a reference; whoever inserts must call addRef as well,
    // as YmfFile::readTree does.
    parent->children().insert(child); // no reference added: a broken invariant
    {
        CapturedLog log;
        // The parent's destructor releases its children, and here that release fails. It has to be
        // logged, because an exception leaving a destructor ends the program.
        EXPECT_NO_THROW(delete parent);
        EXPECT_TRUE(log.contains("error|Bad ref count!"));
    }
    // The child was left alone rather than deleted on a count it never had.
    EXPECT_EQ(child->refCount(), 0);
    delete child;
}

TEST_F(YmfBaseNodeTest, AttributesCarryComments)
{
    {
        YmfFile file(path(), false, false, false);
        YmfBaseNode* node = file.getRoot()->createChild("n", regular(), false);
        EXPECT_EQ(node->getComment(), L"");
        node->setComment(L"Gr\u00FCn");
        node->setId(L"\u03B1-1");
        // Setting the comment again replaces the first text, also with a longer one. The non-ASCII
        // letters check that the text comes back unchanged after a reopen.
        node->setComment(L"Gr\u00FCn 2");
    }
    YmfFile file(path(), false, true, false);
    EXPECT_EQ(file.getRoot()->getChild("n")->getComment(), L"Gr\u00FCn 2");
    EXPECT_EQ(file.getRoot()->getChild("n")->getId(), L"\u03B1-1");
}

} // namespace
} // namespace ymf
