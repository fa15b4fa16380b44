/*
 * Implements what resource nodes share: default answers for value reads, which subclasses
 * override, and the lookups for size, type, layout, origin and colour specification. A lookup
 * usually starts at the node and climbs through enclosing resources, so the nearest stored value
 * wins. If that finds nothing, files with a major version below 1 may be searched in older places:
 * representation infos, meta data children, lookup operators that refer to the resource and
 * representations that use it. The caller's default comes last. Setters write on the node itself
 * and judge success by the state of the file afterwards.
 */
#include "ymf/nodes/YmfResourceNode.h"

#include "ymf/colorspec/ColorSpecEnumerations.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/detail/MutableNode.h"
#include "ymf/nodes/detail/NodeTypeNames.h"

#include <hdf5.h>

#include <algorithm>

namespace ymf {

namespace {

// The next resource of the enclosing-resource chain: the parent when it is
// a resource, else null.
const YmfResourceNode* enclosingResource(const YmfBaseNode* node)
{
    // The chain ends at the first parent that is not a resource, even if another resource lies
    // further up. The node itself must not be null.
    return dynamic_cast<const YmfResourceNode*>(node->getParent());
}

YmfMetaDataNode* metaDataChild(const YmfBaseNode* node)
{
    return dynamic_cast<YmfMetaDataNode*>(detail::mutableNode(node)->getChild(detail::metaDataChildName));
}

resource::ResourceType typeFromText(const std::wstring& text)
{
    return text.empty() ? resource::ResourceType{} : resource::ResourceType(text);
}

bool isKnownOrigin(const TextureOrigin& origin)
{
    // Any other text counts as no origin, so the search goes on instead of returning a value
    // callers cannot handle.
    return origin == TextureOrigin::TOP_LEFT || origin == TextureOrigin::BOTTOM_LEFT;
}

} // namespace

// ---- per-class defaults ------------------------------------------------------

std::uint32_t YmfResourceNode::widthPixels(std::uint32_t defaultValue, bool) const
{
    // The flag is ignored, as this default relies on the walk alone. storedPixelSize is the
    // variant that also asks the old-file source.
    std::uint32_t value = 0;
    return findPixelSizeByWalk("WidthPixel", value) ? value : defaultValue;
}

std::uint32_t YmfResourceNode::heightPixels(std::uint32_t defaultValue, bool) const
{
    std::uint32_t value = 0;
    return findPixelSizeByWalk("HeightPixel", value) ? value : defaultValue;
}

float YmfResourceNode::widthMM(float defaultValue, bool noLegacy) const
{
    float value = 0.0f;
    if (findSizeMMByWalk(this, "WidthMM", value))
        return value;
    if (legacyInfoMM(noLegacy, "WidthMM", defaultValue, value))
        return value;
    return defaultValue;
}

float YmfResourceNode::heightMM(float defaultValue, bool noLegacy) const
{
    float value = 0.0f;
    if (findSizeMMByWalk(this, "HeightMM", value))
        return value;
    if (legacyInfoMM(noLegacy, "HeightMM", defaultValue, value))
        return value;
    return defaultValue;
}

bool YmfResourceNode::setWidthMM(float value)
{
    return writeSizeMM("WidthMM", value);
}

bool YmfResourceNode::setHeightMM(float value)
{
    return writeSizeMM("HeightMM", value);
}

TextureOrigin YmfResourceNode::getTextureOrigin(const TextureOrigin& defaultValue, bool noLegacy) const
{
    std::wstring text;
    if (readWideString("TextureOrigin", text) && !text.empty()) {
        const TextureOrigin own(text);
        if (isKnownOrigin(own))
            return own;
    }
    // Below a resource the answer is never empty: the caller's default and
    // noLegacy only matter at the outermost resource.
    if (const YmfResourceNode* parentResource = enclosingResource(this))
        return parentResource->getTextureOrigin(TextureOrigin(TextureOrigin::TOP_LEFT), false);
    // Nested resources have returned by now, so only the outermost one gets here. The
    // representations that use the resource then decide, if the file is old enough.
    if (!legacyGateOpen(noLegacy))
        return defaultValue;
    std::vector<YmfRepresentationNode*> representations;
    findUsingRepresentations(representations);
    // The first representation whose processing info has the dataset decides, and later ones are
    // not asked. A failed read counts like a stored 0 and gives TOP_LEFT; a nonzero flag gives
    // BOTTOM_LEFT.
    for (const YmfRepresentationNode* representation : representations) {
        const YmfProcessingInfoNode* info = representation->getProcessingInfo();
        if (info == nullptr || !info->hasDataset("RightHanded"))
            continue;
        std::uint8_t rightHanded = 0;
        const bool read = info->readDataset("RightHanded", &rightHanded, 1, H5T_NATIVE_UINT8);
        return TextureOrigin(read && rightHanded != 0 ? TextureOrigin::BOTTOM_LEFT : TextureOrigin::TOP_LEFT);
    }
    return defaultValue;
}

bool YmfResourceNode::setTextureOrigin(const TextureOrigin& origin)
{
    if (origin.empty()) {
        removeDataset("TextureOrigin");
        // Success means that the file is writable and the dataset is gone, so clearing an origin
        // that was not stored succeeds too.
        return !isReadOnly() && !hasDataset("TextureOrigin");
    }
    writeString("TextureOrigin", origin.wstring());
    // Presence alone would not do: in a read-only file an older origin could still be there and
    // look like a successful write.
    return !isReadOnly() && hasDataset("TextureOrigin");
}

bool YmfResourceNode::readUniformColor(float*) const
{
    return false;
}

bool YmfResourceNode::readSpectrum(std::vector<float>&, std::vector<float>&) const
{
    return false;
}

bool YmfResourceNode::readWavelengths(std::vector<float>& wavelengths) const
{
    return readSpecWavelengths(wavelengths);
}

bool YmfResourceNode::isSpectral() const
{
    return colourConditionHolds();
}

int YmfResourceNode::dataRank() const
{
    // Rank 0 stands for "no data". Without a layout, getAxisOrder turns it into an empty order.
    return 0;
}

std::uint64_t YmfResourceNode::dimension(int) const
{
    return 0;
}

bool YmfResourceNode::readImage(vk::Image<float>&, int, bool) const
{
    return false;
}

bool YmfResourceNode::readScalar(float*) const
{
    return false;
}

bool YmfResourceNode::readValues(std::vector<float>&) const
{
    return false;
}

bool YmfResourceNode::readTextures(std::vector<KELMIRO::utils::Texture<float>>&, bool) const
{
    return false;
}

bool YmfResourceNode::isStoredAsHalf() const
{
    return false;
}

// ---- shared rules ---------------------------------------------------------------

bool YmfResourceNode::legacyGateOpen(bool noLegacy) const
{
    // A node without a file has no version, so the gate stays shut. Major version 0 opens it, and
    // 1 or higher closes it whatever the flag says.
    return !noLegacy && getFile() != nullptr && getFile()->readVersionMajor() < 1;
}

bool YmfResourceNode::findPixelSizeByWalk(const std::string& datasetName, std::uint32_t& value) const
{
    for (const YmfResourceNode* node = this; node != nullptr; node = enclosingResource(node)) {
        std::int32_t stored = 0;
        // The first dataset that can be read ends the walk. A stored 0 counts as found and is not
        // replaced by the caller's default.
        if (node->readIntData(datasetName, &stored, 1)) {
            value = static_cast<std::uint32_t>(stored);
            return true;
        }
    }
    return false;
}

std::uint32_t YmfResourceNode::storedPixelSize(const std::string& datasetName, std::uint32_t defaultValue,
                                               bool noLegacy) const
{
    std::uint32_t size = 0;
    if (findPixelSizeByWalk(datasetName, size) || legacyInfoPixels(noLegacy, datasetName, defaultValue, size))
        return size;
    return defaultValue;
}

bool YmfResourceNode::findSizeMMByWalk(const YmfResourceNode* start, const std::string& datasetName,
                                       float& value) const
{
    // The start is a parameter so that an enumeration can begin at its parent, after asking its
    // own element 0 first.
    for (const YmfResourceNode* node = start; node != nullptr; node = enclosingResource(node)) {
        if (node->readFloatData(datasetName, &value, 1))
            return true;
    }
    return false;
}

bool YmfResourceNode::legacyInfoPixels(bool noLegacy, const std::string& datasetName, std::uint32_t defaultValue,
                                       std::uint32_t& value) const
{
    if (!legacyGateOpen(noLegacy))
        return false;
    const YmfRepresentationInfoNode* info = findLegacyRepresentationInfo();
    if (info == nullptr)
        return false;
    std::int32_t stored = 0;
    // Finding the info is enough for success. If it lacks the dataset, the value becomes the
    // default and the result is still true, so callers need not tell the two cases apart.
    value = info->readIntData(datasetName, &stored, 1) ? static_cast<std::uint32_t>(stored) : defaultValue;
    return true;
}

bool YmfResourceNode::legacyInfoMM(bool noLegacy, const std::string& datasetName, float defaultValue,
                                   float& value) const
{
    if (!legacyGateOpen(noLegacy))
        return false;
    const YmfRepresentationInfoNode* info = findLegacyRepresentationInfo();
    if (info == nullptr)
        return false;
    float stored = 0.0f;
    value = info->readFloatData(datasetName, &stored, 1) ? stored : defaultValue;
    return true;
}

bool YmfResourceNode::writeSizeMM(const std::string& datasetName, float value)
{
    writeDataset(datasetName, &value, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    // The write is judged by its outcome. The read-only test is needed because an older dataset of
    // the same name would otherwise pass for the new one.
    if (isReadOnly() || !hasDataset(datasetName))
        return false;
    clearDatatypeTags(datasetName);
    return true;
}

// ---- colour specification ------------------------------------------------------

YmfColorSpecNode* YmfResourceNode::findColorSpecLink() const
{
    for (const YmfResourceNode* node = this; node != nullptr; node = enclosingResource(node)) {
        // The cast is unchecked and relies on resource nodes being YmfRegularNode objects.
        auto* regular = static_cast<YmfRegularNode*>(detail::mutableNode(node));
        if (auto* linked = dynamic_cast<YmfColorSpecNode*>(regular->getLinkedNode("ColorSpec")))
            return linked;
        // Both forms are tried on one node before moving outwards, so a name stored here wins over
        // a link on an enclosing resource.
        if (YmfColorSpecNode* named = findLegacyColorSpec(node))
            return named;
    }
    return nullptr;
}

YmfColorSpecNode* YmfResourceNode::findLegacyColorSpec(const YmfBaseNode* node)
{
    // Null is accepted because getColorSpec passes on the result of findLegacyRepresentationInfo,
    // which may have found nothing.
    if (node == nullptr || node->getFile() == nullptr)
        return nullptr;
    auto* colorSpecs = node->getFile()->findColorSpecs();
    std::string name;
    if (colorSpecs == nullptr || !node->readStringIfPresent("RColorSpec", name) || name.empty())
        return nullptr;
    return dynamic_cast<YmfColorSpecNode*>(colorSpecs->getChild(name));
}

YmfColorSpecNode* YmfResourceNode::getColorSpec(bool ownOnly) const
{
    if (YmfColorSpecNode* linked = findColorSpecLink())
        return linked;
    // Despite its name, ownOnly still allows specifications inherited from enclosing resources. It
    // only rules out the one named by a representation info.
    if (ownOnly)
        return nullptr;
    return findLegacyColorSpec(findLegacyRepresentationInfo());
}

bool YmfResourceNode::colourConditionHolds(YmfColorSpecNode** spec) const
{
    // Old-file sources are switched off for the type, so a resource without a stored type on its
    // chain is compared as the empty type.
    if (!(getType({}, true) == resource::ResourceType::Color))
        return false;
    YmfColorSpecNode* colorSpec = getColorSpec(false);
    if (colorSpec == nullptr || !(colorSpec->getType() == resource::ColorSpecType::Spectral))
        return false;
    // The output is set only when both conditions hold. Callers should start with null, as
    // readSpecWavelengths does.
    if (spec)
        *spec = colorSpec;
    return true;
}

bool YmfResourceNode::readSpecWavelengths(std::vector<float>& wavelengths) const
{
    YmfColorSpecNode* spec = nullptr;
    // The order matters: the condition fills in the specification that the second call reads. On
    // failure the caller's vector keeps its contents.
    return colourConditionHolds(&spec) && readFloatArray(spec, "Wavelengths", wavelengths);
}

bool YmfResourceNode::canProvideSpectra(bool assumeYes) const
{
    if (assumeYes)
        return true;
    // The answer is no only for a colour whose specification is not spectral and has no
    // to-spectral matrix with at least one wavelength. Other types and colours without a
    // specification pass.
    if (!(getType({}, true) == resource::ResourceType::Color))
        return true;
    const YmfColorSpecNode* spec = getColorSpec(false);
    if (spec == nullptr || spec->getType() == resource::ColorSpecType::Spectral)
        return true;
    const YmfSpectrumArrayNode* matrix = spec->findToSpectralMatrix();
    return matrix != nullptr && matrix->datasetSize("Wavelengths") >= 1;
}

// ---- type and layout ---------------------------------------------------------------

resource::ResourceType YmfResourceNode::getType(const resource::ResourceType& defaultValue, bool noLegacy) const
{
    for (const YmfResourceNode* node = this; node != nullptr; node = enclosingResource(node)) {
        std::wstring text;
        // The nearest node with a readable type ends the search. Empty text there gives the empty
        // type and not the caller's default.
        if (node->readWideString("Type", text))
            return typeFromText(text);
    }
    if (!legacyGateOpen(noLegacy))
        return defaultValue;
    std::wstring text;
    if (const YmfMetaDataNode* own = metaDataChild(this); own != nullptr && own->readWideString("Type", text))
        return typeFromText(text);
    std::vector<YmfResourceLookupOperatorNode*> operators;
    findReferencingLookupOperators(operators);
    // Operators without a meta data child are skipped. The first one that has such a child settles
    // the matter, even if it holds no type, in which case the default is returned.
    for (const YmfResourceLookupOperatorNode* op : operators) {
        if (const YmfMetaDataNode* meta = metaDataChild(op)) {
            if (meta->readWideString("Type", text))
                return typeFromText(text);
            break;
        }
    }
    return defaultValue;
}

bool YmfResourceNode::setType(const resource::ResourceType& type, bool withLayout)
{
    if (type.empty()) {
        // An empty type means removal. The layout goes with it only on request, and removing a
        // type that was not stored is no failure.
        removeDataset("Type");
        if (withLayout)
            removeDataset("Layout");
        return !isReadOnly();
    }
    writeString("Type", type.wstring());
    // The type is already stored when the layout step runs, so a false result from setLayout does
    // not undo it.
    if (isReadOnly() || !hasDataset("Type"))
        return false;
    // Resources without a pixel extent keep no layout; that is no failure.
    return !withLayout || !isSpatial() || setLayout(channelLayoutNames(type));
}

bool YmfResourceNode::getLayout(std::vector<std::wstring>& names, bool ownOnly) const
{
    std::vector<std::wstring> found;
    for (const YmfResourceNode* node = this; node != nullptr; node = enclosingResource(node)) {
        if (node->readWideStringList("Layout", found)) {
            names = std::move(found);
            return true;
        }
    }
    // The enclosing resources have been asked by now, so ownOnly blocks only the old-file search
    // below.
    if (ownOnly || getFile() == nullptr || getFile()->readVersionMajor() >= 1)
        return false;
    // The order is the priority: the resource, its own meta data, then the meta data of operators
    // that refer to it. Entries may be null and are skipped in the loop.
    std::vector<const YmfBaseNode*> places{this, metaDataChild(this)};
    std::vector<YmfResourceLookupOperatorNode*> operators;
    findReferencingLookupOperators(operators);
    for (const YmfResourceLookupOperatorNode* op : operators)
        places.push_back(metaDataChild(op));
    for (const YmfBaseNode* place : places) {
        if (place != nullptr && place->readWideStringList("Dimensions", found)) {
            names = std::move(found);
            return true;
        }
    }
    return false;
}

bool YmfResourceNode::setLayout(const std::vector<std::wstring>& names)
{
    if (names.empty()) {
        removeDataset("Layout");
        return !isReadOnly() && !hasDataset("Layout");
    }
    // Tested after the removal branch, so a layout can be cleared on any resource but written only
    // on one with a pixel extent.
    if (!isSpatial())
        return false;
    writeWideStringList("Layout", names);
    return !isReadOnly() && hasDataset("Layout");
}

bool YmfResourceNode::axisSizeByName(const std::wstring& name, std::uint32_t& size) const
{
    std::vector<std::wstring> names;
    std::vector<hsize_t> shape;
    if (!getLayout(names, false) || !readDatasetShape("Data", shape))
        return false;
    // The layout may be inherited while the shape comes from this node's "Data", so the counts can
    // differ. Without this test the index found in the names could lie outside the shape.
    if (names.empty() || names.size() != shape.size())
        return false;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return false;
    // For names V, U, "R,G,B" and shape {4, 6, 3}, U is at index 1 and gives 6.
    size = static_cast<std::uint32_t>(shape[static_cast<std::size_t>(found - names.begin())]);
    return true;
}

bool YmfResourceNode::getAxisOrder(std::vector<int>& order) const
{
    std::vector<std::wstring> names;
    if (getLayout(names, false)) {
        int row = -1;
        int column = -1;
        std::vector<int> others;
        // Row and column go to the front and the other axes keep their stored order. A layout of
        // "R,G,B", V, U gives row 1, column 2 and others {0}, so the order is {1, 2, 0}.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == L"V")
                row = static_cast<int>(i);
            else if (names[i] == L"U")
                column = static_cast<int>(i);
            else
                others.push_back(static_cast<int>(i));
        }
        // A layout lacking either axis describes no image, and the caller's order is left as it
        // was.
        if (row < 0 || column < 0)
            return false;
        order.assign({row, column});
        order.insert(order.end(), others.begin(), others.end());
        return true;
    }
    // Without a layout the rank decides. Rank 4 takes row and column from axes 1 and 2, followed
    // by axes 0 and 3; other ranks keep their stored order, so rank 3 gives {0, 1, 2}.
    const int rank = dataRank();
    if (rank == 4) {
        order.assign({1, 2, 0, 3});
        return true;
    }
    order.resize(static_cast<std::size_t>(std::max(rank, 0)));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    return true;
}

bool YmfResourceNode::getAxisOrderAndExtraDims(std::vector<int>& order, std::vector<std::uint64_t>& extraDims) const
{
    extraDims.clear();
    if (!getAxisOrder(order))
        return false;
    // Up to three axes there is nothing extra to report, as the third is the last one. For shape
    // {5, 4, 6, 3} without a layout the order is {1, 2, 0, 3} and the extra sizes are {5, 3}.
    if (order.size() >= 4) {
        for (std::size_t k = 2; k < order.size(); ++k)
            extraDims.push_back(dimension(order[k]));
    }
    return true;
}

bool YmfResourceNode::readTexturesWithAxes(std::vector<KELMIRO::utils::Texture<float>>& textures,
                                           std::vector<int>& order, std::vector<std::uint64_t>& extraDims) const
{
    if (!readTextures(textures, true))
        return false;
    // The result is not passed on, since the textures have been read either way. If no axis order
    // is found, extraDims is empty and order keeps its earlier contents.
    getAxisOrderAndExtraDims(order, extraDims);
    return true;
}

// ---- users of the resource -----------------------------------------------------------

YmfRepresentationInfoNode* YmfResourceNode::findLegacyRepresentationInfo() const
{
    // With one material and one representation there is no choice to make, so its info is returned
    // without checking that it uses this resource. A null info also ends the search here.
    if (YmfFile* file = getFile(); file != nullptr && file->numMaterials() == 1) {
        if (YmfMaterialNode* material = file->getMaterialByIndex(0, false)) {
            if (MaterialRepresentations* representations = material->getRepresentations();
                representations != nullptr && representations->count() == 1) {
                if (const YmfRepresentationNode* only = representations->at(0))
                    return only->getRepresentationInfo();
            }
        }
    }
    // Unlike the resource chain, this climb passes through parents of every kind.
    for (YmfBaseNode* node = getParent(); node != nullptr; node = node->getParent()) {
        if (auto* info = dynamic_cast<YmfRepresentationInfoNode*>(node))
            return info;
    }
    if (const YmfRepresentationNode* top = getTopRepresentation())
        return top->getRepresentationInfo();
    // Comes last because it goes through the inputs of the representations of all materials.
    std::vector<YmfRepresentationNode*> representations;
    findUsingRepresentations(representations);
    for (const YmfRepresentationNode* representation : representations) {
        if (YmfRepresentationInfoNode* info = representation->getRepresentationInfo())
            return info;
    }
    return nullptr;
}

void YmfResourceNode::findReferencingLookupOperators(std::vector<YmfResourceLookupOperatorNode*>& operators) const
{
    // A resource outside a material can be referred to from anywhere, so the whole file is
    // searched from its root.
    const YmfBaseNode* scope = getMaterial();
    if (scope == nullptr && getFile() != nullptr)
        scope = getFile()->getRoot();
    if (scope == nullptr)
        return;
    std::vector<YmfResourceLookupOperatorNode*> found;
    collectResourceLookupOperators(scope, found, false);
    std::vector<std::string> locations;
    for (YmfResourceLookupOperatorNode* op : found) {
        readResourceLocations(op, locations);
        for (const std::string& location : locations) {
            // Nodes are compared by address, so this relies on a location resolving to the very
            // object being asked. An operator naming the resource twice is added twice, and the
            // list is not cleared first.
            if (findResourceNode(op, location) == this)
                operators.push_back(op);
        }
    }
}

void YmfResourceNode::findUsingRepresentations(std::vector<YmfRepresentationNode*>& representations) const
{
    representations.clear();
    YmfFile* file = getFile();
    auto* materials = file != nullptr ? file->findMaterials() : nullptr;
    if (materials == nullptr)
        return;
    std::vector<YmfResourceNode*> inputs;
    const std::uint64_t materialCount = materials->numChildren();
    for (std::uint64_t m = 0; m < materialCount; ++m) {
        YmfMaterialNode* material = materials->at(m, false);
        MaterialRepresentations* candidates = material != nullptr ? material->getRepresentations() : nullptr;
        if (candidates == nullptr)
            continue;
        const std::uint64_t count = candidates->count();
        for (std::uint64_t r = 0; r < count; ++r) {
            YmfRepresentationNode* representation = candidates->at(r);
            if (representation == nullptr)
                continue;
            // The vector is shared between rounds, so inputs left over from one representation
            // would make the next one match wrongly.
            inputs.clear();
            YmfRepresentationNode::collectInputResources(representation, inputs);
            // A representation is listed once, in material order and then by index.
            // getTextureOrigin and findLegacyRepresentationInfo take the first that answers, so
            // this order affects their results.
            if (std::find(inputs.begin(), inputs.end(), this) != inputs.end() &&
                std::find(representations.begin(), representations.end(), representation) == representations.end())
                representations.push_back(representation);
        }
    }
}

std::string YmfResourceNode::getResourcePath() const
{
    const YmfResourceNode* parentResource = enclosingResource(this);
    // The outermost resource has an empty path and its name is left out. For resources a, b and c
    // nested in that order, b gives "b" and c gives "b/c".
    if (parentResource == nullptr)
        return {};
    const std::string parentPath = parentResource->getResourcePath();
    return parentPath.empty() ? getName() : parentPath + "/" + getName();
}

bool readFloatArray(const YmfBaseNode* node, const std::string& datasetName, std::vector<float>& values)
{
    if (node == nullptr || node->datasetRank(datasetName) != 1)
        return false;
    const hsize_t count = node->datasetSize(datasetName);
    // Both tests come before the buffer is allocated, as its size is taken from the count the file
    // declares.
    if (count == 0 || !node->isDeclaredSizeStored(datasetName))
        return false;
    std::vector<float> read(static_cast<std::size_t>(count));
    if (!node->readFloatData(datasetName, read.data(), count))
        return false;
    // The caller's vector is replaced only after a complete read, so a failure leaves it
    // unchanged.
    values.swap(read);
    return true;
}

} // namespace ymf
