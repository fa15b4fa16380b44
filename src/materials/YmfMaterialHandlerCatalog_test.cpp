/*
 * Checks how the default material of a multi-material file is kept in step with the other
 * materials, both through lookup operands that point at their representations and through a
 * metadata list that copies their linked values. A global environment first puts one definition
 * set into a temporary data folder, because the sets are loaded once per process. The fixture then
 * writes a fresh file with three materials for each test. Tests mostly change the file through one
 * handler in an inner scope and check it through a second one, so the expectations hold for what
 * reached the disk and not for what a handler still had in memory.
 */
#include "materials/YmfMaterialHandler.h"

#include "basics/YmfException.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "metadata/YmfPropertyDefinition.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <H5Tpublic.h>
#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Libraries::Materials::Files {
namespace {

namespace fs = boost::filesystem;
using testing::layered;
using testing::svbrdf;
using testing::writeMaterialFile;

// The process-wide definition sets load once per process: every test of this
// executable sees the one catalog set written here, in a temporary data
// folder, never the user's own definitions.
class CatalogDefinitions : public ::testing::Environment
{
public:
    // Everything here has to be in place before the first call of getInstance(), since a set
    // written later would not be picked up. GoogleTest runs this ahead of the first test, and the
    // fixture calls partsList() only after that.
    void SetUp() override
    {
        folder = std::make_unique<vk::testing::TemporaryFolder>();
        // The final 1 replaces a value already present in the environment, so a developer's own
        // data folder cannot take part.
        setenv("XDG_DATA_HOME", (folder->path() / "xdg").c_str(), 1);
        // QCoreApplication keeps references to argc and argv instead of copying them, which is why
        // both are members declared ahead of the application and not locals of this method.
        application = std::make_unique<QCoreApplication>(argc, argv);
        application->setProperty("DataRootPath", QString::fromStdWString(vk::widePath(folder->path())));
        folder->writeFile("Data/Ymf/Definitions/catalog.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Catalog" DisplayName="Catalog" YmfNode="com.catalog">
  <Properties>
    <Property ID="Name" DataType="String" YmfNode="Info" YmfProperty="Name"/>
    <Property ID="Layers" DataType="Integer" YmfNode="Info" YmfProperty="Layers"/>
    <Property ID="Glossy" DataType="Boolean" YmfNode="Info" YmfProperty="Glossy"/>
    <List ID="Parts" YmfNode="Catalog/Parts">
      <ListItem>
        <Property ID="PartName" DataType="String" YmfProperty="Name" LinkedProperty="Name"/>
        <Property ID="PartLayers" DataType="Integer" YmfProperty="Layers" LinkedProperty="Layers"/>
        <Property ID="PartGlossy" DataType="Boolean" YmfProperty="Glossy" LinkedProperty="Glossy"/>
        <Property ID="PartNote" DataType="String" YmfNode="Notes" YmfProperty="Note"/>
      </ListItem>
    </List>
  </Properties>
  <DedicatedProperties><SubMaterialsList ID="Parts"/></DedicatedProperties>
</YmfMetaDataDefinitions>
)");
    }

    void TearDown() override
    {
        // The application goes first because its DataRootPath property names the folder that the
        // next line deletes.
        application.reset();
        folder.reset();
    }

private:
    int argc = 1;
    // 23 characters and the terminating zero fill the array exactly; a longer name needs a larger
    // array.
    char name[24] = "materials_catalog_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<vk::testing::TemporaryFolder> folder;
    std::unique_ptr<QCoreApplication> application;
};

// The initializer runs before main, which registers the environment in time for RUN_ALL_TESTS.
// GoogleTest takes ownership of the object, so nothing here deletes it; the pointer exists only to
// give the call a place at namespace scope.
[[maybe_unused]] const auto* const catalogDefinitions = ::testing::AddGlobalTestEnvironment(new CatalogDefinitions);

// Gives null unless exactly one definition set was loaded. A second set would mean that
// definitions from elsewhere were read too, and the fixture's SetUp turns the null into a failure.
std::shared_ptr<MetaData::YmfListDefinition> partsList()
{
    const auto sets = MetaData::YmfMetaDataDefinitionSets::getInstance();
    if (sets->sets.size() != 1)
        return nullptr;
    return sets->sets[0]->getDedicatedList(MetaData::MetaDataKeyBase::SubMaterialsList);
}

// Follows the path one child name at a time. A missing child makes the node null and it stays null
// for the remaining names, so the caller gets null instead of a crash; an empty path gives back
// the starting node.
ymf::YmfBaseNode* nodeAt(ymf::YmfBaseNode* node, const MetaData::YmfNodePath& path)
{
    for (const std::string& name : path)
        node = node ? node->getChild(name) : nullptr;
    return node;
}

// Materials A (layered, the default), B and C; B and C carry the values the
// list links to, C's layer count as text where the definition says Integer.
class CatalogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use partsList() without checking it again.
        ASSERT_TRUE(partsList()) << "the catalog definitions were not read";
        // C is written before B on purpose: the tests expect B before C, which shows that lookups
        // and list follow name order and not creation order.
        writeMaterialFile(path(), {{"A", {layered()}}, {"C", {svbrdf()}}, {"B", {svbrdf()}}}, "A");
        // This object is local to SetUp, so it is gone before a test opens the same path through a
        // handler.
        ymf::YmfFile file(vk::widePath(path()), false, false, false);
        auto* materials = file.getMaterials(false);
        ymf::YmfMetaDataNode* b = ymf::getMetaData(materials->get("B"), "Info", true);
        b->writeString("Name", L"Bee");
        const std::int32_t layers = 2;
        b->writeDataset("Layers", &layers, H5T_NATIVE_INT32, sizeof layers, 0, nullptr);
        const std::uint8_t glossy = 1;
        b->writeBooleanDataset("Glossy", &glossy, 0, nullptr);
        ymf::YmfMetaDataNode* c = ymf::getMetaData(materials->get("C"), "Info", true);
        c->writeString("Name", L"Sea");
        c->writeString("Layers", L"3");
    }

    fs::path path() const { return folder.path() / "catalog.ymf"; }

    // GoogleTest builds a new fixture object for each test, so each one starts with its own folder
    // and an unchanged catalog file.
    vk::testing::TemporaryFolder folder;
};

// Plants leftovers in the list node, saves the metadata, and then compares the list in the
// reopened file with the values of B and C.
TEST_F(CatalogFileTest, SubMaterialsListHoldsTheOtherMaterialsLinkedValues)
{
    {
        // The inner scope ends this handler before the next one opens the file, so the checks
        // below read saved data.
        YmfMaterialHandler handler(path(), false, false);
        // What an earlier list held goes.
        ymf::YmfBaseNode* stale = ymf::getMetaDataCollection(handler.findMaterial("A"), true);
        stale = stale->createChild("Catalog", ymf::YmfMetaDataNode::typeName(), false)
                    ->createChild("Parts", ymf::YmfMetaDataNode::typeName(), false);
        // A child node and, on the next line, a dataset are planted because the list must lose
        // both kinds of leftover; the checks of childNames() and numDatasets() below cover one
        // each.
        stale->createChild("Old", ymf::YmfMetaDataNode::typeName(), false);
        stale->writeString("stale", L"x");
        handler.saveMetaData();
    }

    YmfMaterialHandler handler(path(), true, false);
    const auto list = partsList();
    // "Catalog" and "Parts" are the two steps of the YmfNode path "Catalog/Parts" that the
    // definition gives the list.
    ymf::YmfBaseNode* listNode = nodeAt(ymf::findMetaDataCollection(handler.findMaterial("A")), {"Catalog", "Parts"});
    ASSERT_NE(listNode, nullptr);
    EXPECT_EQ(listNode->childNames(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(listNode->numDatasets(), 0u);

    const auto& properties = list->itemDefinition->properties;
    // The properties are used by position below, in the order of the XML: 0 is the name, 1 the
    // layer count, 2 the glossy flag and 3 the note. The check is fatal because a shorter list
    // would make those indexes invalid.
    ASSERT_EQ(properties.size(), 4u);
    ymf::YmfBaseNode* b = listNode->getChild("B");
    ymf::YmfBaseNode* bName = nodeAt(b, properties[0]->getYmfNodePath());
    ASSERT_NE(bName, nullptr);
    EXPECT_EQ(bName->readWideStringOr("Name", L""), L"Bee");
    EXPECT_EQ(bName->getFlags("Name"), 1);
    std::int32_t layers = 0;
    EXPECT_TRUE(nodeAt(b, properties[1]->getYmfNodePath())->readDataset("Layers", &layers, 1, H5T_NATIVE_INT32));
    EXPECT_EQ(layers, 2);
    ymf::YmfBaseNode* bGlossy = nodeAt(b, properties[2]->getYmfNodePath());
    // The datatype tag is compared as well as the value's presence, since a copy that kept only
    // the number would no longer be marked as a boolean.
    EXPECT_EQ(bGlossy->readDatatypeTag("Glossy"), ymf::DatatypeTag(std::wstring(L"boolean")));
    // PartNote is the one item property without a LinkedProperty and the one with a node of its
    // own, so even the "Notes" node must be absent.
    EXPECT_EQ(nodeAt(b, {"Notes"}), nullptr) << "a property without link is left out";

    ymf::YmfBaseNode* c = listNode->getChild("C");
    EXPECT_EQ(nodeAt(c, properties[0]->getYmfNodePath())->readWideStringOr("Name", L""), L"Sea");
    // C holds the text "3" where an Integer is defined. It is left out and not converted to the
    // number 3, while the node itself exists because the name was copied into it.
    EXPECT_FALSE(nodeAt(c, properties[1]->getYmfNodePath())->hasDataset("Layers")) << "text is no Integer";
    // C never had a Glossy value, so the list must not invent a false for it.
    EXPECT_FALSE(nodeAt(c, properties[2]->getYmfNodePath())->hasDataset("Glossy"));
}

// Starts from a file without lookups, builds them, and checks count, order and destination of each
// operand.
TEST_F(CatalogFileTest, LookupsOfTheDefaultMaterialReachEveryOtherMaterial)
{
    YmfMaterialHandler handler(path(), false, false);
    EXPECT_EQ(handler.catalogMaterialName(), "A");
    EXPECT_FALSE(handler.referencesAllOtherMaterials());

    handler.rebuildMaterialLookups();
    // The second call shows that a rebuild replaces the operands. If it appended, the names below
    // would run past "0" and "1".
    handler.rebuildMaterialLookups();
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(handler.defaultLayeredRepresentation(0));
    ASSERT_NE(operands, nullptr);
    EXPECT_EQ(operands->childNames(), (std::vector<std::string>{"0", "1"}));
    // Operand 0 belongs to B and operand 1 to C, by name, although the file holds C first.
    for (const auto& [index, material] : {std::pair{0, "B"}, std::pair{1, "C"}}) {
        auto* lookup = dynamic_cast<ymf::YmfRepresentationLookupNode*>(operands->at(index));
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->readStringOr("LookupDestination", ""), handler.getRepresentation(material, 0)->getPath());
    }
    EXPECT_TRUE(handler.referencesAllOtherMaterials());
}

// Whether a catalog's default material reaches every other one, read from a
// file whose reads fail from each one in turn, as after a lease that lapsed:
// the answer is the file's, or the read gives the file's error, which says
// that it changed; a failed read never makes the file look broken.
TEST_F(CatalogFileTest, AFailedReadOfTheLookupsGivesTheFilesError)
{
    {
        YmfMaterialHandler handler(path(), false, false);
        // The lookups are written before the failing reads begin, so an answer of false in the
        // lambda below can only come from a read that went wrong.
        handler.rebuildMaterialLookups();
    }
    // Turns each wrong outcome into a std::runtime_error: lookups that seem to be missing, and a
    // YmfException that calls the file broken. Other exceptions pass through to the helper
    // unchanged.
    const auto read = [&] {
        try {
            YmfMaterialHandler handler(path(), true, true);
            if (!handler.referencesAllOtherMaterials() || !handler.defaultLayeredRepresentation(0))
                throw std::runtime_error("the lookups were not found");
        } catch (const Basics::Exceptions::YmfException&) {
            throw std::runtime_error("the file was reported broken");
        }
        return true;
    };
    // Each returned string describes one fault and becomes its own test failure, so a single run
    // reports them all.
    for (const std::string& fault : ymf::testing::failEveryDriverReadInTurn(path().string(), read, ESTALE, true))
        ADD_FAILURE() << fault;
}

// Renames B to D and changes C's metadata through one handler, then checks in the reopened file
// that the default material A followed both changes.
TEST_F(CatalogFileTest, RenamingALayerMaterialRewritesLookupsAndList)
{
    {
        YmfMaterialHandler handler(path(), false, false);
        handler.rebuildMaterialLookups();
        // setMaterialName() takes no material, so the one to be renamed has to be selected first;
        // the same holds for writeMetaData() further down.
        ASSERT_TRUE(handler.selectMaterial("B", true));
        EXPECT_EQ(handler.setMaterialName(L"D"), "D");

        // Metadata written into a layer material reaches the catalog's list.
        ASSERT_TRUE(handler.selectMaterial("C", true));
        auto document = std::make_shared<ymf::YmfDocument>("", "");
        ymf::YmfDocEntry* info = document->getRoot()->addEntry("Info", "com.vemko.MetaData", true, nullptr);
        info->setValue(L"Name", ymf::YmfDocValue(std::wstring(L"Sea green")), 3, false);
        handler.writeMetaData(document);
    }

    YmfMaterialHandler handler(path(), true, false);
    EXPECT_TRUE(handler.referencesAllOtherMaterials());
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(handler.defaultLayeredRepresentation(0));
    ASSERT_NE(operands, nullptr);
    ASSERT_EQ(operands->numChildren(), 2u);
    // The rename changes the name order from B, C to C, D. The renamed material therefore moves
    // from operand 0 to operand 1, and its lookup must hold the path under the new name.
    EXPECT_EQ(operands->at(1)->readStringOr("LookupDestination", ""), handler.getRepresentation("D", 0)->getPath());

    ymf::YmfBaseNode* listNode = nodeAt(ymf::findMetaDataCollection(handler.findMaterial("A")), {"Catalog", "Parts"});
    ASSERT_NE(listNode, nullptr);
    EXPECT_EQ(listNode->childNames(), (std::vector<std::string>{"C", "D"}));
    const auto& nameProperty = partsList()->itemDefinition->properties[0];
    EXPECT_EQ(nodeAt(listNode->getChild("C"), nameProperty->getYmfNodePath())->readWideStringOr("Name", L""),
              L"Sea green");
}

// With one material there is a default but no catalog, so the two name queries must differ: one is
// empty and the other gives "A".
TEST(CatalogFile, SingleMaterialIsNoCatalog)
{
    vk::testing::TemporaryFolder folder;
    writeMaterialFile(folder.path() / "one.ymf", {{"A", {layered()}}}, "A");
    YmfMaterialHandler handler(folder.path() / "one.ymf", false, false);
    EXPECT_EQ(handler.catalogMaterialName(), "");
    EXPECT_EQ(handler.defaultMaterialName(), "A");
    // With no other material to reach, the answer is false and not a trivially true one.
    EXPECT_FALSE(handler.referencesAllOtherMaterials());
}

} // namespace
} // namespace Libraries::Materials::Files
