/*
 * Brings resource items into one target frame and keeps the results. resourceFor looks an item up
 * by address, then by content hash, and otherwise runs convert, which asks the four mismatch tests
 * what differs from the frame in derived and rebuilds the image with those changes. The same tests
 * drive revalidate: after a setter changes the frame, it runs them on the stored results and drops
 * those that fail. keepUniform and fallbackSize decide whether a resource without spatial extent
 * stays uniform or is spread into a texture. Lookups take the mutex; the setters do not.
 */
#include "brdf/CoatingParameterCache.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace KELMIRO::brdf {

using ymf::resource::Resource;

namespace {

bool isColor(const Resource& resource)
{
    return resource.getType() == ymf::resource::ResourceType::Color;
}

} // namespace

bool CoatingParameterCache::resolutionMismatch(const Resource& resource) const
{
    const auto target = derived.resolution();
    if (!target)
        return false;
    // A uniform resource has no pixel grid to compare, so with a resolution target it mismatches
    // exactly when uniforms may become textures.
    if (!resource.isSpatial())
        return !keepUniform;
    const auto own = resource.getResolution(0);
    return std::int64_t(own.first) != target->first || std::int64_t(own.second) != target->second;
}

bool CoatingParameterCache::physicalSizeMismatch(const Resource& resource) const
{
    const auto target = derived.physicalSize();
    if (resource.isSpatial()) {
        // A texture with zero area has no scale that could be related to the target, so it is left
        // as it is.
        if (!target || resource.getPhysicalWidth() * resource.getPhysicalHeight() == 0.0)
            return false;
        return resource.getPhysicalWidth() != target->first || resource.getPhysicalHeight() != target->second;
    }
    // This is the same condition under which convert keeps a uniform resource uniform. If the two
    // drifted apart, a uniform result could fail the test again at each revalidation.
    if (keepUniform || (!derived.resolution() && !fallbackSize))
        return false;
    return target.has_value() || fallbackSize.has_value();
}

bool CoatingParameterCache::originMismatch(const Resource& resource) const
{
    const auto target = derived.textureOrigin();
    return target && !target->empty() && !resource.getTextureOrigin().empty() &&
           !(*target == resource.getTextureOrigin());
}

bool CoatingParameterCache::colorMismatch(const Resource& resource) const
{
    const auto target = derived.colorSpec();
    // The target can be unset or hold a null pointer; both mean that no colour conversion is
    // wanted, as does a resource without a colour spec.
    return target && *target && resource.getColorSpec() && isColor(resource) &&
           !resource.getColorSpec()->isEquivalent(**target);
}

bool CoatingParameterCache::mismatches(const Resource& resource) const
{
    return resolutionMismatch(resource) || physicalSizeMismatch(resource) || originMismatch(resource) ||
           colorMismatch(resource);
}

CoatingParameterCache::ResourcePtr CoatingParameterCache::convert(const ymf::resource::YmfResourceItem& item) const
{
    const ResourcePtr source = item.evaluate(false);
    if (!source)
        return {};

    const bool resolutionTest = resolutionMismatch(*source);
    const bool sizeTest = physicalSizeMismatch(*source);
    const bool originTest = originMismatch(*source);
    const bool colorTest = colorMismatch(*source);
    if (!resolutionTest && !sizeTest && !originTest && !colorTest) {
        if (source->getLayers().size() <= 1)
            return source;
        // Layers are merged on a copy because the source may be in use elsewhere through its
        // shared pointer.
        auto merged = std::make_shared<Resource>(*source);
        if (!merged->mergeLayers())
            return {};
        return merged;
    }

    const ymf::TextureOrigin origin = originTest ? *derived.textureOrigin() : source->getTextureOrigin();
    std::optional<PhysicalSize> physical;
    // For a spatial source sizeTest implies a derived physical size, so the fallback is reached by
    // uniform sources alone.
    if (sizeTest)
        physical = derived.physicalSize() ? derived.physicalSize() : fallbackSize;
    const ColorSpecPtr spec = colorTest ? *derived.colorSpec() : source->getColorSpec();

    ResourcePtr result;
    bool spatial = true;
    if (source->isSpatial()) {
        const PhysicalSize size =
            physical ? *physical : PhysicalSize{source->getPhysicalWidth(), source->getPhysicalHeight()};
        result = std::make_shared<Resource>(1, source->getType(), size, origin, false);
    } else if (keepUniform || (!derived.resolution() && !fallbackSize)) {
        spatial = false;
        result = std::make_shared<Resource>(0, source->getType(), PhysicalSize{0.0, 0.0}, ymf::TextureOrigin(), false);
    } else {
        const ymf::TextureOrigin spatialOrigin =
            derived.textureOrigin() ? *derived.textureOrigin() : ymf::TextureOrigin(ymf::TextureOrigin::TOP_LEFT);
        // The derived size wins over the fallback, and 10 x 10 applies when neither is set. A
        // uniform value with just a 64 x 32 resolution target becomes a 64 x 32 texture of
        // physical size 10 x 10.
        PhysicalSize size{10.0, 10.0};
        if (derived.physicalSize())
            size = *derived.physicalSize();
        else if (fallbackSize)
            size = *fallbackSize;
        result = std::make_shared<Resource>(1, source->getType(), size, spatialOrigin, false);
    }

    std::optional<vk::ImageDimensions> shape;
    if (resolutionTest) {
        vk::ImageDimensions dims = source->getShape(0);
        // Negative targets become 0 before the cast; cast directly, -1 would wrap to a huge
        // unsigned width.
        dims.size.width = std::uint64_t(std::max(derived.resolution()->first, 0));
        dims.size.height = std::uint64_t(std::max(derived.resolution()->second, 0));
        if (dims.depth == 0)
            dims.depth = 1;
        // A colour conversion can change the number of channels, so the requested shape has to
        // name the count after conversion.
        if (colorTest)
            dims.channels = source->getConvertedChannelCount(spec);
        shape = dims;
    }
    Resource::Level image;
    const Resource::Level* level = source->getImage(image, result->getTextureOrigin(), 0, true, shape,
                                                    sizeTest ? physical : std::nullopt,
                                                    colorTest ? spec : ColorSpecPtr(), spatial);
    if (!level)
        return {};
    result->appendImageLayer(*level, {}, {});

    auto names = source->getDimensionNames();
    // Fewer than three dimension names are replaced by the default layout of the item's semantic.
    if (names.size() < 3)
        names = ymf::defaultLayoutForSemantic(item.getSemantic());
    result->setDimensionNames(std::move(names));
    result->setStorageType(source->getStorageType());
    if (isColor(*result))
        result->setColorSpec(spec);
    return result;
}

CoatingParameterCache::ResourcePtr CoatingParameterCache::resourceFor(const ymf::resource::YmfResourceItem* item)
{
    if (!item)
        return {};
    {
        // Hits need just the shared lock, so threads asking for converted items do not block each
        // other.
        std::shared_lock lock(mutex);
        const auto found = byItem.find(item);
        if (found != byItem.end())
            return found->second.resource;
    }
    std::unique_lock lock(mutex);
    // Another thread may have stored the item between the release of the shared lock and this one,
    // so the lookup is repeated.
    const auto found = byItem.find(item);
    if (found != byItem.end())
        return found->second.resource;
    // Hashing and converting happen under the exclusive lock. Other lookups wait meanwhile, but
    // threads racing for one item get a single conversion.
    const std::size_t hash = item->hash(false);
    ResourcePtr result;
    const auto shared = byContent.find(hash);
    if (shared != byContent.end())
        result = shared->second;
    else
        result = convert(*item);
    // A failed conversion is not stored, so the next call for the item tries again.
    if (!result)
        return {};
    byContent.emplace(hash, result);
    byItem.emplace(item, Entry{hash, result});
    return result;
}

void CoatingParameterCache::setDerivedValues(DerivedValues values)
{
    derived = std::move(values);
    revalidate();
}

void CoatingParameterCache::keepUniformResources()
{
    keepUniform = true;
    revalidate();
}

void CoatingParameterCache::setFallbackPhysicalSize(std::optional<PhysicalSize> size)
{
    keepUniform = false;
    // Resetting a zero area here lets the tests and convert treat a present fallback as usable.
    if (size && size->first * size->second == 0.0)
        size.reset();
    fallbackSize = size;
    revalidate();
}

void CoatingParameterCache::clearEntries()
{
    byItem.clear();
    byContent.clear();
}

void CoatingParameterCache::revalidate()
{
    std::set<std::size_t> droppedHashes;
    for (auto entry = byItem.begin(); entry != byItem.end();) {
        if (entry->second.resource && mismatches(*entry->second.resource)) {
            droppedHashes.insert(entry->second.hash);
            entry = byItem.erase(entry);
        } else {
            ++entry;
        }
    }
    if (droppedHashes.empty())
        return;
    // A hash still held by a remaining entry keeps its shared result, so later items of equal
    // content can still find it.
    for (const auto& entry : byItem)
        droppedHashes.erase(entry.second.hash);
    for (const std::size_t hash : droppedHashes)
        byContent.erase(hash);
}

} // namespace KELMIRO::brdf
