#include "translucency/TranslucentPreviews.h"

#include "decode/PreviewImages.h"
#include "translucency/PreviewRenderer.h"

namespace KELMIRO::translucency {
namespace {

// The preview scene: the chip 6 mm thick on the planar two-coloured backing
// (checks of 10 mm, reflectances 0.8 and 0.04), seen straight from above,
// with fewer paths than the simulator's defaults.
decode::PreviewImagePtr renderPreviewChip(const YmfTranslucentMaterial& material,
                                          const decode::PreviewImageSettings::ColorSpecPtr& colorSpec,
                                          std::uint64_t widthPx, std::uint64_t heightPx, double widthMM,
                                          utils::ProgressListener* progress)
{
    PreviewRenderer renderer(&material);
    renderer.setBacking(1, 10.0, 0.8, 0.04, 0.0);
    renderer.setGeometry(0, 6.0, 0.0);
    renderer.setSimulationSettings(RenderSettings{2, 0, 40000, 100, 10, 0.0, 1e-8, 0.02});
    return renderer.renderPreview(colorSpec, widthPx, heightPx, widthMM, 0.0, progress);
}

} // namespace

void registerTranslucentPreviews()
{
    decode::setTranslucentChipRenderer(&renderPreviewChip);
}

} // namespace KELMIRO::translucency
