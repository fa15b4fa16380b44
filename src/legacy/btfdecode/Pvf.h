#pragma once

#include "decode/FactorizedBtfData.h"
#include "legacy/btfdecode/BtfFileContainer.h"
#include "legacy/btfdecode/DecodeWrapper.h"
#include "legacy/btfdecode/XmlInfo.h"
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

    // Always 7. The GPU export is not built yet: the other three throw
    // std::runtime_error "not implemented".
    int textureCount(int renderType) const;
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    std::string shaderText(int renderType) const;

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
