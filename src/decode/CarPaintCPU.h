#pragma once

#include "carpaint/carpaint/CarPaintBTF.h"
#include "carpaint/carpaint/CarPaintYmf.h"
#include "decode/CPUDecoder.h"

namespace KELMIRO::decode {

// The CPU decoder of a first-model car paint ("com.vemko.Carpaint"): the
// tabulated multi-lobe BRDF under the binder's clear coat plus the flake
// BTF, brought into the trichromatic target by the paint's colour matrix.
class CarPaintCPU : public CPUDecoder, public carpaint::CarPaintBase
{
public:
    CarPaintCPU();
    ~CarPaintCPU() override;

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    void evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float* uv,
                                  const void* parameters) const override;
    void brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                        int& samplesPerEntry) const override;
    // A binder refractive index other than 1.
    bool hasClearCoat() const override;
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    // Trichromatic targets only. The car-paint reader's exceptions are let
    // out to the caller.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;

    carpaint::CarPaintDecodingState state;
};

// Rotates the hue of an (r, g, b) triple by `degrees` in HSV space.
void rotateHue(float* rgb, float degrees);

} // namespace KELMIRO::decode
