/*
 * Makes a preview picture for each representation of a material and stores it in that
 * representation's node. Control runs from computePreviewImages through computePreviewImage and
 * storePreviewImage to renderPreviewImage, which sends volumetric materials to a registered chip
 * renderer and the rest through a CPU decoder. Failures come back as false or an empty pointer,
 * while exhausted memory travels up as an exception. The chip renderer is process-wide state
 * behind a mutex and has to be registered before the first translucent preview. Progress is split
 * into nested ranges, and a null listener means no reporting.
 */
#include "decode/PreviewImages.h"

#include "brdf/LayeredRepresentation.h"
#include "brdf/YmfTranslucentMaterial.h"
#include "decode/DecoderRegistry.h"
#include "utils/OutOfMemoryError.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/PreviewImage.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;
namespace thumbnails = Libraries::Materials::Thumbnails;

namespace {

// Keeps the process-wide renderer next to the mutex that guards it. The renderer is empty until
// setTranslucentChipRenderer fills it.
struct RegisteredChipRenderer
{
    std::mutex mutex;
    TranslucentChipRenderer renderer;
};

RegisteredChipRenderer& registeredChipRenderer()
{
    // A function-local static is built on first use and by one thread only, so registration works
    // even from another file's static initialiser.
    static RegisteredChipRenderer registered;
    return registered;
}

// Returns a copy made under the lock, so a long render does not hold the mutex and is not
// disturbed when the registration changes meanwhile.
TranslucentChipRenderer chipRenderer()
{
    RegisteredChipRenderer& registered = registeredChipRenderer();
    std::lock_guard guard(registered.mutex);
    return registered.renderer;
}

void report(utils::ProgressListener* progress, double fraction)
{
    if (progress != nullptr)
        progress->setProgress(fraction);
}

// The proxy is returned by value, and the caller must keep it alive for as long as the pointer
// from listenerOf is in use.
std::optional<utils::SubProgressListenerProxy> subRange(utils::ProgressListener* progress, double start, double end)
{
    if (progress == nullptr)
        return std::nullopt;
    return std::optional<utils::SubProgressListenerProxy>(std::in_place, progress, start, end);
}

// Takes the optional by reference because the returned pointer aims into it. An empty optional
// becomes a null listener, which report and subRange accept.
utils::ProgressListener* listenerOf(std::optional<utils::SubProgressListenerProxy>& proxy)
{
    return proxy ? &*proxy : nullptr;
}

bool isVolumetric(const ymf::RepresentationClass& representationClass)
{
    return representationClass == ymf::RepresentationClass::Volumetric;
}

// A transmissive layered stack over a volumetric base is previewed like
// the volumetric material.
bool needsTranslucencySimulation(ymf::YmfRepresentationNode* representation)
{
    const ymf::RepresentationClass representationClass = representation->getRepresentationClass(true);
    if (isVolumetric(representationClass))
        return true;
    if (!(representationClass == ymf::RepresentationClass::TransmissiveLayered))
        return false;
    // Only a transmissive stack gets this far, so other materials are classified without loading
    // their layers. A stack without a base layer counts as not volumetric.
    ymf::resource::YmfRepresentationItem item(representation);
    brdf::LayeredRepresentation layered;
    layered.loadFromRepresentationItem(&item, nullptr);
    const auto base = layered.baseLayer();
    return base && isVolumetric(base->getRepresentationClass(false));
}

} // namespace

// An explicit spec wins over the flag, even for spectral data.
PreviewImageSettings::ColorSpecPtr PreviewImageSettings::colorSpecFor(bool spectral) const
{
    if (colorSpec)
        return colorSpec;
    if (spectral) {
        // With both ends included, 31 samples lie 300 / 30 = 10 nm apart.
        const Eigen::VectorXf wavelengths = vk::getRegularWavelengthsByCount(400.0f, 700.0f, 31);
        return boost::make_shared<const ymf::resource::SpectralColorSpec>("spectral", wavelengths);
    }
    return ymf::resource::colorSpecSRGB_E();
}

const ymf::resource::PreviewImageCreator& kelmiroPreviewCreator()
{
    static const ymf::resource::PreviewImageCreator creator{thumbnails::ECreator::Kelmiro, {1, 9, 3}, L" SP1"};
    return creator;
}

// A null material is a failure, while one without representations skips the loop and returns true.
bool computePreviewImages(const PreviewImageSettings& settings, ymf::YmfMaterialNode* material,
                          const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress)
{
    if (material == nullptr)
        return false;
    const std::uint64_t count = material->numRepresentations();
    bool allStored = true;
    for (std::uint64_t i = 0; i < count; ++i) {
        // With 4 representations, i = 1 covers 0.25 to 0.5. The cast comes before the division,
        // since integers would give 0 for each start.
        auto sub = subRange(progress, static_cast<double>(i) / count, static_cast<double>(i + 1) / count);
        try {
            // The call stands left of && so that it still runs after an earlier failure; the other
            // way round, the first false would skip the remaining previews.
            allStored = computePreviewImage(settings, material, i, creator, listenerOf(sub)) && allStored;
        } catch (const std::exception& e) {
            // One broken representation must not cost the others their
            // previews; memory that ran out is no broken representation.
            if (utils::isOutOfMemory(e))
                throw;
            BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
                << "Computing preview image for representation #" << i << " failed: " << e.what();
            allStored = false;
        }
        report(progress, static_cast<double>(std::min(i + 1, count)) / count);
    }
    return allStored;
}

// Turns a missing representation into a logged false but lets exceptions through. The loop in
// computePreviewImages catches them; a direct caller has to do so itself.
bool computePreviewImage(const PreviewImageSettings& settings, ymf::YmfMaterialNode* material, std::uint64_t index,
                         const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress)
{
    // The bounds check runs before getRepresentation, so a null material and an index past the end
    // both end as a null node.
    ymf::YmfRepresentationNode* representation
        = material != nullptr && index < material->numRepresentations() ? material->getRepresentation(index) : nullptr;
    if (representation == nullptr) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning) << "No representation #" << index << " in material node.";
        return false;
    }
    if (!storePreviewImage(settings, representation, creator, progress)) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
            << "Computing preview image for representation #" << index << " failed.";
        return false;
    }
    return true;
}

// The store is reached only once an image exists, so a failed render does not replace an earlier
// preview.
bool storePreviewImage(const PreviewImageSettings& settings, ymf::YmfRepresentationNode* representation,
                       const ymf::resource::PreviewImageCreator& creator, utils::ProgressListener* progress)
{
    const PreviewImagePtr image = renderPreviewImage(settings, representation, progress);
    if (!image) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning) << "failed to compute preview image for representation.";
        return false;
    }
    ymf::resource::PreviewImageParameters parameters;
    parameters.illumination = thumbnails::EIllumination::PointLight;
    parameters.technique = thumbnails::ETechnique::CPUDecoder;
    parameters.creator = creator;
    if (!image->store(representation, settings.name, ymf::resource::PreviewStoreMode::Overwrite, true, parameters)) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning) << "failed to store preview in Ymf.";
        return false;
    }
    return true;
}

// Chooses the renderer by representation class and the colour spec by whether the data is
// spectral. Exceptions from loading the material or creating the decoder pass through to the
// caller.
PreviewImagePtr renderPreviewImage(const PreviewImageSettings& settings, ymf::YmfRepresentationNode* representation,
                                   utils::ProgressListener* progress)
{
    if (representation == nullptr)
        return nullptr;
    const bool translucent = needsTranslucencySimulation(representation);
    const PreviewImageSettings::ColorSpecPtr colorSpec = settings.colorSpecFor(representation->hasSpectralData());
    if (translucent) {
        translucency::YmfTranslucentMaterial material;
        material.loadFromNode(nullptr, representation);
        return renderTranslucentPreview(settings, material, colorSpec, progress);
    }
    // Declared outside the block so that it outlives the loading proxy, which is gone before 0.5
    // is reported on the parent.
    CPUDecoderPtr decoder;
    {
        auto sub = subRange(progress, 0.0, 0.5);
        decoder = createCPUDecoder(representation, colorSpec, ymf::TextureOrigin::BOTTOM_LEFT, listenerOf(sub));
    }
    if (!decoder) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning) << "failed to create CPU decoder for representation.";
        return nullptr;
    }
    report(progress, 0.5);
    auto sub = subRange(progress, 0.5, 1.0);
    return renderWithDecoder(settings, *decoder, listenerOf(sub));
}

PreviewImagePtr renderTranslucentPreview(const PreviewImageSettings& settings,
                                         const translucency::YmfTranslucentMaterial& material,
                                         const PreviewImageSettings::ColorSpecPtr& colorSpec,
                                         utils::ProgressListener* progress)
{
    // One local copy serves both the test and the call, so a thread that clears the registration
    // in between cannot leave an empty function to be called.
    const TranslucentChipRenderer renderChip = chipRenderer();
    if (!renderChip) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
            << "no renderer for translucent preview images is registered";
        return nullptr;
    }
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info)
        << "Compute " << (colorSpec ? colorSpec->getName() : std::string()) << "preview image of size "
        << settings.width << "x" << settings.height << " pixels at " << settings.widthMM << "x" << settings.heightMM
        << "mm at half resolution for Volumetric representation";
    std::shared_ptr<const ymf::resource::PreviewImage> half;
    try {
        // Integer division rounds odd sides down: 9 x 7 is rendered at 4 x 3. The physical width
        // is not halved, because the same patch is shown with fewer pixels.
        half = renderChip(material, colorSpec, settings.width / 2, settings.height / 2, settings.widthMM, progress);
    } catch (const std::exception& e) {
        // Rethrown so that computePreviewImages sees it and stops too. The catch-all below does
        // not catch what a sibling handler throws.
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << "Rendering translucent preview image failed: " << e.what();
        return nullptr;
    } catch (...) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << "Rendering translucent preview image failed with an unknown error";
        return nullptr;
    }
    // By the renderer's contract an empty result means cancelled, hence info and not error.
    if (!half) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "Rendering translucent preview image aborted by user";
        return nullptr;
    }
    // The renderer's result is const and may be shared, so a copy is resampled.
    auto image = std::make_shared<ymf::resource::PreviewImage>(*half);
    image->resample(settings.width, settings.height);
    return image;
}

// An empty function removes the registration. A render already running keeps its own copy, so
// whatever the renderer captured by reference must outlive that render as well.
void setTranslucentChipRenderer(TranslucentChipRenderer renderer)
{
    RegisteredChipRenderer& registered = registeredChipRenderer();
    std::lock_guard guard(registered.mutex);
    registered.renderer = std::move(renderer);
}

// Sizes the colour buffer by the decoder's own spec, so that it matches the channels the decoder
// writes. A decoder without a spec counts as zero channels and gives an empty result.
PreviewImagePtr renderWithDecoder(const PreviewImageSettings& settings,
                                  const ymf::decoding::v1_9::detail::CPUDecoderInterface& decoder,
                                  utils::ProgressListener* progress)
{
    report(progress, 0.0);
    const auto colorSpec = decoder.colorSpec();
    const std::uint64_t channels = colorSpec ? colorSpec->channelCount() : 0;
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info)
        << "Compute " << (colorSpec ? colorSpec->getName() : std::string()) << " preview image of size "
        << settings.width << "x" << settings.height << " pixels at " << settings.widthMM << "x" << settings.heightMM
        << "mm";
    // preview takes signed 32-bit sizes; capping each side at 2147483647 keeps the casts below
    // exact.
    constexpr std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (channels == 0 || settings.width == 0 || settings.height == 0 || settings.width > maxSide
        || settings.height > maxSide)
        return nullptr;
    const bool transmissive = decoder.hasTransmission();
    // A transmissive patch comes back already opaque, so its opacity is dropped even when the
    // decoder has alpha. The opacity image then stays empty and preview gets a null pointer for
    // it.
    const bool keepsOpacity = decoder.hasAlpha() && !transmissive;

    vk::Image<float> colour(settings.width, settings.height, 1, channels);
    vk::Image<float> opacity;
    if (keepsOpacity)
        opacity.resize(settings.width, settings.height, 1, 1);
    decoder.preview(ymf::resource::StridedRange(colour.data(), channels),
                    ymf::resource::StridedRange(keepsOpacity ? opacity.data() : nullptr, 1), transmissive,
                    static_cast<std::int32_t>(settings.width), static_cast<std::int32_t>(settings.height),
                    settings.widthMM, settings.heightMM, ymf::TextureOrigin::TOP_LEFT);
    report(progress, 1.0);
    const std::array<float, 2> physicalSize{settings.widthMM, settings.heightMM};
    // Opacity becomes a further channel: three colour channels give a four-channel image.
    if (keepsOpacity)
        return ymf::resource::PreviewImage::withAlpha(colour, opacity, physicalSize, decoder.textureOrigin(),
                                                      colorSpec);
    return ymf::resource::makeTexture(std::move(colour), physicalSize, decoder.textureOrigin(), colorSpec);
}

} // namespace KELMIRO::decode
