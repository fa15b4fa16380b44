#pragma once

#include "decode/common/FactorizedBtfData.h"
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

enum ColorModel : std::uint32_t { colorModelRgb = 0, colorModelYuv = 1 };

// A BWF file: a BTF stored as clustered factorisations. Every texel belongs
// to a spatial cluster, every (view, light) pair to an angular cluster, and
// each combination has a block per colour band whose first matrix is angular
// and second spatial. Evaluation interpolates between the measured
// directions through two lerp tables.
class bwf
{
public:
    static constexpr const char* signature = "!BWF08FCR";

    bwf();

    // Reads the whole file and checks that every index it holds addresses
    // its blocks. Throws std::runtime_error.
    void load(std::istream& stream, const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress,
              float quality);

    // RGB (YUV files converted, no clamping); a texel whose spatial cluster
    // is not below S is black.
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

    // BWF has no GPU export: these throw std::runtime_error "not implemented".
    int textureCount(int renderType) const;
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    std::string shaderText(int renderType) const;

    BtfFileContainer container;
    XmlInfo description;
    std::array<std::uint32_t, 3> componentCount{};
    utils::HemisphereLerpLUT viewTable;
    utils::HemisphereLerpLUT lightTable;
    std::uint32_t spatialClusterCount = 0;
    std::uint32_t angularClusterCount = 0;
    std::uint32_t colorModel = colorModelRgb;
    std::vector<std::uint32_t> angularCluster;
    std::vector<std::uint32_t> angularRow;
    std::vector<std::uint32_t> spatialCluster;
    std::vector<std::uint32_t> spatialRow;
    // Per band, block (s, a) at s * A + a.
    std::array<std::vector<decode::FactorizedBtfData>, 3> blocks;

private:
    void checkIndices() const;
};

} // namespace KELMIRO::legacy::btfdecode
