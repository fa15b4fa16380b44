#pragma once

#include "utils/YmfEnumerations.h"

#include <cstdint>
#include <span>
#include <string>

// Preview images of a representation: small renderings shown in material
// browsers. Three layouts live side by side:
//   "com.vemko.PreviewImages"      mip-maps named by the preview ("default")
//   "com.vemko.PreviewImages.ver"  "<name>.1.5.1": the image with its alpha
//                                  channel, which replaces the flattened one
//                                  of the same preview for readers of 1.5.1
//                                  and later
//   info "com.vemko.PreviewImages" plain images "0", "1", ... below the
//                                  representation info, in files of major
//                                  version 0 ("0" is the default preview)
// The readers' `currentOnly` flag suppresses the fallback to the last one.

namespace ymf {

class YmfBaseNode;
class YmfColorSpecNode;
class YmfImageNode;
class YmfMipMapNode;
class YmfPreviewImageParametersNode;
class YmfRepresentationInfoNode;
class YmfRepresentationNode;
class YmfResourceNode;
template <class T, class Base>
class YmfCollectionNode;
template <class T, class Base>
class YmfEnumerationNode;

// "com.vemko.Collection<com.vemko.MipMap>"
using PreviewImageCollection = YmfCollectionNode<YmfMipMapNode, YmfBaseNode>;
// "com.vemko.Collection<com.vemko.PreviewImageParameters>"
using PreviewImageParametersCollection = YmfCollectionNode<YmfPreviewImageParametersNode, YmfBaseNode>;
// "com.vemko.Enumeration<com.vemko.Image>"
using LegacyPreviewImages = YmfEnumerationNode<YmfImageNode, YmfBaseNode>;

// ---- collections: the get forms create on request, replacing a child of
// the name that is of another class -------------------------------------------
PreviewImageCollection* findPreviewImageCollection(const YmfRepresentationNode* representation);
PreviewImageCollection* getPreviewImageCollection(YmfRepresentationNode* representation, bool create);
PreviewImageCollection* getVersionedPreviewImageCollection(YmfRepresentationNode* representation, bool create);
LegacyPreviewImages* getLegacyPreviewImages(YmfRepresentationInfoNode* info, bool create);
PreviewImageParametersCollection* findPreviewImageParametersCollection(const YmfRepresentationNode* representation);
PreviewImageParametersCollection* getPreviewImageParametersCollection(YmfRepresentationNode* representation,
                                                                      bool create);

// ---- readers -------------------------------------------------------------------
// The "default" preview, followed to the newest replacement this code
// reads; without the collection the older layout's image "0".
YmfResourceNode* getDefaultPreviewImage(const YmfRepresentationNode* representation, bool currentOnly);
// The versioned replacements are not counted.
std::uint64_t numPreviewImages(const YmfRepresentationNode* representation, bool currentOnly);
// In the older layout "default" for index 0 and "(unknown)" for the others;
// empty when there is no such image.
std::string getPreviewImageName(const YmfRepresentationNode* representation, std::uint64_t index,
                                bool creationOrder, bool currentOnly);
// A mip-map (resolved like the default) or, in the older layout, an image.
YmfResourceNode* getPreviewImage(const YmfRepresentationNode* representation, std::uint64_t index,
                                 bool creationOrder, bool currentOnly);
YmfImageNode* getLegacyPreviewImage(LegacyPreviewImages* images, std::uint64_t index);

// ---- writers ---------------------------------------------------------------------
// The link "PreviewImageParameters" of a preview image. False, writing
// nothing, for a null node, and when the link could not be written.
bool setPreviewImageParameters(YmfResourceNode* image, const YmfPreviewImageParametersNode* parameters);

// Stores one preview image of `width` × `height` pixels of `channels`
// interleaved floats (the last one alpha when `hasAlpha`). `background`
// (empty for none) holds the colour channels only. The representation's
// version decides what is stored: readers below 1.5.1 cannot show alpha, so
// an image with alpha is also (or, below 1.4.0, only) stored flattened onto
// a checkerboard. Refuses, writing nothing, a spectral colour specification
// on a representation older than 1.6.1, a missing colour specification in
// the current layout, empty sizes, and pixel or background buffers smaller
// than the sizes say. False also when a node or a dataset could not be
// written; what was written before stays.
bool writePreviewImage(YmfRepresentationNode* representation, const std::string& name, std::span<const float> pixels,
                       std::span<const float> background, std::int32_t width, std::int32_t height, float widthMM,
                       float heightMM, std::int32_t channels, const YmfColorSpecNode* colorSpec,
                       const YmfPreviewImageParametersNode* parameters, bool hasAlpha, const TextureOrigin& origin,
                       bool withMipMaps);

} // namespace ymf
