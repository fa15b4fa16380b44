#pragma once

#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <cstdint>
#include <string>
#include <vector>

// Resources whose child resources are addressed by name or by index; both
// are resources and containers at once, so what they store (size, layout,
// type, origin, colour specification) applies to the resources inside.

namespace ymf {

// Holds no values: reads of values answer nothing.
class YmfResourceCollectionNode : public YmfCollectionNode<YmfResourceNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    float widthMM(float defaultValue, bool noLegacy) const override;
    float heightMM(float defaultValue, bool noLegacy) const override;
    bool isSpectral() const override { return false; }
    ResourceKind resourceKind() const override { return ResourceKind::Collection; }
};

// A resource split into its elements "0", "1", ...: three scalars forming a
// colour, or the levels of an image.
class YmfResourceEnumerationNode : public YmfEnumerationNode<YmfResourceNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    float widthMM(float defaultValue, bool noLegacy) const override;
    float heightMM(float defaultValue, bool noLegacy) const override;
    // One element: its colour; three: the scalars of elements 0, 1 and 2.
    bool readUniformColor(float values[3]) const override;
    bool readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const override;
    bool isSpectral() const override;
    int dataRank() const override;
    std::uint64_t dimension(int index) const override;
    // Element `level` read as one level.
    bool readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const override;
    bool readScalar(float* value) const override;
    bool readValues(std::vector<float>& values) const override;
    // One texture per element; the first failure ends the list.
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::Enumeration; }
    bool isStoredAsHalf() const override;

    // The element of that index, or null.
    YmfResourceNode* getElement(std::uint64_t index) const;

private:
    std::uint32_t pixelSize(const std::string& datasetName, const wchar_t* axisName, std::uint32_t defaultValue,
                            bool noLegacy) const;
    float sizeMM(const std::string& datasetName, float defaultValue, bool noLegacy) const;
};

} // namespace ymf
