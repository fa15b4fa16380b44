#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/resource/Resource.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace ymf::resource {
class ColorSpec;
class YmfResourceItem;
} // namespace ymf::resource

namespace KELMIRO::brdf {

// Converts the resources of a coat into the frame of the material being
// evaluated (resolution, physical size, texture origin, colour spec) once per
// resource item and shares the result between threads and between items of
// equal content.
class CoatingParameterCache
{
public:
    using ResourcePtr = std::shared_ptr<ymf::resource::Resource>;
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;
    using Resolution = std::pair<std::int32_t, std::int32_t>;
    using PhysicalSize = std::pair<double, double>;

    // The target frame; every member may be unset.
    class DerivedValues
    {
    public:
        std::optional<ymf::TextureOrigin> textureOrigin() const { return origin; }
        std::optional<Resolution> resolution() const { return size; }
        std::optional<PhysicalSize> physicalSize() const { return physical; }
        std::optional<ColorSpecPtr> colorSpec() const { return spec; }

        void setTextureOrigin(std::optional<ymf::TextureOrigin> value) { origin = std::move(value); }
        void setResolution(std::optional<Resolution> value) { size = value; }
        void setPhysicalSize(std::optional<PhysicalSize> value) { physical = value; }
        void setColorSpec(std::optional<ColorSpecPtr> value) { spec = std::move(value); }

    private:
        std::optional<ymf::TextureOrigin> origin;
        std::optional<Resolution> size;
        std::optional<PhysicalSize> physical;
        std::optional<ColorSpecPtr> spec;
    };

    // The converted resource of the item; empty for a null item or one
    // without data. Safe to call from many threads at once.
    ResourcePtr resourceFor(const ymf::resource::YmfResourceItem* item);

    // The following change the cache without locking: callers make sure no
    // other thread uses it meanwhile. Each drops the entries that no longer
    // fit.
    DerivedValues derivedValues() const { return derived; }
    void setDerivedValues(DerivedValues values);
    void keepUniformResources();
    // Uniform resources become textures from now on; an area of 0 counts as
    // no size.
    void setFallbackPhysicalSize(std::optional<PhysicalSize> size);
    void clearEntries();

    bool keepsUniformResources() const noexcept { return keepUniform; }
    std::optional<PhysicalSize> fallbackPhysicalSize() const { return fallbackSize; }

private:
    bool resolutionMismatch(const ymf::resource::Resource& resource) const;
    bool physicalSizeMismatch(const ymf::resource::Resource& resource) const;
    bool originMismatch(const ymf::resource::Resource& resource) const;
    bool colorMismatch(const ymf::resource::Resource& resource) const;
    bool mismatches(const ymf::resource::Resource& resource) const;
    ResourcePtr convert(const ymf::resource::YmfResourceItem& item) const;
    void revalidate();

    bool keepUniform = true;
    std::optional<PhysicalSize> fallbackSize;
    DerivedValues derived;
    boost::shared_mutex mutex;
    struct Entry
    {
        std::size_t hash = 0;
        ResourcePtr resource;
    };
    // The content hash is kept with the entry: revalidation must not touch
    // an item that its owner may have dropped meanwhile.
    std::map<const ymf::resource::YmfResourceItem*, Entry> byItem;
    std::map<std::size_t, ResourcePtr> byContent;
};

} // namespace KELMIRO::brdf
