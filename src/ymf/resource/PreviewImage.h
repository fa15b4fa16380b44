#pragma once

#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"
#include "ymf/resource/PreviewImageParameters.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace ymf {
class YmfBaseNode;
class YmfClearCoatFilterNode;
class YmfPreviewImageParametersNode;
class YmfRepresentationNode;
class YmfResourceNode;
} // namespace ymf

namespace ymf::resource {

class ColorSpec;

// What PreviewImage::store does when the representation already has a
// preview of the name.
enum class PreviewStoreMode : int {
    Overwrite = 0,
    // Stores under name + "_1", "_2", ..., the first name that neither the
    // previews nor their parameters use.
    MakeUnique = 1,
    KeepExisting = 2,
    // Refused by store.
    None = 3,
};

// A small rendering of a representation: colour channels in the order of
// the colour spec, optionally followed by an alpha channel (1.0 opaque).
class PreviewImage : public KELMIRO::utils::Texture<float>
{
public:
    // Takes over the texture's pixels, leaving it empty.
    PreviewImage(KELMIRO::utils::Texture<float>&& texture, const std::array<float, 2>& physicalSize,
                 const TextureOrigin& textureOrigin, boost::shared_ptr<const ColorSpec> colorSpec);

    // The colour image's channels followed by channel 0 of the alpha image
    // (both width x height); std::invalid_argument when the sizes differ.
    static std::shared_ptr<PreviewImage> withAlpha(const vk::Image<float>& colorImage,
                                                   const vk::Image<float>& alphaImage,
                                                   const std::array<float, 2>& physicalSize,
                                                   const TextureOrigin& textureOrigin,
                                                   boost::shared_ptr<const ColorSpec> colorSpec);

    const TextureOrigin& getTextureOrigin() const noexcept { return textureOrigin; }
    const boost::shared_ptr<const ColorSpec>& getColorSpec() const noexcept { return colorSpec; }
    const std::array<float, 2>& getPhysicalSize() const noexcept { return physicalSize; }

    // One channel more than the colour spec has.
    bool hasAlpha() const;

    // Resizes the pixels (area down-sampling, bilinear up-sampling).
    void resample(std::uint64_t width, std::uint64_t height);

    // Stores the preview below the representation under `name` ("default"
    // when empty) with its parameter record; true when the pixels were
    // written. Refuses, writing nothing, mode None, a preview without pixels
    // or with a channel count that fits neither the colour spec nor the
    // colour spec plus alpha, and a name conflict that the mode does not
    // resolve; a second "default" preview is refused by every mode but
    // Overwrite. An opaque alpha channel is never stored, a translucent one
    // only where the representation's version reads it (1.4.0 and later).
    // The record's clear-coat flag is decided here: set only for the
    // default preview of a representation before 1.8.0, not a car paint,
    // with exactly one clear-coat filter.
    bool store(YmfRepresentationNode* representation, std::string name, PreviewStoreMode mode, bool writeAllMipLevels,
               PreviewImageParameters parameters) const;

    // Writes the pixels (this image's colour spec, given a spectral
    // reconstruction from the material's examples when it has none) as the
    // preview `name` with the parameter node.
    bool writeToRepresentation(const KELMIRO::utils::Texture<float>& pixels, YmfRepresentationNode* representation,
                               const std::string& name, const YmfPreviewImageParametersNode* parameters, bool withAlpha,
                               bool writeAllMipLevels) const;

private:
    TextureOrigin textureOrigin;
    boost::shared_ptr<const ColorSpec> colorSpec;
    std::array<float, 2> physicalSize{0.0f, 0.0f};
};

// A preview that has taken over the image's pixels.
std::shared_ptr<const PreviewImage> makeTexture(vk::Image<float>&& image, const std::array<float, 2>& physicalSize,
                                                const TextureOrigin& textureOrigin,
                                                boost::shared_ptr<const ColorSpec> colorSpec);

// The colour spec of a stored preview level: its own or an enclosing
// resource's, else "sRGB,E". Colour mode 1 gives one that cannot
// reconstruct spectra a reconstruction from the examples of the context
// node's material.
boost::shared_ptr<const ColorSpec> previewColorSpecOfNode(const YmfResourceNode* dataNode,
                                                          const YmfBaseNode* contextNode, int colorMode);

// Level 0 of a "Color" or "ColorAlpha" resource with three-dimensional
// "Data", cut to the colour spec's channels (plus alpha for "ColorAlpha");
// null for anything else and for too few channels.
std::shared_ptr<const PreviewImage> readPreviewImageData(const YmfResourceNode* dataNode,
                                                         const boost::shared_ptr<const ColorSpec>& colorSpec);

// readPreviewImageData with previewColorSpecOfNode.
std::shared_ptr<const PreviewImage> readPreviewImage(const YmfBaseNode* contextNode, const YmfResourceNode* dataNode,
                                                     int colorMode);

} // namespace ymf::resource

namespace ymf {

// Every clear-coat filter below the node (not the node itself), in child
// order, appended to the list; with stopAtFilter the search does not
// descend below a filter it found. Every kind of child is searched, each
// node once (hard links can make one reachable along many paths).
void collectClearCoatFilters(YmfBaseNode* node, std::vector<YmfClearCoatFilterNode*>& filters, bool stopAtFilter);

} // namespace ymf
