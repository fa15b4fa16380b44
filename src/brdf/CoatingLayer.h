#pragma once

#include "brdf/CoatingParameterCache.h"
#include "utils/YmfEnumerations.h"
#include "ymf/resource/UniformColor.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ymf {
class YmfClearCoatFilterNode;
class YmfRepresentationNode;
} // namespace ymf

namespace ymf::resource {
class ColorSpec;
class Resource;
class YmfRepresentationItem;
class YmfResourceItem;
} // namespace ymf::resource

namespace KELMIRO::brdf {

class ClearCoatTransmissionModel;

// The five enumeration values that select a clear coat; each may be empty.
struct ClearCoatSpec
{
    ymf::TransmissionModel transmissionModel;
    ymf::TransmissionVariant transmissionVariant;
    ymf::SpecularModel specularModel;
    ymf::SpecularModelVariant specularModelVariant;
    ymf::FresnelVariant fresnelVariant;

    bool isValid() const;
    // A reflecting coat whose transmission neither follows DSPBR2020x nor
    // is rough reflects light back inside.
    bool usesInternalReflection() const;
};

using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;
using ResourcePtr = std::shared_ptr<ymf::resource::Resource>;
using RepresentationItemPtr = std::shared_ptr<ymf::resource::YmfRepresentationItem>;

// A uniform one-value resource of the type (an empty type for none).
ResourcePtr makeScalarResource(float value, const ymf::resource::ResourceType& type);
ResourcePtr defaultCoatingIor();
ResourcePtr defaultCoatingNormal();
ResourcePtr defaultCoatingLobe();
ResourcePtr defaultInternalReflection();
// 1 in every channel of the spec, carrying the spec.
ResourcePtr defaultTransmissionColor(const ColorSpecPtr& spec);

// A layer lying over a base BSDF.
class BSDFLayer
{
public:
    virtual ~BSDFLayer() = default;

    virtual bool loadFromRepresentationItem(const RepresentationItemPtr& item, const ColorSpecPtr& colorSpec) = 0;
    virtual bool isTransmissive() const = 0;
    virtual ymf::TransmissionModel transmissionModel() const = 0;
    virtual ymf::TransmissionVariant transmissionVariant() const = 0;
    virtual ymf::SpecularModel specularModel() const = 0;
    virtual ymf::SpecularModelVariant specularModelVariant() const = 0;
    virtual ymf::FresnelVariant fresnelVariant() const = 0;
    virtual std::pair<double, double> physicalSize() const = 0;
    virtual std::pair<std::int32_t, std::int32_t> resolution() const = 0;
    virtual void clear() = 0;
};

// A clear coat: a thin dielectric with an index, an optional normal map, an
// optional rough GGX lobe, a transmission colour and an internal-reflection
// amount. Everything lives in one summation item (a specular-model and a
// transmission-model child); resources leave through the parameter cache in
// the frame the caller asked for.
class CoatingLayer final : public BSDFLayer
{
public:
    // Bits of updateCachedValues.
    static constexpr std::uint32_t useOrigin = 1;
    static constexpr std::uint32_t useResolution = 2;
    static constexpr std::uint32_t usePhysicalSize = 4;
    static constexpr std::uint32_t spreadUniform = 8;

    CoatingLayer();

    // A failed load leaves the layer cleared.
    bool loadFromRepresentationItem(const RepresentationItemPtr& item, const ColorSpecPtr& colorSpec) override;
    bool loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, const ColorSpecPtr& colorSpec);
    // The spec is taken as given; missing resources get the defaults.
    bool createFromResources(const ClearCoatSpec& spec, ResourcePtr normal, ResourcePtr ior,
                             ResourcePtr transmissionRoughness, ResourcePtr specularLobe,
                             ResourcePtr transmissionColor, ResourcePtr internalReflection,
                             const ColorSpecPtr& colorSpec);
    bool createFromValues(const ClearCoatSpec& spec, const float* normal, float ior, float transmissionRoughness,
                          float specularLobe, const std::optional<ymf::resource::UniformColor>& transmissionColor,
                          float internalReflection, const ColorSpecPtr& colorSpec);

    bool isTransmissive() const override { return true; }
    ymf::TransmissionModel transmissionModel() const override { return spec.transmissionModel; }
    ymf::TransmissionVariant transmissionVariant() const override { return spec.transmissionVariant; }
    ymf::SpecularModel specularModel() const override { return spec.specularModel; }
    ymf::SpecularModelVariant specularModelVariant() const override { return spec.specularModelVariant; }
    ymf::FresnelVariant fresnelVariant() const override { return spec.fresnelVariant; }
    const ClearCoatSpec& clearCoatSpec() const noexcept { return spec; }
    std::pair<double, double> physicalSize() const override;
    std::pair<std::int32_t, std::int32_t> resolution() const override;
    void clear() override;

    void setColorSpec(const ColorSpecPtr& colorSpec);
    // physicalSize is filled from the item when bit 4 is set and its area is 0.
    void updateCachedValues(std::uint32_t flags, ymf::TextureOrigin textureOrigin,
                            std::pair<std::int32_t, std::int32_t> resolution,
                            std::pair<double, double>& physicalSize, const ColorSpecPtr& colorSpec);

    // Empty when the coat has no such resource; with create a missing one
    // present in the coat gives its default (not stored in the item).
    ResourcePtr iorResource(bool create);
    ResourcePtr normalResource(bool create);
    ResourcePtr specularLobeResource(bool create);
    ResourcePtr transmissionRoughnessResource(bool create);
    ResourcePtr transmissionColorResource(bool create);
    ResourcePtr internalReflectionResource(bool create);
    ymf::resource::YmfResourceItem* iorResourceItem() const;
    ymf::resource::YmfResourceItem* normalResourceItem() const;

    float ior();
    void evaluateNormal(float* out, float u, float v);
    bool hasNormalMap();
    bool isNonRefractive() const;
    std::shared_ptr<const ClearCoatTransmissionModel> createTransmissionModel() const;

    void writeSpecularModelParameters(ymf::resource::YmfRepresentationItem& specularChild) const;
    void writeTransmissionModelParameters(ymf::resource::YmfRepresentationItem& transmissionChild) const;

    // Storage forms inside a layered representation over a base of the
    // class: 0 a coating item in the layering operator, 1 a clear-coat
    // filter over the base, 2 none.
    int storageForm(const ymf::RepresentationClass& baseClass);
    bool canStoreAsLayer(const ymf::RepresentationClass& baseClass) const;
    bool canStoreAsClearCoatFilter(const ymf::RepresentationClass& baseClass);
    // With dropOldCoats earlier "SVBSDF" children of the operator go first.
    bool writeLayerItem(ymf::resource::YmfRepresentationItem& layering, const ymf::RepresentationClass& baseClass,
                        bool dropOldCoats) const;
    bool writeClearCoatFilterItem(ymf::resource::YmfRepresentationItem& filter,
                                  const ymf::RepresentationClass& baseClass);
    bool writeClearCoatFilterNode(ymf::YmfClearCoatFilterNode* node, const ymf::RepresentationClass& baseClass);
    void writeFilterParameters(ymf::resource::YmfRepresentationItem& filter) const;

    const RepresentationItemPtr& representationItem() const noexcept { return item; }
    const ColorSpecPtr& colorSpec() const noexcept { return layerColorSpec; }
    CoatingParameterCache& parameterCache() noexcept { return cache; }

private:
    bool loadSummation(const RepresentationItemPtr& summation, const ColorSpecPtr& colorSpec);
    bool loadClearCoatFilter(const ymf::resource::YmfRepresentationItem& filter, const ColorSpecPtr& colorSpec);
    ymf::resource::YmfRepresentationItem* child(std::int32_t kind) const;
    ymf::resource::YmfResourceItem* resourceItem(std::int32_t kind, std::int32_t semantic) const;
    ResourcePtr converted(ymf::resource::YmfResourceItem* resource);
    bool hasTransmissionColor() const;
    bool hasInternalReflection() const;

    RepresentationItemPtr item;
    ClearCoatSpec spec;
    ColorSpecPtr layerColorSpec;
    mutable std::mutex mutex;
    mutable std::optional<std::pair<double, double>> memoPhysicalSize;
    mutable std::optional<std::pair<std::int32_t, std::int32_t>> memoResolution;
    CoatingParameterCache cache;
};

} // namespace KELMIRO::brdf
