/*
 * Builds preview images, stores them below a representation and reads them back. Storing settles
 * the name first, then writes the parameter record, and finally hands the pixels over together
 * with that record's node, dropping an alpha channel that is opaque or that the representation's
 * version cannot show. Reading runs the other way: a colour spec is chosen for the data node, and
 * its channel count decides how many stored channels are kept. Both directions can add a spectral
 * reconstruction taken from the material. The search for clear-coat filters at the end supports
 * the flag that storing puts into the record.
 */
#include "ymf/resource/PreviewImage.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/resource/RepresentationVersions.h"

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>
#include <unordered_set>

namespace ymf::resource {

namespace {

// Stands in for an empty name in store, where this name also follows stricter conflict rules and
// may carry the clear-coat flag.
const std::string defaultPreviewName = "default";

// The first `channels` channels of every pixel of a single-slice image.
KELMIRO::utils::Texture<float> leadingChannels(const vk::Image<float>& source, std::uint64_t channels)
{
    // The source needs at least `channels` channels per pixel, otherwise the copy below would run
    // into the following pixel.
    KELMIRO::utils::Texture<float> result(source.width(), source.height(), 1, channels);
    const std::uint64_t pixels = source.width() * source.height();
    const std::uint64_t stride = source.channels();
    const float* from = source.data();
    float* to = result.data();
    // The two sides advance by different strides. Keeping 3 of 5 channels, pixel 1 is copied from
    // offset 5 to offset 3.
    for (std::uint64_t p = 0; p < pixels; ++p)
        std::copy_n(from + p * stride, channels, to + p * channels);
    return result;
}

// Both the reading and the writing side ask this before they look for a reconstruction in the
// material, so a spec that already has one is left as it is.
bool canReconstructSpectra(const ColorSpec& colorSpec)
{
    return colorSpec.isSpectral() || colorSpec.hasSpectralReconstruction(false);
}

// A representation that is itself a clear-coat filter qualifies without a search. Otherwise
// exactly one filter has to lie below it, at whatever depth, because the search also continues
// beneath filters it has found. None or two give false. The version and class conditions then
// apply in both cases.
bool rendersClearCoat(YmfRepresentationNode* representation)
{
    if (dynamic_cast<YmfClearCoatFilterNode*>(representation) == nullptr) {
        std::vector<YmfClearCoatFilterNode*> filters;
        collectClearCoatFilters(representation, filters, false);
        if (filters.size() != 1)
            return false;
    }
    if (!(representation->getVersion() < YmfVersion{1, 8, 0}))
        return false;
    return !(representation->getRepresentationClass(true) == RepresentationClass::CarPaint);
}

// The union of preview names and parameter record names. A record can exist without a preview, and
// a new preview that took its name would overwrite that record. A missing collection contributes
// nothing.
std::set<std::string> previewNames(YmfRepresentationNode* representation)
{
    std::set<std::string> names;
    if (PreviewImageCollection* previews = findPreviewImageCollection(representation)) {
        for (std::string& name : previews->childNames())
            names.insert(std::move(name));
    }
    if (PreviewImageParametersCollection* parameters = findPreviewImageParametersCollection(representation)) {
        for (std::string& name : parameters->childNames())
            names.insert(std::move(name));
    }
    return names;
}

} // namespace

PreviewImage::PreviewImage(KELMIRO::utils::Texture<float>&& texture, const std::array<float, 2>& physicalSize,
                           const TextureOrigin& textureOrigin, boost::shared_ptr<const ColorSpec> colorSpec)
    : textureOrigin(textureOrigin)
    , colorSpec(std::move(colorSpec))
    , physicalSize(physicalSize)
{
    // The base starts out empty, so exchanging contents moves the pixels in without a copy and
    // leaves the argument empty.
    swap(texture);
}

std::shared_ptr<PreviewImage> PreviewImage::withAlpha(const vk::Image<float>& colorImage,
                                                      const vk::Image<float>& alphaImage,
                                                      const std::array<float, 2>& physicalSize,
                                                      const TextureOrigin& textureOrigin,
                                                      boost::shared_ptr<const ColorSpec> colorSpec)
{
    // An alpha image without channels is rejected along with differing sizes, because the loop
    // below reads channel 0 of every alpha pixel.
    if (colorImage.width() != alphaImage.width() || colorImage.height() != alphaImage.height()
        || alphaImage.channels() == 0)
        throw std::invalid_argument("Colour and alpha images differ in size");
    const std::uint64_t colorChannels = colorImage.channels();
    const std::uint64_t channels = colorChannels + 1;
    KELMIRO::utils::Texture<float> pixels(colorImage.width(), colorImage.height(), 1, channels);
    const std::uint64_t count = colorImage.width() * colorImage.height();
    for (std::uint64_t p = 0; p < count; ++p) {
        std::copy_n(colorImage.data() + p * colorChannels, colorChannels, pixels.data() + p * channels);
        // Alpha goes right behind the colour channels, where store looks for it. With three colour
        // channels, pixel 1 fills indices 4 to 7 and its alpha sits at 7. Further alpha channels
        // are skipped by the stride.
        pixels.data()[p * channels + colorChannels] = alphaImage.data()[p * alphaImage.channels()];
    }
    return std::make_shared<PreviewImage>(std::move(pixels), physicalSize, textureOrigin, std::move(colorSpec));
}

// Alpha is inferred from the channel count alone: four channels with a three-channel spec mean
// alpha. Without a colour spec the answer is false.
bool PreviewImage::hasAlpha() const
{
    return colorSpec && channels() == colorSpec->channelCount() + 1;
}

void PreviewImage::resample(std::uint64_t width, std::uint64_t height)
{
    KELMIRO::utils::Texture<float> resized;
    // The base class has to be named because this class's own resample hides it. The result goes
    // into a separate texture that is then swapped in; physical size, origin and colour spec stay
    // unchanged.
    KELMIRO::utils::Texture<float>::resample(width, height, resized);
    swap(resized);
}

bool PreviewImage::store(YmfRepresentationNode* representation, std::string name, PreviewStoreMode mode,
                         bool writeAllMipLevels, PreviewImageParameters parameters) const
{
    // These checks and the name check below come before the first write, so a refused preview
    // leaves no parameter record behind.
    if (representation == nullptr || mode == PreviewStoreMode::None || isEmpty() || !colorSpec)
        return false;
    const std::uint64_t colorChannels = colorSpec->channelCount();
    if (channels() != colorChannels && channels() != colorChannels + 1)
        return false;

    // Replaced before the comparison below, so that an empty name and "default" are treated alike.
    if (name.empty())
        name = defaultPreviewName;
    const bool isDefault = name == defaultPreviewName;

    // Overwrite skips the conflict checks altogether. For the other modes an existing default
    // preview is refused first, before a free name would be searched.
    if (mode != PreviewStoreMode::Overwrite) {
        if (isDefault && getDefaultPreviewImage(representation, false) != nullptr)
            return false;
        const std::set<std::string> taken = previewNames(representation);
        if (taken.count(name) != 0) {
            if (mode == PreviewStoreMode::KeepExisting)
                return false;
            // With "N" and "N_1" taken, the preview is stored as "N_2". The parameter record below
            // uses the new name too, which keeps the two paired.
            name = makeUniqueName(name, taken, "_");
        }
    }

    // Whatever the caller set is discarded. When the condition below fails the flag stays unset
    // instead of false, so it neither reaches the file nor counts as content of the record.
    parameters.renderedWithClearCoat.reset();
    if (isDefault && rendersClearCoat(representation))
        parameters.renderedWithClearCoat = true;

    // Comes before the pixels because the preview is written with this node. A record without
    // content removes an older one of the same name, so overwriting leaves no outdated parameters.
    // A null result does not stop the store; the preview is then written without a record.
    const YmfPreviewImageParametersNode* parameterNode = writePreviewImageParameters(representation, name, parameters);

    bool translucent = false;
    if (hasAlpha()) {
        const std::uint64_t count = width() * height() * depth();
        // Alpha is the channel right after the colours. One pixel below 1.0 is enough, and the
        // scan stops there.
        for (std::uint64_t p = 0; p < count && !translucent; ++p)
            translucent = data()[p * channels() + colorChannels] < 1.0f;
    }
    const YmfVersion version = representationVersion(representation, 2);
    // Readers before this version show no alpha.
    if (translucent && !(version < minimumVersionFor(6)))
        return writeToRepresentation(*this, representation, name, parameterNode, true, writeAllMipLevels);
    // Reached with alpha that is opaque everywhere or that the version cannot show. The channel is
    // cut off, so that the count matches the colour spec again.
    if (hasAlpha()) {
        const KELMIRO::utils::Texture<float> opaque = leadingChannels(*this, colorChannels);
        return writeToRepresentation(opaque, representation, name, parameterNode, false, writeAllMipLevels);
    }
    return writeToRepresentation(*this, representation, name, parameterNode, false, writeAllMipLevels);
}

// The pixels are passed separately because store may hand in a copy without alpha. Physical size,
// texture origin and colour spec still come from this object.
bool PreviewImage::writeToRepresentation(const KELMIRO::utils::Texture<float>& pixels,
                                         YmfRepresentationNode* representation, const std::string& name,
                                         const YmfPreviewImageParametersNode* parameters, bool withAlpha,
                                         bool writeAllMipLevels) const
{
    // Repeats part of store's checks because this method is public and can be called directly.
    if (representation == nullptr || !colorSpec || pixels.isEmpty())
        return false;
    const YmfVersion version = representationVersion(representation, 2);
    // A local pointer, so a reconstruction found in the material goes into the file while this
    // image keeps the spec it was made with.
    boost::shared_ptr<const ColorSpec> stored = colorSpec;
    if (!canReconstructSpectra(*stored))
        stored = stored->withSpectralReconstructionFromNode(representation->getMaterial(), false);
    const YmfColorSpecNode* colorSpecNode = stored ? stored->writeToFile(representation->getFile(), version) : nullptr;
    const std::span<const float> values(pixels.data(), pixels.elementCount());
    return writePreviewImage(representation, name, values, {}, static_cast<std::int32_t>(pixels.width()),
                             static_cast<std::int32_t>(pixels.height()), physicalSize[0], physicalSize[1],
                             static_cast<std::int32_t>(pixels.channels()), colorSpecNode, parameters, withAlpha,
                             textureOrigin, writeAllMipLevels);
}

std::shared_ptr<const PreviewImage> makeTexture(vk::Image<float>&& image, const std::array<float, 2>& physicalSize,
                                                const TextureOrigin& textureOrigin,
                                                boost::shared_ptr<const ColorSpec> colorSpec)
{
    return std::make_shared<const PreviewImage>(KELMIRO::utils::Texture<float>(std::move(image)), physicalSize,
                                                textureOrigin, std::move(colorSpec));
}

boost::shared_ptr<const ColorSpec> previewColorSpecOfNode(const YmfResourceNode* dataNode,
                                                          const YmfBaseNode* contextNode, int colorMode)
{
    boost::shared_ptr<const ColorSpec> colorSpec;
    // A null data node is accepted and leads to the sRGB default below.
    if (dataNode != nullptr)
        colorSpec = readColorSpecOfNode(dataNode->getColorSpec(false), false);
    if (!colorSpec)
        colorSpec = colorSpecSRGB_E();
    if (colorMode == 1 && !canReconstructSpectra(*colorSpec)) {
        const YmfBaseNode* material = contextNode ? contextNode->getMaterial() : nullptr;
        // When the material yields no reconstruction, the spec found so far is kept, so colour
        // mode 1 is a wish and not a condition.
        if (auto reconstructed = colorSpec->withSpectralReconstructionFromNode(material, false))
            colorSpec = reconstructed;
    }
    return colorSpec;
}

std::shared_ptr<const PreviewImage> readPreviewImageData(const YmfResourceNode* dataNode,
                                                         const boost::shared_ptr<const ColorSpec>& colorSpec)
{
    if (dataNode == nullptr || !colorSpec)
        return nullptr;
    const ResourceType type = dataNode->getType(ResourceType::Color, false);
    if (!(type == ResourceType::Color) && !(type == ResourceType::ColorAlpha))
        return nullptr;
    // The rank is checked before the pixels are read, so a dataset of another shape is turned away
    // without loading it.
    if (dataNode->datasetRank("Data") != 3)
        return nullptr;
    vk::Image<float> image;
    if (!dataNode->readImage(image, 0, false) || image.isEmpty() || image.depth() != 1)
        return nullptr;

    const std::array<float, 2> physicalSize{dataNode->widthMM(0.0f, false), dataNode->heightMM(0.0f, false)};
    const TextureOrigin origin = dataNode->getTextureOrigin(TextureOrigin::TOP_LEFT, false);
    const bool withAlpha = dataNode->getType({}, false) == ResourceType::ColorAlpha;
    // For a three-channel spec, "ColorAlpha" expects 4 channels. Five stored channels are cut to
    // the first 4, while three stored ones give null because alpha would be missing.
    const std::uint64_t expected = colorSpec->channelCount() + (withAlpha ? 1 : 0);
    if (image.channels() < expected)
        return nullptr;
    // A matching count lets the pixels be moved; extra channels force a packed copy.
    KELMIRO::utils::Texture<float> pixels = image.channels() == expected
        ? KELMIRO::utils::Texture<float>(std::move(image))
        : leadingChannels(image, expected);
    return std::make_shared<const PreviewImage>(std::move(pixels), physicalSize, origin, colorSpec);
}

std::shared_ptr<const PreviewImage> readPreviewImage(const YmfBaseNode* contextNode, const YmfResourceNode* dataNode,
                                                     int colorMode)
{
    // Returning here avoids resolving a colour spec for a node that has no data to go with it.
    if (dataNode == nullptr)
        return nullptr;
    return readPreviewImageData(dataNode, previewColorSpecOfNode(dataNode, contextNode, colorMode));
}

} // namespace ymf::resource

namespace ymf {

void collectClearCoatFilters(YmfBaseNode* node, std::vector<YmfClearCoatFilterNode*>& filters, bool stopAtFilter)
{
    if (node == nullptr)
        return;
    // Contains the start node from the beginning, so a link that leads back to it is neither
    // reported nor followed.
    std::unordered_set<const YmfBaseNode*> seen{node};
    // Depth first in child order, without recursion: stored trees can be deep.
    std::vector<std::pair<YmfBaseNode*, std::vector<std::string>>> stack;
    stack.emplace_back(node, node->childNames());
    // Runs parallel to stack: next[i] is the index of the child name to visit next in stack[i].
    // Both have to be pushed and popped together.
    std::vector<std::size_t> next{0};
    while (!stack.empty()) {
        // Both references point into vectors that grow at the end of this loop body. They must not
        // be used after the emplace_back and push_back there, which may reallocate.
        auto& [parent, names] = stack.back();
        std::size_t& position = next.back();
        if (position == names.size()) {
            stack.pop_back();
            next.pop_back();
            continue;
        }
        // The position advances before the child is examined, so skipping a null or already seen
        // child cannot repeat it.
        YmfBaseNode* child = parent->getChild(names[position++]);
        if (child == nullptr || !seen.insert(child).second)
            continue;
        auto* filter = dynamic_cast<YmfClearCoatFilterNode*>(child);
        if (filter != nullptr)
            filters.push_back(filter);
        // A filter is listed before the filters below it. With stopAtFilter its children are not
        // pushed, while other nodes are searched in either case.
        if (filter == nullptr || !stopAtFilter) {
            stack.emplace_back(child, child->childNames());
            next.push_back(0);
        }
    }
}

} // namespace ymf
