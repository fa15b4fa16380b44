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

// A DPVF file: one factorisation per measured view and colour band, the
// first matrix spatial (texel y * W + x), the second angular (light index).
class pvf
{
public:
    static constexpr const char* signature = "!DPVF10FCR";

    pvf();

    // Reads the file and checks every block against the container's texture
    // size and light count. Throws std::runtime_error.
    void load(std::istream& stream, const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress,
              float quality);

    // RGB with negative channels set to 0; `halfComponents` has no effect.
    void evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                        float v, bool halfComponents, int pointRepresentation) const;
    void evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                  bool halfComponents) const;

    std::uint32_t width() const noexcept { return container.width; }
    std::uint32_t height() const noexcept { return container.height; }
    const std::string& headerText() const noexcept { return container.xmlText; }
    const std::vector<BtfFileContainer::Direction>& viewDirections() const noexcept { return container.viewDirections; }
    const std::vector<BtfFileContainer::Direction>& lightDirections() const noexcept
    {
        return container.lightDirections;
    }
    void setHeaderText(const std::string& text);

    // GPU export, half floats for every render type: texture 0 is the view
    // interpolation table, 1 to 3 the angular and 4 to 6 the spatial
    // components of Y, U and V. Always 7 textures.
    int textureCount(int renderType) const;
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    // GLSL for render type 1; refuses 0, a placeholder for the others.
    std::string shaderText(int renderType) const;

    // R x 2R x 1 x 3 halves, R the view table's resolution: the cell's three
    // view indices as (i + 0.5) / nV in the upper half, its weights in the
    // lower.
    void makeLookupWeightsTexture(utils::Texture<vk::half>& out) const;
    // P x P x nV n/4 layers of RGBA halves, n the usable component count for
    // `requested`, P = pmapResolution: layer v n/4 + g is group g of view v
    // over the light cells. `divideByCosine` divides by the cell's cosine.
    void makeAngularTexture(int band, std::uint32_t requested, bool divideByCosine,
                            utils::Texture<vk::half>& out) const;
    // W x H x nV n/4 layers: group g of view v's spatial matrix.
    void makeSpatialTexture(int band, std::uint32_t requested, utils::Texture<vk::half>& out) const;

    BtfFileContainer container;
    XmlInfo description;
    std::array<std::uint32_t, 3> componentCount{};
    std::uint32_t pmapResolution = 14;
    utils::HemisphereLerpLUT viewTable;
    utils::HemisphereLerpLUT lightTable;
    std::uint32_t decorrelation = 0;
    std::array<unsigned char, 12> reserved12{};
    std::array<unsigned char, 36> reserved36{};
    // Per band (Y, U, V), block v belongs to view v.
    std::array<std::vector<decode::FactorizedBtfData>, 3> blocks;
};

} // namespace KELMIRO::legacy::btfdecode
