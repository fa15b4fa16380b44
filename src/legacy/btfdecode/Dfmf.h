#pragma once

#include "decode/common/FactorizedBtfData.h"
#include "legacy/btfdecode/BtfFileContainer.h"
#include "legacy/btfdecode/DecodeWrapper.h"
#include "legacy/btfdecode/XmlInfo.h"
#include "utils/Texture.h"
#include "utils/TextureStruct.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace KELMIRO::legacy::btfdecode {

// A DFMF file: one full factorisation per colour band, the first matrix
// angular (pair v * nL + l), the second spatial (texel y * W + x). A
// synthesis map in the XML header tiles a larger render texture out of
// tiles of the stored one.
class dfmf
{
public:
    static constexpr const char* signature = "!DFMF08FCR";

    // The synthesis map evaluation uses: cells of source-tile numbers, each
    // tile checked to lie inside the stored grid.
    struct Synthesis
    {
        utils::Texture<unsigned char> map;
        std::uint32_t tileWidth = 0;
        std::uint32_t tileHeight = 0;
        std::uint32_t tilesX = 0;
    };

    dfmf();

    // Reads the file and checks its blocks against the container's
    // directions and texture size and the synthesis map against the stored
    // grid. Throws std::runtime_error.
    void load(std::istream& stream, const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress,
              float quality);

    // RGB with negative channels set to 0; `halfComponents` halves the Y
    // count only.
    void evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                        float v, bool halfComponents, int pointRepresentation) const;
    void evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                  bool halfComponents) const;

    std::uint32_t width() const noexcept { return renderWidth; }
    std::uint32_t height() const noexcept { return renderHeight; }
    const std::string& headerText() const noexcept { return container.xmlText; }
    const std::vector<BtfFileContainer::Direction>& viewDirections() const noexcept { return container.viewDirections; }
    const std::vector<BtfFileContainer::Direction>& lightDirections() const noexcept
    {
        return container.lightDirections;
    }
    // Parses the text and derives the render sizes again; with a synthesis
    // map the stored grid becomes its tiles. A header whose map does not fit
    // the stored blocks throws and leaves the sizes and the map evaluation
    // uses as they were.
    void setHeaderText(const std::string& text);

    // GPU export. Textures 0 to 2 are the angular components of Y, U and V,
    // 3 to 5 the spatial ones, 6 the synthesis map. Render types 2 and 3 get
    // 8-bit textures and their (offset, range) factors in `parameters`.
    int textureCount(int renderType) const;
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    // GLSL for render type 1; refuses 0 and 2, a placeholder for the others.
    std::string shaderText(int renderType) const;

    // (t R) x (t R) x R^2 layers of RGBA halves, t = floor(sqrt(count / 4))
    // tiles a side, R = pmapResolution: layer row R + col is the light cell
    // (col, row), tile (tx, ty) the component group ty t + tx over the view
    // cells. `divideByCosine` divides by the light cell's cosine.
    void makeAngularTexture(int band, std::uint32_t count, bool divideByCosine, utils::Texture<vk::half>& out) const;
    // W x H x e/4 layers, e the usable component count for `requested`;
    // with a synthesis map tw x th and e/4 layers per source tile.
    void makeSpatialTexture(int band, std::uint32_t requested, utils::Texture<vk::half>& out) const;

    BtfFileContainer container;
    XmlInfo description;
    std::uint32_t renderWidth = 0;
    std::uint32_t renderHeight = 0;
    std::uint32_t decorrelation = 0;
    std::array<unsigned char, 12> reserved12{};
    std::array<unsigned char, 36> reserved36{};
    std::array<std::uint32_t, 3> componentCount{};
    std::uint32_t pmapResolution = 14;
    utils::HemisphereLerpLUT viewTable;
    utils::HemisphereLerpLUT lightTable;
    std::array<decode::FactorizedBtfData, 3> blocks; // Y, U, V
    Synthesis synthesis;

private:
    // Render sizes, stored grid and synthesis from the description, checked
    // before anything changes.
    void applyDescription(bool resizeStoredGrid);
    std::uint64_t spatialRow(float u, float v) const noexcept;
    // The 8-bit form of texture `index` (0 to 5) with its (offset, range)
    // factors for render types 2 and 3.
    void packBytes(int index, const utils::Texture<vk::half>& image, utils::Texture<unsigned char>& packed,
                   DecodeWrapper::ParameterMap& parameters) const;
};

} // namespace KELMIRO::legacy::btfdecode
