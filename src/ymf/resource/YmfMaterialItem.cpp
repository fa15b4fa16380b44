/*
 * Loads a material node into a tree of representation items, answers size and resolution queries
 * over that tree, and saves it back. Loading gives each entry of the representation order one
 * child, a placeholder if its node cannot be had, so child positions follow the file's order.
 * Saving runs in a fixed sequence: clear conflicting locations, write the representations, order
 * the list, then write preference and spectra and remove unused resources. The item indices link
 * the two sides: they name places in the file and are renumbered after the list is ordered.
 */
#include "ymf/resource/YmfMaterialItem.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/StoredSpectra.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <hdf5.h>

#include <algorithm>
#include <limits>
#include <map>

namespace ymf::resource {
namespace {

// Null for an empty pointer and for children of another kind, so callers must test the result.
YmfRepresentationItem* asRepresentation(const std::unique_ptr<YmfItem>& item)
{
    return dynamic_cast<YmfRepresentationItem*>(item.get());
}

void writeExampleSpectra(YmfMaterialNode& material, const vk::SpectrumArray& spectra)
{
    // An empty array removes the node, so spectra from an earlier save do not stay behind in the
    // material.
    if (spectra.spectrumCount() == 0) {
        material.removeChild("ExampleReflectanceSpectra");
        return;
    }
    YmfBaseNode* node = getExampleReflectanceSpectra(&material, true);
    if (node == nullptr)
        return;
    const hsize_t wavelengths = static_cast<hsize_t>(spectra.wavelengthCount());
    node->writeDataset("Wavelengths", spectra.wavelengths().data(), H5T_NATIVE_FLOAT, sizeof(float), 1,
                       &wavelengths);
    node->clearDatatypeTags("Wavelengths");
    // One row per spectrum and one column per wavelength: 24 spectra over 31 wavelengths make a 24
    // by 31 dataset, whose columns line up with the "Wavelengths" dataset.
    const hsize_t dims[2] = {static_cast<hsize_t>(spectra.spectrumCount()), wavelengths};
    node->writeDataset("Data", spectra.values().data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    node->clearDatatypeTags("Data");
}

} // namespace

YmfMaterialItem::YmfMaterialItem() = default;

YmfMaterialItem::YmfMaterialItem(const YmfMaterialNode* materialNode, bool useEditState)
{
    if (materialNode == nullptr)
        return;
    readMaterial(*materialNode);
    const YmfKelmiroEditNode* edit = materialNode->findKelmiroEdit();
    // One cache serves the whole loop, so equal location lists in different representations lead
    // to the same data object. clearConflictingResourceLocations compares such pointers when
    // saving.
    ResourceCache cache;
    for (const std::uint64_t i : materialNode->getRepresentationOrder()) {
        const YmfRepresentationNode* node = nullptr;
        if (useEditState && edit != nullptr)
            node = edit->getInputSemantic(i);
        // The fallback works per representation: one that the edit state lacks is read from the
        // material, while the others still come from the edit state.
        if (node == nullptr)
            node = materialNode->getRepresentation(i);
        if (node != nullptr) {
            addChild(std::make_unique<YmfRepresentationItem>(node, &cache));
            continue;
        }
        // The placeholder keeps the position in the child list and carries the version, class and
        // description that the material knows without the node.
        auto placeholder =
            std::make_unique<YmfRepresentationItem>(YmfRepresentationItem::noKind, materialNode->getRepresentationVersion(i));
        placeholder->setRepresentationClass(materialNode->getRepresentationClass(i));
        placeholder->setDescription(materialNode->getRepresentationDescription(i));
        addChild(std::move(placeholder));
    }
}

// The item gets the owning material's name, path and spectra but only this one representation as a
// child, whatever else the material holds.
YmfMaterialItem::YmfMaterialItem(const YmfRepresentationNode* representationNode)
{
    if (representationNode == nullptr)
        return;
    if (const YmfMaterialNode* material = representationNode->getMaterial())
        readMaterial(*material);
    ResourceCache cache;
    addChild(std::make_unique<YmfRepresentationItem>(representationNode, &cache));
}

YmfMaterialItem::~YmfMaterialItem() = default;

void YmfMaterialItem::readMaterial(const YmfMaterialNode& material)
{
    name = material.getName();
    filePath = material.getFilePath();
    exampleReflectanceSpectra = readSpectrumArray(findExampleReflectanceSpectra(&material));
}

void YmfMaterialItem::setPhysicalWidth(double width)
{
    for (auto& item : children)
        item->setPhysicalWidth(width);
}

void YmfMaterialItem::setPhysicalHeight(double height)
{
    for (auto& item : children)
        item->setPhysicalHeight(height);
}

// Width and height are maximised separately, so the result need not belong to any one child:
// 1024x512 and 512x2048 give 1024x2048. Without children it is 0x0.
YmfItem::Resolution YmfMaterialItem::getResolution() const
{
    Resolution result{0, 0};
    for (const auto& item : children) {
        const Resolution r = item->getResolution();
        result = {std::max(result.first, r.first), std::max(result.second, r.second)};
    }
    return result;
}

YmfItem::Size YmfMaterialItem::getMaxSize() const
{
    Size result{0.0, 0.0};
    for (const auto& item : children) {
        const Size s = item->getMaxSize();
        result = {std::max(result.first, s.first), std::max(result.second, s.second)};
    }
    return result;
}

YmfItem::Size YmfMaterialItem::getMinSize() const
{
    // Starting at the largest double lets the first child's size win; without children this value
    // is returned unchanged, not zero.
    constexpr double largest = std::numeric_limits<double>::max();
    Size result{largest, largest};
    for (const auto& item : children) {
        const Size s = item->getMinSize();
        result = {std::min(result.first, s.first), std::min(result.second, s.second)};
    }
    return result;
}

YmfItem* YmfMaterialItem::child(std::size_t i)
{
    return i < children.size() ? children[i].get() : nullptr;
}

void YmfMaterialItem::collectResourceLocations(std::set<std::string>& locations) const
{
    for (const auto& item : children)
        item->collectResourceLocations(locations);
}

void YmfMaterialItem::assign(const YmfMaterialItem& other, bool deep)
{
    // Without this test a self-assignment would delete the children before they could be copied.
    if (&other == this)
        return;
    removeAllChildren();
    assignMaterialData(other);
    for (const auto& item : other.children) {
        // Only representation items are copied; a child of another kind is left out, so the copy
        // can have fewer children than its source.
        if (const YmfRepresentationItem* representation = asRepresentation(item))
            addChild(std::make_unique<YmfRepresentationItem>(*representation, 0));
    }
    // Has to follow the loop, because it works on the children just added to this item.
    if (deep)
        deepCopyResources(this);
}

void YmfMaterialItem::assignMaterialData(const YmfMaterialItem& other)
{
    assignBase(other);
    name = other.name;
    filePath = other.filePath;
    exampleReflectanceSpectra = other.exampleReflectanceSpectra;
}

std::unique_ptr<YmfMaterialItem> YmfMaterialItem::clone(bool deep) const
{
    auto copy = std::make_unique<YmfMaterialItem>();
    copy->assign(*this, deep);
    return copy;
}

// Takes ownership and sets the parent link. The returned pointer stays valid when more children
// are added, since the vector moves only the owning pointers, and ends with removeAllChildren.
YmfItem* YmfMaterialItem::addChild(std::unique_ptr<YmfItem> item)
{
    if (!item)
        return nullptr;
    item->setParent(this);
    children.push_back(std::move(item));
    return children.back().get();
}

std::int32_t YmfMaterialItem::indexOfChild(const YmfItem* item) const
{
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == item)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void YmfMaterialItem::removeAllChildren()
{
    children.clear();
}

std::int32_t YmfMaterialItem::preferredRepresentationIndex() const
{
    return children.empty() ? -1 : 0;
}

YmfRepresentationItem* YmfMaterialItem::firstSupportedRepresentation() const
{
    for (const auto& item : children) {
        YmfRepresentationItem* representation = asRepresentation(item);
        if (representation == nullptr)
            continue;
        const YmfVersion& v = representation->getVersion();
        // Accepts versions from 0.1.0 up to the current one, both ends included, expressed through
        // operator< alone.
        if (!(v < YmfVersion{0, 1, 0}) && !(YmfVersion::current() < v))
            return representation;
    }
    return nullptr;
}

// Finds or creates the material by name and writes all representation items into it. A failed
// representation does not stop the others but makes the result false. The indices of the items are
// changed by the call, so the tree afterwards mirrors the order in the file.
bool YmfMaterialItem::save(YmfFile* file, const std::string& materialName, std::int32_t writeMode,
                           bool editInProgress, std::shared_ptr<WrittenResourceMap> writtenResources,
                           bool* versionChanged)
{
    if (file == nullptr || file->isReadOnly())
        return false;
    auto* materials = file->getMaterials(true);
    if (materials == nullptr)
        return false;
    YmfMaterialNode* material = materials->get(materialName);
    if (material == nullptr)
        material = dynamic_cast<YmfMaterialNode*>(
            materials->createChild(materialName, YmfMaterialNode::typeName(), true));
    if (material == nullptr)
        return false;
    // Even without a map from the caller, the representations of this one save share a map, so
    // data they have in common is written once.
    if (!writtenResources)
        writtenResources = std::make_shared<WrittenResourceMap>();

    std::vector<YmfRepresentationItem*> sorted;
    for (const auto& item : children) {
        if (YmfRepresentationItem* representation = asRepresentation(item))
            sorted.push_back(representation);
    }
    // Items that already have an index come first in rising order, those with a negative one last,
    // and the stable sort keeps these in child order: indices -1, 2, 0, -1 are saved as 0, 2, -1,
    // -1.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        const std::int32_t ia = a->getIndex();
        const std::int32_t ib = b->getIndex();
        if ((ia < 0) != (ib < 0))
            return ib < 0;
        return ia >= 0 && ia < ib;
    });
    // Must run before the first saveInto, while the location lists can still be changed for what
    // is written.
    clearConflictingResourceLocations(std::vector<YmfItem*>(sorted.begin(), sorted.end()));

    bool ok = true;
    for (YmfRepresentationItem* item : sorted) {
        const YmfVersion before = item->getVersion();
        std::int32_t index = item->getIndex();
        // saveInto stands left of && so that it still runs after an earlier item has failed.
        ok = item->saveInto(material, index, writeMode, editInProgress, writtenResources) && ok;
        // The flag is only raised and never reset, so the caller has to set it to false
        // beforehand.
        if (versionChanged != nullptr && !(item->getVersion() == before))
            *versionChanged = true;
    }

    // Collected in child order, not in the sorted order used for writing: entry k is the file
    // index of the representation that belongs at position k.
    std::vector<std::uint64_t> indices;
    for (const auto& item : children) {
        const YmfRepresentationItem* representation = asRepresentation(item);
        if (representation != nullptr && representation->getIndex() >= 0)
            indices.push_back(static_cast<std::uint64_t>(representation->getIndex()));
    }
    // The counts differ when a child is no representation or still has a negative index. Past this
    // point each child is known to be a representation, which the unchecked casts below rely on.
    // The representations written so far stay in the file.
    if (indices.size() != children.size())
        return false;
    std::vector<std::int32_t> newIndex(children.size());
    for (std::size_t k = 0; k < newIndex.size(); ++k)
        newIndex[k] = static_cast<std::int32_t>(k);
    // Readers of 1.0.0 files take the representation at index 0, so a 1.0.0
    // second representation goes first while the preference stays with the
    // item order's first.
    if (children.size() >= 2 && asRepresentation(children[1])->getVersion() == YmfVersion{1, 0, 0}) {
        // With file indices 4 and 7 the new order is {7, 4} and newIndex becomes {1, 0}: the
        // second child lands at 0, the first at 1, and 1 is stored as the preferred index. The
        // version of the first child plays no part.
        std::swap(indices[0], indices[1]);
        std::swap(newIndex[0], newIndex[1]);
    }

    YmfBaseNode* representations = nullptr;
    if (editInProgress) {
        YmfKelmiroEditNode* edit = material->getKelmiroEdit(true);
        representations = edit ? edit->getOrCreateInputSemantics(true) : nullptr;
    } else {
        // Without children a missing list stays missing; there is nothing to
        // order into it.
        representations = material->getRepresentations();
    }
    // A missing list counts as success only when there is nothing to order.
    const bool reordered = representations == nullptr ? children.empty() : representations->reorderEnumeration(indices);
    // The old indices named places before the reordering; a later save needs the new ones to
    // address the same representations.
    for (std::size_t k = 0; k < children.size(); ++k)
        asRepresentation(children[k])->setIndex(newIndex[k]);
    material->setIndexOfPreferredRepresentation(children.empty() ? -1 : newIndex[0]);
    writeExampleSpectra(*material, exampleReflectanceSpectra);
    // Comes after all writing, when it is settled which resources the material still uses.
    material->removeUnusedResources(editInProgress);
    file->updateFileVersion();
    return reordered && ok;
}

// The search begins with the item itself, so a material item is its own result; null means that no
// ancestor is a material.
YmfMaterialItem* findMaterialItem(YmfItem* item)
{
    for (; item != nullptr; item = item->getParent()) {
        if (auto* material = dynamic_cast<YmfMaterialItem*>(item))
            return material;
    }
    return nullptr;
}

bool isInFirstRepresentation(YmfItem* item)
{
    YmfRepresentationItem* top = findTopRepresentationItem(item);
    return top != nullptr && isFirstRepresentationOfMaterial(top);
}

// Compares identity with child 0 of the parent. A null item, one without parent and one whose
// parent is not a material all give false.
bool isFirstRepresentationOfMaterial(const YmfItem* item)
{
    const auto* material = dynamic_cast<const YmfMaterialItem*>(item ? item->getParent() : nullptr);
    return material != nullptr && material->childCount() > 0 && material->child(0) == item;
}

// One location list may stand for one data object only. The first item in walking order keeps its
// list, and later ones with the same list but other data lose theirs: with data X, Y, X under
// equal lists, only the second is cleared. Data are compared by address, so equal contents in two
// objects still conflict.
void clearConflictingResourceLocations(const std::vector<YmfItem*>& items)
{
    std::map<std::vector<std::string>, const Resource*> seen;
    for (YmfItem* top : items) {
        if (top == nullptr)
            continue;
        // Marks where the walk leaves the subtree of top, so siblings not in items are not
        // touched. It may be null at the end of the tree, which the loop condition also covers.
        const YmfItem* end = nextItemInTree(top, true);
        for (YmfItem* item = top; item != nullptr && item != end; item = nextItemInTree(item, false)) {
            auto* resource = dynamic_cast<YmfResourceItem*>(item);
            if (resource == nullptr || resource->getLocations().empty())
                continue;
            // Without data the list is dropped and not entered in seen, so it cannot displace a
            // later item that has data for the same list.
            if (!resource->getData()) {
                resource->locationList().clear();
                continue;
            }
            const auto [it, inserted] = seen.emplace(resource->getLocations(), resource->getData().get());
            if (!inserted && it->second != resource->getData().get())
                resource->locationList().clear();
        }
    }
}

// A null material is treated like one without example spectra: an empty array is passed on.
boost::shared_ptr<const ColorSpec> ColorSpec::withSpectralReconstructionFromMaterial(const YmfMaterialItem* material,
                                                                                     bool force) const
{
    return withSpectralReconstruction(material ? material->getExampleReflectanceSpectra() : vk::SpectrumArray(), 1,
                                      force);
}

} // namespace ymf::resource
