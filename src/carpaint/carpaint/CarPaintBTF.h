#pragma once

#include "carpaint/carpaint/CarPaintBRDF.h"
#include "utils/Texture.h"
#include "utils/VariantType.h"
#include "utils/YmfEnumerations.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace ymf {
class YmfCarpaintFlakesNode;
}

namespace KELMIRO::carpaint {

using HalfImage = utils::Texture<vk::half>;

// Chunk kinds of readChunk.
enum CarPaintBTFChunk : int {
    carPaintChunkSMPL = 1,
    carPaintChunkSYNT = 2,
    carPaintChunkPTCH = 3,
    carPaintChunkLIPL = 4,
};

struct PatchDeviation
{
    std::int32_t patch = 0;
    float deviation = 0.0f;
};

// The patch numbers that tile the flake texture for one (view, light) pair,
// row-major.
struct SynthesisMap
{
    std::vector<std::int32_t> patches;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// A tile of a synthesis map and the texel inside it, before the per-tile
// mirroring of fetchTexel.
struct FlakeTile
{
    std::uint64_t tile = 0;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
};

// The flake sparkle of a first-model car paint: measured patches tiled into a
// large texture by a synthesis map per (view, light) pair.
class CarPaintBTF
{
public:
    // The per-pixel evaluation keeps one pixel on the stack; enough for
    // spectral patches.
    static constexpr std::uint64_t maxChannels = 128;

    CarPaintBTF();
    ~CarPaintBTF();
    CarPaintBTF(const CarPaintBTF&) = delete;
    CarPaintBTF& operator=(const CarPaintBTF&) = delete;
    CarPaintBTF(CarPaintBTF&&) noexcept = default;
    CarPaintBTF& operator=(CarPaintBTF&&) noexcept = default;

    std::uint64_t channels = 0;
    std::vector<Direction> viewDirs;
    std::vector<Direction> lightDirs;
    std::vector<float> viewTheta;
    utils::HemisphereLerpLUT lightLUT;
    std::vector<Point2> viewPoints;
    std::vector<Point2> lightPoints;
    std::vector<HalfImage> patches;
    // Entry l - 1 holds level l of every patch.
    std::vector<std::vector<HalfImage>> mipLevels;
    // Largest deviation first.
    std::vector<PatchDeviation> patchStdDev;
    bool solidAngleCompression = false;
    // Index view × nLights + light.
    std::vector<SynthesisMap> synthMaps;
    std::vector<std::uint64_t> rowsPerView;
    std::vector<float> viewWeight;
    std::uint64_t synthWidth = 0;
    std::uint64_t synthHeight = 0;
    std::uint64_t synthCols = 0;
    std::uint64_t synthRows = 0;
    std::uint64_t patchWidth = 0;
    std::uint64_t patchHeight = 0;
    float pixelsPerMM = 11.811024f;
    float patchWidthF = 0.0f;
    float patchHeightF = 0.0f;
    float spatialScale = 1.0f;
    float roughScale = 1.0f;

    // Keeps the light table, mip levels, deviations, view weights, pixels
    // per millimetre and the float patch size.
    void clear();
    // Throws std::runtime_error for more channels than maxChannels.
    void setup(std::uint64_t channelCount, std::pair<std::uint64_t, std::uint64_t> patchSize,
               std::pair<std::uint64_t, std::uint64_t> synthesisSize, float pixelsPerMillimetre, bool compression);

    // Reads one chunk body of `bodySize` bytes from the stream.
    void readChunk(int kind, std::istream& stream, std::uint64_t bodySize);
    void readSynthChunk(std::istream& stream, std::uint64_t bodySize);

    // The flakes node of a stored car paint; without a node, views or
    // lights the BTF stays empty. Keeps the compression flag, which decides
    // the synthesis rows of a view. Throws std::runtime_error for a patch
    // shape or a "SynthMap" that does not fit the rest.
    void readFromYmf(const ymf::YmfCarpaintFlakesNode* node);
    void writeToYmf(ymf::YmfCarpaintFlakesNode* node) const;

    void resetToNoFlakes(std::uint64_t channelCount);
    void setPatchesAndSynthTable(const std::vector<HalfImage>& images, const std::vector<std::int32_t>& numbers);
    void updateViewWeights();

    // Light table, view angles, deviations and, on request, mip levels;
    // checks the loaded data against itself first.
    void prepareDecoding(bool buildMipLevels, utils::ProgressListener* progress);

    // The flake value of one pixel: channels floats into values.
    void evaluate(float* values, const Direction& view, const Direction& light, float u, float v,
                  std::optional<ymf::TextureOriginBase::value_type> origin, float binderIOR) const;

    bool hasNoFlakes() const;

    // False when the view's synthesis maps hold no tile.
    bool lookupTile(float u, float v, std::size_t view, FlakeTile& tile) const;
    bool mapToTile(std::uint64_t x, std::uint64_t y, std::size_t view, FlakeTile& tile) const;
    // Adds weight × the tile's texel to values.
    void fetchTexel(float* values, float weight, const SynthesisMap& map, const FlakeTile& tile) const;

    // Flake textures for the GPU decoders.
    void selectPatches(float threshold, std::vector<std::int32_t>& selection) const;
    void placePatchesInAtlas(const std::vector<std::int32_t>& selection,
                             std::pair<std::uint64_t, std::uint64_t>& atlasSize,
                             std::vector<std::pair<std::int64_t, std::int64_t>>& positions) const;
    void preparePatchTextures(std::vector<HalfImage>& textures, float threshold, bool singleTexture,
                              std::map<std::string, VariantType>& shaderValues) const;
    void prepareSynthTexture(utils::Texture<unsigned char>& texture, float threshold,
                             std::map<std::string, VariantType>& shaderValues) const;

private:
    void readSamples(std::istream& stream, std::uint64_t bodySize);
    void readPatches(std::istream& stream, std::uint64_t bodySize);
    void readLightTable(std::istream& stream, std::uint64_t bodySize);
    void checkLoadedData() const;
};

// Population standard deviation of all values of the image.
float patchStandardDeviation(const HalfImage& image);
// Box filter to half the size, rounding to half after each of the four adds.
void downsampleHalf2x2(const HalfImage& input, HalfImage& output);

// Takes resolution and entries as they are and recomputes the row table for
// them. Throws std::runtime_error when the entries do not fill exactly the
// cells of the disc at that resolution.
void setInterpolationEntries(utils::HemisphereLerpLUT& table, std::int32_t resolution,
                             std::vector<utils::HemisphereLerpLUT::Entry> entries);

// The smallest atlas of the candidate sizes that holds `units` units.
std::pair<std::uint64_t, std::uint64_t> chooseAtlasSize(std::uint64_t units, std::uint64_t unitWidth,
                                                        std::uint64_t unitHeight);
// Copies source's rows into target, row i to row y + i from column x.
void blitHalfImage(HalfImage& target, std::uint64_t x, std::uint64_t y, const HalfImage& source);

// The whole first-model car paint as decoders and readers hold it.
struct CarPaintDecodingState
{
    std::string xmlHeader;
    CarPaintBRDF brdf;
    CarPaintColorTable colorTable;
    CarPaintBTF btf;
    // Patches a CPAC file holds; also counted when their data is skipped.
    std::uint32_t patchCount = 0;
    std::map<std::string, VariantType> edits;
};

} // namespace KELMIRO::carpaint
