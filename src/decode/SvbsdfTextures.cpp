/*
 * Exports the textures of a coating layer, and refuses to act as the decoder of a whole
 * representation. initFromNode wraps its node in an item and passes it to initFromItem, which logs
 * an error and returns false whatever it is given. The working entry is initFromLayer: it sets the
 * decoder's size from the layer, copies the layer's model settings, has the coat refresh its
 * cached values and then appends up to six textures. For the GLSL renderer it stops before the
 * textures.
 */
#include "decode/SvbsdfTextures.h"

#include "brdf/CoatingLayer.h"
#include "decode/TextureDecoderHelpers.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <utility>

namespace KELMIRO::decode {
namespace {

using Severity = base::logging::ESeverity;

// The listener is optional, so progress goes through here instead of repeating the null test at
// each step.
void reportCoatProgress(utils::ProgressListener* progress, double fraction)
{
    if (progress != nullptr)
        progress->setProgress(fraction);
}

} // namespace

ymf::RepresentationType SvbsdfTextures::representationType() const
{
    return ymf::RepresentationTypeBase::SVBSDF;
}

bool SvbsdfTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                  const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                  utils::ProgressListener* progress)
{
    if (node == nullptr)
        return false;
    BOOST_LOG_SEV(logger, Severity::info)
        << "Loading data for Ymf representation " << node->getName() << ": "
        << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring()) << " ("
        << vk::toUtf8Replacing(node->getRepresentationDescription()) << ")";
    // The item lives on the stack for this one call, so nothing reached from initFromItem may keep
    // its address.
    ymf::resource::YmfRepresentationItem item(node);
    return initFromItem(&item, target, origin, targetSystemId, progress);
}

bool SvbsdfTextures::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr&,
                                  const ymf::TextureOrigin&, std::int32_t, utils::ProgressListener*)
{
    // A null item is accepted and gives empty strings, so the same error line is written with
    // blank class and version.
    const std::wstring itemClass = item ? item->getRepresentationClass(false).wstring() : std::wstring();
    const std::wstring version = item ? item->getVersion().toWString(true) : std::wstring();
    BOOST_LOG_SEV(logger, Severity::error) << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass)
                                           << ", version " << vk::toUtf8Replacing(version)
                                           << " not supported as root representation)!";
    return false;
}

bool SvbsdfTextures::initFromLayer(const std::shared_ptr<brdf::BSDFLayer>& bsdfLayer, ColorSpecPtr target,
                                   ymf::TextureOrigin origin, std::int32_t targetSystemId,
                                   utils::ProgressListener* progress)
{
    if (!bsdfLayer)
        return false;
    BOOST_LOG_SEV(logger, Severity::info) << "Creating texture decoder for Ymf representation: "
                                          << vk::toUtf8Replacing(representationType().wstring());
    targetSystem = targetSystemId;
    const auto [width, height] = bsdfLayer->resolution();
    const auto [widthMM, heightMM] = bsdfLayer->physicalSize();
    if (!init(width, height, static_cast<float>(widthMM), static_cast<float>(heightMM), target, origin))
        return false;
    // Sharing ownership keeps the layer alive for as long as the decoder holds it, and with it the
    // raw `coat` pointer taken below.
    layer = bsdfLayer;
    // Without this, a second initialisation would append its textures behind those of the first.
    textures.clear();
    transmissionModel = layer->transmissionModel();
    transmissionVariant = layer->transmissionVariant();
    coatSpecularModel = layer->specularModel();
    coatSpecularModelVariant = layer->specularModelVariant();
    coatFresnelVariant = layer->fresnelVariant();

    // Only a CoatingLayer has the resources exported here. Any other layer ends in false, with the
    // progress still set to 1.0 so that the listener sees the work as finished.
    auto* coat = dynamic_cast<brdf::CoatingLayer*>(layer.get());
    if (coat == nullptr) {
        reportCoatProgress(progress, 1.0);
        return false;
    }
    const std::uint32_t allCachedValues = brdf::CoatingLayer::useOrigin | brdf::CoatingLayer::useResolution |
                                          brdf::CoatingLayer::usePhysicalSize | brdf::CoatingLayer::spreadUniform;
    std::pair<double, double> noSize{0.0, 0.0};
    // The GLSL renderer asks for origin, resolution, physical size and uniform spreading together;
    // other targets ask for the origin alone.
    coat->updateCachedValues(targetSystem == v1_9::ID_KELMIRO_GLSL ? allCachedValues : brdf::CoatingLayer::useOrigin,
                             textureOrigin_, {0, 0}, noSize, ColorSpecPtr(targetColorSpec));
    // The program's renderer reads the coat's cached values itself.
    if (targetSystem == v1_9::ID_KELMIRO_GLSL)
        return true;

    // Six matches the append calls below; fewer textures result when the coat lacks a resource.
    textures.reserve(6);
    // Progress is reported outside the test for a resource, so missing ones still advance it and
    // the last call reaches 1.0.
    const auto append = [&](const brdf::ResourcePtr& resource, const char* name, double progressAfter) {
        if (resource)
            textureFromResource(*this, appendTexture(), *resource, name, formatOfResource);
        reportCoatProgress(progress, progressAfter);
    };
    // Each of the six steps counts one sixth, so the third one ends at 3/6 = 0.5.
    append(coat->iorResource(true), "IOR", 1.0 / 6.0);
    append(coat->normalResource(true), "Normal", 1.0 / 3.0);
    append(coat->transmissionColorResource(true), "TransmissionColor", 0.5);
    append(coat->transmissionRoughnessResource(true), "TransmissionRoughness", 2.0 / 3.0);
    append(coat->specularLobeResource(true), "SpecularRoughness", 5.0 / 6.0);
    append(coat->internalReflectionResource(true), "InternalReflectionAmount", 1.0);
    return true;
}

} // namespace KELMIRO::decode
