/*
 * Turns a VudUrira2 car paint into textures, shader uniforms and shader text for a target system.
 * Both init methods load the paint and hand it to initFromCarPaintData, which sets sizes and
 * models, fills the uniforms, builds the textures in index order and then assembles the shader.
 * Table sizes and flags are shared between these steps: the slice table among the uniforms has to
 * match the layer order of the flake texture, and the shader's defines have to match both. Colours
 * are converted to the target colour specification on the way, except for flakes whose matrix is
 * left to the caller.
 */
#include "decode/Cpa2Textures.h"

#include "carpaint/cpa2/CarPaintData.h"
#include "decode/CarPaintDecoderHelpers.h"
#include "decode/TextureDecoderHelpers.h"
#include "decode/shaders/ShaderSources.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/ThrowCollectedErrors.h"
#include "vk/base/CrashHandling.h"
#include "vk/base/Utf8.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

namespace {

// Entries of the θi slice table the shader declares (THETA_FI_SLICE_LUT_SIZE).
constexpr int sliceTableSize = 64;

// Load selections of CarPaintBase::loadFromYmfNode: the GLSL renderer wants
// the coat in the decoder's origin, resolution and size with uniform values
// spread; the others only the origin.
constexpr std::uint32_t glslLoadSelection = 15;
constexpr std::uint32_t otherLoadSelection = 1;

// Without a listener there is no range. The caller keeps the returned object in a named variable,
// because stageListener hands out a pointer into it.
std::optional<utils::SubProgressListenerProxy> stageRange(utils::ProgressListener* progress, double start, double end)
{
    if (progress == nullptr)
        return std::nullopt;
    return std::optional<utils::SubProgressListenerProxy>(std::in_place, progress, start, end);
}

utils::ProgressListener* stageListener(std::optional<utils::SubProgressListenerProxy>& range)
{
    return range ? &*range : nullptr;
}

void reportStage(utils::ProgressListener* progress, double fraction)
{
    if (progress != nullptr)
        progress->setProgress(fraction);
}

// A shader for a target system without GLSL: a fixed text of 512 characters.
std::string cpa2PlaceholderShader()
{
    std::string text = "VudUrira2 texture export: no shader source for this target system.";
    // The sentence is shorter than 512 characters, so the resize pads it with spaces and cuts
    // nothing.
    text.resize(512, ' ');
    return text;
}

std::string versionText(const ymf::YmfVersion& version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.revision);
}

// Normalised 3 × 3 weights proportional to exp(-2 (x² + y²)).
std::array<float, 9> downsamplingKernel()
{
    // The raw weights are 1 in the centre, exp(-2) = 0.135 at the sides and exp(-4) = 0.018 at the
    // corners, with the sum 1.615. After division they are about 0.619, 0.084 and 0.011. A total
    // of 1 keeps the brightness from drifting from level to level.
    std::array<float, 9> kernel{};
    float sum = 0.0f;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            const float w = std::exp(-2.0f * static_cast<float>(x * x + y * y));
            kernel[static_cast<std::size_t>((y + 1) * 3 + (x + 1))] = w;
            sum += w;
        }
    for (float& w : kernel)
        w /= sum;
    return kernel;
}

// A kernel position mirrored into [0, size); one still outside (an image of
// a single row or column) cannot be filtered.
std::int64_t mirrored(std::int64_t position, std::int64_t size)
{
    // The border pixel itself is not repeated: in a row of 8, position -1 becomes 1 and position 8
    // becomes 6. In a row of 1, position -1 becomes 1, which is still outside and throws.
    if (position < 0)
        position = -position;
    else if (position >= size)
        position = 2 * (size - 1) - position;
    if (position < 0 || position >= size)
        throw std::runtime_error(
            "cannot evaluate filter pixel: current filter mode leads to out-of-image pixel access.");
    return position;
}

// Half the width and height: the kernel centred on every second pixel.
utils::Texture<float> downsample(const utils::Texture<float>& image, const std::array<float, 9>& kernel)
{
    const auto w = static_cast<std::int64_t>(image.width());
    const auto h = static_cast<std::int64_t>(image.height());
    const std::uint64_t c = image.channels();
    // Integer division drops an odd last pixel, 5 becoming 2, and so agrees with the w >> k sizes
    // that flakeTexture reserves for its levels.
    utils::Texture<float> next(image.width() / 2, image.height() / 2, image.depth(), c);
    const auto nw = static_cast<std::int64_t>(next.width());
    const auto nh = static_cast<std::int64_t>(next.height());
    for (std::uint64_t z = 0; z < image.depth(); ++z)
        for (std::int64_t y = 0; y < nh; ++y)
            for (std::int64_t x = 0; x < nw; ++x) {
                float* out = &next(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), z, 0);
                for (int ky = -1; ky <= 1; ++ky) {
                    // Output row y is centred on input row 2y, so row 0 reads rows -1, 0 and 1,
                    // the first of them mirrored to 1. Slices in z are filtered separately, since
                    // they belong to different angles.
                    const std::int64_t sy = mirrored(2 * y + ky, h);
                    for (int kx = -1; kx <= 1; ++kx) {
                        const std::int64_t sx = mirrored(2 * x + kx, w);
                        const float weight = kernel[static_cast<std::size_t>((ky + 1) * 3 + (kx + 1))];
                        const float* in =
                            &image(static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy), z, 0);
                        for (std::uint64_t k = 0; k < c; ++k)
                            out[k] += weight * in[k];
                    }
                }
            }
    return next;
}

utils::Texture<vk::half> toHalf(const utils::Texture<float>& image)
{
    utils::Texture<vk::half> out(image.width(), image.height(), image.depth(), image.channels());
    const float* in = image.data();
    vk::half* target = out.data();
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        target[i] = vk::half(in[i]);
    return out;
}

utils::Texture<float> toFloat(const utils::Texture<vk::half>& image)
{
    utils::Texture<float> out(image.width(), image.height(), image.depth(), image.channels());
    const vk::half* in = image.data();
    float* target = out.data();
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        target[i] = static_cast<float>(in[i]);
    return out;
}

// Every pixel's first three channels times the matrix in the transform
// library's storage order (out = in × M), in place.
void multiplyFirstThree(utils::Texture<float>& image, const float matrix[9])
{
    const std::uint64_t c = image.channels();
    // With fewer than three channels the loop would run into the next pixel and past the end of
    // the image.
    if (c < 3)
        throw std::runtime_error("Stride of given range is too small");
    float* p = image.data();
    const std::uint64_t pixels = image.width() * image.height() * image.depth();
    for (std::uint64_t i = 0; i < pixels; ++i, p += c) {
        // The three inputs are copied first because the results overwrite them. Channels after the
        // third stay as they are.
        const float in[3] = {p[0], p[1], p[2]};
        for (int j = 0; j < 3; ++j)
            p[j] = in[0] * matrix[j] + in[1] * matrix[3 + j] + in[2] * matrix[6 + j];
    }
}

utils::Texture<float> transformed(const utils::Texture<float>& image, const vk::ColorTransform& transform)
{
    // The output may have a different channel count from the input, so a new image is needed
    // rather than a change in place.
    utils::Texture<float> out(image.width(), image.height(), image.depth(), transform.outputChannels());
    transform.apply(std::span<const float>(image.data(), image.elementCount()),
                    std::span<float>(out.data(), out.elementCount()));
    return out;
}

} // namespace

Cpa2Textures::Cpa2Textures() = default;

Cpa2Textures::~Cpa2Textures() = default;

ymf::RepresentationType Cpa2Textures::representationType() const
{
    return ymf::RepresentationType(ymf::RepresentationType::VudUrira2);
}

ymf::DiffuseModel Cpa2Textures::diffuseModel() const
{
    return ymf::DiffuseModel(ymf::DiffuseModel::Lambert);
}

ymf::FresnelVariant Cpa2Textures::fresnelVariant() const
{
    return ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994);
}

// True when the target is spectral and the flakes would need a matrix other than the identity.
// flakeTexture then stores the flakes in their own channels, and colorTransform supplies the
// matrix still to be applied. Both ask this method, so the matrix is neither applied twice nor
// lost.
bool Cpa2Textures::flakesUntransformed() const
{
    return targetColorSpec && targetColorSpec->isSpectral() && flakesTransform &&
           !flakesTransform->isIdentityTransform() &&
           std::dynamic_pointer_cast<const vk::MatrixColorTransform>(flakesTransform) != nullptr;
}

std::shared_ptr<const vk::MatrixColorTransform> Cpa2Textures::colorTransform(std::int32_t index) const
{
    // Index 1 is the flake texture, as in getTexture. A null result means that the texture already
    // holds target colours.
    if (index != 1 || !flakesUntransformed())
        return nullptr;
    return std::dynamic_pointer_cast<const vk::MatrixColorTransform>(flakesTransform);
}

bool Cpa2Textures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                const ymf::TextureOrigin& origin, std::int32_t system,
                                utils::ProgressListener* progress)
{
    // The base class comes first, because the lines below depend on the target system, colour
    // specification, origin and physical size.
    if (!TextureDecoder::initFromNode(node, target, origin, system, progress))
        return false;
    try {
        BOOST_LOG_SEV(logger, Severity::info) << "Loading data for representation class "
                                              << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
        cpa2::CarPaintData data;
        cpa2::CoatingCache cache{textureOrigin_};
        // Loading takes the first 40 percent of the progress and building the textures and shader
        // the rest.
        auto loading = stageRange(progress, 0.0, 0.4);
        loadFromYmfNode(node, data, targetColorSpec, targetSystem == v1_9::ID_KELMIRO_GLSL ? glslLoadSelection
                                                                                          : otherLoadSelection,
                        cache, stageListener(loading));
        auto assembly = stageRange(progress, 0.4, 1.0);
        initFromCarPaintData(data, widthMM_, heightMM_, stageListener(assembly));
        return true;
    } catch (const std::exception& e) {
        // Inconsistent data and unsupported target systems are reported by exceptions further
        // down; they end here as a log entry and false.
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

bool Cpa2Textures::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                                const ymf::TextureOrigin& origin, std::int32_t system,
                                utils::ProgressListener* progress)
{
    if (item == nullptr)
        return false;
    try {
        const ymf::RepresentationClass itemClass = item->getRepresentationClass(false);
        if (!item->hasValidVersion() || !(itemClass == ymf::RepresentationClass::VudUrira2)) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass.wstring()) << ", version "
                << versionText(item->getVersion()) << ")!";
            return false;
        }
        // The base class initialisation is not called on this path, so the target settings are
        // stored by hand. They have to be in place before the cache is built and the paint is
        // loaded. A null target gives a channel count of 0.
        targetSystem = system;
        targetColorSpec = target;
        channelCount = target ? target->channelCount() : 0;
        textureOrigin_ = origin;
        BOOST_LOG_SEV(logger, Severity::info)
            << "Creating texture decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring());

        cpa2::CarPaintData data;
        cpa2::CoatingCache cache{textureOrigin_};
        auto loading = stageRange(progress, 0.0, 0.4);
        loadFromRepresentationItem(item, data, targetColorSpec,
                                   targetSystem == v1_9::ID_KELMIRO_GLSL ? glslLoadSelection : otherLoadSelection,
                                   cache, stageListener(loading));
        // The item's maximum size is used as the physical size, in place of the widthMM_ and
        // heightMM_ that the node path passes.
        const auto size = item->getMaxSize();
        auto assembly = stageRange(progress, 0.4, 1.0);
        initFromCarPaintData(data, static_cast<float>(size.first), static_cast<float>(size.second),
                             stageListener(assembly));
        return true;
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

// Common end of both init methods. The order matters: sizes and coat models are set before
// setShaderUniforms reads them, and the uniforms come before the textures, so an unsupported
// target system is refused before any texture is built.
void Cpa2Textures::initFromCarPaintData(cpa2::CarPaintData& data, float physicalWidth, float physicalHeight,
                                        utils::ProgressListener* progress)
{
    const cpa2::CarpaintBTF& btf = data.flakes;
    const bool hasPatch = !btf.patches.empty() && !btf.patches.front().isEmpty();
    // A paint without a flake patch counts as 1 x 1 pixels.
    widthPixels_ = std::max<std::int64_t>(hasPatch ? static_cast<std::int64_t>(btf.patches.front().width()) : 0, 1);
    heightPixels_ = std::max<std::int64_t>(hasPatch ? static_cast<std::int64_t>(btf.patches.front().height()) : 0, 1);
    widthMM_ = physicalWidth;
    heightMM_ = physicalHeight;

    // Model 0 is Cook-Torrance and 1 is GGX; other values end the load. The shader assembly below
    // relies on this when it treats anything but 0 as GGX.
    switch (data.model) {
    case 0:
        model = ymf::SpecularModel(ymf::SpecularModel::CookTorrance);
        break;
    case 1:
        model = ymf::SpecularModel(ymf::SpecularModel::GGX);
        break;
    default:
        throw std::runtime_error("invalid BRDF model");
    }
    modelVariant = ymf::SpecularModelVariant();
    coatModel = data.coating.transmissionModel();
    coatVariant = data.coating.transmissionVariant();
    // A single-pixel patch counts as no flakes: the texture is still exported, but the GLSL shader
    // gets NO_FLAKES.
    flakes = hasPatch && btf.patches.front().width() * btf.patches.front().height() > 1;

    BOOST_LOG_SEV(logger, Severity::info) << "retrieve parameters...";
    setShaderUniforms(data);

    BOOST_LOG_SEV(logger, Severity::info) << "compute textures...";
    // The GLSL target gets a normal texture just for a coat with a real normal map. The other
    // targets get one whenever there is a coat model. This choice also decides whether there are
    // two or three textures.
    exportsNormal = targetSystem == v1_9::ID_KELMIRO_GLSL ? data.coating.hasNormalMap() : !coatModel.empty();
    const std::int32_t count = exportsNormal ? 3 : 2;
    if (exportsNormal) {
        // The reported pixel size grows to that of the normal map where this is larger.
        const auto normal = coatingNormalResource(data.coating);
        widthPixels_ = std::max<std::int64_t>(widthPixels_, static_cast<std::int64_t>(normal->getWidth(0)));
        heightPixels_ = std::max<std::int64_t>(heightPixels_, static_cast<std::int64_t>(normal->getHeight(0)));
    }
    // Clearing first drops the entries of an earlier load instead of reusing them.
    textures.clear();
    textures.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // Each texture gets an equal share of this stage. With three textures the second covers
        // 1/3 to 2/3, which is 0.6 to 0.8 of the whole when this stage runs from 0.4 to 1.
        auto range = stageRange(progress, static_cast<double>(i) / count, static_cast<double>(i + 1) / count);
        getTexture(data, i, textures[static_cast<std::size_t>(i)], stageListener(range));
        reportStage(progress, static_cast<double>(std::min(i + 1, count)) / count);
    }

    BOOST_LOG_SEV(logger, Severity::info) << "Assemble shader...";
    shader.clear();
    if (targetSystem == v1_9::ID_KELMIRO_GLSL) {
        // The same clamp as in setShaderUniforms, so NUM_LOBES equals the length of the
        // coefficient arrays.
        const int lobes = std::clamp(data.numLobes, 0, cpa2::CarPaintData::maxLobes);
        char line[64];
        std::snprintf(line, sizeof line, "#define NUM_LOBES %d\n", lobes);
        shader += line;
        if (!flakes)
            shader += "#define NO_FLAKES\n";
        if (exportsNormal)
            shader += "#define CLEARCOAT_YMF\n#define CLEARCOAT_YMF_NORMAL_ONLY\n";
        // The size is taken from the constant that also sizes the uniform array, so the two cannot
        // drift apart.
        std::snprintf(line, sizeof line, "#define THETA_FI_SLICE_LUT_SIZE %d\n", sliceTableSize);
        shader += line;
        shader += data.model == 0 ? "#define MODEL_CT\n" : "#define MODEL_GGX\n";
        // The source follows the defines, because the preprocessor has to see them before the code
        // that tests them.
        shader += shaders::cpa2_ymf_fsh;
    } else {
        shader = cpa2PlaceholderShader();
    }
}

// Checks the paint and the target system before it clears the old uniforms, so a refused paint
// leaves them untouched. It reads widthMM_, heightMM_ and coatModel, which the caller must have
// set.
void Cpa2Textures::setShaderUniforms(cpa2::CarPaintData& data)
{
    const cpa2::CarpaintBTF& btf = data.flakes;
    const std::size_t n = btf.patches.size();
    // The table needs one entry more than there are patches, for the end offset. With 64 entries
    // that allows 63 patches.
    if (n > static_cast<std::size_t>(sliceTableSize - 1))
        throw std::runtime_error("Internal shader uniform too small");
    if (n != btf.maxThetaI)
        throw std::runtime_error("Inconsistent FlakeBTF parameters");
    // Entry j is the first layer of patch j in the flake texture, and entry j + 1 is where it
    // ends. Patches with depths 3, 2 and 4 give 0, 3, 5, 9, followed by zeros. flakeTexture adds
    // up the depths in the same order, and the two sums have to stay alike.
    std::vector<int> sliceTable(sliceTableSize, 0);
    int offset = 0;
    for (std::size_t j = 0; j < n; ++j) {
        sliceTable[j] = offset;
        offset += static_cast<int>(btf.patches[j].depth());
    }
    sliceTable[n] = offset;

    if (targetSystem == v1_9::ID_WEBGL || targetSystem == v1_9::ID_IOS)
        throw std::runtime_error("TargetSystem not supported");
    // Rejects identifiers outside the known range, negative ones included.
    if (targetSystem > v1_9::ID_IOS || targetSystem < 0)
        throw std::runtime_error("Not implemented yet");
    const bool glsl = targetSystem == v1_9::ID_KELMIRO_GLSL;

    // A stored lobe count outside the array is clamped, so the loop stays within data.lobes.
    const auto lobes = static_cast<std::size_t>(std::clamp(data.numLobes, 0, cpa2::CarPaintData::maxLobes));
    std::vector<float> coefficients, f0s, spreads;
    for (std::size_t l = 0; l < lobes; ++l) {
        coefficients.push_back(data.lobes[l].coefficient);
        f0s.push_back(data.lobes[l].f0);
        spreads.push_back(data.lobes[l].roughness);
    }
    uniforms.clear();
    uniforms["IOR"] = data.coating.ior();
    uniforms["CT_diffuse"] = data.diffuse;
    uniforms["CT_coeffs"] = coefficients;
    uniforms["CT_F0s"] = f0s;
    uniforms["CT_spreads"] = spreads;
    if (glsl) {
        uniforms["hue_rot"] = hueRotation;
        uniforms["clearcoat_scale"] = clearcoatScale;
        uniforms["brdf_scale"] = brdfScale;
        uniforms["flake_scale"] = flakeScale;
        uniforms["btf_flake_boost"] = flakeBoost;
        // The condition matches exportsNormal for the GLSL target, so the scale is present exactly
        // when the normal texture is. A paint 30 wide over a map 10 wide gives 3, which repeats
        // the map three times.
        if (data.coating.hasNormalMap()) {
            const auto normal = coatingNormalResource(data.coating);
            uniforms["cc_uv_scale"] =
                floatArrayValue({widthMM_ / static_cast<float>(normal->getPhysicalWidth()),
                                 heightMM_ / static_cast<float>(normal->getPhysicalHeight())});
        }
    }
    uniforms["cc_no_refraction"] = coatModel == ymf::TransmissionModel::NonRefractiveDirac ? 1 : 0;
    uniforms["num_thetaF"] = static_cast<int>(btf.numThetaF);
    uniforms["num_thetaI"] = static_cast<int>(btf.numThetaI);
    uniforms["max_thetaI"] = static_cast<int>(btf.maxThetaI);
    uniforms["thetaFI_sliceLUT"] = sliceTable;
    if (glsl) {
        // The scale stays at 1 when there is no patch or when the flakes have no physical size,
        // which avoids a division by zero. Otherwise it is the paint's size over the flakes' size.
        std::vector<float> uvScale{1.0f, 1.0f};
        const bool hasPatch = n > 0 && !btf.patches.front().isEmpty();
        if (hasPatch && btf.width > 0.0f && btf.height > 0.0f)
            uvScale = {widthMM_ / btf.width, heightMM_ / btf.height};
        uniforms["flakes_uv_scale"] = floatArrayValue(uvScale);
        // Stored already squared, so a step of 0.1 is passed as 0.01.
        uniforms["btf_lightsigma_sqr"] = thetaFStep * thetaFStep;
    }
}

// Fills one entry: 0 is the colour table, 1 the flakes, 2 the coat normal. The settings ahead of
// the switch are defaults, and the flake and normal cases change the wrapping to repeat because
// they tile over the surface, while the colour table is indexed by angles and stays clamped.
void Cpa2Textures::getTexture(cpa2::CarPaintData& data, std::int32_t index, TextureStruct& entry,
                              utils::ProgressListener* progress)
{
    resetTextureEntry(entry);
    entry.wrapS = TextureStruct::glClampToEdge;
    entry.wrapT = TextureStruct::glClampToEdge;
    entry.isArray = false;
    entry.floatLevels.clear();
    entry.byteLevels.clear();
    // One level is enough for the colour table and the normal map; flakeTexture replaces this with
    // its own chain.
    entry.halfLevels.resize(1);

    switch (index) {
    case 0: {
        entry.name = "BRDFcolors";
        if (targetSystem == v1_9::ID_WEBGL || targetSystem == v1_9::ID_IOS) {
            entry.minFilter = TextureStruct::glNearest;
            entry.magFilter = TextureStruct::glNearest;
            throw std::runtime_error("TargetSystem not supported for now");
        }
        entry.minFilter = TextureStruct::glLinear;
        entry.magFilter = TextureStruct::glLinear;
        const auto& table = data.colorTable;
        // Checked before the transform runs, as it would otherwise read the table with the wrong
        // number of channels per pixel.
        if (!colorTableTransform || colorTableTransform->inputChannels() != table.channels())
            throw std::runtime_error("VudUrira2 color table does not match its color specification");
        utils::Texture<float> colors(table.width(), table.height(), table.depth(),
                                     colorTableTransform->outputChannels());
        colorTableTransform->apply(std::span<const float>(table.data(), table.elementCount()),
                                   std::span<float>(colors.data(), colors.elementCount()));
        entry.halfLevels[0] = toHalf(colors);
        break;
    }
    case 1:
        flakeTexture(data, entry, progress);
        break;
    case 2: {
        entry.name = "ClearcoatNormal";
        entry.minFilter = TextureStruct::glLinearMipmapLinear;
        entry.magFilter = TextureStruct::glLinear;
        entry.wrapS = TextureStruct::glRepeat;
        entry.wrapT = TextureStruct::glRepeat;
        const auto normal = coatingNormalResource(data.coating);
        const auto& layers = normal->getLayers();
        // Checked here because the first image is dereferenced below.
        if (layers.empty() || !layers.front() || layers.front()->empty())
            throw std::runtime_error("Clear coat normal map holds no image");
        entry.physicalWidth = static_cast<float>(normal->getPhysicalWidth());
        entry.physicalHeight = static_cast<float>(normal->getPhysicalHeight());
        entry.halfLevels[0] = toHalf(layers.front()->front());
        // The rows are turned over when the map was stored with another origin than the decoder's,
        // so that it lines up with the flakes.
        if (ymf::resource::originsDiffer(textureOrigin_, normal->getTextureOrigin()))
            entry.halfLevels[0].flipVertically();
        break;
    }
    default:
        throw std::runtime_error("Invalid parameter");
    }
}

// Puts the slices of all patches into one array texture with a mip chain. Sizes and offsets are
// settled and all levels allocated first; then the patches are converted in parallel, each into
// its own range of layers.
void Cpa2Textures::flakeTexture(const cpa2::CarPaintData& data, TextureStruct& entry,
                                utils::ProgressListener* progress)
{
    constexpr std::uint32_t glNearestMipmapLinear = 0x2702;
    const cpa2::CarpaintBTF& btf = data.flakes;
    entry.name = "BTFflakes";
    // Nearest filtering inside a level keeps single flakes distinct, and the linear part blends
    // between two levels. The iOS value uses the base level alone.
    entry.minFilter = targetSystem == v1_9::ID_IOS ? TextureStruct::glNearest : glNearestMipmapLinear;
    entry.magFilter = TextureStruct::glNearest;
    entry.wrapS = TextureStruct::glRepeat;
    entry.wrapT = TextureStruct::glRepeat;
    entry.isArray = true;

    const bool hasPatch = !btf.patches.empty() && !btf.patches.front().isEmpty();
    entry.physicalWidth = hasPatch ? btf.width : 0.0f;
    entry.physicalHeight = hasPatch ? btf.height : 0.0f;
    const std::uint64_t w = hasPatch ? btf.patches.front().width() : 1;
    const std::uint64_t h = hasPatch ? btf.patches.front().height() : 1;
    const std::uint64_t patchChannels = hasPatch ? btf.patches.front().channels() : 0;
    // floor(log2) of the shorter side, at least 1. For 8 x 16 pixels this gives 3 levels, 8 x 16,
    // 4 x 8 and 2 x 4. Stopping at 2 keeps both sides large enough for the mirrored kernel.
    int levels = 1;
    if (hasPatch)
        levels = std::max(1, static_cast<int>(std::floor(std::log2(static_cast<double>(std::min(w, h))))));

    std::shared_ptr<const vk::ColorTransform> transform = flakesTransform;
    // The matrix is left to the caller here, so the identity keeps the patch's own channels; c
    // then becomes the patch's channel count rather than the target's.
    if (flakesUntransformed())
        transform = std::make_shared<vk::IdentityColorTransform>(patchChannels);
    if (!transform || (hasPatch && transform->inputChannels() != patchChannels))
        throw std::runtime_error("VudUrira2 flakes do not match their color specification");
    const std::uint64_t c = transform->outputChannels();

    std::vector<std::uint64_t> offsets(btf.patches.size(), 0);
    std::uint64_t layers = 0;
    for (std::size_t j = 0; j < btf.patches.size(); ++j) {
        // Running sum of the depths, the same numbers as in the slice table that setShaderUniforms
        // gives to the shader.
        offsets[j] = layers;
        layers += btf.patches[j].depth();
    }
    entry.halfLevels.assign(static_cast<std::size_t>(levels), utils::Texture<vk::half>());
    // All levels are allocated before the threads start, since they write into them at the same
    // time and a resize would move the memory. Even without layers one is kept, so the texture is
    // not empty.
    for (int k = 0; k < levels; ++k)
        entry.halfLevels[static_cast<std::size_t>(k)].resize(w >> k, h >> k, std::max<std::uint64_t>(layers, 1), c);
    // Without a patch the 1 x 1 level made above is the whole result.
    if (!hasPatch)
        return;

    const bool flip = ymf::resource::originsDiffer(textureOrigin_, btf.textureOrigin);
    const std::array<float, 9> kernel = downsamplingKernel();
    float matrix[9];
    // A transform that can be given as a 3 x 3 matrix is applied in place; others go through
    // transformed.
    const bool isMatrix = transform->getMatrix(matrix);

    const auto count = static_cast<std::int64_t>(btf.patches.size());
    const int threads = std::max(1, omp_get_max_threads());
    // One slot per thread, so errors are stored without a lock. The thread count is passed to the
    // loop as well, which keeps the thread number within the vector.
    std::vector<std::string> errors(static_cast<std::size_t>(threads));
    std::atomic<bool> failed{false};
    std::int64_t done = 0;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int64_t j = 0; j < count; ++j) {
        // An OpenMP loop cannot be left with break, so after a failure the remaining patches are
        // skipped one by one.
        if (failed.load(std::memory_order_relaxed))
            continue;
        // An exception must not leave the parallel region, or the program would be terminated. It
        // is kept as text here and thrown again after the loop.
        try {
            vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>("Assemble Texture", [&] {
                const utils::Texture<vk::half>& patch = btf.patches[static_cast<std::size_t>(j)];
                // The levels were sized from the first patch, so one of another size would be
                // written to the wrong place or past the end.
                if (patch.width() != w || patch.height() != h || patch.channels() != patchChannels)
                    throw std::runtime_error("VudUrira2 flake patches differ in size");
                utils::Texture<float> image = toFloat(patch);
                if (flip)
                    image.flipVertically();
                if (isMatrix)
                    multiplyFirstThree(image, matrix);
                else
                    image = transformed(image, *transform);
                const std::uint64_t first = offsets[static_cast<std::size_t>(j)];
                for (int k = 0; k < levels; ++k) {
                    // The image's slices are consecutive layers of the level.
                    utils::Texture<vk::half>& level = entry.halfLevels[static_cast<std::size_t>(k)];
                    const std::uint64_t slice = image.width() * image.height() * c;
                    // Layers are stored one after another, so patch j starts at first * slice. For
                    // 4 x 4 pixels with 3 channels a slice has 48 values, and a patch with first =
                    // 5 begins at 240. The ranges of different patches do not overlap, so the
                    // threads need no lock.
                    std::transform(image.data(), image.data() + image.depth() * slice, level.data() + first * slice,
                                   [](float v) { return vk::half(v); });
                    // The next level is computed from the float image, not from the half values
                    // just stored, so rounding does not add up along the chain. After the last
                    // level no further image is made.
                    if (k + 1 < levels)
                        image = downsample(image, kernel);
                }
            });
        } catch (const std::exception& error) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = error.what();
        } catch (...) {
            failed.exchange(true);
            errors[static_cast<std::size_t>(omp_get_thread_num())] = "Unrecognized exception type";
        }
#pragma omp critical(cpa2FlakeProgress)
        {
            // The counter is shared and the listener is called from several threads, so both are
            // done by one thread at a time. Patches finish in varying order, so progress follows
            // the count of finished ones, not j.
            ++done;
            reportStage(progress, static_cast<double>(done) / static_cast<double>(count));
        }
    }
    // Reached after all threads have finished, so the error texts are complete and can be moved
    // out.
    if (failed.load())
        utils::throwCollectedErrors(std::move(errors), "Assemble Texture");
}

} // namespace KELMIRO::decode
