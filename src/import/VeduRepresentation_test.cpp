/*
 * Checks what an import leaves in the ymf file for a material with and without children, and what
 * happens when child names are already taken. Each test lays source files in a temporary folder,
 * lets the importer read that folder, runs the import into a fresh ymf file and then inspects the
 * nodes. The importer under test builds its image in memory and records its state at each
 * material, so the tests can also see the order of the materials and whether maps were carried
 * over.
 */
#include "import/VeduMaterialImporter.h"

#include "import/testing/ImporterLogCapture.h"
#include "legacy/xml2ymf/MaterialDescription.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocValueText.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace KELMIRO::import {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

const double kArea[2] = {10.0, 10.0};

// Writes a diffuse map for every material and records what each material
// started from, so carried-over state shows.
class MapImporter : public VeduMaterialImporter
{
public:
    explicit MapImporter(const std::wstring& name)
        : VeduMaterialImporter(name, std::make_shared<const MaterialCodeMap>(parseMaterialCodes(MaterialCodeList)))
    {
    }

    // Lets the base class fill the entry first and then reads back the group it chose. "<absent>"
    // stays in the record when the node or its text value is missing, which keeps that case apart
    // from an empty group.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override
    {
        const bool result = VeduMaterialImporter::fillMetaData(root, callback);
        std::wstring group = L"<absent>";
        const ymf::YmfDocBaseNode* node = root.findByPath("Material/MaterialGroup");
        if (node != nullptr && node->hasValue(xml2YmfTextValueName()))
            ymf::docValueToWString(node->getValue(xml2YmfTextValueName()), group);
        groups.push_back(group);
        return result;
    }

    // Does not call the base version, so the image comes from here and not from the files laid on
    // disk. The diffuse state must be recorded before the map is written below; afterwards it
    // would no longer show what the material started with.
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener*) override
    {
        collected.push_back(material.getName());
        startedWithDiffuse.push_back(hasDiffuseColorMap());
        setBrdfModel(45);
        Image image(2, 2, 1, 3);
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = 0.5f;
        writeDiffuseColorMap(image, {}, ymf::TextureOrigin::TOP_LEFT, kArea);
        return true;
    }

    // These three grow by one entry per call, in the order in which the importer handles the
    // materials.
    std::vector<std::wstring> groups;
    std::vector<std::string> collected;
    std::vector<bool> startedWithDiffuse;
};

class VeduRepresentation : public ::testing::Test
{
protected:
    VeduRepresentation()
        : root(temporary.path())
        , paint(root / "paint")
    {
        boost::filesystem::create_directories(paint);
    }
    // The name may hold subfolders, which are created as needed. Without content the file is
    // empty.
    void lay(const std::string& name, const std::string& content = {}) const
    {
        const auto path = paint / name;
        boost::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an importer looks at it.
        std::ofstream(path.native(), std::ios::binary) << content;
    }

    // Describes a main material with two children. Each child has a subfolder named exactly like
    // its FAKOM entry, with one empty file in it.
    void layChildren() const
    {
        lay("d.xml", "<MeasuredMaterials><Material><VisualMaterialGroup>X</VisualMaterialGroup><MultiMaterial>"
                     "<Material><FAKOM>K09_black</FAKOM></Material><Material><FAKOM>AL-_brushed</FAKOM></Material>"
                     "</MultiMaterial></Material></MeasuredMaterials>");
        lay("K09_black/k_d.tif");
        lay("AL-_brushed/a_n.tif");
    }

    // Has to run before material(), which dereferences the file. A second call would replace the
    // file object, so tests that prepare the file first pass *file to the import.
    ymf::YmfFile& open()
    {
        file = std::make_unique<ymf::YmfFile>(vk::widePath(root / "out.ymf"), true, false, false);
        EXPECT_TRUE(file->isOpen());
        return *file;
    }

    ymf::YmfMaterialNode* material(const std::string& name) const { return file->getMaterials(false)->get(name); }

    // Accepts a null node and gives "<absent>" for it as for a missing dataset, so a comparison
    // fails with a readable value.
    static std::string text(const ymf::YmfBaseNode* node, const std::string& dataset)
    {
        std::string value = "<absent>";
        if (node != nullptr)
            node->readStringIfPresent(dataset, value);
        return value;
    }

    static std::string operandTarget(ymf::YmfRepresentationNode* layered, const std::string& index)
    {
        auto* operands = layered->getChild("com.vemko.Operands");
        auto* operand = operands != nullptr ? operands->getChild(index) : nullptr;
        return operand != nullptr ? operand->readLinkOr("LookupDestination", false, "<none>") : "<absent>";
    }

    // Declared first because root is initialised from its path. Members are destroyed in reverse
    // order, so the ymf file object also goes before the folder it lies in.
    const vk::testing::TemporaryFolder temporary;
    boost::filesystem::path root;
    boost::filesystem::path paint;
    std::unique_ptr<ymf::YmfFile> file;
};

TEST_F(VeduRepresentation, SingleMaterialIsOneSvbrdfWithItsSourcePaths)
{
    lay("a_d.tif");
    MapImporter importer(L"paint");
    ASSERT_TRUE(importer.readMaterialDirectory(vk::widePath(paint)));
    ASSERT_TRUE(importer.importIntoYmf(open(), false, false, utils::Progress()));

    ymf::YmfMaterialNode* node = material("paint");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->numRepresentations(), 1u);
    EXPECT_TRUE(node->getRepresentationClass(0) == ymf::RepresentationClass::SVBRDF);
    EXPECT_EQ(text(node, "RawSourcePathAbsolute"), paint.string());
    EXPECT_EQ(text(node, "RawSourcePathRelative"), "paint");
    // Only the path for child materials writes this dataset.
    EXPECT_FALSE(file->getMaterials(false)->hasDataset("DefaultItemName"));
}

TEST_F(VeduRepresentation, ChildrenBecomeMaterialsJoinedByALayeredRepresentation)
{
    layChildren();
    MapImporter importer(L"paint");
    ASSERT_TRUE(importer.readMaterialDirectory(vk::widePath(paint)));
    ASSERT_TRUE(importer.importIntoYmf(open(), false, false, utils::Progress()));

    // The main material and its two children lie side by side in one collection.
    EXPECT_EQ(file->getMaterials(false)->numChildren(), 3u);
    ymf::YmfMaterialNode* main = material("paint");
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->numRepresentations(), 1u);
    ymf::YmfRepresentationNode* layered = main->getRepresentation(0);
    EXPECT_EQ(layered->getTypeName(), "com.vemko.Layered");
    for (const auto& [index, child] : {std::pair{"0", "K09_black"}, std::pair{"1", "AL-_brushed"}}) {
        ymf::YmfMaterialNode* childNode = material(child);
        ASSERT_NE(childNode, nullptr) << child;
        EXPECT_TRUE(childNode->getRepresentationClass(0) == ymf::RepresentationClass::SVBRDF) << child;
        // Operand order follows child order, and the link leads to the child's representation, not
        // to the child material itself.
        EXPECT_EQ(operandTarget(layered, index), childNode->getRepresentation(0)->getPath()) << child;
        EXPECT_EQ(text(childNode, "RawSourcePathRelative"), std::string("paint/") + child);
        EXPECT_EQ(text(childNode, "RawSourcePathAbsolute"), (paint / child).string());
    }
    EXPECT_EQ(text(file->getMaterials(false), "DefaultItemName"), "paint");
    EXPECT_EQ(text(main, "RawSourcePathRelative"), "paint");

    // Each child takes the metadata of its own name and starts without the
    // maps of the material before it.
    EXPECT_THAT(importer.groups, ElementsAre(L"MultiMaterial", L"Plastic", L"Alu"));
    // The main material is collected first and gets a diffuse map as well. Without the clearing
    // before each child, K09_black would start with that map and the second flag below would be
    // true.
    EXPECT_THAT(importer.collected, ElementsAre("paint", "K09_black", "AL-_brushed"));
    EXPECT_THAT(importer.startedWithDiffuse, ElementsAre(false, false, false));
}

TEST_F(VeduRepresentation, TakenChildNamesAreSkippedAndOperandsStayDense)
{
    layChildren();
    MapImporter importer(L"paint");
    ASSERT_TRUE(importer.readMaterialDirectory(vk::widePath(paint)));
    // Takes the name of the first child before the import, so creating that child fails while the
    // second one goes through.
    open().getMaterials(true)->create("K09_black", false);
    testing::ImporterLogCapture capture;
    ASSERT_TRUE(importer.importIntoYmf(*file, false, false, utils::Progress()));
    EXPECT_THAT(capture.lines(), Contains("error|Creation of child material K09_black in ymf file failed"));
    ymf::YmfRepresentationNode* layered = material("paint")->getRepresentation(0);
    // The second child moves up to operand 0, because the index counts appended operands and not
    // children.
    EXPECT_EQ(operandTarget(layered, "0"), material("AL-_brushed")->getRepresentation(0)->getPath());
    EXPECT_EQ(operandTarget(layered, "1"), "<absent>");
    // The material that was there before is left as it was, without a representation.
    EXPECT_EQ(material("K09_black")->numRepresentations(), 0u);
}

// With both child names taken no operand is appended, so writeRepresentation returns false and the
// whole import fails with it.
TEST_F(VeduRepresentation, NoOperandFailsTheRepresentation)
{
    layChildren();
    MapImporter importer(L"paint");
    ASSERT_TRUE(importer.readMaterialDirectory(vk::widePath(paint)));
    open().getMaterials(true)->create("K09_black", false);
    file->getMaterials(true)->create("AL-_brushed", false);
    testing::ImporterLogCapture capture;
    EXPECT_FALSE(importer.importIntoYmf(*file, false, false, utils::Progress()));
    EXPECT_THAT(capture.lines(), Contains("error|Import of representation failed"));
}

} // namespace
} // namespace KELMIRO::import
