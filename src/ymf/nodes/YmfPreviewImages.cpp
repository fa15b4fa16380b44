#include "ymf/nodes/YmfPreviewImages.h"

#include "vk/image/Image.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/FlatPreview.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/detail/MutableNode.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace ymf {

namespace {

const std::string previewImagesName = "com.vemko.PreviewImages";
const std::string versionedPreviewImagesName = "com.vemko.PreviewImages.ver";
const std::string parametersCollectionName = "com.vemko.PreviewImageParameters";
const std::string parametersLinkName = "PreviewImageParameters";
const std::string defaultPreviewName = "default";

// Format features of the version rules.
constexpr YmfFormatFeature alphaBesideFlatFeature = 6;
constexpr YmfFormatFeature alphaOnlyFeature = 8;

std::string versionText(const YmfVersion& version)
{
    return intToString(version.major) + "." + intToString(version.minor) + "." + intToString(version.revision);
}

std::vector<std::wstring> layoutFor(std::uint64_t channels, bool withAlpha)
{
    if (withAlpha)
        return {L"V", L"U", channels == 4 ? L"R,G,B,Alpha" : L"Color,Alpha"};
    return {L"V", L"U", channels == 3 ? L"R,G,B" : L"Color"};
}

// The preview itself, or its newest replacement that this code reads.
YmfResourceNode* newestReadable(YmfMipMapNode* preview)
{
    if (!preview)
        return nullptr;
    auto* newest = dynamic_cast<YmfResourceNode*>(YmfRegularNode::resolveSuperseded(preview, YmfVersion::current()));
    return newest ? newest : preview;
}

LegacyPreviewImages* findLegacyPreviewImages(const YmfRepresentationNode* representation)
{
    YmfRepresentationInfoNode* info = representation->getRepresentationInfo();
    return info ? getLegacyPreviewImages(info, false) : nullptr;
}

// width × height × channels, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> valueCount(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (height != 0 && width > most / height)
        return std::nullopt;
    const std::uint64_t pixels = width * height;
    if (channels != 0 && pixels > most / channels)
        return std::nullopt;
    return pixels * channels;
}

// The parameters link of a preview image, or its removal without parameters.
bool writeParametersLink(YmfResourceNode& image, const YmfPreviewImageParametersNode* parameters)
{
    if (parameters)
        return setPreviewImageParameters(&image, parameters);
    image.removeDataset(parametersLinkName);
    return !image.isReadOnly();
}

} // namespace

// ---- collections ---------------------------------------------------------------

PreviewImageCollection* findPreviewImageCollection(const YmfRepresentationNode* representation)
{
    return representation ? detail::findTypedChild<PreviewImageCollection>(detail::mutableNode(*representation),
                                                                           previewImagesName)
                          : nullptr;
}

PreviewImageCollection* getPreviewImageCollection(YmfRepresentationNode* representation, bool create)
{
    return getOrCreateMipMapCollection(representation, previewImagesName, create);
}

PreviewImageCollection* getVersionedPreviewImageCollection(YmfRepresentationNode* representation, bool create)
{
    return getOrCreateMipMapCollection(representation, versionedPreviewImagesName, create);
}

LegacyPreviewImages* getLegacyPreviewImages(YmfRepresentationInfoNode* info, bool create)
{
    return info ? detail::typedChild<LegacyPreviewImages>(*info, previewImagesName, create) : nullptr;
}

PreviewImageParametersCollection* findPreviewImageParametersCollection(const YmfRepresentationNode* representation)
{
    return representation ? detail::findTypedChild<PreviewImageParametersCollection>(detail::mutableNode(*representation),
                                                                                     parametersCollectionName)
                          : nullptr;
}

PreviewImageParametersCollection* getPreviewImageParametersCollection(YmfRepresentationNode* representation,
                                                                      bool create)
{
    return representation ? detail::typedChild<PreviewImageParametersCollection>(*representation,
                                                                                parametersCollectionName, create)
                          : nullptr;
}

// ---- readers -------------------------------------------------------------------

YmfResourceNode* getDefaultPreviewImage(const YmfRepresentationNode* representation, bool currentOnly)
{
    if (!representation)
        return nullptr;
    if (PreviewImageCollection* previews = findPreviewImageCollection(representation))
        return newestReadable(previews->get(defaultPreviewName));
    if (currentOnly)
        return nullptr;
    return getLegacyPreviewImage(findLegacyPreviewImages(representation), 0);
}

std::uint64_t numPreviewImages(const YmfRepresentationNode* representation, bool currentOnly)
{
    if (!representation)
        return 0;
    if (PreviewImageCollection* previews = findPreviewImageCollection(representation))
        return previews->numChildren();
    if (currentOnly)
        return 0;
    LegacyPreviewImages* legacy = findLegacyPreviewImages(representation);
    return legacy ? legacy->numChildren() : 0;
}

std::string getPreviewImageName(const YmfRepresentationNode* representation, std::uint64_t index, bool creationOrder,
                                bool currentOnly)
{
    if (!representation)
        return {};
    if (PreviewImageCollection* previews = findPreviewImageCollection(representation)) {
        const YmfMipMapNode* preview = previews->at(index, creationOrder);
        return preview ? preview->getName() : std::string();
    }
    if (currentOnly || !getLegacyPreviewImage(findLegacyPreviewImages(representation), index))
        return {};
    return index == 0 ? defaultPreviewName : "(unknown)";
}

YmfResourceNode* getPreviewImage(const YmfRepresentationNode* representation, std::uint64_t index, bool creationOrder,
                                 bool currentOnly)
{
    if (!representation)
        return nullptr;
    if (PreviewImageCollection* previews = findPreviewImageCollection(representation))
        return newestReadable(previews->at(index, creationOrder));
    if (currentOnly)
        return nullptr;
    return getLegacyPreviewImage(findLegacyPreviewImages(representation), index);
}

YmfImageNode* getLegacyPreviewImage(LegacyPreviewImages* images, std::uint64_t index)
{
    return images ? images->at(index) : nullptr;
}

// ---- writers ---------------------------------------------------------------------

bool setPreviewImageParameters(YmfResourceNode* image, const YmfPreviewImageParametersNode* parameters)
{
    if (!image || !parameters)
        return false;
    image->writeLink(parametersLinkName, image->locationOf(parameters, false, true));
    return !image->isReadOnly() && image->hasDataset(parametersLinkName);
}

bool writePreviewImage(YmfRepresentationNode* representation, const std::string& name, std::span<const float> pixels,
                       std::span<const float> background, std::int32_t width, std::int32_t height, float widthMM,
                       float heightMM, std::int32_t channels, const YmfColorSpecNode* colorSpec,
                       const YmfPreviewImageParametersNode* parameters, bool hasAlpha, const TextureOrigin& origin,
                       bool withMipMaps)
{
    if (!representation || !representation->getFile() || width <= 0 || height <= 0 || channels < (hasAlpha ? 2 : 1))
        return false;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    const auto allChannels = static_cast<std::uint64_t>(channels);
    const std::uint64_t colourChannels = hasAlpha ? allChannels - 1 : allChannels;
    const std::optional<std::uint64_t> pixelValues = valueCount(w, h, allChannels);
    const std::optional<std::uint64_t> colourValues = valueCount(w, h, colourChannels);
    if (!pixelValues || pixels.size() < *pixelValues)
        return false;
    if (!background.empty() && background.size() < *colourValues)
        return false;

    // 1-2: layout and refusals.
    const bool legacy = representation->getFile()->readVersionMajor() < 1 &&
                        representation->getRepresentationInfo() != nullptr;
    const YmfVersion version = representation->getVersion();
    if (colorSpec && colorSpec->getType() == resource::ColorSpecTypeBase::Spectral &&
        version < minimumVersionFor(spectralColorSpecFeature))
        return false;
    if (!colorSpec && !legacy)
        return false;

    // 4-5: what to store. Readers below 1.5.1 cannot show alpha, so they get
    // the image composed over a checkerboard.
    const bool flatten =
        !background.empty() || (hasAlpha && (legacy || version < minimumVersionFor(alphaOnlyFeature)));
    std::vector<float> flat;
    const float* colour = nullptr;
    if (flatten) {
        flat.assign(*colourValues, 0.0f);
        const bool checkerPhase = !(origin == TextureOriginBase::BOTTOM_LEFT);
        renderFlatPreview(resource::ConstStridedRange(pixels.data(), allChannels),
                          resource::StridedRange(flat.data(), colourChannels),
                          resource::ConstStridedRange(background.empty() ? nullptr : background.data(), colourChannels),
                          vk::ImageDimensions{{w, h}, 1, colourChannels}, checkerPhase, hasAlpha, true);
        colour = flat.data();
    } else if (!hasAlpha) {
        colour = pixels.data();
    }
    const bool keepAlpha = hasAlpha && !legacy && !(version < minimumVersionFor(alphaBesideFlatFeature));

    // 6: the older layout keeps one plain image per preview.
    if (legacy) {
        LegacyPreviewImages* images = getLegacyPreviewImages(representation->getRepresentationInfo(), true);
        if (!images)
            return false;
        if (name == defaultPreviewName)
            images->removeAllChildren();
        auto* image = dynamic_cast<YmfImageNode*>(
            images->createChild(indexToString(images->numChildren()), YmfImageNode::typeName(), false));
        if (!image)
            return false;
        vk::Image<float> flipped;
        if (origin == TextureOriginBase::BOTTOM_LEFT) {
            flipped.resize(w, h, 1, colourChannels);
            std::copy_n(colour, *colourValues, flipped.data());
            flipped.flipVertically();
            colour = flipped.data();
        }
        // The older layout flags its image data with 1.
        bool written = image->writeImageData(colour, w, h, widthMM, heightMM, colourChannels, colorSpec, 1);
        written = writeParametersLink(*image, parameters) && written;
        return written;
    }

    // 7-10: the current layout.
    PreviewImageCollection* previews = getPreviewImageCollection(representation, true);
    YmfMipMapNode* preview = createMipMap(previews, name, true);
    if (!preview)
        return false;
    const auto writeInto = [&](YmfMipMapNode& node, const float* values, std::uint64_t valueChannels,
                               bool withAlpha) {
        const resource::ResourceType type(withAlpha ? resource::ResourceTypeBase::ColorAlpha
                                                    : resource::ResourceTypeBase::Color);
        bool written = writeImageResource(node, values, w, h, widthMM, heightMM, valueChannels, type, colorSpec,
                                          origin, withMipMaps);
        written = writeParametersLink(node, parameters) && written;
        written = node.setLayout(layoutFor(valueChannels, withAlpha)) && written;
        return written;
    };
    if (!colour)
        return writeInto(*preview, pixels.data(), allChannels, true);

    bool written = writeInto(*preview, colour, colourChannels, false);
    if (!keepAlpha)
        return written;

    const YmfVersion alphaVersion = minimumVersionFor(alphaOnlyFeature);
    PreviewImageCollection* versioned = getVersionedPreviewImageCollection(representation, true);
    YmfMipMapNode* alphaPreview = createMipMap(versioned, name + "." + versionText(alphaVersion), true);
    if (!alphaPreview)
        return false;
    preview->setSupersededBy(alphaVersion, alphaPreview);
    written = writeInto(*alphaPreview, pixels.data(), allChannels, true) && written;
    return written;
}

} // namespace ymf
