/*
 * Answers reads on a mip-map by passing them to its level data nodes, which are looked up by
 * decimal child name. Reads of one value go to level 0, and a missing level gives the caller's
 * default, zero or false. Physical sizes take a longer path: the node itself, then its levels in
 * order, then the enclosing resources. The free functions at the top accept a null node and return
 * null for it.
 */
#include "ymf/nodes/YmfMipMapNode.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfCollectionNode.h"

namespace ymf {

YmfDataNode* findIndexedDataNode(const YmfBaseNode* node, std::int64_t index)
{
    // The sign is tested before the cast below, which would turn -1 into 18446744073709551615 and
    // search for a child of that name.
    if (node == nullptr || index < 0)
        return nullptr;
    // The dynamic_cast also gives null when a child has the right name but is not a data node, so
    // callers need only one null check.
    return dynamic_cast<YmfDataNode*>(
        const_cast<YmfBaseNode*>(node)->getChild(indexToString(static_cast<std::uint64_t>(index))));
}

MipMapCollection* getOrCreateMipMapCollection(YmfBaseNode* node, const std::string& name, bool create)
{
    return node != nullptr ? detail::typedChild<MipMapCollection>(*node, name, create) : nullptr;
}

YmfMipMapNode* createMipMap(YmfBaseNode* node, const std::string& name, bool overwrite)
{
    return node != nullptr ? node->createChild<YmfMipMapNode>(name, overwrite) : nullptr;
}

std::uint32_t YmfMipMapNode::widthPixels(std::uint32_t defaultValue, bool) const
{
    return levelWidthPixels(0, defaultValue);
}

std::uint32_t YmfMipMapNode::heightPixels(std::uint32_t defaultValue, bool) const
{
    return levelHeightPixels(0, defaultValue);
}

std::uint32_t YmfMipMapNode::levelWidthPixels(int level, std::uint32_t defaultValue) const
{
    const YmfDataNode* data = findIndexedDataNode(this, level);
    // Passes true for noLegacy whatever the caller of widthPixels asked for, because that flag is
    // dropped on the way here.
    return data != nullptr ? data->widthPixels(defaultValue, true) : defaultValue;
}

std::uint32_t YmfMipMapNode::levelHeightPixels(int level, std::uint32_t defaultValue) const
{
    const YmfDataNode* data = findIndexedDataNode(this, level);
    return data != nullptr ? data->heightPixels(defaultValue, true) : defaultValue;
}

float YmfMipMapNode::sizeMM(const std::string& datasetName, float defaultValue) const
{
    float size = 0.0f;
    if (readFloatData(datasetName, &size, 1))
        return size;
    // Levels are tried by name from "0" to count - 1. An index without a data node is skipped and
    // does not end the search.
    const std::uint64_t count = numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        const YmfDataNode* level = findIndexedDataNode(this, static_cast<std::int64_t>(i));
        if (level != nullptr && level->readFloatData(datasetName, &size, 1))
            return size;
    }
    // The walk starts at the parent, since this node and its levels have already been asked. A
    // parent that is not a resource node leads straight to the default.
    if (const auto* parentResource = dynamic_cast<const YmfResourceNode*>(getParent());
        parentResource && findSizeMMByWalk(parentResource, datasetName, size))
        return size;
    return defaultValue;
}

float YmfMipMapNode::widthMM(float defaultValue, bool) const
{
    return sizeMM("WidthMM", defaultValue);
}

float YmfMipMapNode::heightMM(float defaultValue, bool) const
{
    return sizeMM("HeightMM", defaultValue);
}

bool YmfMipMapNode::readUniformColor(float values[3]) const
{
    const YmfDataNode* level = findIndexedDataNode(this, 0);
    return level != nullptr && level->readUniformColor(values);
}

int YmfMipMapNode::dataRank() const
{
    const YmfDataNode* level = findIndexedDataNode(this, 0);
    return level != nullptr ? level->dataRank() : 0;
}

std::uint64_t YmfMipMapNode::dimension(int index) const
{
    const YmfDataNode* level = findIndexedDataNode(this, 0);
    return level != nullptr ? level->dimension(index) : 0;
}

bool YmfMipMapNode::readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const
{
    const YmfDataNode* data = findIndexedDataNode(this, level);
    return data != nullptr && data->readImage(image, 0, foldExtraAxes);
}

bool YmfMipMapNode::readScalar(float* value) const
{
    const YmfDataNode* level = findIndexedDataNode(this, 0);
    return level != nullptr && level->readScalar(value);
}

bool YmfMipMapNode::readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const
{
    // Sized from the child count, so a mip-map without levels empties the vector and still returns
    // true.
    textures.resize(static_cast<std::size_t>(numChildren()));
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const YmfDataNode* level = findIndexedDataNode(this, static_cast<std::int64_t>(i));
        // On failure the vector keeps its full size, and only the entries before i are sure to
        // hold their level.
        if (level == nullptr || !level->readImage(textures[i], 0, foldExtraAxes))
            return false;
    }
    return true;
}

bool YmfMipMapNode::isStoredAsHalf() const
{
    // Stays false until a level is found, so a mip-map without levels does not count as stored as
    // half.
    bool any = false;
    const std::uint64_t count = numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (const YmfDataNode* level = findIndexedDataNode(this, static_cast<std::int64_t>(i))) {
            if (!level->isStoredAsHalf())
                return false;
            any = true;
        }
    }
    return any;
}

} // namespace ymf
