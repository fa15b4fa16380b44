#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/resource/StridedRange.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ymf {
class YmfRepresentationNode;
}
namespace ymf::resource {
class ColorSpec;
class YmfRepresentationItem;
} // namespace ymf::resource
namespace KELMIRO::utils {
class ProgressListener;
}

namespace ymf::decoding::v1_9::detail {

using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

// Options of one measurement geometry ("Rotation", "CameraID", "LampID");
// a missing key reads as 0.
using MeasurementOptions = std::map<std::string, double>;

// Rows are half vectors (φh major, θh minor), columns view directions
// (θo major, φo minor); values row-major.
struct BrdfTable
{
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::vector<float> values;
};

// The CPU evaluator of one Ymf representation. Directions are unit vectors
// in the tangent frame (z along the normal), texture positions (u, v) in
// units of the whole representation. Once loaded, every const operation may
// run on several threads at once.
class CPUDecoderInterface
{
public:
    virtual ~CPUDecoderInterface();

    // channelCount values into `out`; the texel's opacity into `opacity`
    // when given. `uv` and `parameters` may be null.
    virtual int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                         const void* parameters) const = 0;
    virtual void evaluateTransmission(float* out, const float* view, const float* uv,
                                      const void* parameters) const = 0;
    virtual void evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection,
                                          const float* uv, const void* parameters) const = 0;
    // The whole texture for one measurement geometry, channelCount floats per
    // texel packed; false when the geometry is unknown.
    virtual bool renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const = 0;
    virtual void fetchParameters(const float* uv, void* parameters) const = 0;
    virtual std::size_t parameterBlockSize() const = 0;
    virtual void preview(const resource::StridedRange& colour, const resource::StridedRange& opacity,
                         bool composite, std::int32_t width, std::int32_t height, float widthMM, float heightMM,
                         const TextureOrigin& outputOrigin) const = 0;
    virtual void previewLayers(const resource::StridedRange& colour, const resource::StridedRange& opacity,
                               const resource::StridedRange& transmission, std::int32_t width,
                               std::int32_t height, float widthMM, float heightMM,
                               const TextureOrigin& outputOrigin) const = 0;
    virtual void brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                                int& samplesPerEntry) const = 0;
    virtual void computeBrdfTable(BrdfTable& table, std::mt19937& random) const = 0;
    virtual std::int64_t widthPixels() const = 0;
    virtual std::int64_t heightPixels() const = 0;
    virtual float widthMM() const = 0;
    virtual float heightMM() const = 0;
    virtual bool hasAlpha() const = 0;
    virtual bool hasTransmission() const = 0;
    virtual bool hasClearCoat() const = 0;
    virtual ColorSpecPtr colorSpec() const = 0;
    virtual TextureOrigin textureOrigin() const = 0;
    virtual bool supportsRepresentation(const YmfRepresentationNode* node) const = 0;
    virtual bool supportsItems() const = 0;
    virtual bool initFromNode(YmfRepresentationNode* node, const ColorSpecPtr& target, const TextureOrigin& origin,
                              KELMIRO::utils::ProgressListener* progress) = 0;
    virtual bool initFromItem(resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                              const TextureOrigin& origin, KELMIRO::utils::ProgressListener* progress) = 0;
};

} // namespace ymf::decoding::v1_9::detail
