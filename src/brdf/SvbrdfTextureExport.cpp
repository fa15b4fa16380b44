/*
 * Turns the parameters of an svbrdf into textures and shader parameters for a renderer. A caller
 * asks numberOfGpuTextures for the count and then has packGpuTextures fill one record per index,
 * so both have to test the same conditions. The plain target gets one float texture per parameter.
 * For GLSL the parameters are brought to a common size and stacked four channels to a layer, while
 * clear coat, height, sheen albedo and Gaussian lobes get textures of their own. Every parameter
 * image passes through convertParameterForTarget, which falls back to defaults, except coat
 * resources and the lobes of the first Gaussian model, which are read directly.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/CoatingLayer.h"
#include "brdf/detail/CharlieSheenAlbedoTable.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"

#include <boost/log/sources/record_ostream.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace KELMIRO::brdf {

using ymf::resource::Resource;
using KELMIRO::utils::TextureStruct;
using S = ymf::ResourceSemantic;
using Level = svbrdf::Level;

namespace {

constexpr int idx(S semantic) noexcept
{
    return ymf::semanticIndex(semantic);
}

// The parameters the plain target may export, in this order.
constexpr std::array<int, 15> plainTargetSemantics{0, 1, 2, 3, 5, 6, 7, 10, 11, 13, 23, 24, 25, 26, 32};

// The layers of "svbrdfTex" in packing order with the names of their ranges.
struct PackedLayer
{
    S semantic;
    // Shader parameter that receives the layer's channel range as begin and end, the end being
    // exclusive.
    const char* rangeName;
};
// The order decides the channel offsets inside the stack. The shader learns them through the range
// names, so an entry may move as long as internalReflectionLayer moves with it.
constexpr std::array<PackedLayer, 12> packedLayers{{
    {S::Normal, "PARAM_DIFFUSEMODEL_NORMAL"},
    {S::DiffuseColor, "PARAM_DIFFUSEMODEL_COLOR"},
    {S::SpecularColor, "PARAM_SPECULARMODEL_COLOR"},
    {S::Lobes, "PARAM_SPECULARMODEL_LOBE"},
    {S::AnisotropicRotation, "PARAM_SPECULARMODEL_ANISOROT"},
    {S::Fresnel, "PARAM_SPECULARMODEL_FRESNEL"},
    {S::Alpha, "PARAM_TRANSPARENCY_ALPHA"},
    {S::SpecularAmount, "PARAM_COMPENSATIONMODEL_SPECULARAMOUNT"},
    {S::TransmissionColor, "PARAM_TRANSMISSION_COLOR"},
    {S::InternalReflectionAmount, "PARAM_COATING_INTERNALREFLAMOUNT"},
    {S::SheenColor, "PARAM_SHEENMODEL_COLOR"},
    {S::SheenLobes, "PARAM_SHEENMODEL_LOBE"},
}};
// Position of S::InternalReflectionAmount in packedLayers. packSvbrdfTexture uses it to pick the
// layer that is read from the coating instead of the parameter resources.
constexpr std::size_t internalReflectionLayer = 9;

void logError(const char* text)
{
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error) << text;
}

void logWarning(const std::string& text)
{
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << text;
}

// Material images tile over the surface and therefore repeat. Lookup tables clamp, since repeating
// would blend the values at one edge with those at the opposite edge.
void setSampler(TextureStruct& record, bool repeating)
{
    if (repeating) {
        record.minFilter = TextureStruct::glLinearMipmapLinear;
        record.magFilter = TextureStruct::glLinear;
        record.wrapS = record.wrapT = TextureStruct::glRepeat;
    } else {
        record.minFilter = record.magFilter = TextureStruct::glLinear;
        record.wrapS = record.wrapT = TextureStruct::glClampToEdge;
    }
}

void setPhysicalSize(TextureStruct& record, double width, double height)
{
    record.physicalWidth = static_cast<float>(width);
    record.physicalHeight = static_cast<float>(height);
}

// The two Gaussian models are told apart strictly: this is false for Gaussian2, whose lobes are
// packed in a different way.
bool isGaussian(const BrdfModelInfo& info)
{
    return info.model == ymf::SpecularModel::Gaussian;
}

bool isGaussian2(const BrdfModelInfo& info)
{
    return info.model == ymf::SpecularModel::Gaussian2;
}

// Width and height are the largest of different resources, so their product
// may exceed every stored image; it is bounded before layers of four float
// channels are made at that size.
bool withinTextureLimit(std::uint64_t width, std::uint64_t height)
{
    // The resource limit counts elements, and a texel of the packed layers has four of them.
    constexpr std::uint64_t maxPixels = ymf::resource::maxResampledElementCount / 4;
    // Dividing the limit avoids a product of width and height that could overflow. A width of zero
    // passes, which also keeps the division valid.
    return width == 0 || height <= maxPixels / width;
}

// Uniform resources come as one pixel whatever size is asked for; the packed
// stack needs every layer at the full size.
const Level* spreadToSize(const Level* image, std::uint64_t width, std::uint64_t height, Level& storage)
{
    // Null, empty and larger images are handed back unchanged, so the result can still have the
    // wrong size. The callers find that out later, by comparing dimensions.
    if (!image || image->isEmpty() || image->depth() != 1 || image->width() != 1 || image->height() != 1
        || (width == 1 && height == 1))
        return image;
    const std::uint64_t channels = image->channels();
    Level spread(width, height, 1, channels);
    const float* pixel = image->data();
    float* out = spread.data();
    for (std::uint64_t p = 0; p < width * height; ++p, out += channels)
        std::copy_n(pixel, channels, out);
    // The swap comes after the last read of the source pixel. The storage may therefore be the
    // very image that is being spread, as with the rotation in packGaussianTexture.
    storage.swap(spread);
    return &storage;
}

vk::half toHalf(float value)
{
    // Values beyond the half range become the largest half of their sign,
    // not infinity; NaN stays NaN on purpose: the renderer shows a broken
    // texel. Fixing the converted bits costs less than clamping the input.
    vk::half h(value);
    // Infinity has all exponent bits set and an empty mantissa, 0x7c00, while NaN has mantissa
    // bits and does not match. Thus 70000 converts to infinity and ends as 0x7bff, which is 65504,
    // and -70000 becomes -65504.
    if ((h.bits() & 0x7fffu) == 0x7c00u)
        h.setBits(static_cast<unsigned short>((h.bits() & 0x8000u) | 0x7bffu));
    return h;
}

// Multiplies the image by the factor resource's colour at its origin texel.
// A diffuse factor that cannot be read or applied fails; a specular one is
// applied as far as it was read and otherwise left out.
bool applyFactor(Level& image, const Resource& factor, const svbrdf::ColorSpecPtr& spec, bool diffuse)
{
    const std::uint64_t n = factor.getConvertedChannelCount(spec);
    // Has at least one element, so the buffer is valid even for a factor without channels, and
    // starts at zero so that a failed read leaves defined values.
    std::vector<float> f(std::max<std::uint64_t>(n, 1), 0.0f);
    bool read = false;
    try {
        read = n > 0 && factor.getConvertedValuesAt(f.data(), n, 0.0f, 0.0f, factor.getTextureOrigin(), 0, false, spec,
                                                   true);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read && diffuse)
        return false;
    const std::uint64_t channels = image.channels();
    const std::uint64_t pixels = image.isEmpty() ? 0 : image.width() * image.height() * image.depth();
    // A single value scales all channels of the image alike.
    if (n == 1) {
        float* v = image.data();
        for (std::uint64_t i = 0; i < pixels * channels; ++i)
            v[i] *= f[0];
        return true;
    }
    // A grey image takes on the channels of a coloured factor: 0.5 times (1, 0.5, 0.2) becomes
    // (0.5, 0.25, 0.1). The grey value is first repeated in each new channel, then multiplied
    // below.
    if (channels == 1 && n > 1) {
        Level widened(image.width(), image.height(), image.depth(), n);
        for (std::uint64_t p = 0; p < pixels; ++p)
            std::fill_n(widened.data() + p * n, n, image.data()[p]);
        image.swap(widened);
    } else if (n != channels) {
        // The channel counts cannot be paired. A diffuse image is given up, and the caller then
        // reverts to the default texture; a specular image stays as it is without the factor.
        return !diffuse;
    }
    float* v = image.data();
    for (std::uint64_t p = 0; p < pixels; ++p)
        for (std::uint64_t c = 0; c < n; ++c)
            v[p * n + c] *= f[c];
    return true;
}

// Images that do not hold T × P values on one slice of width × height pixels
// are left out (their layers stay zero), as is a rotation of another size.
template <class T>
void packLobes(std::uint64_t width, std::uint64_t height, const std::vector<const Level*>& lobes,
               const Level* rotation, vk::Image<T>& out, std::uint64_t angles, std::uint64_t params)
{
    const std::uint64_t g = lobes.size();
    // Clearing comes first so that an early return leaves an empty image, and so that the layers
    // of skipped lobes do not keep values from earlier contents.
    out.clear();
    if (width == 0 || height == 0 || angles * g == 0 || params == 0)
        return;
    out.resize(width, height, angles * g, params);
    const auto fits = [&](const Level* image, std::uint64_t channels) {
        return image && !image->isEmpty() && image->width() == width && image->height() == height
            && image->depth() == 1 && image->channels() >= channels;
    };
    // An unusable rotation counts as none: the angle is then zero and the parameters are copied
    // unchanged.
    if (!fits(rotation, 1))
        rotation = nullptr;
    for (std::uint64_t l = 0; l < g; ++l) {
        const Level* lobe = lobes[l];
        if (!fits(lobe, angles * params))
            continue;
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const float phi = rotation ? (*rotation)(x, y, 0, 0) : 0.0f;
                const float c = std::cos(phi);
                const float s = std::sin(phi);
                const float* pixel = &(*lobe)(x, y, 0, 0);
                for (std::uint64_t a = 0; a < angles; ++a) {
                    // The source keeps its theta angles one after the other in the channels of a
                    // single slice, so angle a starts at channel a * params.
                    const float* p = pixel + a * params;
                    // Output layers are grouped by theta angle, with the lobes inside each group.
                    // With two lobes, angle 1 of lobe 0 goes to layer 1 * 2 + 0 = 2.
                    T* d = &out(x, y, a * g + l, 0);
                    // A NaN angle counts as a rotation.
                    if (params == 4 && !(phi == 0.0f)) {
                        // Turns the first two parameters by minus phi and copies the other two. At
                        // phi = 90 degrees, (1, 0) becomes (0, -1).
                        d[0] = T(s * p[1] + c * p[0]);
                        d[1] = T(c * p[1] - s * p[0]);
                        d[2] = T(p[2]);
                        d[3] = T(p[3]);
                    } else {
                        for (std::uint64_t k = 0; k < params; ++k)
                            d[k] = T(p[k]);
                    }
                }
            }
        }
    }
}

} // namespace

// Lists what the plain target has to export even if no resource is set, in which case a default
// texture is produced. Transmission, alpha and height join the set only when they have a resource.
// Without a model the set is empty.
std::set<int> svbrdf::requiredParameters() const
{
    std::set<int> required;
    if (!brdfModel)
        return required;
    required = {idx(S::DiffuseColor), idx(S::Normal), idx(S::SpecularColor), idx(S::Lobes)};
    // The Gaussian model needs no rotation texture, because packLobes already turns its lobes by
    // the angle.
    if (brdfModel->isAnisotropic() && !isGaussian(modelInfo))
        required.insert(idx(S::AnisotropicRotation));
    if (brdfModel->hasFresnel() && modelInfo.fresnel
        && !(modelInfo.fresnelVariant == ymf::FresnelVariant::Schlick1994ColoredNoSeparateF0))
        required.insert(idx(S::Fresnel));
    if (brdfModel->hasEnergyCompensation())
        required.insert(idx(S::SpecularAmount));
    if (parameterResource(idx(S::TransmissionColor)))
        required.insert(idx(S::TransmissionColor));
    if (hasCoatingParameters() && !(clearCoatReflectionModel && clearCoatReflectionModel->isRough())) {
        required.insert(idx(S::ClearCoatNormal));
        required.insert(idx(S::ClearCoatIor));
    }
    if (parameterResource(idx(S::Alpha)))
        required.insert(idx(S::Alpha));
    if (parameterResource(idx(S::Height)))
        required.insert(idx(S::Height));
    if (brdfModel->hasSheenLobe()) {
        required.insert(idx(S::SheenColor));
        required.insert(idx(S::SheenLobes));
    }
    return required;
}

// Gives the number of valid indices for packGpuTextures. A condition added here needs its
// counterpart there, or the last index fails or a texture is never asked for.
int svbrdf::numberOfGpuTextures(int target) const
{
    if (!brdfModel)
        return 0;
    if (target == ID_KELMIRO_PLAIN) {
        const std::set<int> required = requiredParameters();
        // A parameter counts when the model requires it or when it has a resource, so a resource
        // the model could do without is exported as well.
        return static_cast<int>(std::count_if(plainTargetSemantics.begin(), plainTargetSemantics.end(), [&](int s) {
            return required.contains(s) || parameterResource(s);
        }));
    }
    if (target != ID_KELMIRO_GLSL)
        return 0;
    // Starts at one for the packed parameter texture, which exists for every model.
    int count = 1;
    if (hasCoatingParameters())
        ++count;
    if (hasHeight())
        ++count;
    const std::size_t angles = numberOfGaussThetaAngles();
    if (isGaussian(modelInfo)) {
        // Four is also the size of the gaussian_thetas shader parameter. With more angles the
        // Gaussian texture is not counted, and packGpuTextures refuses it by the same test.
        if (angles <= 4)
            ++count;
        else
            logWarning("Unsupported Gaussian model with " + std::to_string(angles)
                       + " theta angles encountered. (Only up to 4 angles are supported.)");
    } else if (isGaussian2(modelInfo)) {
        if (angles <= 4)
            ++count;
        else
            logWarning("Unsupported Gaussian2 model with " + std::to_string(angles) + " regular and "
                       + std::to_string(modelInfo.integralThetaAngles.size())
                       + " integral theta angles encountered.");
    }
    if (hasRoughClearCoatLobe() && !clearCoatGaussianImage.isEmpty())
        ++count;
    if (brdfModel->hasSheenLobe())
        ++count;
    return count;
}

void svbrdf::addShaderParameters(int target, ShaderParameters& parameters) const
{
    if (target == ID_KELMIRO_GLSL)
        parameters["normalExaggeration"] = normalExaggeration;
    // The limit guards the copy below, whose destination has exactly four elements.
    if ((isGaussian(modelInfo) || isGaussian2(modelInfo)) && modelInfo.gaussThetaAngles.size() <= 4) {
        // Unused places stay zero, so angles {0, 0.5} are passed as {0, 0.5, 0, 0}.
        std::vector<float> thetas(4, 0.0f);
        std::copy(modelInfo.gaussThetaAngles.begin(), modelInfo.gaussThetaAngles.end(), thetas.begin());
        parameters["gaussian_thetas"] = thetas;
    }
    // Without a transmission model the flag is 0, the same as for a refracting coat.
    const bool noRefraction = clearCoatTransmissionModel
        && clearCoatTransmissionModel->transmissionModel() == ymf::TransmissionModel::NonRefractiveDirac;
    parameters["cc_no_refraction"] = noRefraction ? 1 : 0;
}

// Fills the record for the texture at the given index and returns false, after logging an error,
// when the index or target is not available or packing fails. The index counts only textures that
// exist for this svbrdf, so the same index can mean different textures for different materials.
bool svbrdf::packGpuTextures(int index, int target, TextureStruct& record, const ymf::TextureOrigin& origin,
                             ShaderParameters& parameters) const
{
    if (!brdfModel) {
        logError("Invalid texture index (no textures available)");
        return false;
    }
    if (target == ID_KELMIRO_PLAIN) {
        const std::set<int> required = requiredParameters();
        int counted = 0;
        for (int s : plainTargetSemantics) {
            if (!required.contains(s) && !parameterResource(s))
                continue;
            // Counts the exported parameters passed so far, so index 2 selects the third one that
            // exists and not the third entry of plainTargetSemantics.
            if (counted++ != index)
                continue;
            Level image;
            const Level* level
                = convertParameterForTarget(ID_KELMIRO_PLAIN, s, image, origin, 0, true, std::nullopt, std::nullopt);
            // The converter may return an image that lives elsewhere. It is copied here because
            // the next steps move the image into the record.
            if (level != &image)
                image = *level;
            record.name = parameterName(s);
            record.isArray = false;
            setSampler(record, true);
            record.floatLevels.assign(1, std::move(image));
            record.halfLevels.clear();
            record.byteLevels.clear();
            // A default texture has no extent of its own and takes the largest physical size among
            // the resources.
            if (const ResourcePtr& resource = parameterResource(s))
                setPhysicalSize(record, resource->getPhysicalWidth(), resource->getPhysicalHeight());
            else
                setPhysicalSize(record, maxPhysicalWidth(false), maxPhysicalHeight(false));
            return true;
        }
        logError("Invalid texture index");
        return false;
    }
    if (target != ID_KELMIRO_GLSL) {
        logError("Invalid or unsupported target system ID");
        return false;
    }
    if (!colorSpec || colorSpec->isSpectral() || colorSpec->channelCount() != 3) {
        logError("ID_KELMIRO_GLSL requires trichromatic target color spec");
        return false;
    }

    // The increment stands last in each condition, so a texture that is absent uses up no index.
    // Without a clear coat, for example, the height texture moves up to index 1. The order of
    // these blocks defines the numbering.
    int position = 0;
    if (index == position++)
        return packSvbrdfTexture(record, origin, parameters);
    if (hasCoatingParameters() && index == position++) {
        ClearCoatTextureSources sources = ClearCoatTextureSources::fromResources(clearCoatNormalResource(),
                                                                                 clearCoatIorResource());
        // Roughness and colour are added only for coats that use them. A source left empty takes
        // no channels in the packed texture.
        if (hasRoughClearCoatLobe())
            sources.roughness = coatingResource(idx(S::Lobes));
        if (hasColoredClearCoat())
            sources.transmissionColor = coatingResource(idx(S::TransmissionColor));
        return packClearCoatTexture(sources, record, origin, colorSpec);
    }
    if (hasRoughClearCoatLobe() && !clearCoatGaussianImage.isEmpty() && index == position++) {
        fillClearCoatGaussianTexture(clearCoatGaussianImage, record);
        return true;
    }
    if (hasHeight() && index == position++) {
        Level height;
        const Level* image = convertParameterForTarget(ID_KELMIRO_GLSL, idx(S::Height), height, origin, 0, true,
                                                       std::nullopt, std::nullopt);
        record.name = "displacementTex";
        record.isArray = false;
        setSampler(record, true);
        record.halfLevels.clear();
        record.halfLevels.emplace_back(vk::Image<vk::half>(*image));
        record.floatLevels.clear();
        record.byteLevels.clear();
        // Read without a check, so hasHeight() may be true only while the height resource exists.
        const ResourcePtr& resource = parameterResource(idx(S::Height));
        setPhysicalSize(record, resource->getPhysicalWidth(), resource->getPhysicalHeight());
        return true;
    }
    if (brdfModel->hasSheenLobe() && index == position++) {
        const auto& table = detail::charlieSheenAlbedoTable;
        Level albedo(16, 16, 1, 1);
        // Sampled at (roughness, cos θ): x runs over the table's rows.
        for (std::uint64_t y = 0; y < 16; ++y)
            for (std::uint64_t x = 0; x < 16; ++x)
                albedo(x, y, 0, 0) = table.values[x * static_cast<std::uint64_t>(table.columns) + y];
        record.name = "sheenETex";
        record.isArray = false;
        // The axes are roughness and an angle's cosine, neither of which is periodic, so the table
        // is clamped.
        setSampler(record, false);
        setPhysicalSize(record, 0.0, 0.0);
        record.halfLevels.clear();
        record.byteLevels.clear();
        record.floatLevels.assign(1, std::move(albedo));
        return true;
    }
    if ((isGaussian(modelInfo) || isGaussian2(modelInfo)) && numberOfGaussThetaAngles() <= 4
        && index == position++)
        return packGaussianTexture(record, origin);
    logError("Invalid texture index");
    return false;
}

// Packs the parameters into "svbrdfTex" and reports in the shader parameters where each one lies.
// All layers share one size, the largest width and the largest height found among the resources.
// The record and the shader parameters are written only after packing has succeeded.
bool svbrdf::packSvbrdfTexture(TextureStruct& record, const ymf::TextureOrigin& origin,
                               ShaderParameters& parameters) const
{
    std::uint64_t width = ymf::resource::maxPixelWidth(parameterResources, 0);
    std::uint64_t height = ymf::resource::maxPixelHeight(parameterResources, 0);
    // With no pixel size to take from a resource, one texel is enough for uniform values and
    // defaults.
    if (width * height == 0)
        width = height = 1;
    if (!withinTextureLimit(width, height)) {
        logError("SVBRDF texture size exceeds the supported maximum");
        return false;
    }
    const std::pair<double, double> physical{maxPhysicalWidth(false), maxPhysicalHeight(false)};

    const bool internalReflection = hasCoatingParameters() && clearCoatSpec.usesInternalReflection();
    ResourcePtr internalSource;
    if (internalReflection) {
        internalSource = coatingResource(idx(S::InternalReflectionAmount));
        if (!internalSource)
            internalSource = defaultInternalReflection();
    }

    // Channels to ask for per layer. Lobes and Fresnel depend on the model; colours and normals
    // have three, and the remaining layers one.
    const auto requested = [this](S semantic) -> int {
        switch (semantic) {
        case S::Lobes:
        case S::Fresnel:
            return brdfModel->getNumberOfParameters(idx(semantic));
        case S::Normal:
        case S::DiffuseColor:
        case S::SpecularColor:
        case S::TransmissionColor:
        case S::SheenColor:
            return 3;
        default:
            return 1;
        }
    };
    // Decides whether a layer takes part. One that does not gets no channels and an empty range,
    // and the layers after it move forward.
    const auto present = [&](S semantic) {
        switch (semantic) {
        case S::AnisotropicRotation:
            return brdfModel->isAnisotropic() && !isGaussian(modelInfo);
        case S::Fresnel:
            return brdfModel->hasFresnel() && modelInfo.usesFresnelParameter();
        case S::Alpha:
            return hasAlpha();
        case S::SpecularAmount:
            return brdfModel->hasEnergyCompensation();
        case S::TransmissionColor:
            return hasTransmission();
        case S::InternalReflectionAmount:
            return internalReflection;
        case S::SheenColor:
        case S::SheenLobes:
            return brdfModel->hasSheenLobe();
        // Normal, diffuse colour, specular colour and lobes are packed for every model, from
        // defaults if they have no resource.
        default:
            return true;
        }
    };

    // The images list below points into these two arrays, so both must stay alive and unmoved
    // until packChannelLayers has run.
    std::array<Level, packedLayers.size()> converted;
    std::array<Level, packedLayers.size()> spread;
    std::vector<const vk::Image<float>*> images(packedLayers.size(), nullptr);
    std::array<std::pair<int, int>, packedLayers.size()> ranges{};
    int offset = 0;
    for (std::size_t i = 0; i < packedLayers.size(); ++i) {
        const S semantic = packedLayers[i].semantic;
        const Level* image = nullptr;
        if (present(semantic)) {
            const vk::ImageDimensions size{{width, height}, 1, static_cast<std::uint64_t>(requested(semantic))};
            // This value belongs to the coating and not to the parameter resources, so it is
            // fetched directly and without the fallback in convertParameterForTarget.
            if (i == internalReflectionLayer)
                image = internalSource->getImage(converted[i], origin, 0, false, size, physical, {}, false);
            else
                image = convertParameterForTarget(ID_KELMIRO_GLSL, idx(semantic), converted[i], origin, 0, false,
                                                  size, physical);
            image = spreadToSize(image, width, height, spread[i]);
        }
        // The range follows the channels actually delivered, not those requested, so it matches
        // what packChannelLayers stacks. Normal, diffuse and specular colour with three channels
        // each take 0 to 3, 3 to 6 and 6 to 9; an absent layer after them gets 9 to 9.
        const int channels = image && !image->isEmpty() ? static_cast<int>(image->channels()) : 0;
        ranges[i] = {offset, offset + channels};
        offset += channels;
        images[i] = channels > 0 ? image : nullptr;
    }

    vk::Image<vk::half> packed;
    if (!packChannelLayers(width, height, images, packed)) {
        logError("SVBRDF parameter images do not match the texture size");
        return false;
    }
    record.name = "svbrdfTex";
    record.isArray = true;
    setSampler(record, true);
    record.halfLevels.clear();
    record.halfLevels.emplace_back(std::move(packed));
    record.floatLevels.clear();
    record.byteLevels.clear();
    setPhysicalSize(record, physical.first, physical.second);
    parameters["textureSize"] = std::vector<float>{static_cast<float>(width), static_cast<float>(height)};
    for (std::size_t i = 0; i < packedLayers.size(); ++i)
        parameters[packedLayers[i].rangeName] = std::vector<int>{ranges[i].first, ranges[i].second};
    return true;
}

// Fills "gaussianTex". Gaussian2 lobes are converted like other parameters, while Gaussian lobes
// are collected from the resource's layers, one layer per lobe, and rearranged by
// packGaussianLobes. Unsuitable input leads to a warning and a partial or empty image, yet the
// result is still true, so the texture keeps its index.
bool svbrdf::packGaussianTexture(TextureStruct& record, const ymf::TextureOrigin& origin) const
{
    if (isGaussian2(modelInfo)) {
        const std::pair<double, double> physical = maxPhysicalSize(false);
        Level lobes;
        const Level* image = convertParameterForTarget(ID_KELMIRO_GLSL, idx(S::GaussianLobes), lobes, origin, 0,
                                                       false, std::nullopt, physical);
        record.name = "gaussianTex";
        record.isArray = true;
        setSampler(record, true);
        record.floatLevels.clear();
        record.byteLevels.clear();
        record.halfLevels.clear();
        setPhysicalSize(record, physical.first, physical.second);
        // A texel holds at most four channels. An image with more is replaced by an empty one.
        if (image->channels() <= 4) {
            record.halfLevels.emplace_back(vk::Image<vk::half>(*image));
        } else {
            logWarning("Invalid or unsupported resources for Gaussian2 model encountered.");
            record.halfLevels.emplace_back();
        }
        return true;
    }

    const ResourcePtr& lobesResource = parameterResource(idx(S::GaussianLobes));
    record.name = "gaussianTex";
    record.isArray = true;
    setSampler(record, true);
    record.floatLevels.clear();
    record.halfLevels.clear();
    record.byteLevels.clear();
    if (lobesResource)
        setPhysicalSize(record, lobesResource->getPhysicalWidth(), lobesResource->getPhysicalHeight());
    else
        setPhysicalSize(record, maxPhysicalWidth(false), maxPhysicalHeight(false));

    const std::uint64_t angles = numberOfGaussThetaAngles();
    const std::uint64_t params = static_cast<std::uint64_t>(std::max(modelInfo.numGaussParams, 0));
    std::vector<Level> reordered;
    std::vector<const Level*> accepted;
    std::uint64_t w0 = 0;
    std::uint64_t h0 = 0;
    float maximum = 0.0f;
    const std::size_t layerCount = lobesResource ? lobesResource->getLayers().size() : 0;
    // The accepted list keeps pointers to these elements. Reserving one place per layer rules out
    // a reallocation, which would leave those pointers dangling.
    reordered.reserve(layerCount);
    for (std::size_t k = 0; k < layerCount; ++k) {
        const Resource::LayerPtr& layer = lobesResource->getLayers()[k];
        if (!layer || layer->empty())
            continue;
        const Level& l = layer->front();
        // Theta angles may come as slices or as channels. For two angles with four parameters,
        // both 2 slices x 4 channels and 1 slice x 8 channels give the required 8.
        if (l.isEmpty() || l.depth() * l.channels() != angles * params) {
            logWarning("Invalid size of Gaussian lobe resource.");
            continue;
        }
        // The first usable lobe sets the size, and later ones have to match it.
        if (accepted.empty()) {
            w0 = l.width();
            h0 = l.height();
        } else if (l.width() != w0 || l.height() != h0) {
            logWarning("Gaussian lobe resources #0 and #" + std::to_string(accepted.size())
                       + " do not match in size, which is not yet supported.");
            continue;
        }
        if (l.channels() >= 4)
            maximum = std::max(maximum, channelMaximum(l, 3));
        const bool flip = ymf::resource::originsDiffer(origin, lobesResource->getTextureOrigin());
        // An image that is already flat and has the right orientation is used in place, without a
        // copy.
        if (l.depth() == 1 && !flip) {
            accepted.push_back(&l);
            continue;
        }
        const std::uint64_t slices = l.depth();
        const std::uint64_t channels = l.channels();
        // Joins the slices in the channel dimension, the form packLobes reads: with four channels,
        // slice 1 starts at channel 4. Rows are reversed on the way if the texture origins differ.
        Level& flat = reordered.emplace_back(w0, h0, 1, slices * channels);
        for (std::uint64_t y = 0; y < h0; ++y) {
            const std::uint64_t sy = flip ? h0 - 1 - y : y;
            for (std::uint64_t x = 0; x < w0; ++x)
                for (std::uint64_t z = 0; z < slices; ++z)
                    std::copy_n(&l(x, sy, z, 0), channels, &flat(x, y, 0, z * channels));
        }
        accepted.push_back(&flat);
    }
    if (accepted.size() != static_cast<std::size_t>(std::max(modelInfo.numGaussLobes, 0))
        || accepted.size() < layerCount)
        logWarning("Invalid or unsupported resources for Gaussian model encountered. (For Gaussian lobes, only "
                   "resource lookups with exactly one resource per lobe are supported yet.)");

    Level rotationImage;
    const Level* rotation = nullptr;
    // The rotation is asked for at the size of the lobes, so at least one lobe must have been
    // accepted to provide w0 and h0. The plain target is used because packLobes takes the sine and
    // cosine itself.
    if (brdfModel->isAnisotropic() && !accepted.empty()) {
        rotation = convertParameterForTarget(ID_KELMIRO_PLAIN, idx(S::AnisotropicRotation), rotationImage, origin,
                                             0, false, vk::ImageDimensions{{w0, h0}, 1, 1}, std::nullopt);
        rotation = spreadToSize(rotation, w0, h0, rotationImage);
        // Can be read without a null check because convertParameterForTarget falls back to a
        // default image.
        if (rotation->width() != w0 || rotation->height() != h0)
            rotation = nullptr;
    }
    // 65504 is the largest finite half. When the fourth channel goes beyond it, the whole texture
    // is stored as float, and the renderer finds the image in floatLevels instead of halfLevels.
    if (maximum > 65504.0f) {
        record.floatLevels.emplace_back();
        packGaussianLobes(w0, h0, accepted, rotation, record.floatLevels.back());
    } else {
        record.halfLevels.emplace_back();
        packGaussianLobes(w0, h0, accepted, rotation, record.halfLevels.back());
    }
    return true;
}

// Does not return null: when conversion fails, the default texture for the semantic is written to
// out. Otherwise the result may be out or an image held by the resource, so the pointer is valid
// only while both exist.
const Level* svbrdf::convertParameterForTarget(int target, int semantic, Level& out, const ymf::TextureOrigin& origin,
                                               std::size_t level, bool copy,
                                               const std::optional<vk::ImageDimensions>& size,
                                               const std::optional<std::pair<double, double>>& physical) const
{
    if (const Level* image = tryConvertParameterForTarget(target, semantic, out, origin, level, copy, size, physical))
        return image;
    // A parameter without a resource is normal and takes its default silently; the warning is for
    // a resource that was set but could not be used.
    if (parameterResource(semantic))
        logWarning("Invalid resource for given SVBRDF representation encountered that couldn't be converted to the "
                   "target system (e.g. wrong number of channels)! Reverting to default texture.");
    // The default takes the requested size, so it fits beside the other layers. Without a size, or
    // with an empty one, a single texel is made.
    if (size && size->width() * size->height() * size->depth != 0) {
        ymf::fillDefaultTexture(semantic, 0, out, size->width(), size->height(), size->depth, size->channels);
        return &out;
    }
    int channels = brdfModel ? brdfModel->getNumberOfParameters(semantic) : ymf::channelCountForSemantic(semantic);
    // A semantic of variable width still gets one channel: the result is never empty.
    channels = std::max(channels, 1);
    ymf::fillDefaultTexture(semantic, 0, out, 1, 1, 1, static_cast<std::uint64_t>(channels));
    return &out;
}

// Returns null when there is nothing to convert or a step fails, which leaves the default to the
// caller. Depending on the model, the image is either fetched as it is or computed by the model
// from the source and the lobes; a colour factor is multiplied in afterwards.
const Level* svbrdf::tryConvertParameterForTarget(int target, int semantic, Level& out,
                                                  const ymf::TextureOrigin& origin, std::size_t level, bool copy,
                                                  const std::optional<vk::ImageDimensions>& size,
                                                  const std::optional<std::pair<double, double>>& physical) const
{
    const ResourcePtr& resource = parameterResource(semantic);
    const ResourcePtr* factor = nullptr;
    if (semantic == idx(S::DiffuseColor) && diffuseFactor)
        factor = &diffuseFactor;
    else if (semantic == idx(S::SpecularColor) && specularFactor)
        factor = &specularFactor;
    // A factor without a map serves as the image itself. Only when both exist is there something
    // to multiply.
    const Resource* source = resource ? resource.get() : factor ? factor->get() : nullptr;
    const bool multiply = resource && factor;

    const Level* image = nullptr;
    if (!brdfModel || !brdfModel->canConvertParameterImage(target, semantic)) {
        if (!source)
            return nullptr;
        try {
            // A copy is forced when a factor follows, since scaling in place would change the
            // image stored in the resource.
            image = source->getImage(out, origin, level, copy || multiply, size, physical, colorSpec, false);
        } catch (const std::exception&) {
            return nullptr;
        }
        if (!multiply || !image)
            return image;
    } else {
        Level sourceImage;
        const Level* src = nullptr;
        // The model is still called when the source is missing or unreadable; it then receives
        // null and decides by its return value whether it can go on.
        if (source) {
            try {
                src = source->getImage(sourceImage, origin, level, false, size, physical, colorSpec, false);
            } catch (const std::exception&) {
                src = nullptr;
            }
        }
        Level lobeImage;
        const Level* lobe = nullptr;
        const ResourcePtr& lobes = parameterResource(idx(S::Lobes));
        // The lobes are passed along for conversions that depend on them. When the lobes
        // themselves are being converted, they are already the source.
        if (semantic != idx(S::Lobes) && lobes && brdfModel->canConvertParameterImage(target, idx(S::Lobes))) {
            std::optional<vk::ImageDimensions> lobeSize = size;
            if (lobeSize)
                lobeSize->channels = static_cast<std::uint64_t>(std::max(brdfModel->getNumberOfParameters(5), 1));
            try {
                lobe = lobes->getImage(lobeImage, origin, level, false, lobeSize, physical, colorSpec, false);
            } catch (const std::exception&) {
                lobe = nullptr;
            }
        }
        // The output takes its dimensions from the source, else from the requested size, else from
        // the lobes, and is a single texel if none of these is available.
        std::uint64_t w = 1, h = 1, d = 1;
        if (src) {
            w = src->width();
            h = src->height();
            d = src->depth();
        } else if (size) {
            w = size->width();
            h = size->height();
            d = size->depth;
        } else if (lobe) {
            w = lobe->width();
            h = lobe->height();
            d = lobe->depth();
        }
        if (!brdfModel->convertParameterImage(target, semantic, &out, w, h, d, src, lobe))
            return nullptr;
        // The source images are local to this branch, so the result has to be the one written to
        // out.
        image = &out;
        if (!multiply)
            return image;
    }
    // The factor is applied in place, so the image must be in out even if the resource returned a
    // pointer to its own data.
    if (image != &out)
        out = *image;
    if (!applyFactor(out, **factor, colorSpec, semantic == idx(S::DiffuseColor)))
        return nullptr;
    return &out;
}

// This overload and the one for half values differ only in the stored type. A negative parameter
// count is treated as zero, for which packLobes leaves the output empty.
void svbrdf::packGaussianLobes(std::uint64_t width, std::uint64_t height, const std::vector<const Level*>& lobes,
                               const Level* rotation, vk::Image<float>& out) const
{
    packLobes(width, height, lobes, rotation, out, numberOfGaussThetaAngles(),
              static_cast<std::uint64_t>(std::max(modelInfo.numGaussParams, 0)));
}

void svbrdf::packGaussianLobes(std::uint64_t width, std::uint64_t height, const std::vector<const Level*>& lobes,
                               const Level* rotation, vk::Image<vk::half>& out) const
{
    packLobes(width, height, lobes, rotation, out, numberOfGaussThetaAngles(),
              static_cast<std::uint64_t>(std::max(modelInfo.numGaussParams, 0)));
}

ClearCoatTextureSources::ClearCoatTextureSources(CoatingLayer& layer)
    : normal(layer.normalResource(true))
    , ior(layer.iorResource(true))
    , transmissionColor(layer.transmissionColorResource(true))
    , roughness(layer.specularLobeResource(true))
{
}

// Leaves colour and roughness empty; the caller adds them when the coat has them.
ClearCoatTextureSources ClearCoatTextureSources::fromResources(std::shared_ptr<Resource> normal,
                                                               std::shared_ptr<Resource> ior)
{
    ClearCoatTextureSources sources;
    sources.normal = std::move(normal);
    sources.ior = std::move(ior);
    return sources;
}

// Joins the channels of the images in list order and cuts the sequence into layers of four. Images
// with 3, 3 and 1 channels give 7 channels and (7 + 3) / 4 = 2 layers, the last component being
// padding. Null entries are skipped.
bool packChannelLayers(std::uint64_t width, std::uint64_t height, const std::vector<const vk::Image<float>*>& images,
                       vk::Image<vk::half>& out)
{
    const std::uint64_t pixels = width * height;
    std::uint64_t total = 0;
    for (const vk::Image<float>* image : images) {
        if (!image)
            continue;
        // Checked for the whole list before the output is touched, so a failed call leaves it as
        // it was.
        if (image->isEmpty() || image->width() * image->height() * image->depth() != pixels)
            return false;
        total += image->channels();
    }
    const std::uint64_t layers = (total + 3) / 4;
    // Nothing to pack is a success with an empty image, not an error.
    if (pixels == 0 || layers == 0) {
        out.clear();
        return true;
    }
    // Same dimensions keep the buffer; every component is written below,
    // padding included.
    out.resize(width, height, layers, 4);
    // One channel of an interleaved image: its first value and the distance to the value of the
    // next pixel.
    struct Channel
    {
        const float* data;
        std::uint64_t stride;
    };
    // A flat list lets a layer draw on several images. After a three-channel image, for instance,
    // layer 0 is completed by the first channel of the next one.
    std::vector<Channel> stackChannels;
    stackChannels.reserve(total);
    for (const vk::Image<float>* image : images) {
        if (!image)
            continue;
        for (std::uint64_t c = 0; c < image->channels(); ++c)
            stackChannels.push_back({image->data() + c, image->channels()});
    }
    vk::half* data = out.data();
    // Rows in parallel; the output is written in its own order, four stack
    // channels per texel.
    cv::parallel_for_(cv::Range(0, static_cast<int>(height)), [&](const cv::Range& rows) {
        // Each task writes only its own rows in every layer, so the tasks need no locking.
        const std::uint64_t begin = static_cast<std::uint64_t>(rows.start) * width;
        const std::uint64_t end = static_cast<std::uint64_t>(rows.end) * width;
        for (std::uint64_t layer = 0; layer < layers; ++layer) {
            const std::uint64_t first = layer * 4;
            // Is four except in the last layer, which may have fewer channels left.
            const std::uint64_t n = std::min<std::uint64_t>(4, total - first);
            vk::half* texel = data + (layer * pixels + begin) * 4;
            for (std::uint64_t p = begin; p < end; ++p, texel += 4) {
                for (std::uint64_t j = 0; j < n; ++j) {
                    const Channel& channel = stackChannels[first + j];
                    texel[j] = toHalf(channel.data[p * channel.stride]);
                }
                // Written explicitly because the resized buffer may still hold values from an
                // earlier use.
                for (std::uint64_t j = n; j < 4; ++j)
                    texel[j] = vk::half(0.0f);
            }
        }
    });
    return true;
}

// Stacks the coat's normal, IOR, transmission colour and roughness in that order. With all four
// there are 3 + 1 + 3 + 1 = 8 channels in two layers. Absent sources close up: without the colour,
// roughness moves from channel 7 to channel 4. No ranges are reported here, so the reader has to
// know which sources were set.
bool packClearCoatTexture(const ClearCoatTextureSources& sources, TextureStruct& record,
                          const ymf::TextureOrigin& origin, const svbrdf::ColorSpecPtr& colorSpec)
{
    struct Source
    {
        // Refers to the pointer in the caller's sources, so the list must not outlive them.
        const std::shared_ptr<Resource>& resource;
        std::uint64_t channels;
        // Selects conversion to the target colour spec; normals, IOR and roughness are read as
        // plain numbers.
        bool color;
    };
    const std::array<Source, 4> list{{{sources.normal, 3, false},
                                      {sources.ior, 1, false},
                                      {sources.transmissionColor, 3, true},
                                      {sources.roughness, 1, false}}};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::pair<double, double> physical{0.0, 0.0};
    for (const Source& source : list) {
        if (!source.resource)
            continue;
        width = std::max(width, source.resource->getWidth(0));
        height = std::max(height, source.resource->getHeight(0));
        physical.first = std::max(physical.first, source.resource->getPhysicalWidth());
        physical.second = std::max(physical.second, source.resource->getPhysicalHeight());
    }
    if (!withinTextureLimit(width, height)) {
        logError("Clear-coat texture size exceeds the supported maximum");
        return false;
    }
    std::array<Level, 4> converted;
    std::array<Level, 4> spread;
    std::vector<const vk::Image<float>*> images(list.size(), nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Without pixels there is nothing to fetch. The images then stay null, and the call
        // succeeds with an empty texture.
        if (!list[i].resource || width * height == 0)
            continue;
        const vk::ImageDimensions size{{width, height}, 1, list[i].channels};
        const Level* image = nullptr;
        try {
            image = list[i].resource->getImage(converted[i], origin, 0, false, size, physical,
                                               list[i].color ? colorSpec : svbrdf::ColorSpecPtr(), false);
        } catch (const std::exception&) {
            // A source that cannot be read is dropped like an absent one, and the channels after
            // it move forward.
            image = nullptr;
        }
        images[i] = spreadToSize(image, width, height, spread[i]);
    }
    vk::Image<vk::half> packed;
    if (!packChannelLayers(width, height, images, packed)) {
        logError("Clear-coat images do not match the texture size");
        return false;
    }
    record.name = "clearcoatTex";
    record.isArray = true;
    setSampler(record, true);
    record.halfLevels.clear();
    record.halfLevels.emplace_back(std::move(packed));
    record.floatLevels.clear();
    record.byteLevels.clear();
    setPhysicalSize(record, physical.first, physical.second);
    return true;
}

// Copies the image, so the record owns its data, and stores it as float without reducing it to
// half precision.
void fillClearCoatGaussianTexture(const vk::Image<float>& image, TextureStruct& record)
{
    record.name = "cc_gaussianTex";
    record.isArray = true;
    setSampler(record, true);
    record.halfLevels.clear();
    record.byteLevels.clear();
    record.floatLevels.assign(1, Level(vk::Image<float>(image)));
}

} // namespace KELMIRO::brdf
