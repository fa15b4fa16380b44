#pragma once

#include "utils/Texture.h"
#include "utils/VariantType.h"
#include "vk/image/MatrixT.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::utils {
class FactorizedBRDFSampler;
class ProgressListener;
struct TextureStruct;
} // namespace KELMIRO::utils

namespace KELMIRO::legacy::btfdecode {

class XmlInfo;

// Point representations of a hemisphere direction.
enum PointRepresentation : int {
    // The stereographic square (0.5 + 0.5 x / (1 + z), 0.5 + 0.5 y / (1 + z)).
    stereographicSquare = 1,
    // Polar angles (theta, phi) in radians.
    sphericalAngles = 2,
};

// Render types of the GPU export.
enum RenderType : int {
    renderCgFx = 0,
    renderGlsl = 1,
    renderWebGl = 2,
    renderGlEs = 3,
};

// The interface every legacy decoder is served through: sizes, the XML
// description, CPU evaluation and the GPU export. Decoders are created empty,
// loaded once and then only read, apart from setHeaderText and
// setBrdfSampler.
class DecodeWrapper
{
public:
    using Vector3 = vk::MatrixT<float, 3, 1>;
    using Point2 = std::pair<float, float>;
    using ParameterMap = std::map<std::string, VariantType>;

    virtual ~DecodeWrapper();

    // Reads the file at `path`. Any std::exception gives false; the decoder
    // is then partly filled and should be discarded.
    virtual bool load(const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress) = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint32_t width() const = 0;
    // Millimetres, from the size in texels and the description's pixel size.
    virtual float physicalWidth() const = 0;
    virtual float physicalHeight() const = 0;
    // Writes the three render component counts and returns the third.
    virtual std::uint32_t componentCounts(std::uint32_t counts[3]) const = 0;
    virtual const XmlInfo& description() const = 0;
    virtual const std::string headerText() const = 0;
    // Stores the text and parses it again into the description, which drops
    // the description's BRDF sampler.
    virtual void setHeaderText(const std::string& text) = 0;
    // `out` takes three channel values; `weight` (may be null) is set to 1.
    virtual void evaluateCoords(float* out, float* weight, const float view[2], const float light[2], float u,
                                float v, bool halfComponents, int pointRepresentation) const = 0;
    // View and light are unit vectors in the surface frame pointing away
    // from the surface.
    virtual void evaluate(float* out, float* weight, const Vector3& view, const Vector3& light, float u, float v,
                          bool halfComponents) const = 0;
    // One RGB float image of width x height texels for a view and light pair
    // given as polar angles; texel (j, i) is evaluated at (j / w, i / h).
    virtual void renderImage(const float view[2], const float light[2], utils::Texture<float>& image) const;
    virtual std::vector<Point2> viewDirections() const = 0;
    virtual std::vector<Point2> lightDirections() const = 0;
    virtual int textureCount(int renderType) const = 0;
    virtual void texture(int index, int renderType, utils::TextureStruct& out, ParameterMap& parameters) const = 0;
    virtual void shaderParameters(ParameterMap& parameters, int renderType) const = 0;
    virtual std::string shaderText(int renderType) const = 0;
    virtual void noOperation() = 0;
    // Importance sampling of a light direction for a view; only the SVBRDF
    // decoder samples, the others return a pdf of 0.
    virtual float sampleDirection(float r0, float r1, float r2, const Vector3& view, float u, float v,
                                  Vector3& light) const = 0;
    virtual float directionPdf(const Vector3& view, const Vector3& light, float u, float v) const = 0;
    // Stored as the description's BRDF sampler.
    virtual void setBrdfSampler(std::shared_ptr<utils::FactorizedBRDFSampler> sampler);
    virtual std::shared_ptr<utils::FactorizedBRDFSampler> brdfSampler() const;

protected:
    DecodeWrapper() = default;
    DecodeWrapper(const DecodeWrapper&) = delete;
    DecodeWrapper& operator=(const DecodeWrapper&) = delete;

    // The description the sampler slots use.
    virtual XmlInfo& mutableDescription() = 0;
};

} // namespace KELMIRO::legacy::btfdecode
