#pragma once

#include "carpaint/cpa2/CarPaintBase.h"
#include "carpaint/cpa2/CarPaintData.h"
#include "decode/CPUDecoder.h"

#include <memory>

namespace KELMIRO::brdf {
class ClearCoatTransmissionModel;
}
namespace ymf::resource {
class Resource;
}

namespace KELMIRO::decode {

// The CPU decoder of a VudUrira2 car paint: the multi-lobe BRDF tinted by the
// angle-dependent colour table, seen through the clear coat, plus the flake
// sparkle. Values are already weighted with the light's cosine.
class Cpa2CPU : public CPUDecoder, public cpa2::CarPaintBase
{
public:
    using ColorSpecPtr = CPUDecoder::ColorSpecPtr;

    Cpa2CPU();
    ~Cpa2CPU() override;

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    void evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float* uv,
                                  const void* parameters) const override;
    void brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                        int& samplesPerEntry) const override;
    bool hasClearCoat() const override;
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    bool supportsItems() const override { return true; }
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;

    float flakeScaleU = 1.0f;
    float flakeScaleV = 1.0f;

private:
    void finishLoading();
    // The coat's normal at (u, v) and its refractive index; (0, 0, 1) and 1
    // without a coat.
    float coatFrame(float u, float v, float* normal) const;

    cpa2::CarPaintData data;
    brdf::CoatingLayer* coating;
    cpa2::CarPaintBRDF::ColorTable* colorTable;
    cpa2::CarpaintBTF* flakes;
    std::shared_ptr<const brdf::ClearCoatTransmissionModel> transmissionModel;
    // Fetched once at loading, so that evaluations only read.
    std::shared_ptr<ymf::resource::Resource> coatNormal;
    float coatIor = 1.0f;
};

} // namespace KELMIRO::decode
