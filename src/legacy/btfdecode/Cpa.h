#pragma once

#include "carpaint/carpaint/CarPaintBTF.h"
#include "legacy/btfdecode/DecodeWrapper.h"
#include "legacy/btfdecode/XmlInfo.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
struct TextureStruct;
} // namespace KELMIRO::utils

namespace KELMIRO::legacy::btfdecode {

// The legacy decoder of the first-generation car paint: a CPAC file's BRDF
// with its colour table plus the flake BTF, with the file's edit values
// applied, evaluated on the CPU or exported as textures, shader parameters
// and a GLSL shader.
class cpa
{
public:
    cpa();
    cpa(const cpa&) = delete;
    cpa& operator=(const cpa&) = delete;

    // Reads the CPAC file, parses its XML header and prepares the car paint.
    // Throws std::runtime_error (boost::bad_get for an edit value that is not
    // a float); the decoder is then partly filled.
    void load(std::istream& stream, const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress,
              bool skipPatches);
    // Lookup tables, flake preparation with mip levels, edits, light spacing.
    void prepare(utils::ProgressListener* progress);

    // `out` takes colorTable.channels values.
    void evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                        float v, bool flag, int pointRepresentation) const;
    void evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                  bool flag) const;

    std::uint32_t width() const noexcept { return static_cast<std::uint32_t>(btf->synthWidth); }
    std::uint32_t height() const noexcept { return static_cast<std::uint32_t>(btf->synthHeight); }
    const std::string& headerText() const noexcept { return state.xmlHeader; }
    void setHeaderText(const std::string& text);
    std::vector<DecodeWrapper::Point2> viewDirections() const;
    std::vector<DecodeWrapper::Point2> lightDirections() const;

    int textureCount(int renderType) const;
    void texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const;
    // Throws std::runtime_error "Not implemented yet" for a render type
    // outside 0 to 5.
    void shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const;
    std::string shaderText(int renderType) const;
    // The importance-sampling table of the file opening: the BRDF's lobes
    // through half vectors, 16 x 16 views by 128 x 16 lights.
    void fillSamplingTable(carpaint::SamplingTable& table) const;

    XmlInfo description;
    carpaint::CarPaintDecodingState state;
    carpaint::CarPaintBRDF* brdf;
    carpaint::CarPaintColorTable* colorTable;
    carpaint::CarPaintBTF* btf;
    // The car paint has no render components.
    std::array<std::uint32_t, 3> componentCount{};
    // Mean angle in radians between neighbouring measured light directions.
    float lightSpacing = 1.0f;
    float brdfScale = 1.0f;
    float flakeScale = 1.0f;
    float clearcoatScale = 1.0f;
    bool flakeBoost = false;
    // Degrees.
    float hueRotation = 0.0f;
    // Minimum patch deviation for the flake textures; 0 selects every patch.
    float patchThreshold = 0.0f;
};

} // namespace KELMIRO::legacy::btfdecode
