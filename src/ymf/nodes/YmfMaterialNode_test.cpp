/*
 * Checks YmfMaterialNode and the free accessors beside it on temporary appearance files that each
 * test builds for itself. A test typically writes a small tree through the nodes, reopens the file
 * and questions the material fetched anew, so that the answer rests on what was stored and not on
 * the objects that wrote it. Nodes taken before a reopen are fetched again afterwards or compared
 * by their paths. The fixtures build on one another: a plain file that hands out materials, one
 * whose layered representation crosses materials, and one with used and unused resources for the
 * clean-up tests.
 */
#include "ymf/nodes/YmfMaterialNode.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ymf;

using Names = std::vector<std::string>;

// Hands out materials of a temporary file of its own, so that nothing stored by one test or table
// row shows up in another.
struct FileWithMaterial
{
    // The materials collection is created on request, so the first call on a new file needs no
    // preparation.
    YmfMaterialNode* add(const std::string& name)
    {
        return file.file().getMaterials(true)->createChild<YmfMaterialNode>(name, false);
    }
    // Callers put the returned pointer in place of the one they held, since the tree is opened
    // again and the material is looked up by name in it.
    YmfMaterialNode* reopen(const std::string& name, bool readOnly = false)
    {
        // The second argument selects lazy opening, which stays off here; a test that wants it has
        // to call the temporary file's reopen directly.
        file.reopen(readOnly, false);
        return file.file().getMaterial(name);
    }

    // Reached directly by tests that need the root, the file object or an open mode that reopen
    // above does not offer.
    node_testing::TemporaryYmfFile file;
};

// Appends a diffuse model of the given version (none: no "Version").
YmfRepresentationNode* appendRepresentation(YmfMaterialNode* material, std::optional<YmfVersion> version)
{
    // The enumeration is created with the first representation, and each further call appends
    // behind the last, so the order of the calls fixes the indices that the tests expect.
    YmfRepresentationNode* representation =
        material->getOrCreateRepresentations(true)->appendOfType(YmfLambertDiffuseModelNode::typeName());
    // Skipping the call for an empty optional leaves the representation without a stored version,
    // which is a case of its own and differs from storing a low version.
    if (representation && version)
        representation->setVersion(*version, false, false);
    return representation;
}

// Writes the dataset directly because setIndexOfPreferredRepresentation removes the preference for
// a negative index; a stored -5 could not be produced through it.
void writePreferredIndex(YmfMaterialNode* material, std::int32_t index)
{
    // Rank 0 without dimensions makes this a single scalar value.
    material->writeDataset("IndexOfPreferredRepresentation", &index, H5T_NATIVE_INT32, sizeof index, 0, nullptr);
}

// The rows with versions 1.0.0, 1.9.0, 1.1.0 and 1.8.0 differ in the stored index alone. A stored
// 2 moves index 2 to the front and leaves the rest as 0, 1, 3, although 1.9.0 is newer; 0 and 7
// change nothing; -5 sorts by version, giving 1, 3, 2, 0. Equal versions must keep their index
// order, so the sort has to be stable.
TEST(YmfMaterialNode, RepresentationOrderPrefersTheStoredIndexElseTheNewestVersion)
{
    using V = std::optional<YmfVersion>;
    // An empty optional stands for a representation without a version; such ones sort behind every
    // versioned one.
    const V none;
    const struct
    {
        const char* why;
        std::vector<V> versions;
        // Without a value the dataset is not written at all, which must lead to the same version
        // sort as a negative index.
        std::optional<std::int32_t> preferred;
        std::vector<std::uint64_t> expected;
    } rows[] = {
        {"no representations", {}, std::nullopt, {}},
        {"newer second goes first", {V({1, 2, 0}), V({1, 5, 0})}, std::nullopt, {1, 0}},
        {"equal versions keep index order", {V({1, 5, 0}), V({1, 5, 0})}, std::nullopt, {0, 1}},
        {"no versions keep index order", {none, none}, std::nullopt, {0, 1}},
        {"unversioned come last", {none, V({1, 0, 0}), V({1, 8, 0})}, std::nullopt, {2, 1, 0}},
        {"preferred index first, no sorting", {V({1, 0, 0}), V({1, 9, 0}), V({1, 1, 0}), V({1, 8, 0})}, 2,
         {2, 0, 1, 3}},
        {"preferred 0 is the identity", {V({1, 0, 0}), V({1, 9, 0}), V({1, 1, 0}), V({1, 8, 0})}, 0,
         {0, 1, 2, 3}},
        {"preferred past the end is the identity", {V({1, 0, 0}), V({1, 9, 0}), V({1, 1, 0}), V({1, 8, 0})}, 7,
         {0, 1, 2, 3}},
        {"negative index sorts by version", {V({1, 0, 0}), V({1, 9, 0}), V({1, 1, 0}), V({1, 8, 0})}, -5,
         {1, 3, 2, 0}},
        {"a single representation whatever is stored", {V({1, 0, 0})}, 3, {0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A new file for each row makes the indices start at 0 and keeps a preference stored by an
        // earlier row out of this one.
        FileWithMaterial file;
        YmfMaterialNode* material = file.add("m");
        // For the row without versions this loop does nothing, so that material has no
        // representation enumeration at all and the order must still come back empty.
        for (const V& version : row.versions)
            ASSERT_NE(appendRepresentation(material, version), nullptr);
        if (row.preferred)
            writePreferredIndex(material, *row.preferred);
        material = file.reopen("m");
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->getRepresentationOrder(), row.expected);
    }
}

// No preference is stored, so the order is by version: 2.0.0 at index 0, 1.3.0 at 3, 1.2.0 at 2
// and the unversioned one at 1. The first is newer than the current version and is passed over,
// which makes index 3 the answer.
TEST(YmfMaterialNode, PreferredRepresentationIsTheFirstReadableInOrder)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    appendRepresentation(material, YmfVersion{2, 0, 0});
    appendRepresentation(material, std::nullopt);
    appendRepresentation(material, YmfVersion{1, 2, 0});
    appendRepresentation(material, YmfVersion{1, 3, 0});
    material = file.reopen("m");
    EXPECT_EQ(material->getPreferredRepresentation(), material->getRepresentation(3));

    // Each of the three fails for a different reason: too new, no version, and below the lower
    // limit of 0.1.0. With no candidate left the answer is null and not the first in the order.
    FileWithMaterial unreadable;
    material = unreadable.add("m");
    appendRepresentation(material, YmfVersion{2, 0, 0});
    appendRepresentation(material, std::nullopt);
    appendRepresentation(material, YmfVersion{0, 0, 9});
    EXPECT_EQ(material->getPreferredRepresentation(), nullptr);
}

// Follows one preference through being stored, removed and refused, with the representation order
// as the visible effect.
TEST(YmfMaterialNode, PreferredIndexIsWrittenAndRemoved)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    // Gives the versions 1.0.0, 1.0.1 and 1.0.2, so the newest-first order 2, 1, 0 can be told
    // apart both from the identity and from the order with index 1 in front.
    for (int i = 0; i < 3; ++i)
        appendRepresentation(material, YmfVersion{1, 0, i});
    EXPECT_TRUE(material->setIndexOfPreferredRepresentation(1));
    material = file.reopen("m");
    EXPECT_EQ(material->getRepresentationOrder(), (std::vector<std::uint64_t>{1, 0, 2}));

    // A negative index must delete the dataset instead of storing -1. The order alone could not
    // show the difference, as both cases sort by version, hence the check for the dataset itself.
    EXPECT_TRUE(material->setIndexOfPreferredRepresentation(-1));
    EXPECT_FALSE(material->hasDataset("IndexOfPreferredRepresentation"));
    EXPECT_EQ(material->getRepresentationOrder(), (std::vector<std::uint64_t>{2, 1, 0}));

    material = file.reopen("m", true);
    // Set up before the refused call so that it catches the warning that call logs.
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(material->setIndexOfPreferredRepresentation(2));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    // The dataset was removed before the reopen, so its absence shows that the refused call wrote
    // nothing.
    EXPECT_FALSE(material->hasDataset("IndexOfPreferredRepresentation"));
}

TEST(YmfMaterialNode, MinimumRepresentationVersionCountsStoredVersionsOnly)
{
    using V = std::optional<YmfVersion>;
    // A search for the minimum that meets no candidate ends with this value in all three parts.
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const struct
    {
        const char* why;
        std::vector<V> versions;
        YmfVersion expected;
    } rows[] = {
        {"no representations", {}, {-1, -1, -1}},
        {"only an unversioned one", {V()}, {most, most, most}},
        {"versions below 0.1.0 do not count", {V({1, 5, 0}), V(), V({0, 0, 5}), V({1, 2, 3})}, {1, 2, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        FileWithMaterial file;
        YmfMaterialNode* material = file.add("m");
        for (const V& version : row.versions)
            appendRepresentation(material, version);
        EXPECT_EQ(material->minimumRepresentationVersion(), row.expected);
    }
}

TEST(YmfMaterialNode, ChildOfUnknownTypeAnswersFromItsOwnGroup)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    appendRepresentation(material, YmfVersion{1, 0, 0});
    // Enumeration children are named by their index, and the diffuse model already holds \"0\", so
    // this plain group becomes index 1.
    YmfBaseNode* unknown = material->getRepresentations()->createChild("1", YmfRegularNode::typeName(), false);
    unknown->writeString("RepresentationClass", L"CPA2");
    unknown->writeString("RepresentationDescription", L"from the future");
    unknown->writeInt3("Version", 1, 2, 3);
    material = file.reopen("m");

    // The child exists but is no representation node, so the typed accessor gives null while the
    // three readers below still answer from the datasets in its group.
    EXPECT_EQ(material->getRepresentation(1), nullptr);
    const RepresentationClass representationClass = material->getRepresentationClass(1);
    EXPECT_EQ(representationClass.wstring(), L"CPA2");
    // The class text read from the group is also matched to its table entry, so a class can be
    // known even where the node type is not.
    ASSERT_NE(representationClass.entry(), nullptr);
    EXPECT_EQ(representationClass.entry()->index, 9);
    EXPECT_EQ(material->getRepresentationVersion(1), (YmfVersion{1, 2, 3}));
    EXPECT_EQ(material->getRepresentationDescription(1), L"from the future");

    // Index 5 has no child at all; each reader then gives its empty value instead of failing.
    EXPECT_TRUE(material->getRepresentationClass(5).empty());
    EXPECT_EQ(material->getRepresentationVersion(5), (YmfVersion{-1, -1, -1}));
    EXPECT_EQ(material->getRepresentationDescription(5), L"");
}

// Runs each accessor three ways: without create on an empty material, with create, and again on
// the reopened file. The type names are compared as literal text, since they are stored in the
// file and a changed name would make existing files unreadable to the find accessors.
TEST(YmfMaterialNode, CreatingAccessorsMakeTheirChildrenWithTheFormatsTypeNames)
{
    using Accessor = std::function<YmfBaseNode*(YmfMaterialNode*, bool create)>;
    const struct
    {
        const char* path; // below the material
        const char* typeName;
        Accessor get;
    } rows[] = {
        {"com.vemko.Representations", "com.vemko.Enumeration<com.vemko.Representation>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? m->getOrCreateRepresentations(true) : m->getRepresentations();
         }},
        {"com.vemko.Resources", "com.vemko.ResourceCollection",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* { return c ? m->getResources(true) : m->findResources(); }},
        {"com.vemko.MetaData", "com.vemko.Collection<com.vemko.MetaData>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? getMetaDataCollection(m, true) : findMetaDataCollection(m);
         }},
        {"com.vemko.MetaData/info", "com.vemko.MetaData",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* { return getMetaData(m, "info", c); }},
        {"com.vemko.Measurements", "com.vemko.Enumeration<com.vemko.Measurement>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? m->getMeasurements(true) : m->findMeasurements();
         }},
        {"ExampleReflectanceSpectra", "com.vemko.SpectrumArray",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? getExampleReflectanceSpectra(m, true) : findExampleReflectanceSpectra(m);
         }},
        {"com.vemko.ProcessingInfos", "com.vemko.Collection<com.vemko.ProcessingInfo>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? m->getProcessingInfos(true) : m->findProcessingInfos();
         }},
        {"com.vemko.Kelmiro", "com.vemko.Collection<com.vemko.KelmiroTool>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? m->getKelmiroTools(true) : m->findKelmiroTools();
         }},
        {"com.vemko.Kelmiro/kelmiro.edit", "com.vemko.KelmiroEdit",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* {
             return c ? m->getKelmiroEdit(true) : m->findKelmiroEdit();
         }},
        {"com.vemko.Kelmiro/kelmiro.edit/Presets", "com.vemko.Collection<com.vemko.Preset>",
         [](YmfMaterialNode* m, bool c) -> YmfBaseNode* { return getMaterialPresets(m, c); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        FileWithMaterial file;
        YmfMaterialNode* material = file.add("m");
        // Counted before the first query so that a lookup without create which leaves a group
        // behind is noticed.
        const std::uint64_t childrenBefore = material->numChildren();
        EXPECT_EQ(row.get(material, false), nullptr);
        EXPECT_EQ(material->numChildren(), childrenBefore);

        YmfBaseNode* created = row.get(material, true);
        ASSERT_NE(created, nullptr);
        // For the nested paths this also shows that the levels in between were created, for
        // example com.vemko.Kelmiro and kelmiro.edit above Presets.
        EXPECT_EQ(created->getPath(), std::string("/com.vemko.Materials/m/") + row.path);

        material = file.reopen("m");
        YmfBaseNode* found = row.get(material, false);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getTypeName(), row.typeName);
        // With create set, a child that already has the right class must be returned as it is;
        // making it anew would lose its content.
        EXPECT_EQ(row.get(material, true), found);
    }
}

TEST(YmfMaterialNode, PresetsAreReachedFromAnyNodeBelowTheMaterial)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    // Lies below the material's enumeration, so the accessor has to climb more than one level to
    // reach the material that owns the presets.
    YmfRepresentationNode* representation = appendRepresentation(material, YmfVersion{1, 0, 0});
    YmfPresetCollectionNode* presets = getMaterialPresets(representation, true);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(presets->getPath(), "/com.vemko.Materials/m/com.vemko.Kelmiro/kelmiro.edit/Presets");
    EXPECT_EQ(getMaterialPresets(representation, false), presets);
    // The root has no material above it, so there is no place for presets and the result is null
    // even with create set.
    EXPECT_EQ(getMaterialPresets(&file.file.root(), true), nullptr);
}

TEST(YmfMaterialNode, CreatingResourcesReplacesAPlainGroupOfThatName)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    // A group of the right name but the wrong class; its child \"old\" serves to show whether the
    // group is later replaced or merely reused.
    YmfBaseNode* plain = material->createChild("com.vemko.Resources", YmfRegularNode::typeName(), false);
    plain->createChild("old", YmfRegularNode::typeName(), false);
    EXPECT_EQ(material->findResources(), nullptr);
    // Without create the get accessor must act like the find accessor and leave the plain group
    // alone.
    EXPECT_EQ(material->getResources(false), nullptr);

    YmfResourceCollectionNode* resources = material->getResources(true);
    ASSERT_NE(resources, nullptr);
    // Zero children means the old group went together with its content and was not converted in
    // place.
    EXPECT_EQ(resources->numChildren(), 0u);
    material = file.reopen("m");
    ASSERT_NE(material->findResources(), nullptr);
    EXPECT_FALSE(material->findResources()->hasChild("old"));
}

TEST(YmfMaterialNode, ExampleSpectraCountOnlyWithValues)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    EXPECT_FALSE(material->hasExampleReflectanceSpectra());
    YmfSpectrumArrayNode* spectra = getExampleReflectanceSpectra(material, true);
    ASSERT_NE(spectra, nullptr);
    // The node exists by now but has no \"Data\" yet, and its mere presence must not count.
    EXPECT_FALSE(material->hasExampleReflectanceSpectra());
    const float values[2] = {0.25f, 0.5f};
    const hsize_t dims[1] = {2};
    // Two floats in one dimension; they turn the answer to true without a reopen, since the
    // accessor reads the tree on every call.
    spectra->writeDataset("Data", values, H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    EXPECT_TRUE(material->hasExampleReflectanceSpectra());
}

// Material "A": 0 layered over B's representation and A's own 1; 1 diffuse.
// Material "B": 0 diffuse. Material "C": 0 diffuse, used by nobody.
struct LayeredMaterials
{
    LayeredMaterials()
    {
        a = file.add("A");
        b = file.add("B");
        c = file.add("C");
        // Appended before A's diffuse model so that the layered representation gets index 0 and
        // the diffuse one index 1.
        layered = a->getOrCreateRepresentations(true)->appendOfType(YmfLayeredNode::typeName());
        aDiffuse = appendRepresentation(a, YmfVersion{1, 0, 0});
        bDiffuse = appendRepresentation(b, YmfVersion{1, 0, 0});
        appendRepresentation(c, YmfVersion{1, 0, 0});
        auto* operands = layered->createChild<RepresentationOperands>("com.vemko.Operands", false);
        // The order of the targets is the order of the layers: first the one from another
        // material, then the one from the same material.
        for (YmfRepresentationNode* target : {bDiffuse, aDiffuse}) {
            YmfRepresentationNode* lookup = operands->appendOfType(YmfLookupNode<YmfRepresentationNode>::typeName());
            // The location is asked of the lookup node that stores it, so the operand has to be
            // appended before its link can be written.
            lookup->writeLink("LookupDestination", lookup->locationOf(target, false, true));
        }
    }

    FileWithMaterial file;
    YmfMaterialNode* a = nullptr;
    YmfMaterialNode* b = nullptr;
    YmfMaterialNode* c = nullptr;
    YmfRepresentationNode* layered = nullptr;
    YmfRepresentationNode* aDiffuse = nullptr;
    YmfRepresentationNode* bDiffuse = nullptr;
};

TEST(YmfMaterialNode, LayersNameTheMaterialsTheyComeFrom)
{
    LayeredMaterials materials;
    ASSERT_NE(materials.layered, nullptr);
    EXPECT_TRUE(materials.a->hasLayeredRepresentation());
    EXPECT_FALSE(materials.b->hasLayeredRepresentation());

    // B is in the list from the start although the first layer names it too. It must be neither
    // removed nor added again, so only A is appended and the result is B, A.
    std::vector<YmfMaterialNode*> layerMaterials{materials.b};
    materials.a->collectLayerMaterials(layerMaterials);
    EXPECT_EQ(layerMaterials, (std::vector<YmfMaterialNode*>{materials.b, materials.a}));

    // A counts because its own layered representation uses its diffuse one; the user need not be
    // in a different material.
    EXPECT_TRUE(materials.a->hasRepresentationUsedAsLayer());
    EXPECT_TRUE(materials.b->hasRepresentationUsedAsLayer());
    EXPECT_FALSE(materials.c->hasRepresentationUsedAsLayer());

    // Starts with an unrelated entry, which has to vanish: unlike collectLayerMaterials, this
    // function clears the list before it fills it.
    std::vector<YmfRepresentationNode*> users{materials.aDiffuse};
    findLayeredRepresentationsUsing(materials.bDiffuse, users);
    EXPECT_EQ(users, (std::vector<YmfRepresentationNode*>{materials.layered}));
}

// A's layered representation ends up with four operands: B, A, a plain diffuse model and B again.
// The plain model must be skipped without ending the search, and the two hits on B must give one
// entry.
TEST(YmfMaterialNode, LayeredRepresentationUsingARepresentationTwiceIsListedOnce)
{
    LayeredMaterials materials;
    // Fetches the operands with create set, so it works for A, which has them already, and for C's
    // new layered node, which has none.
    const auto addLayer = [](YmfRepresentationNode* layered, YmfRepresentationNode* target) {
        RepresentationOperands* operands = getOrCreateOperandsNode(layered, true);
        YmfRepresentationNode* lookup = operands->appendOfType(YmfLookupNode<YmfRepresentationNode>::typeName());
        lookup->writeLink("LookupDestination", lookup->locationOf(target, false, true));
    };
    // A's layered representation names B's diffuse a second time, after an
    // operand that is no lookup; C gets a layered representation of its own.
    getOperandsNode(materials.layered)->appendOfType(YmfLambertDiffuseModelNode::typeName());
    addLayer(materials.layered, materials.bDiffuse);
    YmfRepresentationNode* cLayered =
        materials.c->getOrCreateRepresentations(true)->appendOfType(YmfLayeredNode::typeName());
    addLayer(cLayered, materials.bDiffuse);
    // Paths are kept in place of pointers because the file is reopened before the comparison.
    const std::string layeredPath = materials.layered->getPath();
    const std::string cLayeredPath = cLayered->getPath();

    YmfMaterialNode* b = materials.file.reopen("B", true);
    ASSERT_NE(b, nullptr);
    std::vector<YmfRepresentationNode*> users;
    findLayeredRepresentationsUsing(b->getRepresentation(0), users);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->getPath(), layeredPath);
    EXPECT_EQ(users[1]->getPath(), cLayeredPath);
}

// Twelve plain materials (more links than a group keeps in its header) and
// two layered ones: "L" over m03 and m07, "K" over m07 twice.
TEST(YmfMaterialNode, EveryOpenModeAnswersTheLayerQuestionAlike)
{
    FileWithMaterial file;
    // Maps a material's name to its diffuse representation, the target for the layers added below;
    // it is read only before the file is reopened.
    std::map<std::string, YmfRepresentationNode*> first;
    for (int i = 0; i < 12; ++i) {
        // Pads to two digits, so 3 becomes m03 and 11 stays m11, the form in which the names are
        // looked up below.
        const std::string name = std::string(i < 10 ? "m0" : "m") + std::to_string(i);
        first[name] = appendRepresentation(file.add(name), YmfVersion{1, 0, 0});
    }
    // Makes a new material whose sole representation is layered, with one lookup operand for each
    // target; a target listed twice gets two operands.
    const auto addLayered = [&](const std::string& name, const Names& targets) {
        YmfRepresentationNode* layered =
            file.add(name)->getOrCreateRepresentations(true)->appendOfType(YmfLayeredNode::typeName());
        RepresentationOperands* operands = getOrCreateOperandsNode(layered, true);
        for (const std::string& target : targets) {
            YmfRepresentationNode* lookup = operands->appendOfType(YmfLookupNode<YmfRepresentationNode>::typeName());
            lookup->writeLink("LookupDestination", lookup->locationOf(first.at(target), false, true));
        }
    };
    // A writable file answers anew after every change.
    EXPECT_FALSE(file.file.file().getMaterial("m03")->hasRepresentationUsedAsLayer());
    addLayered("L", {"m03", "m07"});
    // The same question gave false just before. An answer kept from then would be stale here,
    // which is why keeping it is limited to read-only files.
    EXPECT_TRUE(file.file.file().getMaterial("m03")->hasRepresentationUsedAsLayer());
    addLayered("K", {"m07", "m07"});

    for (const bool readOnly : {false, true}) {
        for (const bool lazy : {false, true}) {
            // Opening again for each of the four mode pairs also drops whatever a read-only file
            // has kept from the round before.
            file.file.reopen(readOnly, lazy);
            YmfFile& reopened = file.file.file();
            const std::string mode = std::string(readOnly ? "read-only" : "writable") + (lazy ? ", lazy" : "");
            // Asks all fourteen materials in turn. On a read-only file the first call works out
            // the answer for the whole collection and the later ones rely on it, so a wrongly kept
            // result would show up here.
            for (const std::string& name : reopened.getMaterials(false)->childNames({}, false)) {
                const bool used = name == "m03" || name == "m07";
                EXPECT_EQ(reopened.getMaterial(name)->hasRepresentationUsedAsLayer(), used) << name << ", " << mode;
            }
            std::vector<YmfRepresentationNode*> users;
            findLayeredRepresentationsUsing(reopened.getMaterial("m07")->getRepresentation(0), users);
            Names paths;
            for (const YmfRepresentationNode* user : users)
                paths.push_back(user->getMaterial()->getName());
            // K comes before L although it was added later, and appears once although two of its
            // operands name m07.
            EXPECT_EQ(paths, (Names{"K", "L"})) << mode;
        }
    }
}

// A material whose representation reads "Color" and "Sub/Normal" through a
// lookup and "Chunk/0" through a chunk lookup, and whose edit in progress
// reads "EditOnly" (a material resource) and "Input1" (an input resource).
struct ResourcesInUse
{
    // Builds resources so that for each rule of the clean-up there is one that must stay and one
    // that must go: at the top level, inside a nested collection, and among the edit's inputs.
    ResourcesInUse()
    {
        YmfMaterialNode* material = file.add("m");
        YmfResourceCollectionNode* resources = material->getResources(true);
        for (const char* name : {"Color", "Unused", "EditOnly"})
            resources->createChild(name, YmfDataNode::typeName(), false);
        for (const char* name : {"Sub", "Chunk"})
            resources->createChild(name, YmfResourceCollectionNode::typeName(), false);
        for (const char* name : {"Normal", "Other"})
            resources->getChild("Sub")->createChild(name, YmfDataNode::typeName(), false);
        resources->getChild("Chunk")->createChild("0", YmfDataNode::typeName(), false);

        YmfRepresentationNode* representation = appendRepresentation(material, YmfVersion{1, 0, 0});
        ResourceOperatorCollection* operators = representation->getResources(true);
        // The second location has slashes at both ends and a level in between; it must still match
        // the resource Normal inside Sub.
        operators->createChild("Color", YmfResourceLookupOperatorNode::typeName(), false)
            ->writeStringList("ResourceLocations", {"Color", "/Sub/Normal/"});
        operators->createChild("Chunks", YmfChunkLookupOperatorNode::typeName(), false)
            ->writeStringList("ResourceLocations", {"Chunk/0"});

        // The edit has a resource collection of its own, and its lookups may name entries there as
        // well as in the material's collection.
        YmfKelmiroEditNode* edit = material->getKelmiroEdit(true);
        YmfResourceCollectionNode* inputs = edit->getInputResources(true);
        for (const char* name : {"Input1", "InputUnused"})
            inputs->createChild(name, YmfDataNode::typeName(), false);
        YmfBaseNode* edited =
            edit->getOrCreateInputSemantics(true)->createChild("0", YmfLambertDiffuseModelNode::typeName(), false);
        // The child is created through the general node interface, but the operator collection
        // belongs to representations, hence the cast. The empty entry between the two locations
        // must not keep Input1 behind it from being seen.
        dynamic_cast<YmfRepresentationNode*>(edited)
            ->getResources(true)
            ->createChild("Color", YmfResourceLookupOperatorNode::typeName(), false)
            ->writeStringList("ResourceLocations", {"EditOnly", "", "Input1"});
    }

    // Gives the child names of the resource collection or of a node below it, in alphabetical
    // order. A missing node yields a marker name, so that it cannot pass for an empty collection.
    Names materialResources(YmfMaterialNode* material, const std::string& path = {})
    {
        YmfBaseNode* node = material->findResources();
        if (node && !path.empty())
            node = node->nodeAtPath(path);
        return node ? node->childNames() : Names{"<missing>"};
    }
    // Needs a material with an edit, which this fixture creates; only the input collection itself
    // may be missing.
    Names inputResources(YmfMaterialNode* material)
    {
        YmfResourceCollectionNode* inputs = material->findKelmiroEdit()->findInputResources();
        return inputs ? inputs->childNames() : Names{"<missing>"};
    }

    FileWithMaterial file;
};

TEST(YmfMaterialNode, CleanUpKeepsWhatLookupsChunksAndTheEditReference)
{
    ResourcesInUse fixture;
    YmfMaterialNode* material = fixture.file.reopen("m");
    EXPECT_TRUE(material->removeUnusedResources(false));

    // Reopening shows that the deletions reached the file.
    material = fixture.file.reopen("m");
    // Unused is gone. Sub and Chunk are named by no operator themselves and stay because a
    // resource inside them is; EditOnly stays because lookups of the edit count for the material's
    // resources too.
    EXPECT_EQ(fixture.materialResources(material), (Names{"Chunk", "Color", "EditOnly", "Sub"}));
    // The clean-up descends into a collection that it keeps: Other is deleted beside the
    // referenced Normal.
    EXPECT_EQ(fixture.materialResources(material, "Sub"), (Names{"Normal"}));
    EXPECT_EQ(fixture.materialResources(material, "Chunk"), (Names{"0"}));
    // InputUnused is referenced by nothing but lies outside the collection chosen by the argument,
    // so it survives.
    EXPECT_EQ(fixture.inputResources(material), (Names{"Input1", "InputUnused"}));
}

// The reverse of the test before: InputUnused goes, while the equally unreferenced Unused and
// Sub's neighbours in the material's collection stay.
TEST(YmfMaterialNode, CleanUpOfTheEditTouchesOnlyTheInputResources)
{
    ResourcesInUse fixture;
    YmfMaterialNode* material = fixture.file.reopen("m");
    EXPECT_TRUE(material->removeUnusedResources(true));

    material = fixture.file.reopen("m");
    EXPECT_EQ(fixture.inputResources(material), (Names{"Input1"}));
    EXPECT_EQ(fixture.materialResources(material), (Names{"Chunk", "Color", "EditOnly", "Sub", "Unused"}));
}

TEST(YmfMaterialNode, CleanUpOnAReadOnlyFileReportsFailure)
{
    ResourcesInUse fixture;
    YmfMaterialNode* material = fixture.file.reopen("m", true);
    ymf::testing::CapturedLog log;
    // The fixture has unreferenced resources, so deletions are really attempted and refused; the
    // list of names below shows that all top-level resources remain.
    EXPECT_FALSE(material->removeUnusedResources(false));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_EQ(fixture.materialResources(material), (Names{"Chunk", "Color", "EditOnly", "Sub", "Unused"}));
}

// With no edit there are no input resources, which counts as success with nothing to do. The
// material's own unreferenced resource must not be taken in their place.
TEST(YmfMaterialNode, CleanUpWithoutAnEditDeletesNothingInEditMode)
{
    FileWithMaterial file;
    YmfMaterialNode* material = file.add("m");
    material->getResources(true)->createChild("Unused", YmfDataNode::typeName(), false);
    EXPECT_TRUE(material->removeUnusedResources(true));
    EXPECT_TRUE(material->findResources()->hasChild("Unused"));
}

} // namespace
