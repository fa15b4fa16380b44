/*
 * Checks how a material item is saved into a file and how it finds a representation it can read.
 * The save tests build item trees in memory or load them from nodes, save them by name, and
 * compare the stored nodes with the index that each item holds afterwards. The version test needs
 * no file, since it only searches the children it has added.
 */
#include "ymf/resource/YmfMaterialItem.h"

#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

std::unique_ptr<YmfRepresentationItem> materialChild(RepresentationKind kind, YmfVersion version,
                                                     const std::wstring& model = {})
{
    auto item = std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(kind), version);
    // An empty model adds no entry at all, so the SVBRDF children carry no Model parameter.
    if (!model.empty())
        item->setStringParameter("Model", model);
    return item;
}

std::string dumpOfFile(const std::string& arguments, const boost::filesystem::path& path)
{
    // Error output is merged into the text, so when h5dump fails its message appears in the failed
    // expectation.
    const std::string command = "h5dump " + arguments + " '" + path.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    // The pieces of at most 511 characters are joined, so longer lines arrive whole. If popen
    // fails, the null pipe ends the loop at once and the result is empty.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

YmfRepresentationItem* representationAt(YmfMaterialItem& material, std::size_t i)
{
    return dynamic_cast<YmfRepresentationItem*>(material.child(i));
}

TEST(YmfMaterialItem, OneZeroZeroSecondRepresentationIsStoredFirst)
{
    SmallMaterial file;
    YmfMaterialItem material;
    material.addChild(materialChild(RepresentationKind::Svbrdf, {1, 8, 0}));
    material.addChild(materialChild(RepresentationKind::DiffuseModel, {1, 0, 0}, L"Lambert"));
    ASSERT_TRUE(material.save(&file.file(), "M", 1, false, nullptr));
    // Item order and stored order differ here: the 1.0.0 diffuse model takes stored index 0, and
    // the SVBRDF, although the first item, takes 1.
    EXPECT_EQ(representationAt(material, 0)->getIndex(), 1);
    EXPECT_EQ(representationAt(material, 1)->getIndex(), 0);

    file.reopen();
    const YmfMaterialNode& node = file.materialNode();
    ASSERT_EQ(node.numRepresentations(), 2u);
    EXPECT_EQ(node.getRepresentation(0)->getTypeName(), YmfLambertDiffuseModelNode::typeName());
    EXPECT_EQ(node.getRepresentation(1)->getTypeName(), YmfSvbrdfNode::typeName());
    // Each entry gives the stored index for one item position: item 0 lies in node 1 and item 1 in
    // node 0, so readers still get the SVBRDF first.
    EXPECT_EQ(node.getRepresentationOrder(), (std::vector<std::uint64_t>{1, 0}));

    if (std::system("command -v h5dump > /dev/null 2>&1") == 0) {
        // h5dump is a separate process, so the file is closed before it reads. The node reference
        // must not be used from here on.
        file.close();
        const std::string dump =
            dumpOfFile("-d '/com.vemko.Materials/M/IndexOfPreferredRepresentation'", file.path());
        EXPECT_NE(dump.find("(0): 1"), std::string::npos) << dump;
    }
}

TEST(YmfMaterialItem, SaveDropsRepresentationsNoItemStandsFor)
{
    SmallMaterial file;
    auto* representations = file.materialNode().getOrCreateRepresentations(true);
    for (int i = 0; i < 3; ++i)
        representations->appendOfType(YmfLambertDiffuseModelNode::typeName());
    YmfMaterialItem loaded(&file.materialNode(), false);
    ASSERT_EQ(loaded.childCount(), 3u);
    auto copy = loaded.clone(false);
    copy->removeAllChildren();
    copy->addChild(std::make_unique<YmfRepresentationItem>(*representationAt(loaded, 2), 0));
    copy->addChild(std::make_unique<YmfRepresentationItem>(*representationAt(loaded, 0), 0));
    // With both items at 1.8.0, the 1.0.0 rule of the test above does not apply, and stored order
    // equals item order: loaded item 2 goes to index 0, loaded item 0 to index 1, and loaded item
    // 1 is dropped.
    for (std::size_t i = 0; i < 2; ++i)
        representationAt(*copy, i)->setVersion({1, 8, 0});
    ASSERT_TRUE(copy->save(&file.file(), "M", 1, false, nullptr));
    EXPECT_EQ(file.materialNode().numRepresentations(), 2u);
    EXPECT_EQ(representationAt(*copy, 0)->getIndex(), 0);
    EXPECT_EQ(representationAt(*copy, 1)->getIndex(), 1);

    // Without children the list is emptied and the preference removed.
    copy->removeAllChildren();
    ASSERT_TRUE(copy->save(&file.file(), "M", 1, false, nullptr));
    EXPECT_EQ(file.materialNode().numRepresentations(), 0u);
    EXPECT_FALSE(file.materialNode().hasDataset("IndexOfPreferredRepresentation"));

    // Saving a material without items still creates it, but gives it no representation list.
    YmfMaterialItem fresh;
    EXPECT_TRUE(fresh.save(&file.file(), "Empty", 1, false, nullptr));
    auto* empty = file.file().getMaterials(false)->get("Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getRepresentations(), nullptr);
    EXPECT_FALSE(fresh.save(nullptr, "M", 1, false, nullptr));
}

TEST(YmfMaterialItem, FirstSupportedRepresentationSkipsVersionsThisCodeCannotRead)
{
    // In the first case 9.0.0 lies above the current version and 0.0.5 below 0.1.0, so the search
    // stops at 1.8.0 in position 2. An expected value of -1 stands for a null result.
    const struct
    {
        std::vector<YmfVersion> versions;
        int expected;
    } cases[] = {
        {{{9, 0, 0}, {0, 0, 5}, {1, 8, 0}, {1, 0, 0}}, 2},
        {{{1, 0, 0}}, 0},
        {{{9, 0, 0}, {-1, -1, -1}}, -1},
        {{}, -1},
    };
    for (const auto& c : cases) {
        YmfMaterialItem material;
        for (const YmfVersion& version : c.versions)
            material.addChild(materialChild(RepresentationKind::Svbrdf, version));
        YmfRepresentationItem* found = material.firstSupportedRepresentation();
        EXPECT_EQ(found, c.expected < 0 ? nullptr : representationAt(material, static_cast<std::size_t>(c.expected)))
            << c.versions.size();
    }
}

} // namespace
} // namespace ymf::resource
