/*
 * Stores imported textures as parameter resources of one svbrdf, which is finally written into a
 * material node. The map writers each pick a slot number, resource type and entry name and end in
 * writeMap; colour maps first pass through writeColorMap, which may keep an earlier uniform colour
 * as a factor. Normals can also be derived from a height map stored before. writeRepresentation
 * comes last, as it stores what the svbrdf holds by then.
 */
#include "import/SvbrdfImporter.h"

#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/resource/Resource.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace KELMIRO::import {

namespace {

using base::logging::ESeverity;
using ymf::resource::ResourceType;

// These numbers select the svbrdf's parameter slots. A writer and its has... query must use the
// same one, or a stored map would not be found.
constexpr int diffuseSemantic = 0;
constexpr int normalSemantic = 1;
constexpr int specularSemantic = 2;
constexpr int lobeSemantic = 5;
constexpr int fresnelSemantic = 6;
constexpr int clearCoatNormalSemantic = 23;
constexpr int clearCoatIorSemantic = 24;
constexpr int heightSemantic = 26;

} // namespace

// Compares with the first channel only, so two later channels may lie up to 1/128 apart. A fourth
// channel counts as well: (0.5, 0.5, 0.5, 1) is not grey.
bool isGreyImage(const brdf::svbrdf::Level& image)
{
    // No pixels means not grey, decided before the division by the channel count.
    if (image.data() == nullptr || image.elementCount() == 0)
        return false;
    const std::uint64_t channels = image.channels();
    if (channels == 1)
        return true;
    const float* pixel = image.data();
    const std::uint64_t pixels = image.elementCount() / channels;
    for (std::uint64_t p = 0; p < pixels; ++p, pixel += channels)
        for (std::uint64_t c = 1; c < channels; ++c)
            if (std::fabs(pixel[c] - pixel[0]) > 0.00390625f)
                return false;
    return true;
}

SvbrdfImporter::SvbrdfImporter(const std::wstring& materialName)
    : MaterialImporter(materialName)
{
}

SvbrdfImporter::~SvbrdfImporter() = default;

// Requests a single level and moves the pixels into it through the returned reference. A resource
// already in the slot is replaced without a log record; the overwrite warning belongs to
// writeColorMap.
void SvbrdfImporter::writeMap(int semantic, const ResourceType& type, const char* entryName, Image image,
                              const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin,
                              const double* physicalSize)
{
    auto& levels = svbrdf.setParameterResource(semantic, type, colorSpec, 1, physicalSize, origin, entryName, true);
    Image& level = levels.at(0);
    level = std::move(image);
}

// The old colour must be read before the writeMap call at the end, which replaces the resource it
// comes from.
void SvbrdfImporter::writeColorMap(int semantic, const char* entryName, Image image, const ColorSpecPtr& colorSpec,
                                   const ymf::TextureOrigin& origin, const double* physicalSize)
{
    const auto& existing = svbrdf.parameterResource(semantic);
    if (existing) {
        // A uniform (0.8, 0.2, 0.1) under a three-channel grey map becomes the factor. A
        // one-channel map, a coloured map or an earlier texture takes the warning branch instead.
        if (!existing->isSpatial() && image.channels() >= 3 && isGreyImage(image)) {
            // A uniform colour under a grey texture lives on as the colour factor.
            float value[3] = {1.0f, 1.0f, 1.0f};
            // If the value cannot be read, no factor is set and the new map is still written.
            if (existing->getValuesAt(value, 3, 0.0f, 0.0f, ymf::TextureOrigin::TOP_LEFT, 0, false, false)) {
                if (semantic == diffuseSemantic)
                    svbrdf.setDiffuseFactor(value[0], value[1], value[2], colorSpec);
                else
                    svbrdf.setSpecularFactor(value[0], value[1], value[2], colorSpec);
            }
        } else {
            BOOST_LOG_SEV(log(), ESeverity::warning) << "Existing color resource will be overwritten. Intentionally?";
        }
    }
    writeMap(semantic, ResourceType::Color, entryName, std::move(image), colorSpec, origin, physicalSize);
}

void SvbrdfImporter::writeDiffuseColorMap(Image image, const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin,
                                          const double* physicalSize)
{
    writeColorMap(diffuseSemantic, "diffuse", std::move(image), colorSpec, origin, physicalSize);
}

void SvbrdfImporter::writeSpecularColorMap(Image image, const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin,
                                           const double* physicalSize)
{
    writeColorMap(specularSemantic, "specular", std::move(image), colorSpec, origin, physicalSize);
}

void SvbrdfImporter::writeNormalMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    writeMap(normalSemantic, ResourceType::Normal, "normal", std::move(image), {}, origin, physicalSize);
}

void SvbrdfImporter::writeHeightMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    writeMap(heightSemantic, ResourceType::Height, "height", std::move(image), {}, origin, physicalSize);
}

void SvbrdfImporter::writeFresnelMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    // The parameter count of a Fresnel term is the model object's.
    if (!svbrdf.brdfModel)
        throw std::runtime_error("Fresnel map written before a BRDF model was set");
    if (!svbrdf.modelInfo.fresnel
        || static_cast<int>(image.channels()) != svbrdf.brdfModel->getNumberOfFresnelParameters())
        BOOST_LOG_SEV(log(), ESeverity::warning) << "BRDF model has no Fresnel, resource is created anyway";
    writeMap(fresnelSemantic, ResourceType::Fresnel, "fresnel", std::move(image), {}, origin, physicalSize);
}

void SvbrdfImporter::writeLobeParametersMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    if (!svbrdf.brdfModel)
        throw std::runtime_error("Lobe parameters map written before a BRDF model was set");
    // A mismatch is logged, not refused: a one-channel map under a model with two lobe parameters
    // is stored with its one channel.
    if (static_cast<int>(image.channels()) != svbrdf.brdfModel->getNumberOfLobeParameters())
        BOOST_LOG_SEV(log(), ESeverity::warning) << "Number of specular lobe parameters in resource and BRDF model do "
                                                    "not match - resource is written anyway";
    writeMap(lobeSemantic, ResourceType::Lobe, "lobe", std::move(image), {}, origin, physicalSize);
}

void SvbrdfImporter::writeClearCoatIORMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    writeMap(clearCoatIorSemantic, ResourceType::IOR, "clearcoat_ior", std::move(image), {}, origin, physicalSize);
}

void SvbrdfImporter::writeClearCoatNormalMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize)
{
    writeMap(clearCoatNormalSemantic, ResourceType::Normal, "clearcoat_normal", std::move(image), {}, origin,
             physicalSize);
}

// Takes height differences between each pixel's neighbours and stores unit normals through
// writeNormalMap, replacing a normal map already there.
void SvbrdfImporter::computeNormalMapFromHeight(const ymf::TextureOrigin& origin, const double* physicalSize)
{
    const auto failure = [] { return std::runtime_error("Faild to compute Normal from Height resource"); };
    const auto height = svbrdf.parameterResource(heightSemantic);
    if (!height)
        throw failure();
    std::optional<ymf::resource::Resource::PhysicalSize> target;
    if (physicalSize != nullptr)
        target = ymf::resource::Resource::PhysicalSize{physicalSize[0], physicalSize[1]};
    // `read` must live as long as `heights`, which may point to it.
    Image read;
    const Image* heights = height->getImage(read, origin, 0, false, std::nullopt, target, {}, false);
    if (heights == nullptr || heights->data() == nullptr)
        throw failure();

    // The height resource's own size gives the pixel width and is passed on to the normal map;
    // `physicalSize` only goes into the getImage request.
    const double size[2] = {height->getPhysicalWidth(), height->getPhysicalHeight()};
    const std::uint64_t w = heights->width();
    const std::uint64_t h = heights->height();
    const float pixelWidth = static_cast<float>(size[0] / static_cast<double>(w));
    const float scale = 1.0f;
    Image normals(w, h, 1, 3);
    const auto at = [&](std::uint64_t x, std::uint64_t y) { return (*heights)(x, y, 0, 0); };
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            // Inside the image the difference spans two pixels. At a border the clamped neighbour
            // is the pixel itself, so the span is one pixel and doubling restores the scale:
            // heights 0, 2, 4 give (2 - 0) * 2, 4 - 0 and (4 - 2) * 2, each 4. The test for x > 0
            // keeps the unsigned x - 1 from wrapping.
            float dx = at(std::min(x + 1, w - 1), y) - at(x > 0 ? x - 1 : 0, y);
            if (x == 0 || x == w - 1)
                dx *= 2.0f;
            // In an image one row high both neighbours clamp to the same pixel, so dy is 0.
            float dy = at(x, std::min(y + 1, h - 1)) - at(x, y > 0 ? y - 1 : 0);
            if (y == 0 || y == h - 1)
                dy *= 2.0f;
            // The differences span two pixels, so z is two pixel widths. With dx 4, dy 0 and pixel
            // width 1 this is (-4, 0, 2), normalised to about (-0.894, 0, 0.447).
            float n[3] = {-dx * scale, dy * scale, 2.0f * pixelWidth};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Equal heights with a pixel width of 0 give a zero vector, stored as it is because
            // dividing by its length would give NaN.
            for (std::uint64_t c = 0; c < 3; ++c)
                normals(x, y, 0, c) = length != 0.0f ? n[c] / length : n[c];
        }
    }
    writeNormalMap(normals, origin, size);
    BOOST_LOG_SEV(log(), ESeverity::info) << "Computed normalmap from height";
}

// True for a uniform value as well as for a texture, since only the presence of a resource counts.
bool SvbrdfImporter::hasDiffuseColorMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(diffuseSemantic));
}

bool SvbrdfImporter::hasSpecularColorMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(specularSemantic));
}

bool SvbrdfImporter::hasNormalMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(normalSemantic));
}

bool SvbrdfImporter::hasHeightMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(heightSemantic));
}

bool SvbrdfImporter::hasFresnelMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(fresnelSemantic));
}

bool SvbrdfImporter::hasLobeParametersMap() const
{
    return static_cast<bool>(svbrdf.parameterResource(lobeSemantic));
}

bool SvbrdfImporter::hasClearCoat() const
{
    return svbrdf.hasCoatingParameters();
}

void SvbrdfImporter::setBrdfModel(int modelId)
{
    // Looked up before the svbrdf is touched. A missing model object is made even when the
    // description already matches, because the lobe and Fresnel writers test the object.
    const brdf::BrdfModelInfo info = brdf::BrdfModelInfo::fromModelId(modelId);
    // The svbrdf keeps an unchanged description without making a model.
    if (!svbrdf.brdfModel && svbrdf.modelInfo == info)
        svbrdf.brdfModel = info.createModel();
    else
        svbrdf.createBrdfModel(info, svbrdf.shadowModelType);
}

// A std::runtime_error, also one from finding the version, becomes a log record and false; other
// exceptions reach the caller.
bool SvbrdfImporter::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener*)
{
    try {
        const ymf::YmfVersion version = svbrdf.minimumFileVersion();
        std::int32_t index = -1;
        return svbrdf.writeToYmf(&material, index, version, 1);
    } catch (const std::runtime_error& e) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Import of representation into Ymf failed: " << e.what();
        return false;
    }
}

} // namespace KELMIRO::import
