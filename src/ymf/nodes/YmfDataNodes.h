#pragma once

#include "ymf/nodes/YmfResourceNode.h"

#include <cstdint>
#include <string>
#include <vector>

// Resources that hold their values themselves: sampled data in a "Data"
// dataset (plain, image, compressed) and uniform values and colours.

namespace ymf {

// Sampled data in "Data": 32-bit floats, or half floats tagged "half", of
// any rank. Without a "Layout" the axes read as row, column, channels (rank
// 4: layer, row, column, channels).
class YmfDataNode : public YmfResourceNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    bool readUniformColor(float values[3]) const override;
    int dataRank() const override;
    std::uint64_t dimension(int index) const override;
    // Refuses, with a warning in the log, "Data" with an empty axis or with
    // a "Layout" of another length. Rank-4 data read without folding keeps
    // its layers outermost, as writeImage stores them.
    bool readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const override;
    bool readScalar(float* value) const override;
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::Data; }
    bool isStoredAsHalf() const override;
};

// Data whose pixel size is the shape of a rank-3 "Data".
class YmfImageNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
};

// Compressed data is read as stored; its pixel size comes from "WidthPixel"
// and "HeightPixel" only.
class YmfJp2kCompressedDataNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
};

class YmfPcaCompressedDataNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    std::uint32_t widthPixels(std::uint32_t defaultValue, bool noLegacy) const override;
    std::uint32_t heightPixels(std::uint32_t defaultValue, bool noLegacy) const override;
};

// One value (a scalar "Data") or a few (a one-dimensional "Data") that hold
// over the whole surface.
class YmfUniformNode : public YmfResourceNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return false; }
    std::uint32_t widthPixels(std::uint32_t, bool) const override { return 1; }
    std::uint32_t heightPixels(std::uint32_t, bool) const override { return 1; }
    float widthMM(float, bool) const override { return 0.0f; }
    float heightMM(float, bool) const override { return 0.0f; }
    bool setWidthMM(float) override { return false; }
    bool setHeightMM(float) override { return false; }
    TextureOrigin getTextureOrigin(const TextureOrigin&, bool) const override { return {}; }
    bool setTextureOrigin(const TextureOrigin&) override { return false; }
    bool readUniformColor(float values[3]) const override;
    bool readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const override;
    int dataRank() const override { return 1; }
    std::uint64_t dimension(int index) const override;
    bool readScalar(float* value) const override;
    bool readValues(std::vector<float>& values) const override;
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::Uniform; }
    bool isStoredAsHalf() const override;
};

// A colour that holds over the whole surface.
class YmfColorNode : public YmfResourceNode
{
public:
    const std::string& getTypeName() const override = 0;
    bool isSpatial() const override { return false; }
    std::uint32_t widthPixels(std::uint32_t, bool) const override { return 1; }
    std::uint32_t heightPixels(std::uint32_t, bool) const override { return 1; }
    float widthMM(float, bool) const override { return 0.0f; }
    float heightMM(float, bool) const override { return 0.0f; }
    bool setWidthMM(float) override { return false; }
    bool setHeightMM(float) override { return false; }
    TextureOrigin getTextureOrigin(const TextureOrigin&, bool) const override { return {}; }
    bool setTextureOrigin(const TextureOrigin&) override { return false; }
    int dataRank() const override { return 1; }
};

// Sample wavelengths "Wavelengths" and the values "Data" at them.
class YmfSpectrumNode : public YmfColorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const override;
    bool readWavelengths(std::vector<float>& wavelengths) const override;
    bool isSpectral() const override { return true; }
    std::uint64_t dimension(int index) const override;
    bool readValues(std::vector<float>& values) const override;
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::Spectrum; }
    bool isStoredAsHalf() const override;
};

// Three values "Values".
class YmfTrichromaticColorNode : public YmfColorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool readUniformColor(float values[3]) const override;
    bool isSpectral() const override { return false; }
    std::uint64_t dimension(int index) const override { return index == 0 ? 3 : 0; }
    // The colour as a 1 x 1 image of three channels, whatever the level.
    bool readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const override;
    bool readValues(std::vector<float>& values) const override;
    bool readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures, bool foldExtraAxes) const override;
    ResourceKind resourceKind() const override { return ResourceKind::TrichromaticColor; }
    bool isStoredAsHalf() const override;
};

// Stores a float image of width × height × channels values (zeros without
// pixels) below `node`, normally a mip-map, with its physical size, type,
// colour specification link and texture origin: as the levels of its mip
// chain or as one level, each a new "com.vemko.Data" child named by the
// node's child count. Existing children stay. False when anything could not
// be written, an empty image included.
bool writeImageResource(YmfResourceNode& node, const float* pixels, std::uint64_t width, std::uint64_t height,
                        float widthMM, float heightMM, std::uint64_t channels, const resource::ResourceType& type,
                        const YmfColorSpecNode* colorSpec, const TextureOrigin& origin, bool withMipMaps);

// The image and its successively halved versions by exact area overlap,
// down to one pixel (an axis of 3 or less halves straight to 1). Empty for
// an image without values.
std::vector<KELMIRO::utils::Texture<float>> buildMipChain(const vk::Image<float>& image);

// Reorders the axes of a row-major array of extents dims: destination axis i
// is source axis order[i]; dims then holds the new extents. False, writing
// nothing, for missing buffers, an empty axis, an overflowing size, or an
// order that is not a permutation of the axes.
bool permuteAxes(const float* source, float* destination, std::vector<std::uint64_t>& dims,
                 const std::vector<int>& order);

} // namespace ymf
