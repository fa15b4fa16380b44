#pragma once

#include "vk/color/SpectrumArray.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ymf {
class YmfMaterialNode;
} // namespace ymf

namespace ymf::resource {
class Resource;
class YmfRepresentationItem;
} // namespace ymf::resource

namespace KELMIRO::utils {
class ProgressListener;
} // namespace KELMIRO::utils

namespace KELMIRO::brdf {

class BSDFLayer;
class CoatingLayer;

// A layered material: a base representation under at most one transmissive
// layer (a clear coat), with optional transparency and displacement
// resources. Stored as an item tree, from the root inwards: a summation
// (only above a layering operator), a transparency filter, a displacement
// filter, the coat as a layering operator [coat, base] or a clear-coat
// filter over the base, and the base.
class LayeredRepresentation
{
public:
    // Replaces the contents; throws std::runtime_error for a tree this
    // cannot hold, leaving the contents partly filled. The spectra keep
    // their value when the item lies in no material. progress may be null.
    void loadFromRepresentationItem(ymf::resource::YmfRepresentationItem* item, utils::ProgressListener* progress);
    // The material's first representation.
    void loadFromMaterialNode(const ymf::YmfMaterialNode* materialNode, utils::ProgressListener* progress);
    // A new tree; throws std::runtime_error when the contents cannot be
    // stored. The object is not changed.
    std::unique_ptr<ymf::resource::YmfRepresentationItem> toRepresentationItem() const;

    std::shared_ptr<ymf::resource::YmfRepresentationItem> baseLayer() const { return base; }
    // Empty when the first layer is missing or no coating layer.
    std::shared_ptr<CoatingLayer> coatingLayer() const;
    std::shared_ptr<BSDFLayer> layer(std::size_t index) const { return layers.at(index); }
    std::size_t layerCount() const noexcept { return layers.size(); }
    std::shared_ptr<ymf::resource::Resource> displacementResource() const { return displacement; }
    std::shared_ptr<ymf::resource::Resource> transparencyResource() const { return transparency; }
    const vk::SpectrumArray& spectra() const noexcept { return materialSpectra; }

    // Building a representation in memory, for writing it.
    void setBaseLayer(std::shared_ptr<ymf::resource::YmfRepresentationItem> item) { base = std::move(item); }
    void addLayer(std::shared_ptr<BSDFLayer> layer) { layers.push_back(std::move(layer)); }
    void setDisplacementResource(std::shared_ptr<ymf::resource::Resource> r) { displacement = std::move(r); }
    void setTransparencyResource(std::shared_ptr<ymf::resource::Resource> r) { transparency = std::move(r); }

private:
    std::vector<std::shared_ptr<BSDFLayer>> layers;
    std::shared_ptr<ymf::resource::YmfRepresentationItem> base;
    std::shared_ptr<ymf::resource::Resource> displacement;
    std::shared_ptr<ymf::resource::Resource> transparency;
    vk::SpectrumArray materialSpectra;
};

} // namespace KELMIRO::brdf
