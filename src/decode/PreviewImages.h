#pragma once

#include "decode/CPUDecoderInterface.h"
#include "ymf/resource/PreviewImageParameters.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ymf {
class YmfMaterialNode;
class YmfRepresentationNode;
} // namespace ymf
namespace ymf::resource {
class ColorSpec;
class PreviewImage;
} // namespace ymf::resource

namespace KELMIRO::translucency {
class YmfTranslucentMaterial;
}

namespace KELMIRO::decode {

// How preview images are made and stored.
struct PreviewImageSettings
{
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

    // Empty: chosen per representation (colorSpecFor).
    ColorSpecPtr colorSpec;
    std::string name = "default";
    std::uint64_t width = 256;
    std::uint64_t height = 256;
    float widthMM = 50.0f;
    float heightMM = 50.0f;

    // The settings' spec when set; else 31 samples from 400 to 700 nm for
    // spectral data, else "sRGB,E".
    ColorSpecPtr colorSpecFor(bool spectral) const;
};

using PreviewImagePtr = std::shared_ptr<const ymf::resource::PreviewImage>;

// The program's creator record: "Kelmiro" 1.9.3 " SP1".
const ymf::resource::PreviewImageCreator& kelmiroPreviewCreator();

// Renders and stores a preview for every representation of the material;
// each failure is logged and the others still run. True when all succeeded.
// Memory that runs out (utils::isOutOfMemory) is not logged: it is thrown.
bool computePreviewImages(const PreviewImageSettings& settings, ymf::YmfMaterialNode* material,
                          const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress);
// The same for representation `index`.
bool computePreviewImage(const PreviewImageSettings& settings, ymf::YmfMaterialNode* material, std::uint64_t index,
                         const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress);
// Renders and stores under the settings' name with its parameter record.
bool storePreviewImage(const PreviewImageSettings& settings, ymf::YmfRepresentationNode* representation,
                       const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress);
// Renders only; empty on failure. Volumetric materials, and transmissive
// layered ones over a volume, are path traced by renderTranslucentPreview.
PreviewImagePtr renderPreviewImage(const PreviewImageSettings& settings, ymf::YmfRepresentationNode* representation,
                                   utils::ProgressListener* progress);
// The material's preview chip simulated at half the width and height and
// resampled to the full size; empty (and logged) when rendering fails or
// is cancelled.
PreviewImagePtr renderTranslucentPreview(const PreviewImageSettings& settings,
                                         const translucency::YmfTranslucentMaterial& material,
                                         const PreviewImageSettings::ColorSpecPtr& colorSpec,
                                         utils::ProgressListener* progress);
// Path traces the preview chip of a translucent material (lying on the
// two-coloured backing, seen from above) at widthPx x heightPx for the colour
// specification, with the physical width widthMM. Empty when cancelled;
// throws on failure.
using TranslucentChipRenderer = std::function<PreviewImagePtr(
    const translucency::YmfTranslucentMaterial& material, const PreviewImageSettings::ColorSpecPtr& colorSpec,
    std::uint64_t widthPx, std::uint64_t heightPx, double widthMM, utils::ProgressListener* progress)>;
// The path tracer sits above the decoders, so it is handed in at start-up
// (translucency::registerTranslucentPreviews). Without one, translucent
// previews are not made and a warning says why. Thread-safe.
void setTranslucentChipRenderer(TranslucentChipRenderer renderer);
// A flat patch under a point light through a loaded decoder; a transmissive
// one is composed opaque over a checkerboard, one with alpha keeps it.
PreviewImagePtr renderWithDecoder(const PreviewImageSettings& settings,
                                  const ymf::decoding::v1_9::detail::CPUDecoderInterface& decoder,
                                  utils::ProgressListener* progress);

} // namespace KELMIRO::decode
