/*
 * Exercises the resource location functions, and the growing and shrinking of an operator's
 * location list, against a small material built afresh in each test. Nodes go into the material's,
 * the file's or the edit tool's container, a location is resolved or created from a representation
 * or a lookup operator, and the outcome is compared by node pointer, path or list content.
 * Comparing pointers tells apart nodes that share a name in different containers. Where
 * persistence or read-only behaviour matters, the list is written first, the material is reopened,
 * and the operator is fetched again from the reopened tree.
 */
#include "ymf/nodes/ResourceLocation.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::SmallMaterial;
using Kind = resource::ResourceCollectionKind;

// Drops the bool of readResourceLocations, so an empty vector here stands for "neither list holds
// an entry".
std::vector<std::string> locationsOf(const YmfBaseNode* node)
{
    std::vector<std::string> locations;
    readResourceLocations(node, locations);
    return locations;
}

// A string-list dataset of zero entries, which the core's writer never makes.
void writeEmptyStringList(YmfBaseNode& node, const std::string& name)
{
    // H5T_C_S1 is a predefined, immutable type, so its size can only be set to variable length on
    // a copy.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    // A zero extent with no maximum dimensions gives a dataset that exists but holds no element,
    // which is a different state from a missing dataset.
    const hsize_t count = 0;
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t dataset = H5Dcreate2(node.getGroupId(), name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT,
                                     H5P_DEFAULT);
    // HDF5 identifiers are not released by scope. An open dataset identifier can keep the file
    // open past its own close, which would disturb a later reopen.
    H5Dclose(dataset);
    H5Sclose(space);
    H5Tclose(type);
}

TEST(ResourceLocation, LocationsResolveByTheirComponentsFromTheContainers)
{
    SmallMaterial material;
    YmfResourceCollectionNode& resources = material.materialResources();
    YmfDataNode* color = SmallMaterial::addData(resources, "Color", 2, 2);
    auto* folder = resources.createChild<YmfResourceCollectionNode>("A", false);
    YmfDataNode* inner = SmallMaterial::addData(*folder, "B", 2, 2);
    // A child literally called ".." makes the last-component rule visible: were a final ".." taken
    // as a step, "Color/.." would yield the container instead of this node.
    YmfDataNode* dotDot = SmallMaterial::addData(*color, "..", 1, 1);
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    ASSERT_NE(svbrdf, nullptr);
    ASSERT_NE(dotDot, nullptr);

    // In "A/../Color" the components are A, ".." and Color: the walk enters A, returns to the
    // container and looks up Color there. In "../Color" the first step already leaves the
    // resources, so the walk fails although Color exists. "/" and "" both have no components, yet
    // they differ: the first yields the container, the second is refused as an empty location.
    const struct
    {
        std::string location;
        YmfBaseNode* expected;
        const char* why;
    } cases[] = {
        {"Color", color, "a plain name"},
        {"/Color/", color, "leading and trailing separators do not count"},
        {"\\Color", color, "backslashes separate too"},
        {"A/B", inner, "a step into a collection"},
        {"A//B", inner, "repeated separators count once"},
        {"A\\./B", inner, "'.' stays on the node"},
        {"A/../Color", color, "'..' steps to a parent that is a resource"},
        {"../Color", nullptr, "the container's parent is the material, no resource"},
        {"Color/..", dotDot, "a last '..' names a child of that name"},
        {"/", &resources, "no components name the container itself"},
        {"", nullptr, "an empty location names nothing"},
        {"Missing", nullptr, "nothing of that name"},
        {"Color/Inner", nullptr, "a data node has no such child"},
    };
    // The search starts at the representation, outside any edit tool, so the material's container
    // is tried first. That is why "/" is expected to give the material's resources and not the
    // file's.
    for (const auto& c : cases)
        EXPECT_EQ(findResourceNode(svbrdf, c.location), c.expected) << c.location << ": " << c.why;
}

TEST(ResourceLocation, MaterialResourcesComeBeforeFileResourcesAndTheEditBeforeBoth)
{
    SmallMaterial material;
    // "Shared" exists in all three containers as three distinct nodes, so the pointer returned
    // shows which container won. "FileOnly" and "EditOnly" show how far a search reaches.
    YmfDataNode* materialShared = SmallMaterial::addData(material.materialResources(), "Shared", 1, 1);
    SmallMaterial::addData(material.fileResources(), "Shared", 1, 1);
    YmfDataNode* fileOnly = SmallMaterial::addData(material.fileResources(), "FileOnly", 1, 1);
    YmfKelmiroEditNode* edit = material.materialNode().getKelmiroEdit(true);
    ASSERT_NE(edit, nullptr);
    YmfResourceCollectionNode* input = edit->getInputResources(true);
    YmfDataNode* editShared = SmallMaterial::addData(*input, "Shared", 1, 1);
    YmfDataNode* editOnly = SmallMaterial::addData(*input, "EditOnly", 1, 1);
    auto* outside = material.addRepresentation<YmfSvbrdfNode>();
    // Nothing is created here: the node must already exist as the parent of the input resources
    // made above.
    YmfBaseNode* inside = edit->getEditInProgress(false);
    ASSERT_NE(outside, nullptr);
    ASSERT_NE(inside, nullptr);

    EXPECT_EQ(findResourceNode(outside, "Shared"), materialShared);
    EXPECT_EQ(findResourceNode(outside, "FileOnly"), fileOnly);
    // The edit's input is not part of the search from outside, so a name found solely there stays
    // unresolved.
    EXPECT_EQ(findResourceNode(outside, "EditOnly"), nullptr);
    EXPECT_EQ(findResourceNode(inside, "Shared"), editShared);
    EXPECT_EQ(findResourceNode(inside, "EditOnly"), editOnly);
    // From inside, a miss in the edit's input and then in the material's resources still falls
    // through to the file's.
    EXPECT_EQ(findResourceNode(inside, "FileOnly"), fileOnly);
    EXPECT_TRUE(isInsideEditTool(inside));
    EXPECT_FALSE(isInsideEditTool(outside));
    EXPECT_EQ(findEnclosingEditNode(inside), edit);
}

TEST(ResourceLocation, ContainersOfEachKind)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    ASSERT_NE(svbrdf, nullptr);
    EXPECT_EQ(findResourceContainer(svbrdf, Kind::Material), &material.materialResources());
    EXPECT_EQ(findResourceContainer(svbrdf, Kind::Default), &material.materialResources());
    EXPECT_EQ(findResourceContainer(svbrdf, Kind::File), &material.fileResources());
    EXPECT_EQ(findResourceContainer(svbrdf, Kind()), nullptr);
    // This has to run before the creating call below: the find form must report null while no edit
    // tool exists, and must not make one itself.
    EXPECT_EQ(findResourceContainer(svbrdf, Kind::InProgress), nullptr);

    YmfResourceCollectionNode* inProgress = getResourceContainer(svbrdf, Kind::InProgress, true);
    ASSERT_NE(inProgress, nullptr);
    // Asking for the edit with false proves that the call above created the whole chain down to
    // the input resources, not a detached container.
    EXPECT_EQ(inProgress, material.materialNode().getKelmiroEdit(false)->findInputResources());
    EXPECT_EQ(inProgress->getPath(), "/com.vemko.Materials/M/com.vemko.Kelmiro/kelmiro.edit/EditInProgress/InputResources");

    // Below an edit tool the default container is that edit's input.
    YmfBaseNode* inside = material.materialNode().getKelmiroEdit(false)->getEditInProgress(false);
    EXPECT_EQ(findResourceContainer(inside, Kind::Default), inProgress);
    // A node outside any material has no material container.
    EXPECT_EQ(findResourceContainer(&material.fileResources(), Kind::Material), nullptr);
}

// The two "Reflectance" nodes differ in class: a data node in the material, a spectrum in the
// file. A search that stopped at the first name match would meet the data node and return null for
// the spectrum.
TEST(ResourceLocation, SpectrumSearchGoesOnPastNodesOfAnotherClass)
{
    SmallMaterial material;
    SmallMaterial::addData(material.materialResources(), "Reflectance", 1, 1);
    auto* spectrum = material.fileResources().createChild<YmfSpectrumNode>("Reflectance", false);
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    EXPECT_EQ(findSpectrumNode(svbrdf, "Reflectance"), spectrum);
    // "/" does resolve, but to a container, which the class filter turns down.
    EXPECT_EQ(findSpectrumNode(svbrdf, "/"), nullptr);
    EXPECT_NE(findDataNode(svbrdf, "Reflectance"), nullptr);
    // The name exists in both containers, but neither node is a uniform, so the search runs out
    // and gives null.
    EXPECT_EQ(findUniformNode(svbrdf, "Reflectance"), nullptr);
}

TEST(ResourceLocation, LegacySourcesShowWhenResourceLocationsAreEmpty)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addOperator<YmfResourceLookupOperatorNode>(*svbrdf, "Alpha");
    ASSERT_NE(lookup, nullptr);
    lookup->writeStringList("Sources", {"Old0", "Old1"});
    writeEmptyStringList(*lookup, "ResourceLocations");
    // Guards the premise: with the dataset absent, the fallback would be taken for absence and the
    // empty case would go untested.
    ASSERT_TRUE(lookup->hasDataset("ResourceLocations"));

    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"Old0", "Old1"}));
    EXPECT_EQ(numResourceLocations(lookup), 2u);
    EXPECT_EQ(readResourceLocation(lookup, 1), "Old1");
    // Index 2 equals the number of entries, the first index out of range. The bound is checked
    // against the legacy list, since that is the one in effect.
    EXPECT_EQ(readResourceLocation(lookup, 2), "");

    // One entry is enough to hide "Sources" altogether; the two lists are not merged, so the count
    // drops from 2 to 1.
    lookup->writeStringList("ResourceLocations", {"New"});
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"New"}));
    EXPECT_EQ(numResourceLocations(lookup), 1u);
}

TEST(ResourceLocation, UniqueCreationPutsAFreeCounterBeforeTheLocation)
{
    SmallMaterial material;
    YmfResourceCollectionNode& resources = material.materialResources();
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"Color", "DFMF/SynthLUT", "Color"});
    SmallMaterial::addData(resources, "Color", 1, 1);
    SmallMaterial::addData(*resources.createChild<YmfResourceCollectionNode>("DFMF", false), "SynthLUT", 1, 1);

    // "Color" is taken, so the counter starts at 0 and "0_Color" is free. Entry 0 alone is
    // rewritten; entry 2 keeps the same old text, because renaming goes by index and not by value.
    YmfDataNode* first = createResourceForLocation(lookup, 0, true, Kind::Material);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPath(), "/com.vemko.Materials/M/com.vemko.Resources/0_Color");
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"0_Color", "DFMF/SynthLUT", "Color"}));

    // 0_Color is taken now, so entry 2 (still Color) gets the next counter.
    YmfDataNode* second = createResourceForLocation(lookup, 2, true, Kind::Material);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getName(), "1_Color");

    // The counter goes before the whole location, not before its last component. "DFMF/SynthLUT"
    // becomes "0_DFMF/SynthLUT", which needs a new collection "0_DFMF" beside the old one, while
    // the resource keeps its name.
    YmfDataNode* path = createResourceForLocation(lookup, 1, true, Kind::Material);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->getPath(), "/com.vemko.Materials/M/com.vemko.Resources/0_DFMF/SynthLUT");
    EXPECT_NE(dynamic_cast<YmfResourceCollectionNode*>(path->getParent()), nullptr);

    // Reading through an operator fetched after the reopen shows that the renamed entries and the
    // new nodes reached the file.
    material.reopen();
    auto* reread = dynamic_cast<YmfResourceLookupOperatorNode*>(
        material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(locationsOf(reread), (std::vector<std::string>{"0_Color", "0_DFMF/SynthLUT", "1_Color"}));
    EXPECT_NE(findDataNode(reread, "0_DFMF/SynthLUT"), nullptr);
    // The resource that forced the renaming is still in place: unique creation leaves existing
    // nodes alone.
    EXPECT_NE(findDataNode(reread, "Color"), nullptr);
}

// The node in the way is a uniform, so getting a data node back under the same name shows that the
// old one was removed rather than reused.
TEST(ResourceLocation, CreationWithoutUniqueReplacesTheExistingResource)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"/Color/"});
    material.materialResources().createChild<YmfUniformNode>("Color", false);

    YmfDataNode* created = createResourceForLocation(lookup, 0, false, Kind::Material);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "Color");
    EXPECT_EQ(dynamic_cast<YmfDataNode*>(material.materialResources().getChild("Color")), created);
    // The separators in "/Color/" are ignored when the place is found, but the entry is not
    // rewritten to a normalised form.
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"/Color/"}));
}

// Unique is set for the first entry, yet its place is free, so no counter is added and the list
// stays unchanged.
TEST(ResourceLocation, CreationMakesMissingCollectionsAndLeavesTheListAlone)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"New/Deep/Color", "Other"});

    YmfDataNode* created = createResourceForLocation(lookup, 0, true, Kind::File);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getPath(), "/com.vemko.Resources/New/Deep/Color");
    EXPECT_NE(dynamic_cast<YmfResourceCollectionNode*>(material.fileResources().getChild("New")), nullptr);
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"New/Deep/Color", "Other"}));

    // No edit tool exists before this call; asking for the in-progress container brings it into
    // being.
    YmfDataNode* inProgress = createResourceForLocation(lookup, 1, false, Kind::InProgress);
    ASSERT_NE(inProgress, nullptr);
    EXPECT_EQ(inProgress->getParent(), material.materialNode().getKelmiroEdit(false)->findInputResources());
}

// Each refusal has a different cause. "//" is not an empty string but has no components, so there
// is no name to create under. Index 3 equals the list size, and Kind() selects no container
// although "Color" is a usable location.
TEST(ResourceLocation, CreationRefusesWhatItCannotName)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"", "//", "Color"});
    EXPECT_EQ(createResourceForLocation(lookup, 0, true, Kind::Material), nullptr) << "empty entry";
    EXPECT_EQ(createResourceForLocation(lookup, 1, false, Kind::Material), nullptr) << "the container itself";
    EXPECT_EQ(createResourceForLocation(lookup, 3, true, Kind::Material), nullptr) << "beyond the list";
    EXPECT_EQ(createResourceForLocation(lookup, 2, true, Kind()), nullptr) << "no container";
    // A refused call must not leave collections or half-made nodes behind.
    EXPECT_EQ(material.materialResources().numChildren(), 0u);
    EXPECT_NE(material.materialNode().getResources(false), nullptr);
}

TEST(ResourceLocation, ReadOnlyFilesRefuseCreationWithTheWarning)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    SmallMaterial::addLookup(*svbrdf, "Alpha", {"Color"});
    // The operator is written while the file is still writable; reopening with true makes it
    // read-only.
    material.reopen(true);
    auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
        material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    ASSERT_NE(lookup, nullptr);

    // Capturing starts after the set-up, so the count of 2 below comes from the two creation
    // calls, one warning each.
    ymf::testing::CapturedLog log;
    EXPECT_EQ(createResourceForLocation(lookup, 0, true, Kind::Material), nullptr);
    EXPECT_EQ(createLocatedResourceNode(lookup, 0, true, Kind::Material), nullptr);
    EXPECT_EQ(log.count(ymf::testing::readOnlyWarning), 2);
    EXPECT_EQ(material.materialResources().numChildren(), 0u);
}

TEST(ResourceLocation, LocatedUniformsAndPathWalkersMakeTheWantedClass)
{
    SmallMaterial material;
    YmfResourceCollectionNode& resources = material.materialResources();
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"Lobes/0"});
    SmallMaterial::addData(resources, "Plain", 1, 1);

    YmfUniformNode* uniform = createLocatedResourceNode(lookup, 0, false, Kind::Material);
    ASSERT_NE(uniform, nullptr);
    EXPECT_EQ(uniform->getPath(), "/com.vemko.Materials/M/com.vemko.Resources/Lobes/0");
    // "Lobes/0" is taken by the uniform above, so the entry becomes "0_Lobes/0". The last
    // component is still "0", hence the unchanged node name.
    EXPECT_EQ(createLocatedResourceNode(lookup, 0, true, Kind::Material)->getName(), "0");
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"0_Lobes/0"}));

    // Without create, a node of another class gives null and is left as it is, so the creating
    // call below still finds "Plain" to replace.
    EXPECT_EQ(getMipMapNodeAtPath(&resources, "Plain", false), nullptr);
    YmfMipMapNode* mipMap = getMipMapNodeAtPath(&resources, "Plain", true);
    ASSERT_NE(mipMap, nullptr) << "a data node of the name is replaced";
    EXPECT_EQ(dynamic_cast<YmfMipMapNode*>(resources.getChild("Plain")), mipMap);
    // A location without components ends at the base, which is returned because it already has the
    // wanted class.
    EXPECT_EQ(getMipMapNodeAtPath(mipMap, "", false), mipMap);

    // A node that is no resource where a collection is needed is replaced
    // on creation.
    resources.createChild<YmfRegularNode>("Blocker", false);
    // The non-creating form must come first, since the creating one removes "Blocker" and puts a
    // collection in its place.
    EXPECT_EQ(createResourceEnumerationAtPath(&resources, "Blocker/E", false), nullptr);
    YmfResourceEnumerationNode* enumeration = createResourceEnumerationAtPath(&resources, "Blocker/E", true);
    ASSERT_NE(enumeration, nullptr);
    EXPECT_NE(dynamic_cast<YmfResourceCollectionNode*>(resources.getChild("Blocker")), nullptr);
    EXPECT_EQ(getResourceNodeByPath(&resources, "Blocker/E"), enumeration);
    EXPECT_EQ(getResourceNodeByPath(&resources, "\\"), &resources);
    // The location resolves, but to an enumeration, which is not a data node.
    EXPECT_EQ(getDataNodeAtPath(&resources, "Blocker/E", false), nullptr);
}

TEST(ResourceLocation, GrowingAndShrinkingTheListNamesNewEntries)
{
    // A new name is an existing entry without its trailing digits, with a number added when that
    // stem is taken. "Color" is in use, so "Color1" and "Color2" follow; from "Color2" the stem
    // "Color" is still free and is used bare. "A/2" loses just its digit, which leaves "A/",
    // separator included.
    const struct
    {
        std::vector<std::string> before;
        std::uint64_t count;
        std::vector<std::string> after;
        const char* why;
    } cases[] = {
        {{"Color"}, 3, {"Color", "Color1", "Color2"}, "new entries continue the stem"},
        {{"Color2"}, 2, {"Color2", "Color"}, "the stem itself is free"},
        {{"A/1", "A/2"}, 3, {"A/1", "A/2", "A/"}, "trailing digits only are stripped"},
        {{"a", "b", "c"}, 1, {"a"}, "shortening drops the tail"},
        {{"a", "b"}, 2, {"a", "b"}, "the same count changes nothing"},
    };
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    for (const auto& c : cases) {
        auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", c.before);
        ASSERT_NE(lookup, nullptr);
        EXPECT_TRUE(lookup->setNumResourceLocations(c.count)) << c.why;
        EXPECT_EQ(locationsOf(lookup), c.after) << c.why;
    }

    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"a", "b"});
    lookup->writeStringList("Sources", {"legacy"});
    // Shrinking to zero removes the dataset itself, so the legacy list shows through again. A node
    // can thus still report entries after its count was set to 0.
    EXPECT_TRUE(lookup->setNumResourceLocations(0));
    EXPECT_FALSE(lookup->hasDataset("ResourceLocations"));
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"legacy"}));
}

// With no entry to take a stem from, names come from where the operator sits. In a slot the model
// knows, "Color", the stem is "DiffuseModel/Color"; for "NoSlot" it falls back to the
// representation's type name and "NewResource". Several new entries are numbered from 1.
TEST(ResourceLocation, FirstEntriesAreNamedAfterTheSemanticSlot)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* diffuse = dynamic_cast<YmfRepresentationNode*>(
        getOrCreateOperandsNode(svbrdf, true)->appendOfType(YmfLambertDiffuseModelNode::typeName()));
    ASSERT_NE(diffuse, nullptr);

    auto* color = SmallMaterial::addOperator<YmfResourceLookupOperatorNode>(*diffuse, "Color");
    EXPECT_TRUE(color->setNumResourceLocations(2));
    EXPECT_EQ(locationsOf(color), (std::vector<std::string>{"DiffuseModel/Color/1", "DiffuseModel/Color/2"}));

    auto* unnamed = SmallMaterial::addOperator<YmfResourceLookupOperatorNode>(*diffuse, "NoSlot");
    EXPECT_TRUE(unnamed->setNumResourceLocations(3));
    EXPECT_EQ(locationsOf(unnamed),
              (std::vector<std::string>{"com.vemko.Svbrdf/NewResource/1", "com.vemko.Svbrdf/NewResource/2",
                                        "com.vemko.Svbrdf/NewResource/3"}));
    // Emptying the list first makes the next call name its entry from scratch. A single new entry
    // gets the stem without a number, unlike the three above.
    unnamed->setNumResourceLocations(0);
    EXPECT_TRUE(unnamed->setNumResourceLocations(1));
    EXPECT_EQ(locationsOf(unnamed), (std::vector<std::string>{"com.vemko.Svbrdf/NewResource"}));
}

// Growing is refused as a whole: the call returns false with the warning, and the list read
// afterwards is the one stored before the reopen.
TEST(ResourceLocation, ReadOnlyListsStayAsTheyWere)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    SmallMaterial::addLookup(*svbrdf, "Alpha", {"Color"});
    material.reopen(true);
    auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
        material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    ASSERT_NE(lookup, nullptr);
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(lookup->setNumResourceLocations(3));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_EQ(locationsOf(lookup), (std::vector<std::string>{"Color"}));
}

} // namespace
