/*
 * Holds a material resource as a list of layers, each a chain of float images at falling mip
 * levels, and samples it at texture coordinates. The channels of all layers are strung together
 * into one value, so a color spec has to match their sum and not a single layer. A lookup by
 * physical position becomes one by u and v, which fetches raw values and then runs them through a
 * color transform if one applies. That transform is cached for the latest target under a lock, and
 * setting another color spec drops it. The free functions at the end answer the same questions for
 * a list of resources.
 */
#include "ymf/resource/Resource.h"

#include "utils/BilinearSampling.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace ymf::resource {

namespace {

// Conversion inputs up to this many channels stay on the stack; spectral
// specs read from files can be longer.
constexpr std::size_t stackConversionChannels = 64;

// Clamps the level to the last one present: with three levels, a request for level 7 gives index
// 2. Only a null or empty layer throws.
const Resource::Level& levelOf(const Resource::LayerPtr& layer, std::size_t level)
{
    if (!layer || layer->empty())
        throw std::out_of_range("resource layer has no mip level");
    return (*layer)[std::min(layer->size() - 1, level)];
}

// Nearest texel index along one axis; the products stay in float as the
// bilinear path's positions do.
std::uint64_t nearestIndex(float coordinate, std::uint64_t size, bool wrap)
{
    // With size 4, a coordinate of 0.6 gives 2.4 and so texel 2. A coordinate of 1.0 gives 4,
    // which clamps to 3 or wraps to 0. The size must not be zero; getValuesAt turns away empty
    // images before calling.
    const double n = static_cast<double>(size);
    double x = std::floor(static_cast<double>(static_cast<float>(size) * coordinate));
    if (wrap) {
        x = std::fmod(x, n);
        // The remainder keeps the sign of its operand, so negative positions need one more period:
        // -0.1 at size 4 floors to -1 and ends at texel 3.
        if (x < 0.0)
            x += n;
    } else {
        x = std::clamp(x, 0.0, n - 1.0);
    }
    return std::min(static_cast<std::uint64_t>(x), size - 1);
}

bool isColor(const ResourceType& type)
{
    return type == ResourceType::Color;
}

} // namespace

// An origin counts as unset when it is empty or is the entry with index 2. The empty test comes
// first so that entry() is not dereferenced for an empty origin.
bool isOriginSet(const TextureOrigin& origin) noexcept
{
    return !origin.empty() && origin.entry()->index != 2;
}

// If either side is unset there is nothing to compare, and the answer is false, so getValuesAt
// does not flip.
bool originsDiffer(const TextureOrigin& requested, const TextureOrigin& stored) noexcept
{
    return isOriginSet(requested) && isOriginSet(stored) && !(requested == stored);
}

// The address alone is not enough, because a new spec can be allocated where a destroyed one used
// to be. Comparing the owners both ways tells the two apart.
bool Resource::ConversionKey::operator==(const ConversionKey& other) const noexcept
{
    return object == other.object && !owner.owner_before(other.owner) && !other.owner.owner_before(owner);
}

Resource::Resource(int kind, const ResourceType& type, PhysicalSize physicalSize, const TextureOrigin& textureOrigin,
                   bool useDefaultDimensionNames)
    : type(type)
    , spatial(kind == 1)
    , physicalWidth(physicalSize.first)
    , physicalHeight(physicalSize.second)
    , textureOrigin(textureOrigin)
{
    // Only spatial resources, those of kind 1, get the default names of their type; otherwise
    // dimensionNames stays as it was initialized.
    if (spatial && useDefaultDimensionNames)
        dimensionNames = ymf::channelLayoutNames(type);
}

// Starts from default members and then assigns, since the mutex cannot be copied. The copy gets a
// mutex and a transform cache of its own.
Resource::Resource(const Resource& other)
{
    *this = other;
}

Resource::~Resource() = default;

Resource& Resource::operator=(const Resource& other)
{
    if (this == &other)
        return *this;
    // The attributes include the per-layer dimension lists, so the layers have to be copied too
    // for the indexes to agree.
    other.copyAttributesTo(*this);
    other.copyLayersTo(*this);
    return *this;
}

void Resource::copyAttributesTo(Resource& target) const
{
    target.type = type;
    // Goes through the setter so that the target drops a transform cached for its former spec.
    target.setColorSpec(colorSpec);
    target.storageType = storageType;
    target.spatial = spatial;
    target.dimensionOrders = dimensionOrders;
    target.extraDimensionSizes = extraDimensionSizes;
    target.physicalWidth = physicalWidth;
    target.physicalHeight = physicalHeight;
    target.dimensionNames = dimensionNames;
    target.textureOrigin = textureOrigin;
}

void Resource::copyLayersTo(Resource& target) const
{
    target.layers.resize(layers.size());
    // Copies the images themselves, so scaling the copy leaves the source alone. A null layer in
    // the source becomes an empty one in the target.
    for (std::size_t i = 0; i < layers.size(); ++i)
        target.layers[i] = layers[i] ? std::make_shared<Layer>(*layers[i]) : std::make_shared<Layer>();
}

void Resource::appendImageLayer(const vk::Image<float>& image, std::vector<std::int64_t> dimensionOrder,
                                std::vector<std::int64_t> extraDimensionSizes)
{
    vk::Image<float> copy(image);
    auto layer = std::make_shared<Layer>();
    layer->emplace_back(std::move(copy));
    appendLayer(layer, std::move(dimensionOrder), std::move(extraDimensionSizes));
}

void Resource::appendLayer(const LayerPtr& layer, std::vector<std::int64_t> dimensionOrder,
                           std::vector<std::int64_t> extraSizes)
{
    // A null layer leaves all three lists untouched, which keeps them in step with one entry per
    // layer. A real layer is shared with the caller and not copied, so later scaling shows in both
    // places.
    if (!layer)
        return;
    layers.push_back(layer);
    dimensionOrders.push_back(std::move(dimensionOrder));
    extraDimensionSizes.push_back(std::move(extraSizes));
}

void Resource::clearLayers()
{
    layers.clear();
    dimensionOrders.clear();
    extraDimensionSizes.clear();
}

// Entries added by growing are null, which is why the loops over layers test for that.
void Resource::resizeLayers(std::size_t n)
{
    layers.resize(n);
}

void Resource::setMipLevelCount(std::size_t n)
{
    for (auto& layer : layers)
        if (layer)
            layer->resize(n);
}

// Replaces the content with one texel whose channels are the given values: {0.5, 0.5} becomes a
// 1x1x1 image of two channels. getValuesAt then returns the same values for any finite u and v.
void Resource::assignImage(const std::vector<float>& values)
{
    clearLayers();
    auto layer = std::make_shared<Layer>(1);
    Level& image = layer->front();
    image.resize(1, 1, 1, values.size());
    std::copy(values.begin(), values.end(), image.data());
    appendLayer(layer, {}, {});
}

void Resource::setColorSpec(const ColorSpecPtr& spec)
{
    // The cached transform starts from the old spec. Clearing the key as well makes the next
    // request build a new one. The test compares pointers, so an equal spec in another object also
    // clears the cache.
    if (spec != colorSpec) {
        conversionKey = {};
        conversionTransform.reset();
    }
    colorSpec = spec;
}

// Only color resources keep a spec. An absent argument means sRGB,E, while an argument that holds
// a null pointer sets no spec at all.
void Resource::setDefaultColorSpec(const std::optional<ColorSpecPtr>& spec)
{
    if (!isColor(type))
        setColorSpec({});
    else
        setColorSpec(spec ? *spec : colorSpecSRGB_E());
}

Resource& Resource::operator*=(float factor)
{
    // Scales each mip level along with the first, so the levels stay consistent with one another.
    for (auto& layer : layers)
        if (layer)
            for (auto& image : *layer)
                std::for_each(image.data(), image.data() + image.elementCount(), [&](float& x) { x *= factor; });
    return *this;
}

Resource& Resource::operator/=(float factor)
{
    for (auto& layer : layers)
        if (layer)
            for (auto& image : *layer)
                std::for_each(image.data(), image.data() + image.elementCount(), [&](float& x) { x /= factor; });
    return *this;
}

std::uint64_t Resource::getChannelCountOfFirstLayer() const
{
    if (layers.empty() || !layers.front() || layers.front()->empty())
        return 0;
    return layers.front()->front().channels();
}

// Sums the channels of level 0 over the layers: a layer of three channels and one of one give 4.
// This sum is what updateColorTransform compares with the color spec.
std::uint64_t Resource::getChannelCount() const
{
    std::uint64_t n = 0;
    for (const auto& layer : layers)
        if (layer && !layer->empty())
            n += layer->front().channels();
    return n;
}

std::uint64_t Resource::getConvertedChannelCount(const ColorSpecPtr& targetSpec) const
{
    // A null transform means that values are handed out unconverted, so the resource's own channel
    // count is the right answer then.
    if (isColor(type) && targetSpec)
        if (const auto transform = colorTransformTo(targetSpec))
            return transform->outputChannels();
    return getChannelCount();
}

std::size_t Resource::maxMipLevelCount() const
{
    std::size_t n = 0;
    for (const auto& layer : layers)
        if (layer)
            n = std::max(n, layer->size());
    return n;
}

vk::ImageDimensions Resource::getShape(std::size_t level) const
{
    vk::ImageDimensions shape;
    // The first layer decides whether the level exists; if not, the shape stays at its defaults.
    if (layers.empty() || !layers.front() || level >= layers.front()->size())
        return shape;
    if (layers.size() == 1)
        return (*layers.front())[level].dimensions();
    for (const auto& layer : layers) {
        if (!layer || layer->empty())
            continue;
        // A layer with fewer levels contributes its last one. Layers of 256x256 with three
        // channels and 128x128 with one give 256x256 with four channels.
        const auto& d = levelOf(layer, level).dimensions();
        shape.size.width = std::max(shape.size.width, d.width());
        shape.size.height = std::max(shape.size.height, d.height());
        shape.depth = std::max(shape.depth, d.depth);
        shape.channels += d.channels;
    }
    return shape;
}

// Skips layers that lack the level, where getShape takes their last level instead. The result is 0
// if no layer has it, and the list helpers below treat that as having no size.
std::uint64_t Resource::getWidth(std::size_t level) const
{
    std::uint64_t w = 0;
    for (const auto& layer : layers)
        if (layer && level < layer->size())
            w = std::max(w, (*layer)[level].width());
    return w;
}

std::uint64_t Resource::getHeight(std::size_t level) const
{
    std::uint64_t h = 0;
    for (const auto& layer : layers)
        if (layer && level < layer->size())
            h = std::max(h, (*layer)[level].height());
    return h;
}

Resource::Resolution Resource::getResolution(std::size_t level) const
{
    return {static_cast<std::uint32_t>(getWidth(level)), static_cast<std::uint32_t>(getHeight(level))};
}

// Looks at level 0 only. Without any usable layer the result is the lowest float, not 0.
float Resource::getMaxValue() const
{
    float best = std::numeric_limits<float>::lowest();
    for (const auto& layer : layers) {
        if (!layer || layer->empty())
            continue;
        const Level& image = layer->front();
        if (image.elementCount() == 0)
            best = std::max(best, 0.0f);
        // The running maximum is the first argument of std::max, so a NaN compares false and is
        // passed over.
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            best = std::max(best, image.data()[i]);
    }
    return best;
}

float Resource::getMeanValue() const
{
    double sum = 0.0;
    std::uint64_t n = 0;
    for (const auto& layer : layers) {
        if (!layer || layer->empty())
            continue;
        // Reads the last mip level, so a full chain costs only a few values per layer. Layers
        // weigh by their element count, and with no elements at all the division gives NaN.
        const Level& image = layer->back();
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            sum += image.data()[i];
        n += image.elementCount();
    }
    return static_cast<float>(sum / static_cast<double>(n));
}

bool Resource::containsValueOtherThan(float value, std::size_t level) const
{
    for (const auto& layer : layers) {
        if (!layer)
            throw std::out_of_range("resource layer has no mip level");
        // Does not clamp: at() throws std::out_of_range for a level the layer lacks. A difference
        // found in an earlier layer returns before that can happen.
        const Level& image = layer->at(level);
        // Written as a negated equality so that a NaN counts as a different value, even when the
        // value asked for is NaN.
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            if (!(image.data()[i] == value))
                return true;
    }
    return false;
}

bool Resource::isSpectral() const
{
    return isColor(type) && colorSpec && colorSpec->isSpectral();
}

bool Resource::hasSpectralReconstruction(bool skip) const
{
    // Where there is no color spec to judge, or the caller skips the check, the answer is true.
    if (!isColor(type) || skip || !colorSpec)
        return true;
    return colorSpec->hasSpectralReconstruction(true);
}

bool Resource::getValuesAt(float* values, std::size_t count, float u, float v, const TextureOrigin& origin,
                           std::size_t level, bool interpolate, bool wrap, std::uint64_t slice) const
{
    // NaN and infinity cannot be turned into a texel index. This also catches the quotients of
    // getValuesAtPosition when a physical size is zero.
    if (!std::isfinite(u) || !std::isfinite(v))
        return false;
    // Flips v between the two origins. For v = 0.25 clamping uses 0.75, while wrapping uses -0.25,
    // which lands on the same row one period lower.
    if (originsDiffer(origin, textureOrigin))
        v = wrap ? -v : 1.0f - v;

    // AnisoRotation values are not blended, whatever interpolate says.
    const bool nearest = !interpolate || type == ResourceType::AnisoRotation;
    std::size_t filled = 0;
    for (const auto& layer : layers) {
        if (filled >= count)
            break;
        const Level& image = levelOf(layer, level);
        // Each layer fills the next free part of the output, and the last one used may give only
        // some of its channels.
        const std::size_t n = std::min<std::uint64_t>(count - filled, image.channels());
        if (n == 0)
            continue;
        if (image.elementCount() == 0)
            return false;
        // A single texel needs no position, and this path does not look at slice either, so a
        // constant serves any slice.
        if (image.width() == 1 && image.height() == 1 && image.depth() == 1) {
            std::copy_n(image.data(), n, values + filled);
        } else if (nearest) {
            if (slice >= image.depth())
                throw std::invalid_argument("layer index out of range");
            const std::uint64_t x = nearestIndex(u, image.width(), wrap);
            const std::uint64_t y = nearestIndex(v, image.height(), wrap);
            std::copy_n(image.data() + image.index(x, y, slice, 0), n, values + filled);
        } else {
            // The half texel moves the position from edges to centres. With width 4, u = 0.5 gives
            // 1.5, halfway between texels 1 and 2.
            KELMIRO::utils::sampleBilinear(image, static_cast<float>(image.width()) * u - 0.5f,
                                           static_cast<float>(image.height()) * v - 0.5f, values + filled, wrap, wrap,
                                           n, slice);
        }
        filled += n;
    }
    // A single channel spreads over the whole output, so 0.3 read into three channels gives 0.3
    // three times. Two channels out of three are not extended, and the call returns false with
    // those two already written.
    if (filled == 1 && count > 1) {
        std::fill(values + 1, values + count, values[0]);
        filled = count;
    }
    return filled >= count;
}

bool Resource::getConvertedValuesAt(float* values, std::size_t count, float u, float v, const TextureOrigin& origin,
                                    std::size_t level, bool interpolate, const ColorSpecPtr& targetSpec, bool wrap,
                                    std::uint64_t slice) const
{
    std::shared_ptr<const vk::ColorTransform> transform;
    if (isColor(type) && targetSpec)
        transform = colorTransformTo(targetSpec);
    // No transform means either that none is needed or that none could be made, and raw values are
    // returned in both cases.
    if (!transform)
        return getValuesAt(values, count, u, v, origin, level, interpolate, wrap, slice);
    // The transform writes a fixed number of channels, so a buffer of another length is refused
    // before anything is written.
    if (count != transform->outputChannels())
        return false;

    // The transform reads and writes with different strides, so its input
    // never shares the output buffer.
    const std::size_t k = transform->inputChannels();
    float onStack[stackConversionChannels];
    std::vector<float> onHeap;
    float* input = onStack;
    if (k > stackConversionChannels) {
        onHeap.resize(k);
        input = onHeap.data();
    }
    if (!getValuesAt(input, k, u, v, origin, level, interpolate, wrap, slice))
        return false;
    transform->apply(input, k, input + k, values, count);
    return true;
}

bool Resource::getValuesAtPosition(float* values, std::size_t count, std::array<double, 2> position,
                                   const TextureOrigin& origin, std::size_t level, bool interpolate,
                                   const ColorSpecPtr& targetSpec, bool wrap, std::uint64_t slice) const
{
    // Position and physical size share one unit: 0.5 across a width of 2.0 gives u = 0.25. The
    // division is done in double and narrowed afterwards.
    const float u = static_cast<float>(position[0] / physicalWidth);
    const float v = static_cast<float>(position[1] / physicalHeight);
    return getConvertedValuesAt(values, count, u, v, origin, level, interpolate, targetSpec, wrap, slice);
}

std::shared_ptr<const vk::ColorTransform> Resource::colorTransformTo(const ColorSpecPtr& targetSpec) const
{
    // Targets sharing one projection share one transform.
    ConversionKey key;
    if (const auto* nonSpectral = dynamic_cast<const NonSpectralColorSpec*>(targetSpec.get())) {
        key.object = nonSpectral->getProjection().get();
        key.owner = nonSpectral->getProjection();
    } else {
        key.object = targetSpec.get();
        key.owner = targetSpec;
    }
    {
        // Repeated lookups for the same target need only the shared lock, so readers do not hold
        // each other up.
        boost::shared_lock<boost::shared_mutex> lock(conversionMutex);
        if (key == conversionKey)
            return conversionTransform;
    }
    boost::unique_lock<boost::shared_mutex> lock(conversionMutex);
    // Another thread may have stored this key between the release of the shared lock and the
    // taking of the exclusive one, so it is tested again.
    if (!(key == conversionKey))
        updateColorTransform(key, targetSpec);
    return conversionTransform;
}

void Resource::updateColorTransform(const ConversionKey& key, const ColorSpecPtr& targetSpec) const
{
    // Call with the exclusive lock held. The key is recorded even when no transform results, so
    // the same target is not worked out, or warned about, on the next lookup. Only one target is
    // remembered, so alternating between two rebuilds each time.
    conversionKey = key;
    conversionTransform.reset();
    if (!isColor(type) || !colorSpec || !targetSpec)
        return;
    const std::uint64_t n = getChannelCount();
    if (n == colorSpec->channelCount()) {
        conversionTransform = colorSpec->transformTo(*targetSpec, 1, 1);
    } else {
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::warning)
            << "Resource (" << n << " channels) has a non-matching color spec (" << colorSpec->channelCount()
            << " channels)" << (n == 3 ? ", assuming sRGB,E instead" : "");
        // Three channels under a spec of, say, 31 are read as sRGB,E. Any other mismatch leaves no
        // transform, and the values go out unconverted.
        if (n == 3)
            conversionTransform = colorSpecSRGB_E()->transformTo(*targetSpec, 1, 1);
    }
    // Dropping an identity transform sends lookups down the shorter raw path.
    if (conversionTransform && conversionTransform->isIdentityTransform())
        conversionTransform.reset();
}

double maxPhysicalWidth(const ResourceList& list)
{
    double w = 0.0;
    for (const auto& r : list)
        if (r)
            w = std::max(w, r->getPhysicalWidth());
    return w;
}

double maxPhysicalHeight(const ResourceList& list)
{
    double h = 0.0;
    for (const auto& r : list)
        if (r)
            h = std::max(h, r->getPhysicalHeight());
    return h;
}

std::uint64_t maxPixelWidth(const ResourceList& list, std::size_t level)
{
    std::uint64_t w = 0;
    for (const auto& r : list)
        if (r)
            w = std::max(w, r->getWidth(level));
    return w;
}

std::uint64_t maxPixelHeight(const ResourceList& list, std::size_t level)
{
    std::uint64_t h = 0;
    for (const auto& r : list)
        if (r)
            h = std::max(h, r->getHeight(level));
    return h;
}

// Gives the buffer length that getConcatenatedValuesAt demands for a list without null entries.
std::uint64_t totalChannelCount(const ResourceList& list)
{
    std::uint64_t n = 0;
    for (const auto& r : list)
        if (r)
            n += r->getChannelCount();
    return n;
}

bool commonPhysicalSize(const ResourceList& list, Resource::PhysicalSize* out)
{
    std::optional<Resource::PhysicalSize> common;
    for (const auto& r : list) {
        // Null entries and those without a full size have no say. If none is left, the result is
        // true with a size of 0 by 0, so only the return value tells agreement from conflict.
        if (!r || r->getPhysicalWidth() == 0.0 || r->getPhysicalHeight() == 0.0)
            continue;
        const Resource::PhysicalSize size{r->getPhysicalWidth(), r->getPhysicalHeight()};
        if (!common) {
            // The first size found is the measure for the rest, and the comparison is exact, with
            // no tolerance.
            common = size;
        } else if (!(common->first == size.first && common->second == size.second)) {
            if (out)
                *out = {0.0, 0.0};
            return false;
        }
    }
    if (out)
        *out = common.value_or(Resource::PhysicalSize{0.0, 0.0});
    return true;
}

bool commonResolution(const ResourceList& list, std::size_t level, Resource::Resolution* out)
{
    std::optional<Resource::Resolution> common;
    for (const auto& r : list) {
        // A resource that lacks this level reports 0 and is passed over, so it cannot cause a
        // conflict.
        if (!r || r->getWidth(level) == 0 || r->getHeight(level) == 0)
            continue;
        const auto resolution = r->getResolution(level);
        if (!common) {
            common = resolution;
        } else if (*common != resolution) {
            if (out)
                *out = {0, 0};
            return false;
        }
    }
    if (out)
        *out = common.value_or(Resource::Resolution{0, 0});
    return true;
}

bool getConcatenatedValuesAt(const ResourceList& list, float* values, std::size_t count, float u, float v,
                             const TextureOrigin& origin, std::size_t level, bool interpolate, bool wrap)
{
    std::size_t offset = 0;
    for (const auto& r : list) {
        // A null entry fails the call instead of being skipped, since skipping would shift the
        // channels of those after it.
        if (!r)
            return false;
        const std::size_t n = r->getChannelCount();
        if (offset + n > count)
            return false;
        if (!r->getValuesAt(values + offset, n, u, v, origin, level, interpolate, wrap, 0))
            return false;
        offset += n;
    }
    // The buffer must be filled exactly. On any false result the front part may already have been
    // written.
    return offset == count;
}

} // namespace ymf::resource
