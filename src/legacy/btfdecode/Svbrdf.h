#pragma once

#include "legacy/btfdecode/BtfFileContainer.h"
#include "legacy/btfdecode/DecodeWrapper.h"
#include "legacy/btfdecode/ShadowModels.h"
#include "legacy/btfdecode/XmlInfo.h"
#include "legacy/common/LegacyBrdfModels.h"
#include "utils/Texture.h"

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ymf {
class YmfBaseNode;
class YmfSvbrdfNode;
} // namespace ymf

namespace KELMIRO::legacy::btfdecode {

// A legacy SVBRDF file: one texture of analytic BRDF parameters. Every texel
// holds a normal, a diffuse and a specular colour (or factors of
// diffuseColor and specularColor in single-channel files), the parameters of
// the file's legacy model and those of its shadow model, as floats.
class svbrdf
{
public:
    static constexpr const char* signature = "!SVBRDFR";
    // modelId before a file names one.
    static constexpr int kNoModel = 22;

    svbrdf() = default;

    // Reads the whole file; throws std::runtime_error (texels short of
    // width x height x texel size included).
    void load(std::istream& stream, const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress,
              float quality);

    // Model id, shadow type (8 read as 1) and channel count (0 read as 3) of
    // a stored model word; a writer stores id + (shadow << 12) +
    // (channels << 16) - 6.
    struct ModelWord
    {
        int modelId;
        int shadowType;
        int channelCount;
    };
    static ModelWord splitModelWord(std::uint32_t word);

    // Creates the model and the shadow model and derives the texel sizes;
    // nothing changes when all three equal the current ones. The levels
    // become `levelCount` empty entries.
    void configure(int modelId, int shadowType, int channelCount, int levelCount);
    // A zero-filled level texture: S floats per texel on level 0, S0 above.
    // Throws std::runtime_error "invalid map level" outside the levels.
    std::shared_ptr<utils::Texture<float>> createMapLevel(std::size_t level);

    // Three-channel colour; black without a model or texels. Throws
    // std::runtime_error "given number of color channels not supported yet"
    // for files of neither 1 nor 3 channels.
    void evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                        float v, bool halfComponents, int pointRepresentation) const;
    void evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                  bool halfComponents) const;
    // Draws a light direction for a view, mixing a cosine lobe and a Ward
    // lobe by the texel's mean diffuse and specular colours; returns its
    // density. 0 without a model or texels.
    float sampleDirection(float r0, float r1, float r2, const float view[3], float u, float v, float light[3]) const;
    float directionPdf(const float view[3], const float light[3], float u, float v) const;

    std::uint32_t width() const noexcept { return container.width; }
    std::uint32_t height() const noexcept { return container.height; }
    const std::string& headerText() const noexcept { return container.xmlText; }
    const std::vector<BtfFileContainer::Direction>& viewDirections() const noexcept { return container.viewDirections; }
    const std::vector<BtfFileContainer::Direction>& lightDirections() const noexcept
    {
        return container.lightDirections;
    }
    void setHeaderText(const std::string& text);

    // GPU export for desktop GLSL (render type 1: one half-float array
    // texture of four floats per layer) and OpenGL ES (render type 3: one
    // texture of up to four floats per texel each, shader texts from files);
    // explicit shadow models add "shadowTex" as the last texture. Other
    // render types get nothing.
    int textureCount(int renderType) const;
    // For an index at or above the count the record stays untouched.
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    // Throws std::runtime_error "Error reading <name>!" for a render-type-3
    // shader file that cannot be read, followed by what is there (`"<path>"
    // is a FIFO`) where it is not a file; such a file is never waited for.
    std::string shaderText(int renderType) const;
    void shadowTexture(int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    // The registered path of a render-type-3 shader file, else the name.
    std::string resolveShaderFile(const std::string& name) const;

    // Writes the texture into an SVBRDF representation of a writable file:
    // a Lambert diffuse model unless one is there, the specular model of
    // the legacy model id, and normal, diffuse colour, specular grey and
    // lobe resources (mip maps, or uniform values for a single texel) with
    // their lookups. The colour resources link to `colorSpec` when given.
    // Throws std::runtime_error for files of other than three channels
    // (before writing), model ids without a current model, a false
    // `writeResources` (after the models) and shadow models (after
    // everything else); what was written stays.
    void exportToYmf(ymf::YmfSvbrdfNode* representation, ymf::YmfBaseNode* colorSpec, bool writeResources) const;

    // Shader file name to path, names compared without regard to case.
    struct CaseInsensitiveLess
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, std::string, CaseInsensitiveLess> shaderFiles;

    BtfFileContainer container;
    XmlInfo description;
    // An SVBRDF has no render components.
    std::array<std::uint32_t, 3> componentCount{};
    int modelId = kNoModel;
    std::unique_ptr<common::LambertBasedBrdfModel<float>> model;
    std::unique_ptr<SVBRDFShadowModel> shadowModel;
    int shadowType = 0;
    int channelCount = 0;
    int texelSize = 0;
    int texelSizeWithoutShadow = 0;
    // S0 with an explicit shadow model, whose parameters get a texture of
    // their own, else S.
    int gpuTexelSize = 0;
    std::vector<std::shared_ptr<utils::Texture<float>>> levels;
    bool explicitShadow = false;
    float normalExaggeration = 0.0f;
    // Written into the desktop shader text.
    unsigned numGaussians = 3;
    unsigned numGaussianAngles = 3;
    std::array<float, 3> diffuseColor{0.5f, 0.5f, 0.5f};
    std::array<float, 3> specularColor{1.0f, 1.0f, 1.0f};

private:
    struct Texel
    {
        const float* values;
        float normal[3];
    };
    // The texel of level 0 at a texture position (v upwards, repeating);
    // false without texels.
    bool lookup(float u, float v, Texel& texel) const;
    // Colours of three channels and the model parameters of a texel.
    void colours(const float* texel, float* diffuse, float* specular, const float*& parameters) const;
};

// Tilts a normal away from the surface normal: theta' = (theta /
// (pi / 2))^(1 - k) pi / 2. Nothing for k = 0.
void exaggerateNormal(float* n, float k);
// Density of the direction `light` under the Ward lobe of roughness alpha
// about the normal n for the view.
float wardLobePdf(float alpha, const float* light, const float* view, const float* n);
// Draws a half vector from the Ward lobe in the frame (t, b, n) and reflects
// the view about it into `light`; returns its density, 0 when the light is
// below the texture plane.
// The whole content of a seekable stream; std::runtime_error with `message`
// ("Error reading from stream!" when empty) when seeking or reading fails.
std::string readStreamText(std::istream& stream, const std::string& message = {});

float sampleWardLobe(float alpha, float r1, float r2, const float* view, const float* t, const float* b, const float* n,
                     float* light);

} // namespace KELMIRO::legacy::btfdecode
