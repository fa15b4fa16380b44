/*
 * Checks the link between a colour specification and its file, first by attaching and detaching
 * directly, then through the colour-spec cache of YmfFile. The later tests cover replacing,
 * repeating and removing cache entries, and the end of a file's life. In both groups a link may be
 * cut only on behalf of the file it leads to.
 */
#include "ymf/nodes/YmfColorSpecCacheEntry.h"

#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;

// The cache only needs some concrete specification; a spectral one needs no
// projection.
class TestColorSpec : public resource::SpectralColorSpec
{
public:
    // Passes an empty vector for the spectral data, as these tests look at the link and the name
    // alone.
    explicit TestColorSpec(std::string name)
        : SpectralColorSpec(std::move(name), Eigen::VectorXf())
    {
    }
};

// Returns a pointer to const, as specifications are shared; attaching still works because the link
// members are mutable.
boost::shared_ptr<const resource::ColorSpec> makeSpec(const std::string& name)
{
    return boost::make_shared<TestColorSpec>(name);
}

// Replaces a node already at that name. Null when the file gives no collection, which the callers
// check before going on.
YmfColorSpecNode* addColorSpecNode(YmfFile& file, const std::string& name)
{
    auto* collection = file.getColorSpecs(true);
    return collection ? collection->createChild<YmfColorSpecNode>(name, true) : nullptr;
}

// Both files hold a node at the same path, so the null for the other file must come from comparing
// files and not from a failed lookup.
TEST(YmfColorSpecCacheEntryTest, FindsItsNodeOnlyThroughTheLinkedFile)
{
    TemporaryYmfFile linked;
    TemporaryYmfFile other;
    YmfColorSpecNode* node = addColorSpecNode(linked.file(), "sRGB,E");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(addColorSpecNode(other.file(), "sRGB,E"), nullptr); // the same path in another file
    const auto spec = makeSpec("sRGB,E");

    spec->attachFile(&linked.file(), node->getPath());

    EXPECT_EQ(spec->getNode(&linked.file()), node);
    EXPECT_EQ(spec->getNode(&other.file()), nullptr);
    EXPECT_EQ(spec->getNode(nullptr), nullptr);
}

TEST(YmfColorSpecCacheEntryTest, DetachingCutsOnlyTheLinkToThatFile)
{
    TemporaryYmfFile linked;
    TemporaryYmfFile other;
    YmfColorSpecNode* node = addColorSpecNode(linked.file(), "custom");
    ASSERT_NE(node, nullptr);
    const auto spec = makeSpec("custom");
    spec->attachFile(&linked.file(), node->getPath());

    // Neither another file nor null matches the link, so both calls have to leave file and path as
    // they are.
    spec->detachFile(&other.file());
    spec->detachFile(nullptr);
    EXPECT_EQ(spec->getNode(&linked.file()), node);
    EXPECT_EQ(spec->cachedPath(), "/com.vemko.ColorSpecs/custom");

    spec->detachFile(&linked.file());
    EXPECT_EQ(spec->getNode(&linked.file()), nullptr);
    EXPECT_EQ(spec->getNode(&other.file()), nullptr);
    EXPECT_EQ(spec->cachedFile(), nullptr);
    EXPECT_EQ(spec->cachedPath(), "");
}

// The link stores a path, not a node, so it survives the replacement and leads to whatever lies
// there now. The cast to the colour-spec class then turns the regular node into null.
TEST(YmfColorSpecCacheEntryTest, NodeReplacedByAnotherClassIsNotFound)
{
    TemporaryYmfFile file;
    YmfColorSpecNode* node = addColorSpecNode(file.file(), "custom");
    ASSERT_NE(node, nullptr);
    const std::string path = node->getPath();
    const auto spec = makeSpec("custom");
    spec->attachFile(&file.file(), path);

    ASSERT_NE(file.file().findColorSpecs()->createChild("custom", YmfRegularNode::typeName(), true), nullptr);

    EXPECT_EQ(spec->getNode(&file.file()), nullptr);
}

TEST(YmfColorSpecCacheEntryTest, ACopyStartsWithoutLink)
{
    TemporaryYmfFile file;
    YmfColorSpecNode* node = addColorSpecNode(file.file(), "custom");
    ASSERT_NE(node, nullptr);
    // Kept as a pointer to non-const, unlike the result of makeSpec, because the specification is
    // assigned to below.
    const auto original = boost::make_shared<TestColorSpec>("custom");
    original->attachFile(&file.file(), node->getPath());

    // Copy construction drops the link. The assignment that follows goes from the unlinked copy to
    // the linked original, which has to keep its own link rather than take over the empty one.
    const auto copy = boost::make_shared<TestColorSpec>(*original);
    *original = *copy;

    EXPECT_EQ(copy->getName(), "custom");
    EXPECT_EQ(copy->cachedFile(), nullptr);
    EXPECT_EQ(copy->getNode(&file.file()), nullptr);
    EXPECT_EQ(original->getNode(&file.file()), node);
}

TEST(YmfFileColorSpecCacheTest, CachingUnderATakenPathDetachesTheEarlierSpec)
{
    TemporaryYmfFile file;
    YmfColorSpecNode* node = addColorSpecNode(file.file(), "sRGB,E");
    ASSERT_NE(node, nullptr);
    const std::string path = node->getPath();
    const auto first = makeSpec("first");
    const auto second = makeSpec("second");

    file.file().cacheColorSpec(path, first);
    EXPECT_EQ(file.file().findCachedColorSpec(path), first);
    EXPECT_EQ(first->getNode(&file.file()), node);

    file.file().cacheColorSpec(path, second);

    // The entry now holds the second specification, and the first has lost its link, so it can no
    // longer lead to a node that belongs to another one.
    EXPECT_EQ(file.file().findCachedColorSpec(path), second);
    EXPECT_EQ(first->cachedFile(), nullptr);
    EXPECT_EQ(first->getNode(&file.file()), nullptr);
    EXPECT_EQ(second->getNode(&file.file()), node);
    EXPECT_EQ(first.use_count(), 1); // the cache let go of it
}

// Guards the order of steps in the cache: if the earlier specification were detached after the new
// one is attached, caching the same one twice would cut its own link.
TEST(YmfFileColorSpecCacheTest, CachingTheSameSpecAgainKeepsItLinked)
{
    TemporaryYmfFile file;
    YmfColorSpecNode* node = addColorSpecNode(file.file(), "sRGB,E");
    ASSERT_NE(node, nullptr);
    const auto spec = makeSpec("sRGB,E");

    file.file().cacheColorSpec(node->getPath(), spec);
    file.file().cacheColorSpec(node->getPath(), spec);

    EXPECT_EQ(file.file().findCachedColorSpec(node->getPath()), spec);
    EXPECT_EQ(spec->getNode(&file.file()), node);
}

TEST(YmfFileColorSpecCacheTest, UncachingDetachesAndForgets)
{
    TemporaryYmfFile file;
    const auto kept = makeSpec("kept");
    const auto dropped = makeSpec("dropped");
    // No nodes exist at these paths; the cache and the link work on the path text alone.
    file.file().cacheColorSpec("/com.vemko.ColorSpecs/kept", kept);
    file.file().cacheColorSpec("/com.vemko.ColorSpecs/dropped", dropped);

    file.file().uncacheColorSpec("/com.vemko.ColorSpecs/dropped");
    // A path that was not cached must be accepted without disturbing the other entries.
    file.file().uncacheColorSpec("/com.vemko.ColorSpecs/never-cached");

    EXPECT_EQ(file.file().findCachedColorSpec("/com.vemko.ColorSpecs/dropped"), nullptr);
    EXPECT_EQ(dropped->cachedFile(), nullptr);
    EXPECT_EQ(file.file().findCachedColorSpec("/com.vemko.ColorSpecs/kept"), kept);
    EXPECT_EQ(kept->cachedFile(), &file.file());
}

TEST(YmfFileColorSpecCacheTest, CachingNullOnlyRemovesTheEntry)
{
    TemporaryYmfFile file;
    const auto spec = makeSpec("custom");
    file.file().cacheColorSpec("/com.vemko.ColorSpecs/custom", spec);

    file.file().cacheColorSpec("/com.vemko.ColorSpecs/custom", nullptr);

    EXPECT_EQ(file.file().findCachedColorSpec("/com.vemko.ColorSpecs/custom"), nullptr);
    EXPECT_EQ(spec->cachedFile(), nullptr);
}

// The specifications are declared outside the inner block and so outlive the file. Without the
// detaching they would keep a pointer to a destroyed file. The one cached by the other file must
// stay linked.
TEST(YmfFileColorSpecCacheTest, DestroyingTheFileDetachesEveryCachedSpec)
{
    const auto first = makeSpec("first");
    const auto second = makeSpec("second");
    const auto elsewhere = makeSpec("elsewhere");
    TemporaryYmfFile other;
    other.file().cacheColorSpec("/com.vemko.ColorSpecs/elsewhere", elsewhere);
    {
        TemporaryYmfFile file;
        file.file().cacheColorSpec("/com.vemko.ColorSpecs/first", first);
        file.file().cacheColorSpec("/com.vemko.ColorSpecs/second", second);
        ASSERT_EQ(first->cachedFile(), &file.file());
    }

    EXPECT_EQ(first->cachedFile(), nullptr);
    EXPECT_EQ(first->cachedPath(), "");
    EXPECT_EQ(second->cachedFile(), nullptr);
    // A count of 1 means the test holds the last reference, so the cache's own was released with
    // the file.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(elsewhere->cachedFile(), &other.file());
}

// A specification has room for one link, so caching it in the second file replaces the link to the
// first. When the first file closes, its detaching no longer matches and must leave the newer link
// alone.
TEST(YmfFileColorSpecCacheTest, SpecCachedByTwoFilesStaysLinkedToTheLastWhenTheFirstCloses)
{
    TemporaryYmfFile last;
    YmfColorSpecNode* node = addColorSpecNode(last.file(), "sRGB,E");
    ASSERT_NE(node, nullptr);
    const auto spec = makeSpec("sRGB,E");
    {
        TemporaryYmfFile first;
        first.file().cacheColorSpec(node->getPath(), spec);
        last.file().cacheColorSpec(node->getPath(), spec);
    }

    EXPECT_EQ(spec->getNode(&last.file()), node);
}

} // namespace
