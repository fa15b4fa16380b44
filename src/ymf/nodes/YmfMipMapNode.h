#pragma once

#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ymf {

template <class T, class Base>
class YmfCollectionNode;
class YmfMipMapNode;

// "com.vemko.Collection<com.vemko.MipMap>"
using MipMapCollection = YmfCollectionNode<YmfMipMapNode, YmfBaseNode>;

// One image at several resolutions: its levels are the data nodes "0", "1",
// ... (level 0 at full resolution). Reads of one value answer from level 0,
// so a mip-map can stand wherever a data resource is read.
class YmfMipMapNode : public YmfEnumerationNode<YmfDataNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    // Its own size, else the first level's that stores one, else the nearest
    // enclosing resource's; no legacy fallback.
    float widthMM(float defaultValue, bool noLegacy) const override;
    float heightMM(float defaultValue, bool noLegacy) const override;
    bool readUniformColor(float values[3]) const override;
    int dataRank() const override;
    std::uint64_t dimension(int index) const override;
    // Level 0 of the data node of child `level`.
    bool readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const override;
    bool readScalar(float* value) const override;
    // One texture per child; the first failed level ends the reading.
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::MipMap; }
    bool isStoredAsHalf() const override;

    // The pixel size of one level; the default when the level is missing.
    std::uint32_t levelWidthPixels(int level, std::uint32_t defaultValue) const;
    std::uint32_t levelHeightPixels(int level, std::uint32_t defaultValue) const;

private:
    float sizeMM(const std::string& datasetName, float defaultValue) const;
};

// The child named by the decimal index as a data node, or null.
YmfDataNode* findIndexedDataNode(const YmfBaseNode* node, std::int64_t index);

// The child `name` of the node as a mip-map collection. With create a
// missing child is made, and a child of another class replaced; null
// otherwise, and on a read-only file.
MipMapCollection* getOrCreateMipMapCollection(YmfBaseNode* node, const std::string& name, bool create);
// A new mip-map child; an existing child of that name is replaced only with
// overwrite. Null when nothing was created.
YmfMipMapNode* createMipMap(YmfBaseNode* node, const std::string& name, bool overwrite);

} // namespace ymf
