/*
 * Checks with temporary files that looking up edit data creates nothing, that creating it gives
 * the expected nodes, and that they are still there after reopening. Tests that need a material
 * take it with its edit tool from EditFixture, and several of them reopen the file and look again
 * through fresh pointers. The SDK edit tool is tested directly below the root, without a material.
 */
#include "ymf/nodes/YmfKelmiroToolNodes.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

namespace {

using namespace ymf;

struct EditFixture
{
    EditFixture()
    {
        auto* materials = file.file().getMaterials(true);
        material = materials->createChild<YmfMaterialNode>("m", false);
        edit = material->getKelmiroEdit(true);
    }
    // The edit tool of the material after the file was read again.
    YmfKelmiroEditNode* reopened(bool readOnly = false)
    {
        // The file is reopened first and both pointers are then looked up again, so that tests do
        // not go on with nodes taken before. findKelmiroEdit creates nothing, so a non-null result
        // shows that the tool was stored.
        file.reopen(readOnly, false);
        material = file.file().getMaterial("m");
        edit = material ? material->findKelmiroEdit() : nullptr;
        return edit;
    }

    node_testing::TemporaryYmfFile file;
    YmfMaterialNode* material = nullptr;
    YmfKelmiroEditNode* edit = nullptr;
};

TEST(YmfKelmiroToolNodes, PresetIsCreatedOnceWithVersionOneOneZero)
{
    EditFixture fixture;
    ASSERT_NE(fixture.edit, nullptr);
    EXPECT_EQ(fixture.edit->getPreset(false), nullptr);
    EXPECT_EQ(fixture.edit->findEditInProgress(), nullptr); // looking creates nothing

    YmfPresetNode* preset = fixture.edit->getPreset(true);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->getPath(), "/com.vemko.Materials/m/com.vemko.Kelmiro/kelmiro.edit/EditInProgress/Preset");
    preset->writeInt3("Version", 9, 9, 9); // a second get must not rewrite it

    YmfKelmiroEditNode* edit = fixture.reopened();
    ASSERT_NE(edit, nullptr);
    YmfPresetNode* again = edit->getPreset(true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getName(), "Preset");
    // A version of 1.1.0 here would mean that getPreset wrote to a preset it merely found.
    EXPECT_EQ(again->readOptionalVersion("Version"), (YmfVersion{9, 9, 9}));
}

TEST(YmfKelmiroToolNodes, NewPresetCarriesVersionOneOneZero)
{
    EditFixture fixture;
    ASSERT_NE(fixture.edit->getPreset(true), nullptr);
    YmfKelmiroEditNode* edit = fixture.reopened();
    ASSERT_NE(edit, nullptr);
    // findPreset creates nothing, so the version checked below was read from the file.
    YmfPresetNode* preset = edit->findPreset();
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->readOptionalVersion("Version"), (YmfVersion{1, 1, 0}));
}

TEST(YmfKelmiroToolNodes, WithoutPresetTheFirstOfPresetsIsTheEditsPreset)
{
    EditFixture fixture;
    YmfRegularNode* inProgress = fixture.edit->getEditInProgress(true);
    auto* presets = inProgress->createChild<YmfPresetCollectionNode>("Presets", false);
    ASSERT_NE(presets, nullptr);
    // "b" is created before "a", yet "a" is expected as the first one: the order is by name, not
    // by creation.
    presets->create("b", false);
    presets->create("a", false);

    YmfKelmiroEditNode* edit = fixture.reopened();
    ASSERT_NE(edit, nullptr);
    EXPECT_NE(edit->findPresets(), nullptr);
    YmfPresetNode* found = edit->findPreset();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getName(), "a");
    EXPECT_EQ(edit->getPreset(false), found);
    // Even with create set the entry of "Presets" is enough, and the last check makes sure that no
    // "Preset" was added beside it.
    EXPECT_EQ(edit->getPreset(true), found);
    EXPECT_FALSE(edit->findEditInProgress()->hasChild("Preset"));
}

TEST(YmfKelmiroToolNodes, EditOfTheSdkKeepsNoPresets)
{
    node_testing::TemporaryYmfFile file;
    auto* edit = file.root().createChild<YmfKelmiroEditSDKNode>("edit", false);
    ASSERT_NE(edit, nullptr);
    // The SDK tool ignores the create flag; the child count at the end shows that nothing was
    // written.
    EXPECT_EQ(edit->getPreset(true), nullptr);
    EXPECT_EQ(edit->findPreset(), nullptr);
    EXPECT_EQ(edit->findPresets(), nullptr);
    EXPECT_EQ(edit->numChildren(), 0u);
}

TEST(YmfKelmiroToolNodes, InputSemanticsAreFoundButNeverCreatedByIndex)
{
    EditFixture fixture;
    // Access by index goes through the find forms, so neither "InputSemantics" nor
    // "EditInProgress" may appear afterwards.
    EXPECT_EQ(fixture.edit->getInputSemantic(0), nullptr);
    EXPECT_EQ(fixture.edit->findInputSemantics(), nullptr);
    EXPECT_EQ(fixture.edit->findEditInProgress(), nullptr);

    InputSemanticsCollection* semantics = fixture.edit->getOrCreateInputSemantics(true);
    ASSERT_NE(semantics, nullptr);
    // The index names are given by hand here, unlike in an enumeration, whose append picks the
    // next one.
    semantics->createChild("0", YmfLambertDiffuseModelNode::typeName(), false);
    semantics->createChild("1", YmfLambertDiffuseModelNode::typeName(), false);

    YmfKelmiroEditNode* edit = fixture.reopened();
    ASSERT_NE(edit, nullptr);
    EXPECT_NE(edit->getInputSemantic(1), nullptr);
    EXPECT_EQ(edit->getInputSemantic(3), nullptr);
    EXPECT_EQ(fixture.material->numEditRepresentations(), 2u);
    // The material reaches the same node object through its own tool lookup. fixture.material is
    // current because reopened() replaced it.
    EXPECT_EQ(fixture.material->getEditRepresentation(1), edit->getInputSemantic(1));
}

TEST(YmfKelmiroToolNodes, CreatingAccessorsReplaceChildrenOfAnotherClass)
{
    EditFixture fixture;
    YmfRegularNode* inProgress = fixture.edit->getEditInProgress(true);
    // A plain regular node takes the name first. The find form must treat it as missing, and the
    // creating form must put a resource collection in its place.
    inProgress->createChild("InputResources", YmfRegularNode::typeName(), false);
    EXPECT_EQ(fixture.edit->findInputResources(), nullptr);

    YmfResourceCollectionNode* resources = fixture.edit->getInputResources(true);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->getTypeName(), "com.vemko.ResourceCollection");
    EXPECT_EQ(fixture.edit->findInputResources(), resources);
}

TEST(YmfKelmiroToolNodes, ReadOnlyFileGetsNoEditState)
{
    EditFixture fixture;
    YmfKelmiroEditNode* edit = fixture.reopened(true);
    ASSERT_NE(edit, nullptr);
    // Capturing starts after the reopening, so the warning found below comes from the two creating
    // calls.
    ymf::testing::CapturedLog log;
    EXPECT_EQ(edit->getPreset(true), nullptr);
    EXPECT_EQ(edit->getInputResources(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    // A refused creation must not leave a half-made "EditInProgress" behind.
    EXPECT_EQ(edit->numChildren(), 0u);
}

} // namespace
