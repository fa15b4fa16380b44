#pragma once

#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk {
class ColorTransform;
} // namespace vk

namespace vk::measurement {
class Sample;
} // namespace vk::measurement

namespace ymf {
class YmfResourceLookupOperatorNode;
class YmfResourceOperatorNode;
} // namespace ymf

namespace ymf::resource {

class ColorSpec;
class EnclosingGroups;

// Sizes in pixels that a physical resampling may produce are bounded before
// anything is allocated: a physical target extent comes from files and
// callers, and a huge ratio must not turn into a huge image.
inline constexpr std::uint64_t maxResampledElementCount = std::uint64_t(1) << 30;

// The in-memory content of one resource: layers of mip-mapped float images
// (level 0 first), what the values mean and how they lie on the material.
// Layers are shared between resources on purpose (appendLayer); copy
// assignment copies pixels. Colour values leave the resource through a
// one-entry cache of the transform into the last requested specification,
// which is the only state guarded for concurrent readers.
class Resource
{
public:
    using Level = KELMIRO::utils::Texture<float>;
    using Layer = std::vector<Level>;
    using LayerPtr = std::shared_ptr<Layer>;
    using ColorSpecPtr = boost::shared_ptr<const ColorSpec>;
    using PhysicalSize = std::pair<double, double>;
    using Resolution = std::pair<std::uint32_t, std::uint32_t>;

    // kind 1 is spatial, anything else uniform. Spatial resources with
    // useDefaultDimensionNames get "V", "U" and the type's channel layout.
    Resource(int kind, const ResourceType& type, PhysicalSize physicalSize, const TextureOrigin& textureOrigin,
             bool useDefaultDimensionNames);
    // The data a lookup operator names (ResourceLoading.cpp); throws
    // std::runtime_error "Initialization of resource "<semantic>" failed."
    // when they cannot be read. The flags are those of loadFromNode.
    Resource(const YmfResourceLookupOperatorNode* node, bool mergeLayers, bool reconstructFromSpectra);
    // The value image of a measured sample (ResourceFromSample.cpp), stored as
    // half floats.
    explicit Resource(const vk::measurement::Sample& sample);
    // Copying takes over neither the mutex nor the conversion cache.
    Resource(const Resource& other);
    Resource& operator=(const Resource& other);
    ~Resource();

    void copyAttributesTo(Resource& target) const;

    // Editing.
    void appendLayer(const LayerPtr& layer, std::vector<std::int64_t> dimensionOrder,
                     std::vector<std::int64_t> extraDimensionSizes);
    // A new layer holding one level, a copy of the image.
    void appendImageLayer(const vk::Image<float>& image, std::vector<std::int64_t> dimensionOrder,
                          std::vector<std::int64_t> extraDimensionSizes);
    void clearLayers();
    void resizeLayers(std::size_t n);
    void setMipLevelCount(std::size_t n);
    // One 1 x 1 x 1 layer with one channel per value.
    void assignImage(const std::vector<float>& values);
    void setColorSpec(const ColorSpecPtr& spec);
    // Colour data get the given spec (also an empty one) or "sRGB,E"; other
    // data none.
    void setDefaultColorSpec(const std::optional<ColorSpecPtr>& spec);
    Resource& operator*=(float factor);
    Resource& operator/=(float factor);

    // Plain members.
    const std::vector<LayerPtr>& getLayers() const noexcept { return layers; }
    const ResourceType& getType() const noexcept { return type; }
    void setType(const ResourceType& value) { type = value; }
    const ColorSpecPtr& getColorSpec() const noexcept { return colorSpec; }
    std::uint32_t getStorageType() const noexcept { return storageType; }
    void setStorageType(std::uint32_t value) noexcept { storageType = value; }
    bool isSpatial() const noexcept { return spatial; }
    void setSpatial(bool value) noexcept { spatial = value; }
    const std::vector<std::vector<std::int64_t>>& getDimensionOrders() const noexcept { return dimensionOrders; }
    const std::vector<std::vector<std::int64_t>>& getExtraDimensionSizes() const noexcept
    {
        return extraDimensionSizes;
    }
    double getPhysicalWidth() const noexcept { return physicalWidth; }
    double getPhysicalHeight() const noexcept { return physicalHeight; }
    void setPhysicalSize(double width, double height) noexcept
    {
        physicalWidth = width;
        physicalHeight = height;
    }
    const std::vector<std::wstring>& getDimensionNames() const noexcept { return dimensionNames; }
    void setDimensionNames(std::vector<std::wstring> names) { dimensionNames = std::move(names); }
    const TextureOrigin& getTextureOrigin() const noexcept { return textureOrigin; }
    void setTextureOrigin(const TextureOrigin& origin) { textureOrigin = origin; }

    // Queries.
    std::uint64_t getChannelCountOfFirstLayer() const;
    std::uint64_t getChannelCount() const;
    std::uint64_t getConvertedChannelCount(const ColorSpecPtr& targetSpec) const;
    std::size_t maxMipLevelCount() const;
    vk::ImageDimensions getShape(std::size_t level) const;
    std::uint64_t getWidth(std::size_t level) const;
    std::uint64_t getHeight(std::size_t level) const;
    Resolution getResolution(std::size_t level) const;
    float getMaxValue() const;
    float getMeanValue() const;
    // Throws std::out_of_range when a layer lacks the level.
    bool containsValueOtherThan(float value, std::size_t level) const;
    bool isSpectral() const;
    bool hasSpectralReconstruction(bool skip) const;

    // Point lookups at normalised (u, v); origin names the origin in which v
    // is given. True when count values were written. A non-finite u or v
    // fails. A layer without levels throws std::out_of_range.
    bool getValuesAt(float* values, std::size_t count, float u, float v, const TextureOrigin& origin,
                     std::size_t level, bool interpolate, bool wrap, std::uint64_t slice = 0) const;
    bool getConvertedValuesAt(float* values, std::size_t count, float u, float v, const TextureOrigin& origin,
                              std::size_t level, bool interpolate, const ColorSpecPtr& targetSpec, bool wrap,
                              std::uint64_t slice = 0) const;
    // position in millimetres.
    bool getValuesAtPosition(float* values, std::size_t count, std::array<double, 2> position,
                             const TextureOrigin& origin, std::size_t level, bool interpolate,
                             const ColorSpecPtr& targetSpec, bool wrap, std::uint64_t slice = 0) const;

    // The cached transform from the resource's colour spec into the target;
    // empty when the values need no conversion or none is possible.
    std::shared_ptr<const vk::ColorTransform> colorTransformTo(const ColorSpecPtr& targetSpec) const;

    // Whole images (ResourceImage.cpp). Returns image or one of the
    // resource's own level images, or null when the level cannot be brought
    // into the requested form.
    const Level* getImage(Level& image, const TextureOrigin& origin, std::size_t level, bool copyAlways,
                          const std::optional<vk::ImageDimensions>& targetShape,
                          const std::optional<PhysicalSize>& targetPhysicalSize, ColorSpecPtr targetSpec,
                          bool forceSpatial) const;
    // Trilinear sample of all layers with the footprint du, dv (normalised).
    bool sampleMipMapped(float* values, std::size_t count, double u, double v, std::array<double, 2> du,
                         std::array<double, 2> dv, const TextureOrigin& origin, bool wrap) const;
    void sampleRegion(Level& image, const TextureOrigin& origin, Resolution pixelSize, PhysicalSize physicalExtent,
                      PhysicalSize physicalOffset) const;
    bool mergeLayers();
    static LayerPtr convertLayer(const LayerPtr& layer, const std::shared_ptr<const vk::ColorTransform>& transform);
    bool isEqualTo(const std::shared_ptr<const Resource>& other) const;
    bool valuesMatch(const Level& image, double tolerance) const;

    // Loading and saving (ResourceLoading.cpp). mergeLayers merges the
    // loaded layers into one; reconstructFromSpectra turns spectral colour
    // data into "sRGB,E" with a reconstruction learnt from the stored
    // spectra. An arithmetic operator node loads its first operand and
    // combines the others into it; false when any of them fails to load or
    // to combine, or the operation is none of "mul", "add", "div", "sub".
    // A failed load leaves a partly filled resource.
    bool loadFromOperatorNode(const YmfResourceOperatorNode* node, bool mergeLayers, bool reconstructFromSpectra);
    bool loadFromNode(const YmfResourceLookupOperatorNode* node, bool mergeLayers, bool reconstructFromSpectra);
    // Writes the layers into the nodes the location list names, inside the
    // resource collection of collectionKind, creating them when missing,
    // then the attributes and the colour spec link on all of them.
    bool saveToNode(YmfResourceLookupOperatorNode* node, const ResourceCollectionKind& collectionKind) const;

    // Arithmetic (ResourceArithmetic.cpp): this resource is the left operand
    // and changes in place. Only "mul", "add", "div" and "sub" act.
    bool applyOperator(const Resource& other, const ResourceOperatorType& operation);
    Resource& operator*=(const Resource& other);
    Resource& operator+=(const Resource& other);
    Resource& operator-=(const Resource& other);
    Resource& operator/=(const Resource& other);

private:
    struct ConversionKey
    {
        const void* object = nullptr;
        boost::weak_ptr<const void> owner;
        bool operator==(const ConversionKey& other) const noexcept;
    };

    void copyLayersTo(Resource& target) const;
    bool loadFromOperatorNode(const YmfResourceOperatorNode* node, bool mergeLayers, bool reconstructFromSpectra,
                              EnclosingGroups& enclosing);
    void updateColorTransform(const ConversionKey& key, const ColorSpecPtr& targetSpec) const;

    std::vector<LayerPtr> layers;
    ResourceType type;
    ColorSpecPtr colorSpec;
    std::uint32_t storageType = 0;
    bool spatial = false;
    std::vector<std::vector<std::int64_t>> dimensionOrders;
    std::vector<std::vector<std::int64_t>> extraDimensionSizes;
    double physicalWidth = 0.0;
    double physicalHeight = 0.0;
    std::vector<std::wstring> dimensionNames;
    TextureOrigin textureOrigin;

    mutable boost::shared_mutex conversionMutex;
    mutable ConversionKey conversionKey;
    mutable std::shared_ptr<const vk::ColorTransform> conversionTransform;
};

using ResourcePtr = std::shared_ptr<Resource>;
using ResourceList = std::vector<ResourcePtr>;

// Whether a texture origin counts as set: present and not the index 2 that
// only an unknown name read from a file can give.
bool isOriginSet(const TextureOrigin& origin) noexcept;
// Both set and different: a lookup in one must mirror v of the other.
bool originsDiffer(const TextureOrigin& requested, const TextureOrigin& stored) noexcept;

// Over a list of resources; empty pointers are skipped.
double maxPhysicalWidth(const ResourceList& list);
double maxPhysicalHeight(const ResourceList& list);
std::uint64_t maxPixelWidth(const ResourceList& list, std::size_t level);
std::uint64_t maxPixelHeight(const ResourceList& list, std::size_t level);
std::uint64_t totalChannelCount(const ResourceList& list);
bool commonPhysicalSize(const ResourceList& list, Resource::PhysicalSize* out);
bool commonResolution(const ResourceList& list, std::size_t level, Resource::Resolution* out);
// Every entry must be set.
bool getConcatenatedValuesAt(const ResourceList& list, float* values, std::size_t count, float u, float v,
                             const TextureOrigin& origin, std::size_t level, bool interpolate, bool wrap);

// Fills target from source so that it covers targetPhysical; false when the
// pixel size this gives exceeds maxResampledElementCount.
bool resampleToPhysicalSize(const Resource::Level& source, Resource::PhysicalSize sourcePhysical,
                            Resource::PhysicalSize targetPhysical, Resource::Level& target,
                            const std::optional<Resource::Resolution>& targetPixelSize);

// A new resource loaded from a resource operator node; empty when it cannot
// be loaded.
std::shared_ptr<Resource> loadResource(const YmfResourceOperatorNode* node, bool mergeLayers,
                                       bool reconstructFromSpectra);
// Whether the axis names hold both "U" and "V".
bool hasUVDimensions(const std::vector<std::wstring>& names);

// The colour spec that combining a and b gives (possibly empty).
Resource::ColorSpecPtr commonColorSpec(const Resource& a, const Resource& b);

} // namespace ymf::resource
