/*
 * Moves the texture maps of a material fit between memory and an appearance file, and does the
 * per-texel arithmetic they need on the way. Writing collects the maps in an in-memory svbrdf
 * through one setter, which may shrink them to masked means, then stores that svbrdf below a
 * material node and adds a preview. Reading goes the other way and checks a map's shape before and
 * after loading it. The image helpers work on raw interleaved data, so each compares sizes or
 * resizes its output before touching a texel.
 */
#include "fitting/svbrdffitting/FittingDataHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>
#include <opencv2/core/utility.hpp>

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "decode/PreviewImages.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/resource/Resource.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Channels are not counted, so a caller that walks raw data must multiply a texel index by the
// channel count.
std::uint64_t mapTexelCount(const vk::ImageBase& image)
{
    return image.width() * image.height() * image.depth();
}

// Runs body(first, last) over blocks of [0, count) on the cores; each texel
// is handled alone, so results do not depend on the thread count.
template <class Body>
void forTexelBlocks(std::uint64_t count, const Body& body)
{
    constexpr std::uint64_t blockSize = 16384;
    // Rounds up so that a partial block at the end is still visited: 16385 texels give 2 blocks,
    // and 0 texels give none.
    const std::uint64_t blocks = (count + blockSize - 1) / blockSize;
    cv::parallel_for_(cv::Range(0, static_cast<int>(blocks)), [&](const cv::Range& range) {
        const std::uint64_t first = static_cast<std::uint64_t>(range.start) * blockSize;
        // One range may span several blocks and is passed on as a single run. The end is cut to
        // count because the last block is usually not full: for 16385 texels, block 1 covers 16384
        // to 16385 and not 32768.
        const std::uint64_t last = std::min(count, static_cast<std::uint64_t>(range.end) * blockSize);
        body(first, last);
    });
}

} // namespace

void copyTextureMasked(const FloatTexturePtr& source, FloatTexturePtr& target, const FloatTexture* mask,
                       float threshold)
{
    if (mask == nullptr) {
        // An existing target is assigned in place, so whoever else holds that pointer sees the new
        // contents. The source's pointer is never handed over, as a later change to one map would
        // then show in the other.
        if (!source)
            target.reset();
        else if (target)
            *target = *source;
        else
            target = boost::make_shared<FloatTexture>(*source);
        return;
    }

    if (!source)
        return;
    if (!target)
        throw std::runtime_error("Empty target texture not allowed in masked copy!");
    if (source->width() != mask->width() || source->height() != mask->height() || target->width() != mask->width()
        || target->height() != mask->height() || source->depth() != target->depth()
        || source->channels() != target->channels() || mask->channels() == 0)
        throw std::runtime_error("Masked copy needs a mask, source and target of one size and a source and "
                                 "target of one channel count");

    const std::uint64_t channels = target->channels();
    for (std::uint64_t y = 0; y < mask->height(); ++y)
        for (std::uint64_t x = 0; x < mask->width(); ++x)
            if ((*mask)(x, y, 0, 0) <= threshold)
                std::copy_n(&(*source)(x, y, 0, 0), channels, &(*target)(x, y, 0, 0));
}

void normalizeNormalTexture(const FloatTexturePtr& texture)
{
    // This comes before the channel check, so an empty texture never throws, whatever its channel
    // count.
    if (!texture || texture->isEmpty())
        return;
    if (texture->channels() < 3)
        throw std::runtime_error("A normal map needs three channels");
    const std::uint64_t channels = texture->channels();
    float* data = texture->data();
    forTexelBlocks(mapTexelCount(*texture), [&](std::uint64_t first, std::uint64_t last) {
        // The pointer advances by the full channel count, so channels after the third are stepped
        // over unchanged.
        for (float* texel = data + first * channels; first < last; ++first, texel += channels) {
            const float length = std::sqrt(texel[0] * texel[0] + texel[1] * texel[1] + texel[2] * texel[2]);
            // Dividing by a zero length would fill the texel with NaN. Otherwise (0, 0, 2) has
            // length 2 and scale 0.5 and becomes (0, 0, 1).
            if (length != 0.0f) {
                const float scale = 1.0f / length;
                texel[0] *= scale;
                texel[1] *= scale;
                texel[2] *= scale;
            }
        }
    });
}

// Two ramps of slope 2 join the flat ends to the unchanged middle: 0.04 gives 2 * 0.015 = 0.03,
// and 0.96 gives 0.02 + 0.95 = 0.97. The pieces meet at 0.025, 0.05, 0.95 and 0.975, so changing
// one limit means changing its neighbour's formula too. A NaN fails every comparison and ends as
// 1.
float rampAlpha(float a)
{
    if (a < 0.025f)
        return 0.0f;
    if (a < 0.05f)
        return 2.0f * (a - 0.025f);
    if (a < 0.95f)
        return a;
    if (a < 0.975f)
        return 2.0f * (a - 0.95f) + 0.95f;
    return 1.0f;
}

void rampAlphaImage(const FloatTexture* source, FloatTexture* target)
{
    if (source == nullptr || target == nullptr)
        return;
    // Resizing has to come before the data pointers are taken, since it may move the target's
    // storage.
    if (!(target->dimensions() == source->dimensions()))
        target->resize(source->dimensions());
    const float* from = source->data();
    float* to = target->data();
    // Runs over elements and not texels, so every channel is ramped.
    for (std::uint64_t i = 0, n = source->elementCount(); i < n; ++i)
        to[i] = rampAlpha(from[i]);
}

bool unpremultiplyAlpha(const FloatTexture* colour, const FloatTexture* alpha, FloatTexture* out,
                        const FloatTexture* mask, bool normalizeToMax)
{
    if (colour == nullptr || alpha == nullptr || out == nullptr || alpha->width() != colour->width()
        || alpha->height() != colour->height() || alpha->channels() > 1 || alpha->depth() > 1)
        return false;
    // Alpha has one layer: a colour of several layers would read past it.
    if (colour->depth() > 1 || alpha->isEmpty() != colour->isEmpty())
        return false;
    // Dropping an unsuitable mask means that every texel is divided, not that none is.
    if (mask != nullptr
        && (mask->width() != colour->width() || mask->height() != colour->height() || mask->channels() != 1
            || mask->depth() != 1))
        mask = nullptr;
    if (!(out->dimensions() == colour->dimensions()))
        out->resize(colour->dimensions());

    const std::uint64_t channels = colour->channels();
    forTexelBlocks(mapTexelCount(*colour), [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t t = first; t < last; ++t) {
            const double a = alpha->data()[t];
            double factor = 1.0;
            if (mask == nullptr || mask->data()[t] > 0.0f) {
                // Only the blend weight uses the clamped alpha; the divisors below take it as it
                // is.
                const double g = std::clamp(a, 0.0, 1.0);
                const double s = (3.0 - 2.0 * g) * g * g;
                // The weight s is a smoothstep of alpha. For alpha 0.5 it is 2 * 0.25 = 0.5, so
                // the factor is 0.5 / 0.55 + 0.5 / 0.5, about 1.91. For alpha 0 it is 0, which
                // leaves 1 / 0.05 = 20, and the 1e-8 keeps the second term at 0 instead of 0 / 0.
                factor = (1.0 - s) / (a + 0.05) + s / (a + 1e-8);
            }
            const float* in = colour->data() + t * channels;
            float* result = out->data() + t * channels;
            float largest = -std::numeric_limits<float>::infinity();
            for (std::uint64_t c = 0; c < channels; ++c) {
                result[c] = static_cast<float>(in[c] * factor);
                largest = std::max(largest, result[c]);
            }
            // One divisor for all channels keeps their ratios: (20, 10, 5) becomes (1, 0.5, 0.25).
            // Texels outside the mask pass through here as well, so a colour above 1 is scaled
            // down there too.
            if (normalizeToMax && largest > 1.0f)
                for (std::uint64_t c = 0; c < channels; ++c)
                    result[c] /= largest;
        }
    });
    return true;
}

// The caller provides room in out for one float per image channel. Masked and plain sums are
// gathered in the same pass, so the fallback for an empty selection needs no second one.
void maskedMean(float* out, const FloatTexture& image, const FloatTexture& mask)
{
    if (mask.width() != image.width() || mask.height() != image.height() || mask.channels() == 0)
        throw std::runtime_error("The mask of a masked mean must have the size of the map");
    const std::uint64_t channels = image.channels();
    std::vector<double> sums(channels, 0.0);
    std::vector<double> all(channels, 0.0);
    std::uint64_t selected = 0;
    std::uint64_t texels = 0;
    for (std::uint64_t z = 0; z < image.depth(); ++z)
        for (std::uint64_t y = 0; y < image.height(); ++y)
            for (std::uint64_t x = 0; x < image.width(); ++x, ++texels) {
                // A mask with fewer layers than the image lends its last layer to the remaining
                // ones, so a one-layer mask serves them all.
                const bool inside = mask(x, y, std::min(z, mask.depth() - 1), 0) > 0.0f;
                selected += inside ? 1 : 0;
                for (std::uint64_t c = 0; c < channels; ++c) {
                    const double value = image(x, y, z, c);
                    all[c] += value;
                    if (inside)
                        sums[c] += value;
                }
            }
    // A mask that selects nothing leaves the plain mean: a zero normal or
    // NaN colour would be no value to store.
    const std::vector<double>& total = selected > 0 ? sums : all;
    // The lower bound of 1 makes an image without texels give 0 rather than 0 / 0.
    const double count = static_cast<double>(selected > 0 ? selected : std::max<std::uint64_t>(texels, 1));
    for (std::uint64_t c = 0; c < channels; ++c)
        out[c] = static_cast<float>(total[c] / count);
}

bool readParameterTexture(const FloatTexturePtr& target, const brdf::svbrdf* svbrdf, int semantic)
{
    if (svbrdf == nullptr || !target)
        return false;
    const std::shared_ptr<ymf::resource::Resource>& resource = svbrdf->parameterResources.at(semantic);
    if (!resource || resource->maxMipLevelCount() == 0)
        return false;
    // The declared shape is compared before any pixels are loaded, so a map that could not fit the
    // target is turned down without spending memory on it.
    const vk::ImageDimensions shape = resource->getShape(0);
    const vk::ImageDimensions wanted = target->dimensions();
    const bool uniform = shape.width() == 1 && shape.height() == 1 && shape.depth == wanted.depth
        && shape.channels == wanted.channels;
    if (!(shape == wanted) && !uniform)
        return false;

    brdf::svbrdf::Level level;
    const brdf::svbrdf::Level* read = resource->getImage(level, ymf::TextureOrigin::BOTTOM_LEFT, 0, true,
                                                         std::nullopt, std::nullopt, nullptr, false);
    if (read == nullptr || read->isEmpty())
        return false;
    // The loaded image is checked again because the copy length comes from it and not from the
    // target; a larger image would write past the target's end.
    if (read->dimensions() == wanted) {
        std::copy_n(read->data(), read->elementCount(), target->data());
        return true;
    }
    if (read->width() != 1 || read->height() != 1 || read->depth() != wanted.depth
        || read->channels() != wanted.channels)
        return false;
    // A uniform map: its one texel per layer fills the layer.
    const std::uint64_t channels = wanted.channels;
    for (std::uint64_t z = 0; z < wanted.depth; ++z)
        for (std::uint64_t y = 0; y < wanted.height(); ++y)
            for (std::uint64_t x = 0; x < wanted.width(); ++x)
                std::copy_n(&(*read)(0, 0, z, 0), channels, &(*target)(x, y, z, 0));
    return true;
}

void SvbrdfParameterSetter::set(int semantic, const FloatTexture* image)
{
    using S = ymf::ResourceSemantic;
    if (image == nullptr)
        return;
    // Layers count here, so a 1 × 1 map of several layers is also averaged when there is a mask.
    const std::uint64_t n = mapTexelCount(*image);
    if (n > 1 && mask != nullptr && !mask->isEmpty()) {
        // The mean has a single layer, so all layers of the image merge into one texel. A mask of
        // another width or height makes maskedMean throw, and that reaches the caller.
        FloatTexture mean(1, 1, 1, image->channels());
        maskedMean(mean.data(), *image, *mask);
        svbrdf->setParameterTexture(semantic, mean, ymf::TextureOrigin::BOTTOM_LEFT,
                                    ymf::isPlainMapSemantic(semantic));
        return;
    }
    svbrdf->setParameterTexture(semantic, *image, ymf::TextureOrigin::BOTTOM_LEFT,
                                semantic == ymf::semanticIndex(S::Fresnel) || n == 1);
}

bool writeFittingDataToYmf(const FittingStep<float>::FittingData& data, const std::wstring& path,
                           const std::wstring& materialName, const double physicalSize[2],
                           const brdf::BrdfModelInfo* info, const FloatTexture* alpha, const FloatTexture* mask,
                           const FloatTexture* transmissionColor, bool unpremultiply)
{
    using S = ymf::ResourceSemantic;
    // Checked before the file is opened, so a call without a model leaves an existing file
    // untouched.
    if (info == nullptr || info->model.empty())
        return false;

    auto maps = std::make_shared<brdf::svbrdf>();
    maps->createBrdfModel(brdf::BrdfModelInfo(*info), 0);
    maps->physicalSize = {physicalSize[0], physicalSize[1]};

    // The setter shares the svbrdf, so everything set below ends up in maps. It skips null images,
    // which is why absent maps need no checks here.
    SvbrdfParameterSetter setter{maps, mask};
    const auto set = [&setter](S semantic, const FittingStep<float>::TexturePtr& texture) {
        setter.set(ymf::semanticIndex(semantic), texture.get());
    };
    set(S::Normal, data.normal);
    set(S::SpecularColor, data.specular);
    set(S::AnisotropicRotation, data.anisorot);
    set(S::Lobes, data.lobe);
    set(S::Fresnel, data.fresnel);
    set(S::SheenColor, data.sheen);
    set(S::SheenLobes, data.sheenLobe);
    set(S::ClearCoatIor, data.ccIor);
    set(S::ClearCoatNormal, data.ccNormal);
    setter.set(ymf::semanticIndex(S::Alpha), alpha != nullptr ? alpha : data.alpha.get());
    setter.set(ymf::semanticIndex(S::TransmissionColor), transmissionColor);
    // Only the alpha argument triggers the division, never the set's own alpha map. The division
    // runs on the full map without a mask, and the setter averages afterwards, so a masked mean is
    // taken over the divided colours.
    if (unpremultiply && alpha != nullptr && data.diffuse) {
        FloatTexture unpremultiplied;
        unpremultiplyAlpha(data.diffuse.get(), alpha, &unpremultiplied, nullptr, false);
        setter.set(ymf::semanticIndex(S::DiffuseColor), &unpremultiplied);
    } else {
        set(S::DiffuseColor, data.diffuse);
    }
    if (info->energyCompensation) {
        // A single texel bypasses the masked mean and is stored as exactly 1.
        FloatTexture one(1, 1, 1, 1);
        one.data()[0] = 1.0f;
        setter.set(ymf::semanticIndex(S::SpecularAmount), &one);
    }

    // Destroying the file by an exception discards what was written, so a
    // file without its representation never replaces the old one.
    struct NotWritten
    {
    };
    // NotWritten unwinds through the file's destructor before it turns into false. Other
    // exceptions are not caught and reach the caller.
    try {
        ymf::YmfFile file(path, true, false, true);
        if (!file.isOpen())
            return false;
        // The name is escaped because a material may be called something like "Probe/1", and a
        // slash separates path levels in HDF5.
        ymf::YmfMaterialNode* material = createMaterialNode(file.getMaterials(true), ymf::escapeNodeName(materialName));
        if (material == nullptr)
            throw NotWritten();
        // Receives the position of the new representation, which the preview step needs to find
        // it, so the maps must be written first.
        std::int32_t index = -1;
        if (!maps->writeToYmf(material, index, ymf::YmfVersion::current(), 1))
            throw NotWritten();
        // A file without its preview is kept, as the maps are in it.
        const bool previewStored
            = decode::computePreviewImage(decode::PreviewImageSettings(), material, static_cast<std::uint64_t>(index),
                                          decode::kelmiroPreviewCreator(), nullptr);
        // Closed only after the preview attempt, as that still writes below the material node. The
        // result reports the preview alone, so false does not prove that no file was left behind.
        file.close();
        return previewStored;
    } catch (const NotWritten&) {
        return false;
    }
}

ymf::YmfMaterialNode* createMaterialNode(ymf::YmfBaseNode* collection, const std::string& name)
{
    if (collection == nullptr)
        return nullptr;
    // The cast turns both a failed creation and a child of another node type into null, so the
    // caller has one case to test.
    return dynamic_cast<ymf::YmfMaterialNode*>(collection->createChild(name, "com.vemko.Material", false));
}

} // namespace KELMIRO::fitting::svbrdffitting
