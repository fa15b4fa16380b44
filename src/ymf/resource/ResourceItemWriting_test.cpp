/*
 * Saves resource items into a small material file and checks the stored nodes: shared data, the
 * write modes, free names, shrinking operators and moves between materials. Each case adds
 * representation nodes, puts an item into an in-memory representation and calls save on it, or
 * prepareResourceLocations directly. Stored pixels are read back through a temporary lookup, so
 * the checks see the file's content and not the item's. The map passed to save decides what may be
 * shared: the same map links saves, while a fresh or cleared one separates them.
 */
#include "ymf/resource/ResourceItemWriting.h"

#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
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

constexpr std::int32_t diffuseColor = 0;
// The location that an item without locations of its own receives for this semantic; a clash adds
// "_1".
const std::string displayPath = "DiffuseModel/Color";

// A uniform 2 by 2 image with three channels, so one sample anywhere identifies the data. The
// spatial switch decides whether the data may be shared across materials.
std::shared_ptr<Resource> imageData(float value, bool spatial = true)
{
    auto data = std::make_shared<Resource>(spatial ? 1 : 0, ResourceType::Color, Resource::PhysicalSize{10, 10},
                                           TextureOrigin::TOP_LEFT, true);
    vk::Image<float> pixels(2, 2, 1, 3);
    pixels.fill(value);
    data->appendImageLayer(pixels, {}, {});
    data->setDefaultColorSpec(std::nullopt);
    return data;
}

std::unique_ptr<YmfRepresentationItem> lambertItem()
{
    return std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(RepresentationKind::DiffuseModel),
                                                   YmfVersion{1, 0, 0});
}

// The operands have no locations, so each gets one derived from the semantic at save time, kept
// apart by suffixes.
std::unique_ptr<YmfResourceItem> operatorOverValues(const ResourceOperatorType& kind, std::vector<float> values)
{
    auto item = std::make_unique<YmfResourceItem>(kind);
    for (float v : values)
        item->addOperand(std::make_unique<YmfResourceItem>(imageData(v), false));
    return item;
}

std::vector<std::string> storedLocations(const YmfBaseNode* lookup)
{
    std::vector<std::string> locations;
    readResourceLocations(lookup, locations);
    return locations;
}

// The first stored value of the resource at the location, -1 without one.
float firstStoredValue(YmfBaseNode* lookup, const std::string& location)
{
    YmfResourceNode* node = findResourceNode(lookup, location);
    if (node == nullptr)
        return -1.0f;
    // The probe sits beside the lookup so that the location resolves from the same place in the
    // file. It names just this one location, and it is removed once the data are read so that
    // later checks do not find it.
    auto* probe = lookup->getParent()->createChild<YmfResourceLookupOperatorNode>("probe", true);
    probe->writeStringList("ResourceLocations", {location});
    const Resource data(probe, false, false);
    lookup->getParent()->removeChild("probe");
    float value = -1.0f;
    data.getValuesAt(&value, 1, 0.5f, 0.5f, TextureOrigin::TOP_LEFT, 0, false, false);
    return value;
}

std::string h5dumpOutput(const std::string& arguments, const boost::filesystem::path& path)
{
    // Error output is merged in, so a failed dump shows up in the assertion messages.
    const std::string command = "h5dump " + arguments + " '" + path.string() + "' 2>&1";
    // If popen fails the pointer is null: the loop does not run, pclose is not called and the
    // output stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

// Holds the file and one map of written lookups. Using written directly lets several saves share
// data, and newSave() starts over. The representation items are built in each case and must
// outlive the item pointers that put returns.
class ResourceWriting : public ::testing::Test
{
protected:
    YmfRepresentationNode* addRepresentation(YmfMaterialNode* material = nullptr)
    {
        auto* representations = (material ? material : &file.materialNode())->getOrCreateRepresentations(true);
        return representations->appendOfType(YmfLambertDiffuseModelNode::typeName());
    }

    // The representation takes ownership. The returned pointer is valid until another item is put
    // in for the same semantic, as some cases do.
    YmfResourceItem* put(YmfRepresentationItem& representation, std::unique_ptr<YmfResourceItem> item)
    {
        return representation.setResource(diffuseColor, std::move(item));
    }

    // Every save starts with an empty map; nodes of an earlier save may be
    // gone.
    WrittenResourceMap& newSave()
    {
        written.clear();
        return written;
    }

    SmallMaterial file;
    WrittenResourceMap written;
};

TEST_F(ResourceWriting, SharedDataIsWrittenOnce)
{
    auto* first = addRepresentation();
    auto* second = addRepresentation();
    const auto data = imageData(0.25f);
    auto a = lambertItem();
    auto b = lambertItem();
    // Mode 1 looks for a free name, so writing the data a second time would give
    // "DiffuseModel/Color_1". Both lookups showing the plain path, and a single child in the
    // folder, prove that the second save reused the first.
    EXPECT_TRUE(put(*a, std::make_unique<YmfResourceItem>(data, false))->save(first, diffuseColor, true, 1, written,
                                                                              true));
    EXPECT_TRUE(put(*b, std::make_unique<YmfResourceItem>(data, false))->save(second, diffuseColor, true, 1, written,
                                                                              true));
    const auto* lookupA = getOrCreateLookupOperator(first, diffuseColor, false);
    const auto* lookupB = getOrCreateLookupOperator(second, diffuseColor, false);
    ASSERT_TRUE(lookupA && lookupB);
    EXPECT_EQ(storedLocations(lookupA), std::vector<std::string>{displayPath});
    EXPECT_EQ(storedLocations(lookupB), std::vector<std::string>{displayPath});
    EXPECT_EQ(written.at(data).size(), 2u);
    auto* folder = dynamic_cast<YmfBaseNode*>(getResourceNodeByPath(&file.materialResources(), "DiffuseModel"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->childNames(), std::vector<std::string>{"Color"});
}

TEST_F(ResourceWriting, AMapKeptOverSavesPassesOverNodesRemovedSince)
{
    const auto data = imageData(0.25f);
    auto* gone = addRepresentation();
    auto a = lambertItem();
    ASSERT_TRUE(put(*a, std::make_unique<YmfResourceItem>(data, false))->save(gone, diffuseColor, true, 1, written,
                                                                              true));
    // Removes the first lookup with its representation, while its entry under data stays in the
    // map.
    ASSERT_TRUE(YmfBaseNode::removeFromParent(gone));

    // New nodes of the same size take the memory of the removed ones; a
    // stale pointer would then lead to the other item's locations.
    std::vector<std::unique_ptr<YmfRepresentationItem>> others;
    for (int k = 0; k < 4; ++k) {
        others.push_back(lambertItem());
        auto* other = put(*others.back(), std::make_unique<YmfResourceItem>(imageData(0.75f), false));
        // Own names and mode 0 keep these items away from the location that the last save would
        // choose.
        other->setLocations({"Other" + std::to_string(k)});
        ASSERT_TRUE(other->save(addRepresentation(), diffuseColor, true, 0, written, true));
    }

    auto* node = addRepresentation();
    auto b = lambertItem();
    // Uses the same map again. The one entry for data is dead, so it has to be dropped and the
    // data written anew.
    ASSERT_TRUE(put(*b, std::make_unique<YmfResourceItem>(data, false))->save(node, diffuseColor, true, 1, written,
                                                                              true));
    auto* lookup = getOrCreateLookupOperator(node, diffuseColor, false);
    ASSERT_NE(lookup, nullptr);
    // The chosen name is left open, since the first save's resource may still occupy the plain
    // one. What counts is that the location leads to 0.25 and not to the 0.75 of the other items.
    const auto locations = storedLocations(lookup);
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_FLOAT_EQ(firstStoredValue(lookup, locations[0]), 0.25f) << locations[0];
    // One entry: the dead one was dropped and the new lookup added.
    EXPECT_EQ(written.at(data).size(), 1u);
}

TEST_F(ResourceWriting, WriteModesDecideNamesAndData)
{
    const struct
    {
        std::int32_t mode;
        bool removeStored;
        std::string location;
        float storedAfter;
    } cases[] = {
        {0, false, "X", 0.75f},    {1, false, "X_1", 0.75f}, {2, false, "X", 0.25f},
        {2, true, "X", 0.75f},     {3, false, "X", 0.25f},   {7, false, "X_1", 0.75f},
    };
    // Each case stores 0.25 at "X" and then saves 0.75 with the mode under test. Mode 0
    // overwrites, so X reads 0.75. Mode 1 finds X taken and writes X_1, and so does 7, which has
    // no case of its own. Mode 2 leaves the stored 0.25 unless X was removed in between, and mode
    // 3 leaves it untouched.
    for (const auto& c : cases) {
        auto* node = addRepresentation();
        auto representation = lambertItem();
        auto* item = put(*representation, std::make_unique<YmfResourceItem>(imageData(0.25f), false));
        item->setLocations({"X"});
        WrittenResourceMap firstSave;
        ASSERT_TRUE(item->save(node, diffuseColor, true, 0, firstSave, false));
        if (c.removeStored)
            file.materialResources().removeChild("X");

        item->setData(imageData(0.75f), false);
        // A map of its own, so the second save behaves like a later one and cannot reuse lookups
        // from the first.
        WrittenResourceMap secondSave;
        EXPECT_TRUE(item->save(node, diffuseColor, true, c.mode, secondSave, false)) << c.mode;
        auto* lookup = getOrCreateLookupOperator(node, diffuseColor, false);
        EXPECT_EQ(storedLocations(lookup), std::vector<std::string>{c.location}) << c.mode;
        EXPECT_FLOAT_EQ(firstStoredValue(lookup, c.location), c.storedAfter) << c.mode;
        // Frees both names, because all cases use the same material and rely on finding X unused.
        file.materialResources().removeChild("X");
        file.materialResources().removeChild("X_1");
    }
}

TEST_F(ResourceWriting, NamesInUseAreSkipped)
{
    auto* node = addRepresentation();
    auto top = std::make_unique<YmfRepresentationItem>(
        static_cast<std::int32_t>(RepresentationKind::AdditionOperator), YmfVersion{1, 8, 0});
    auto* used = top->addChild(lambertItem());
    // This item is never saved. Its name is known from the item tree alone.
    put(*used, std::make_unique<YmfResourceItem>(imageData(0.1f), false))->setLocations({displayPath});
    auto* fresh = top->addChild(lambertItem());
    // Two layers without names of their own must not meet at one location.
    auto* item = put(*fresh, std::make_unique<YmfResourceItem>(imageData(0.2f), false));
    // Nothing is stored at "L" yet, so the first keeps its name, and the second clashes with the
    // name just chosen for the first.
    item->setLocations({"L", "L"});
    bool writeData = false;
    prepareResourceLocations(*item, diffuseColor, 1, &file.materialResources(), writeData);
    EXPECT_TRUE(writeData);
    EXPECT_EQ(item->getLocations(), (std::vector<std::string>{"L", "L_1"}));

    // The new item has no locations and starts from displayPath. No resource is stored there, so
    // the "_1" comes from the sibling's claim on that name within the same tree.
    auto* second = fresh->setResource(diffuseColor, std::make_unique<YmfResourceItem>(imageData(0.3f), false));
    EXPECT_TRUE(second->save(node, diffuseColor, true, 1, written, false));
    EXPECT_EQ(second->getLocations(), std::vector<std::string>{displayPath + "_1"});
}

TEST_F(ResourceWriting, OperatorsShrinkCollapseAndVanish)
{
    auto* node = addRepresentation();
    auto representation = lambertItem();
    auto* five = put(*representation, operatorOverValues(ResourceOperatorType::mul, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(five->save(node, diffuseColor, true, 1, newSave(), false));
    auto* stored = getOrCreateArithmeticOperator(node, diffuseColor, false);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->numOperands(), 5u);

    // Replaces the item but saves into the same node: entries "4" and "3" must go, and the stored
    // operation must change from mul to add.
    auto* three = put(*representation, operatorOverValues(ResourceOperatorType::add, {6, 7, 8}));
    ASSERT_TRUE(three->save(node, diffuseColor, true, 1, newSave(), false));
    stored = getOrCreateArithmeticOperator(node, diffuseColor, false);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->numOperands(), 3u);
    EXPECT_EQ(stored->readWideStringOr("Operation", L""), L"add");
    EXPECT_EQ(stored->operatorType(), ResourceOperatorType::add);

    // One enabled operand takes the operator's place.
    three->operand(0)->setEnabled(false);
    // Only the operand with value 7 is left enabled.
    three->operand(2)->setEnabled(false);
    ASSERT_TRUE(three->save(node, diffuseColor, true, 1, newSave(), false));
    // Null because the child under the semantic's name is now a lookup; a search that does not
    // create ignores a node of another type.
    EXPECT_EQ(getOrCreateArithmeticOperator(node, diffuseColor, false), nullptr);
    auto* lookup = getOrCreateLookupOperator(node, diffuseColor, false);
    ASSERT_NE(lookup, nullptr);
    EXPECT_FLOAT_EQ(firstStoredValue(lookup, storedLocations(lookup).at(0)), 7.0f);

    // Nothing enabled: the operator goes.
    three->operand(1)->setEnabled(false);
    // With no enabled operand, the count is 0 and save removes the stored node, which counts as
    // success.
    EXPECT_TRUE(three->save(node, diffuseColor, true, 1, newSave(), false));
    EXPECT_EQ(findOperatorForSemantic(node, diffuseColor), nullptr);

    // A disabled data item is written when disabled items are kept.
    auto* single = put(*representation, std::make_unique<YmfResourceItem>(imageData(0.5f), false));
    single->setEnabled(false);
    EXPECT_TRUE(single->save(node, diffuseColor, false, 1, newSave(), false));
    EXPECT_NE(getOrCreateLookupOperator(node, diffuseColor, false), nullptr);
    // The same item, saved with onlyEnabled set, makes the node from the previous save disappear.
    EXPECT_TRUE(single->save(node, diffuseColor, true, 1, newSave(), false));
    EXPECT_EQ(findOperatorForSemantic(node, diffuseColor), nullptr);
}

// An empty kind and a null node are refused by save itself. A lookup item without data gets
// further and is turned down in writeLookupOperator.
TEST_F(ResourceWriting, RefusesWhatCannotBeWritten)
{
    auto* node = addRepresentation();
    auto representation = lambertItem();
    auto* noKind = put(*representation, std::make_unique<YmfResourceItem>(ResourceOperatorType()));
    EXPECT_FALSE(noKind->save(node, diffuseColor, true, 1, written, false));
    EXPECT_FALSE(noKind->save(nullptr, diffuseColor, true, 1, written, false));
    auto* noData = put(*representation, std::make_unique<YmfResourceItem>(ResourceOperatorType::lookup));
    EXPECT_FALSE(noData->save(node, diffuseColor, true, 1, written, false));
}

TEST_F(ResourceWriting, SpatialDataOfTwoMaterialsMovesToTheFilesResources)
{
    // A second material in the same file, so its lookups share getFile() but not getMaterial()
    // with those of the first.
    YmfMaterialNode* other = file.file().getMaterials(true)->create("N", false);
    ASSERT_NE(other, nullptr);
    const struct
    {
        bool spatial;
        const char* secondLocation;
        bool moved;
    } cases[] = {{true, "DiffuseModel/Color", true}, {false, "DiffuseModel/Color", false}};
    // For spatial data the second save finds the first lookup through the common file, moves the
    // resource to the file's collection and raises both representations. For non-spatial data
    // reuse fails, and the second material stores its own copy. Both outcomes give the path
    // "DiffuseModel/Color", as each collection has its own names, so the path alone does not tell
    // them apart.
    for (const auto& c : cases) {
        WrittenResourceMap save;
        auto* first = addRepresentation();
        auto* second = addRepresentation(other);
        const auto data = imageData(0.5f, c.spatial);
        auto a = lambertItem();
        auto b = lambertItem();
        ASSERT_TRUE(put(*a, std::make_unique<YmfResourceItem>(data, false))
                        ->save(first, diffuseColor, true, 1, save, false));
        ASSERT_TRUE(put(*b, std::make_unique<YmfResourceItem>(data, false))
                        ->save(second, diffuseColor, true, 1, save, false));
        auto* lookupA = getOrCreateLookupOperator(first, diffuseColor, false);
        auto* lookupB = getOrCreateLookupOperator(second, diffuseColor, false);
        EXPECT_EQ(storedLocations(lookupB), std::vector<std::string>{c.secondLocation});
        EXPECT_EQ(storedLocations(lookupA), storedLocations(lookupB));
        // The emptied material collection goes with the move.
        YmfResourceCollectionNode* materialResources = getMaterialResources(&file.materialNode(), true);
        // The collections and versions are what differ: after a move the path exists in the file's
        // resources, is gone from the first material's, and both representations are at 1.8.0 or
        // above.
        EXPECT_EQ(getResourceNodeByPath(&file.fileResources(), displayPath) != nullptr, c.moved) << c.spatial;
        EXPECT_EQ(getResourceNodeByPath(materialResources, displayPath) == nullptr, c.moved) << c.spatial;
        EXPECT_EQ(!(first->getVersion() < YmfVersion{1, 8, 0}), c.moved) << c.spatial;
        EXPECT_EQ(!(second->getVersion() < YmfVersion{1, 8, 0}), c.moved) << c.spatial;
        EXPECT_FLOAT_EQ(firstStoredValue(lookupA, displayPath), 0.5f);
        EXPECT_FLOAT_EQ(firstStoredValue(lookupB, displayPath), 0.5f);
        // Clears all three places the data may have ended up in, so the next case starts with the
        // plain name free.
        materialResources->removeChild("DiffuseModel");
        other->getResources(true)->removeChild("DiffuseModel");
        file.fileResources().removeChild("DiffuseModel");
    }
}

TEST_F(ResourceWriting, StoredFormSeenByHdf5Tools)
{
    // The dump needs an external program, so the case is skipped where the shell cannot find it.
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "h5dump (hdf5-tools) is not installed";
    auto* node = addRepresentation();
    auto representation = lambertItem();
    auto* sum = put(*representation, operatorOverValues(ResourceOperatorType::sub, {1, 2}));
    ASSERT_TRUE(sum->save(node, diffuseColor, true, 1, written, true));
    // The path is taken while the node is still usable. Closing the file then makes its content
    // complete on disk before another process opens it.
    const std::string path = node->getPath() + "/com.vemko.Resources/Color";
    file.close();
    const std::string dump = h5dumpOutput("-g '" + path + "'", file.path());
    EXPECT_NE(dump.find("\"sub\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("GROUP \"Operands\""), std::string::npos) << dump;
    // Entry "1" is the second operand. Its data are at Color_1 because the first operand had
    // already claimed Color in the same item tree.
    EXPECT_NE(dump.find("GROUP \"1\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"DiffuseModel/Color_1\""), std::string::npos) << dump;
}

} // namespace
} // namespace ymf::resource
