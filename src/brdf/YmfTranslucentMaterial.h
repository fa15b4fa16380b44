#pragma once

#include "brdf/TranslucentMaterialBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ymf {
class YmfBaseNode;
class YmfMaterialNode;
class YmfRepresentationNode;
class YmfVolumetricRepresentationNode;
} // namespace ymf

namespace ymf::resource {
class YmfRepresentationItem;
class YmfResourceItem;
} // namespace ymf::resource

namespace KELMIRO::brdf {
class LayeredRepresentation;
} // namespace KELMIRO::brdf

namespace ymf {

// The first volumetric representation below the node, depth first in
// stored order; null when there is none. Each group is searched once, so
// groups linked into themselves end the walk.
YmfVolumetricRepresentationNode* findVolumetricNode(YmfBaseNode* node);

} // namespace ymf

namespace KELMIRO::translucency {

// The translucent material as a Ymf file stores it: a layered
// representation whose base is a "Volumetric" item (semantics 27 SigmaA,
// 28 SigmaS, 29 PhaseFuncG, 30 volume IOR, parameter "PhaseFunction")
// under an optional clear coat. Reads throw std::runtime_error and leave
// the fields set before the failure with their new values.
class YmfTranslucentMaterial : public TranslucentMaterialBase
{
public:
    YmfTranslucentMaterial() = default;

    // The representation node when given; else the last volumetric (or
    // "TransmissiveLayered" over a volume) representation of the material.
    void loadFromNode(const ymf::YmfMaterialNode* materialNode, const ymf::YmfRepresentationNode* representationNode);
    void loadFromLayeredRepresentation(const brdf::LayeredRepresentation& layered);

    void setTransmissionRoughness(double roughness);

    // With copyResources the representation gets its own copies of the
    // shared resources.
    std::shared_ptr<brdf::LayeredRepresentation> toLayeredRepresentation(bool copyResources) const;
    std::shared_ptr<ymf::resource::YmfRepresentationItem> toRepresentationItem() const;
    // Writes the material as the representation at index of the material
    // node (-1 appends) and sets index to where it went; flags are the
    // write mode of the resources.
    bool writeToMaterialNode(ymf::YmfMaterialNode* materialNode, std::int32_t& index, std::int32_t flags) const;
};

// The uniform colour of a colour resource item; an item without data gives
// its semantic's default on 35 spectral samples from 380 to 720 nm. Throws
// "Resource item is not a color!" for a null or non-colour item.
ymf::resource::UniformColor readUniformColor(const ymf::resource::YmfResourceItem* item);
// The channel values of texel (0, 0) of level 0; empty when there are none.
std::vector<float> readFirstTexelValues(const ymf::resource::Resource& resource);
std::shared_ptr<ymf::resource::Resource> makeUniformScalarResource(float value, int resourceTypeIndex);
std::unique_ptr<ymf::resource::YmfResourceItem>
makeResourceItem(const std::shared_ptr<ymf::resource::Resource>& resource);

} // namespace KELMIRO::translucency
