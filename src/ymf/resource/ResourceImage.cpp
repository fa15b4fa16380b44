// Whole mip levels of a resource in a requested size, physical extent,
// orientation and colour specification, and the resampling behind them.
#include "ymf/resource/Resource.h"

#include "utils/BilinearSampling.h"
#include "utils/TextureResampling.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ymf::resource {

namespace {

using Level = Resource::Level;

// Up to this many channels sampleMipMapped blends two levels through a stack buffer, so sampling
// pixel after pixel does not allocate.
constexpr std::size_t stackSampleChannels = 64;

// The pixel count along one axis that a physical scale gives, or nothing
// when it cannot be a sensible image size.
std::optional<std::uint64_t> scaledPixels(std::uint64_t pixels, double scale)
{
    // Rounds to the nearest count but never below one pixel: 10 pixels at scale 1.26 give 12.6 +
    // 0.5, cut to 13, while 10 at 0.01 still give 1.
    const double value = std::max(static_cast<double>(pixels) * scale, 1.0) + 0.5;
    // Written as a negated comparison so that NaN is refused too. The test comes before the cast
    // because converting an out-of-range double to an integer is undefined.
    if (!(value < static_cast<double>(maxResampledElementCount)))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

bool withinElementLimit(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    std::uint64_t n = 1;
    for (const std::uint64_t factor : {width, height, depth, channels}) {
        // Dividing the limit instead of multiplying first keeps n from overflowing. A zero factor
        // passes and makes the product zero, so an empty image is within the limit.
        if (factor != 0 && n > maxResampledElementCount / factor)
            return false;
        n *= factor;
    }
    return n <= maxResampledElementCount;
}

double scaleOf(double target, double source)
{
    // An extent that is zero or negative on either side counts as unknown and leaves that axis
    // unscaled.
    return target > 0.0 && source > 0.0 ? target / source : 1.0;
}

void copyValues(const Level& source, Level& target)
{
    target.resize(source.dimensions());
    // An empty level may have no data pointer, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (source.elementCount() != 0)
        std::memcpy(target.data(), source.data(), source.elementCount() * sizeof(float));
}

void flipInto(const Level& source, Level& target)
{
    // With one level as source and target, the row copy below would overwrite rows it still has to
    // read, so the level flips itself instead.
    if (&source == &target) {
        target.flipVertically();
        return;
    }
    target.resize(source.dimensions());
    const std::uint64_t row = source.width() * source.channels();
    // Rows are mirrored within each depth slice: with 4 rows, target row 0 comes from source row
    // 3. The slices keep their order.
    for (std::uint64_t z = 0; z < source.depth(); ++z)
        for (std::uint64_t y = 0; y < source.height(); ++y)
            std::copy_n(source.data() + source.index(0, source.height() - 1 - y, z, 0), row,
                        target.data() + target.index(0, y, z, 0));
}

} // namespace

// Renders source as it looks over another physical extent. If the extents differ, the texture is
// first repeated or cropped at its own pixel density and then brought to targetPixelSize;
// otherwise only the pixel count changes. Without targetPixelSize the scaled size is kept. The
// result is false when that scaled size exceeds the element limit. Source and target must be
// different levels, because target is resized before source is read.
bool resampleToPhysicalSize(const Level& source, Resource::PhysicalSize sourcePhysical,
                            Resource::PhysicalSize targetPhysical, Level& target,
                            const std::optional<Resource::Resolution>& targetPixelSize)
{
    const std::uint64_t width = source.width();
    const std::uint64_t height = source.height();
    const std::uint64_t depth = source.depth();
    const std::uint64_t channels = source.channels();
    // A single pixel looks the same over any extent, so it skips the physical scaling and is
    // simply copied or spread.
    const bool singlePixel = width * height * depth == 1;
    const bool physicalDiffers =
        !(sourcePhysical.first == targetPhysical.first) || !(sourcePhysical.second == targetPhysical.second);

    // Needs a known source extent on at least one axis. If neither is positive, the physical sizes
    // are ignored and only the pixel size is matched.
    if (!singlePixel && physicalDiffers && (sourcePhysical.first > 0.0 || sourcePhysical.second > 0.0)) {
        const double sx = scaleOf(targetPhysical.first, sourcePhysical.first);
        const double sy = scaleOf(targetPhysical.second, sourcePhysical.second);
        const auto w = scaledPixels(width, sx);
        const auto h = scaledPixels(height, sy);
        if (!w || !h || !withinElementLimit(*w, *h, depth, channels))
            return false;
        const std::uint64_t W = *w;
        const std::uint64_t H = *h;

        // The tiled image is built in full only when it is no larger than the requested size, so a
        // large repeat count does not need a large intermediate image.
        if (!targetPixelSize || (W <= targetPixelSize->first && H <= targetPixelSize->second)) {
            // A larger extent repeats the texture, a smaller one crops its
            // top-left part.
            target.resize(W, H, depth, channels);
            // An empty source throws here instead of returning false, and target has already been
            // resized by then.
            if (width == 0 || height == 0)
                throw std::invalid_argument("set cardinality of closed interval must not be less than 1");
            // Rounding up includes the last, partly visible copy: 10 pixels at scale 1.5 give W =
            // 15 and two copies, the second starting at column 10 and cut to 5 columns.
            const auto nx = static_cast<std::uint64_t>(std::ceil(sx));
            const auto ny = static_cast<std::uint64_t>(std::ceil(sy));
            for (std::uint64_t ty = 0; ty < ny; ++ty) {
                const std::uint64_t y0 = (height * ty) % H;
                const std::uint64_t rows = std::min(height, H - y0);
                for (std::uint64_t tx = 0; tx < nx; ++tx) {
                    // The modulo matters when rounding leaves no room for the last copy: 3 pixels
                    // at scale 1.1 give W = 3 but two copies. The second starts at 3 % 3 = 0 and
                    // rewrites the same values instead of running past the row.
                    const std::uint64_t x0 = (width * tx) % W;
                    const std::uint64_t columns = std::min(width, W - x0);
                    for (std::uint64_t y = 0; y < rows; ++y)
                        std::copy_n(source.data() + source.index(0, y, 0, 0), columns * channels,
                                    target.data() + target.index(x0, y0 + y, 0, 0));
                }
            }
            if (!targetPixelSize)
                return true;
        } else {
            // The region tells the area filter to cover W by H pixels, so repeating or cropping
            // and shrinking happen in one pass. The minimum keeps this step from enlarging an
            // axis.
            source.downSampleArea(std::min<std::uint64_t>(W, targetPixelSize->first),
                                  std::min<std::uint64_t>(H, targetPixelSize->second), target, nullptr,
                                  KELMIRO::utils::ResampleRegion{W, H});
        }
        // Covers axes that are still too small. For W = 20, H = 10 and a request of 10 by 20, the
        // step above gives 10 by 10 and this one stretches the height.
        if (target.width() != targetPixelSize->first || target.height() != targetPixelSize->second)
            target.resampleBilinear(targetPixelSize->first, targetPixelSize->second, target);
        return true;
    }

    if (!targetPixelSize || (targetPixelSize->first == width && targetPixelSize->second == height)) {
        copyValues(source, target);
        return true;
    }
    const std::uint64_t tw = targetPixelSize->first;
    const std::uint64_t th = targetPixelSize->second;
    if (singlePixel) {
        target.resize(tw, th, depth, channels);
        for (std::uint64_t p = 0; p < tw * th; ++p)
            std::copy_n(source.data(), channels, target.data() + p * channels);
    } else if (tw >= width && th >= height) {
        source.resampleBilinear(tw, th, target);
    } else if (tw <= width && th <= height) {
        source.downSampleArea(tw, th, target);
    } else {
        // One axis shrinks while the other grows. Going from 8 by 4 to 4 by 8 first averages down
        // to 4 by 4, then interpolates up, so the shrinking axis is not merely point-sampled.
        Level shrunk;
        source.downSampleArea(std::min(tw, width), std::min(th, height), shrunk);
        shrunk.resampleBilinear(tw, th, target);
    }
    return true;
}

// Delivers one mip level after up to four steps in fixed order: resizing, channel matching,
// flipping and colour conversion. The result points either to image or, if nothing had to change
// and copyAlways is false, straight into the stored layer; such a pointer lasts only as long as
// that layer. Callers must therefore use the returned pointer and not image. Null means the
// request cannot be met, and image may already have been changed by then.
const Level* Resource::getImage(Level& image, const TextureOrigin& origin, std::size_t level, bool copyAlways,
                                const std::optional<vk::ImageDimensions>& targetShape,
                                const std::optional<PhysicalSize>& targetPhysicalSize, ColorSpecPtr targetSpec,
                                bool forceSpatial) const
{
    const ColorSpecPtr spec = std::move(targetSpec);
    if (layers.empty() || (targetShape && targetShape->channels == 0))
        return nullptr;
    // A level past the end fails only without a target shape. With one, the last level of the
    // layer stands in and is resampled.
    if (!targetShape && level >= maxMipLevelCount())
        return nullptr;

    const vk::ImageDimensions shape = getShape(level);
    const PhysicalSize physical{physicalWidth, physicalHeight};
    const bool uniformMode = !spatial && !forceSpatial;

    vk::ImageDimensions target = targetShape ? *targetShape : shape;
    const PhysicalSize extent = targetPhysicalSize ? *targetPhysicalSize : physical;
    // A non-spatial resource answers with one pixel whatever size was asked for, unless
    // forceSpatial is set. Depth and channels are still honoured.
    if (uniformMode)
        target.size = {1, 1};

    bool resamplePhysical = false;
    if (targetPhysicalSize && !uniformMode &&
        (!(extent.first == physical.first) || !(extent.second == physical.second))) {
        const auto w = scaledPixels(shape.width(), scaleOf(extent.first, physical.first));
        const auto h = scaledPixels(shape.height(), scaleOf(extent.second, physical.second));
        if (!w || !h || !withinElementLimit(*w, *h, shape.depth, shape.channels))
            return nullptr;
        // A changed extent matters only if it changes the rounded pixel count: 10 pixels going
        // from 10.0 to 10.2 still round to 10, so the stored data can be used as it is.
        resamplePhysical = *w != shape.width() || *h != shape.height();
    }
    if (!withinElementLimit(target.width(), target.height(), target.depth, target.channels))
        return nullptr;

    std::shared_ptr<const vk::ColorTransform> transform;
    if (type == ResourceType::Color && spec)
        transform = colorTransformTo(spec);
    std::uint64_t c = target.channels;
    if (transform) {
        // With a transform the requested channel count describes its output, while the steps
        // before it have to supply its input count, which c holds from here on.
        if (targetShape && transform->outputChannels() != targetShape->channels)
            return nullptr;
        c = transform->inputChannels();
    }
    // A level with a single row is the same either way up, so it avoids the copy.
    const bool flip = originsDiffer(origin, textureOrigin) && getHeight(level) >= 2;
    const Resource::Resolution targetPixels{static_cast<std::uint32_t>(target.width()),
                                            static_cast<std::uint32_t>(target.height())};
    const bool sameSize = target.width() == shape.width() && target.height() == shape.height();

    // The data so far: the untouched source level or the processed image.
    const Level* current = nullptr;
    bool processed = false;

    if (layers.size() == 1) {
        if (!layers.front() || layers.front()->empty())
            return nullptr;
        const Level& source = (*layers.front())[std::min(layers.front()->size() - 1, level)];
        current = &source;
        if (target.depth != shape.depth)
            return nullptr;
        if (!(sameSize && c == shape.channels && !resamplePhysical)) {
            // Only a single channel can be widened, by repeating its value, so 0.5 becomes 0.5,
            // 0.5, 0.5. Other channel counts have no defined mapping and fail.
            if (c != shape.channels && shape.channels > 1)
                return nullptr;
            if (resamplePhysical || !sameSize) {
                if (!resampleToPhysicalSize(source, physical, extent, image, targetPixels))
                    return nullptr;
                current = &image;
                processed = true;
            }
            if (c != shape.channels) {
                Level moved;
                // The resized data sits in image, which is also the destination. It has to move
                // out before image is resized for the new channel count.
                if (processed)
                    moved.swap(image);
                const Level& from = processed ? moved : source;
                image.resize(from.width(), from.height(), from.depth(), c);
                const std::uint64_t pixels = from.width() * from.height() * from.depth();
                for (std::uint64_t p = 0; p < pixels; ++p)
                    std::fill_n(image.data() + p * c, c, from.data()[p * from.channels()]);
                current = &image;
                processed = true;
            }
        }
    } else {
        // Several layers are placed side by side as channels of one image, so the channel count
        // must match as a whole and no widening takes place. Layers with 3 and 1 channels fill
        // offsets 0 to 2 and 3.
        if (c != shape.channels || target.depth != shape.depth)
            return nullptr;
        image.resize(target.width(), target.height(), target.depth, c);
        std::uint64_t offset = 0;
        Level resampled;
        for (const auto& layer : layers) {
            if (!layer || layer->empty())
                return nullptr;
            const Level* L = &(*layer)[std::min(layer->size() - 1, level)];
            // The channel check runs before the copy and keeps a layer from writing beyond its
            // pixel in image.
            if (L->depth() != target.depth || offset + L->channels() > c)
                return nullptr;
            if (resamplePhysical || L->width() != target.width() || L->height() != target.height()) {
                if (!resampleToPhysicalSize(*L, physical, extent, resampled, targetPixels))
                    return nullptr;
                L = &resampled;
            }
            const std::uint64_t pixels = target.width() * target.height() * target.depth;
            for (std::uint64_t p = 0; p < pixels; ++p)
                std::copy_n(L->data() + p * L->channels(), L->channels(), image.data() + p * c + offset);
            offset += L->channels();
        }
        current = &image;
        processed = true;
    }

    if (flip) {
        // If current already is image, this flips in place; otherwise it flips while copying, and
        // the stored level stays untouched.
        flipInto(*current, image);
        current = &image;
        processed = true;
    }

    if (transform) {
        // Overwriting in place needs data that is already in image and equal channel counts on
        // both sides. Otherwise the input is kept in a separate level, or read from the stored
        // one, while image takes the output size.
        if (processed && image.channels() == transform->outputChannels() &&
            image.channels() == transform->inputChannels()) {
            const std::size_t n = image.channels();
            transform->apply(image.data(), n, image.data() + image.elementCount(), image.data(), n);
        } else {
            Level moved;
            if (processed)
                moved.swap(image);
            const Level& from = processed ? moved : *current;
            if (from.channels() != transform->inputChannels())
                return nullptr;
            image.resize(from.width(), from.height(), from.depth(), transform->outputChannels());
            transform->apply(from.data(), from.channels(), from.data() + from.elementCount(), image.data(),
                             image.channels());
        }
        return &image;
    }

    if (!processed) {
        if (!copyAlways)
            return current;
        copyValues(*current, image);
    }
    return &image;
}

// Samples all layers at one texture coordinate and writes their channels one after another into
// values. du and dv are the steps in u and v that one output pixel covers, and they select the mip
// level. True requires exactly count channels to be filled; on false, values may be partly
// written.
bool Resource::sampleMipMapped(float* values, std::size_t count, double u, double v, std::array<double, 2> du,
                               std::array<double, 2> dv, const TextureOrigin& origin, bool wrap) const
{
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(du[0]) || !std::isfinite(du[1]) ||
        !std::isfinite(dv[0]) || !std::isfinite(dv[1]))
        return false;
    // Mirroring the coordinate replaces flipping the image, so the stored levels are read as they
    // are.
    if (originsDiffer(origin, textureOrigin))
        v = 1.0 - v;

    std::size_t filled = 0;
    float onStack[stackSampleChannels];
    std::vector<float> onHeap;
    for (const auto& layer : layers) {
        if (!layer || layer->empty())
            return false;
        const Level& base = layer->front();
        const double w0 = static_cast<double>(base.width());
        const double h0 = static_cast<double>(base.height());
        const double a = std::hypot(w0 * dv[0], h0 * dv[1]);
        const double b = std::hypot(w0 * du[0], h0 * du[1]);
        // The longer step, measured in base level pixels, decides: 4 pixels give level 2. A zero
        // step gives minus infinity, which the clamp below turns into level 0.
        double lod = std::log(std::max(a, b)) / std::log(2.0);
        lod = std::min(std::max(lod, 0.0), static_cast<double>(layer->size() - 1));
        const auto i = static_cast<std::size_t>(lod);
        const auto f = static_cast<float>(lod - static_cast<double>(i));

        const Level& image = (*layer)[i];
        const std::uint64_t channels = image.channels();
        if (filled + channels > count)
            return false;
        float* out = values + filled;
        if (image.width() == 1 && image.height() == 1) {
            std::copy_n(image.data(), channels, out);
        } else {
            // Pixel centres lie at half positions, hence the 0.5: on a level 4 pixels wide, u =
            // 0.125 gives coordinate 0, the first pixel.
            KELMIRO::utils::sampleBilinear(image, static_cast<double>(image.width()) * u - 0.5,
                                           static_cast<double>(image.height()) * v - 0.5, out, wrap, wrap, channels,
                                           0);
            if (f != 0.0f) {
                // Level i + 1 exists here, because lod is clamped to the last index and a fraction
                // can remain only below it.
                const Level& next = (*layer)[i + 1];
                if (next.channels() != channels)
                    return false;
                float* second = onStack;
                if (channels > stackSampleChannels) {
                    onHeap.resize(channels);
                    second = onHeap.data();
                }
                if (next.width() == 1 && next.height() == 1)
                    std::copy_n(next.data(), channels, second);
                else
                    KELMIRO::utils::sampleBilinear(next, static_cast<double>(next.width()) * u - 0.5,
                                                   static_cast<double>(next.height()) * v - 0.5, second, wrap, wrap,
                                                   channels, 0);
                // Linear blend between the two levels: a lod of 1.25 takes a quarter of level 2
                // and three quarters of level 1.
                for (std::uint64_t k = 0; k < channels; ++k)
                    out[k] = f * second[k] + (1.0f - f) * out[k];
            }
        }
        filled += channels;
    }
    return filled == count;
}

// Renders a physical window of the resource at a given pixel size, starting at physicalOffset.
// Coordinates beyond the resource's own extent wrap, so the texture repeats there.
void Resource::sampleRegion(Level& image, const TextureOrigin& origin, Resolution pixelSize,
                            PhysicalSize physicalExtent, PhysicalSize physicalOffset) const
{
    std::uint64_t channels = 0;
    for (const auto& layer : layers)
        if (layer && !layer->empty())
            channels += layer->front().channels();
    const std::uint64_t depth =
        !layers.empty() && layers.front() && !layers.front()->empty() ? layers.front()->front().depth() : 0;
    image.resize(pixelSize.first, pixelSize.second, depth, channels);
    if (depth == 0)
        return;

    const double stepX = physicalExtent.first / pixelSize.first;
    const double stepY = physicalExtent.second / pixelSize.second;
    // One output pixel's step as a fraction of the texture. It lets sampleMipMapped choose a
    // coarser level when the output is coarser than the stored data.
    const std::array<double, 2> du{stepX / physicalWidth, 0.0};
    const std::array<double, 2> dv{0.0, stepY / physicalHeight};
    for (std::uint32_t i = 0; i < pixelSize.second; ++i) {
        for (std::uint32_t j = 0; j < pixelSize.first; ++j) {
            // Samples at the pixel centre: 4 pixels over an extent of 2.0 have a step of 0.5, so
            // the first one lies at 0.25 and, with a physical width of 2.0, at u = 0.125.
            const double u = (stepX * (j + 0.5) + physicalOffset.first) / physicalWidth;
            const double v = ((i + 0.5) * stepY + physicalOffset.second) / physicalHeight;
            sampleMipMapped(image.data() + image.index(j, i, 0, 0), channels, u, v, du, dv, origin, true);
        }
    }
}

// Replaces several layers by one that holds all their channels. Each level is rendered over the
// full extent at its own size: a level half as wide as the base steps 2 base pixels and so samples
// from level 1.
bool Resource::mergeLayers()
{
    if (layers.empty())
        return false;
    if (layers.size() == 1)
        return true;
    const std::size_t n = maxMipLevelCount();
    auto merged = std::make_shared<Layer>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Resolution size{static_cast<std::uint32_t>(getWidth(k)), static_cast<std::uint32_t>(getHeight(k))};
        sampleRegion((*merged)[k], textureOrigin, size, {physicalWidth, physicalHeight}, {0.0, 0.0});
    }
    // Only now, since sampleRegion reads the old layers for every level. The merged layer is a new
    // object, so other holders of the old ones see no change.
    layers.assign(1, merged);
    return true;
}

// Builds a new layer with the same level sizes and the transform's output channels. The given
// layer is not modified, so it may be shared. A missing layer or transform gives a null pointer.
Resource::LayerPtr Resource::convertLayer(const LayerPtr& layer,
                                          const std::shared_ptr<const vk::ColorTransform>& transform)
{
    if (!layer || !transform)
        return {};
    auto converted = std::make_shared<Layer>(layer->size());
    for (std::size_t k = 0; k < layer->size(); ++k) {
        const Level& from = (*layer)[k];
        Level& to = (*converted)[k];
        to.resize(from.width(), from.height(), from.depth(), transform->outputChannels());
        transform->apply(from.data(), from.channels(), from.data() + from.elementCount(), to.data(), to.channels());
    }
    return converted;
}

// Compares colour specifications with tolerance but the values of level 0 exactly. Physical size,
// type and coarser levels are not compared.
bool Resource::isEqualTo(const std::shared_ptr<const Resource>& other) const
{
    if (!other)
        return false;
    if (other.get() == this)
        return true;
    if (static_cast<bool>(colorSpec) != static_cast<bool>(other->colorSpec))
        return false;
    if (colorSpec && !colorSpec->isFuzzyEqual(*other->colorSpec))
        return false;
    Level temporary;
    // Reads the other resource in this one's orientation, so two textures stored with opposite
    // origins can still be equal. Forcing spatial keeps a non-spatial one at its stored pixel
    // size.
    const Level* image = other->getImage(temporary, textureOrigin, 0, false, std::nullopt, std::nullopt, {}, true);
    return image && valuesMatch(*image, 0.0);
}

bool Resource::valuesMatch(const Level& image, double tolerance) const
{
    Level temporary;
    const Level* own = getImage(temporary, {}, 0, false, std::nullopt, std::nullopt, {}, true);
    if (!own || own->elementCount() != image.elementCount())
        return false;
    // The negated comparison makes a NaN on either side a mismatch, which a plain test for a
    // difference above the tolerance would let through.
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        if (!(std::abs(static_cast<double>(own->data()[i]) - image.data()[i]) <= tolerance))
            return false;
    return true;
}

} // namespace ymf::resource
