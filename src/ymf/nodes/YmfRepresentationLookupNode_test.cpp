/*
 * Checks that a lookup node answers for the representation it points to. The fixture places an
 * SVBRDF, a volumetric representation and a lookup side by side under the root of a temporary
 * file. Each test stores a destination on the lookup, as a link or as a path text, and then asks
 * for the resolved node, kind or version. Several tests rewrite the destination on the same lookup
 * and expect the new answer, so resolution has to follow the current file content.
 */
#include "ymf/nodes/YmfRepresentationLookupNode.h"

#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

namespace {

using namespace ymf;

class YmfRepresentationLookupNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        svbrdf = file.root().createChild<YmfSvbrdfNode>("svbrdf", false);
        volumetric = file.root().createChild<YmfVolumetricRepresentationNode>("volumetric", false);
        lookup = file.root().createChild<YmfRepresentationLookupNode>("lookup", false);
        ASSERT_NE(lookup, nullptr);
        // The two versions differ so that a version read through the lookup shows which
        // destination answered.
        svbrdf->setVersion({1, 6, 1}, false, false);
        volumetric->setVersion({1, 8, 0}, false, false);
    }

    std::string pathOf(const YmfBaseNode* node) { return node->getPath(); }

    ymf::node_testing::TemporaryYmfFile file;
    YmfSvbrdfNode* svbrdf = nullptr;
    YmfVolumetricRepresentationNode* volumetric = nullptr;
    YmfRepresentationLookupNode* lookup = nullptr;
};

TEST_F(YmfRepresentationLookupNodeTest, StandsForTheLinkedRepresentation)
{
    lookup->writeLink("LookupDestination", pathOf(svbrdf));
    EXPECT_EQ(lookup->resolvedNode(), svbrdf);
    EXPECT_EQ(lookup->representationKind(), RepresentationKind::Svbrdf);
    EXPECT_EQ(lookup->getVersion(), (YmfVersion{1, 6, 1}));
    EXPECT_EQ(lookup->versionMajor(), 1);
    EXPECT_EQ(lookup->versionMinor(), 6);
    EXPECT_EQ(lookup->versionRevision(), 1);
    // Its own "Version" is not the destination's.
    EXPECT_FALSE(lookup->hasVersion());

    // Writing goes through to the destination as well, so the SVBRDF changes and the lookup gets
    // no dataset of its own.
    lookup->setVersion({1, 7, 0}, false, false);
    EXPECT_EQ(svbrdf->getVersion(), (YmfVersion{1, 7, 0}));
    EXPECT_FALSE(lookup->hasDataset("Version"));
}

TEST_F(YmfRepresentationLookupNodeTest, FallsBackToTheOlderPathTexts)
{
    lookup->writeNarrowString("LookupDestinations", pathOf(volumetric));
    EXPECT_EQ(lookup->resolvedNode(), volumetric);
    // Both texts are now stored, and "Source" wins over "LookupDestinations".
    lookup->writeNarrowString("Source", pathOf(svbrdf));
    EXPECT_EQ(lookup->resolvedNode(), svbrdf);
    // A link that names no representation is passed over.
    lookup->writeLink("LookupDestination", pathOf(lookup->getParent()));
    EXPECT_EQ(lookup->resolvedNode(), svbrdf);
}

TEST_F(YmfRepresentationLookupNodeTest, SourceNamingNothingLeavesNoDestination)
{
    // A stored "Source" that leads nowhere ends the search, although "LookupDestinations" names an
    // existing node.
    lookup->writeNarrowString("Source", "/missing");
    lookup->writeNarrowString("LookupDestinations", pathOf(volumetric));
    EXPECT_EQ(lookup->resolvedNode(), nullptr);
    EXPECT_EQ(lookup->representationKind(), RepresentationKind::Other);
    EXPECT_EQ(lookup->getVersion(), (YmfVersion{-1, -1, -1}));
    EXPECT_EQ(lookup->versionMajor(), -1);
    EXPECT_EQ(lookup->versionMinor(), -1);
    EXPECT_EQ(lookup->versionRevision(), -1);
    // Without a destination the write must not reach the volumetric node, which keeps 1.8.0.
    lookup->setVersion({1, 7, 0}, false, false);
    EXPECT_EQ(volumetric->getVersion(), (YmfVersion{1, 8, 0}));
}

TEST_F(YmfRepresentationLookupNodeTest, FollowsChainsOfLookupsButNotCircles)
{
    auto* second = file.root().createChild<YmfRepresentationLookupNode>("second", false);
    lookup->writeLink("LookupDestination", pathOf(second));
    second->writeLink("LookupDestination", pathOf(volumetric));
    EXPECT_EQ(lookup->representationKind(), RepresentationKind::Volumetric);
    EXPECT_EQ(lookup->getVersion(), (YmfVersion{1, 8, 0}));

    // This closes the circle lookup, second, lookup. resolvedNode takes a single step and still
    // finds second, while kind and version need the end of the chain and report none.
    second->writeLink("LookupDestination", pathOf(lookup));
    EXPECT_EQ(lookup->resolvedNode(), second);
    EXPECT_EQ(lookup->representationKind(), RepresentationKind::Other);
    EXPECT_EQ(lookup->getVersion(), (YmfVersion{-1, -1, -1}));

    // The shortest circle is a lookup that names itself.
    lookup->writeLink("LookupDestination", pathOf(lookup));
    EXPECT_EQ(lookup->versionMajor(), -1);
}

} // namespace
