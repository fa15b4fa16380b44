/*
 * Exports a layered stack for the GPU by splitting it into one decoder per layer. Loading from a
 * node goes through a material item to the item path, which checks class and version, initialises
 * the base class with size, colour spec and origin, and then stores a copy of the layers. That
 * copy answers the later questions about alpha, displacement and sub-decoders. Sub-decoders are
 * created on request with the settings recorded at load time, so loading has to come first.
 */
#include "decode/TransmissiveLayeredTextures.h"

#include "decode/DecoderRegistry.h"
#include "decode/SvbsdfTextures.h"
#include "decode/TextureDecoderHelpers.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <climits>
#include <exception>

namespace KELMIRO::decode {
namespace {

using Severity = base::logging::ESeverity;

} // namespace

ymf::RepresentationType TransmissiveLayeredTextures::representationType() const
{
    return ymf::RepresentationTypeBase::TransmissiveLayered;
}

// Tests the same resource from which setLayeredRepresentation makes the "Alpha" texture, so the
// answer and the texture list agree. hasDisplacement does the same for "Height".
bool TransmissiveLayeredTextures::hasAlpha() const
{
    return layered.transparencyResource() != nullptr;
}

bool TransmissiveLayeredTextures::hasDisplacement() const
{
    return layered.displacementResource() != nullptr;
}

std::int32_t TransmissiveLayeredTextures::subDecoderCount() const
{
    // One coat over a base gives 1 + 1 = 2; without a base only the coats count.
    return static_cast<std::int32_t>(layered.layerCount()) + (layered.baseLayer() ? 1 : 0);
}

// Coats come first and the base last. With one coat and a base, index 0 is the coat, 1 the base,
// and 2 gives null.
std::unique_ptr<v1_9::TextureDecoderInterface> TransmissiveLayeredTextures::subDecoder(std::int32_t index) const
{
    // Negative values are turned away before the conversion to an unsigned index, where -1 would
    // become the largest value.
    if (index < 0)
        return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (i < layered.layerCount()) {
        auto decoder = std::make_unique<SvbsdfTextures>();
        if (!decoder->initFromLayer(layered.layer(i), targetColorSpec, textureOrigin_, targetSystem, nullptr))
            return nullptr;
        return decoder;
    }
    // The base can be of various classes, so the registry chooses its decoder, whereas a coat
    // always becomes an SvbsdfTextures.
    if (i == layered.layerCount() && layered.baseLayer())
        return createTextureDecoder(layered.baseLayer().get(), targetColorSpec, textureOrigin_, targetSystem,
                                    nullptr);
    return nullptr;
}

bool TransmissiveLayeredTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                               const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                               utils::ProgressListener* progress)
{
    if (node == nullptr)
        return false;
    BOOST_LOG_SEV(logger, Severity::info) << "Loading data for Ymf representation " << node->getName() << ": "
                                          << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
    // Owns the items that the pointer below refers to, so it has to stay alive until initFromItem
    // returns.
    ymf::resource::YmfMaterialItem material(node);
    auto* first = material.childCount() > 0 ? dynamic_cast<ymf::resource::YmfRepresentationItem*>(material.child(0))
                                            : nullptr;
    return initFromItem(first, target, origin, targetSystemId, progress);
}

bool TransmissiveLayeredTextures::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                                               const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                               utils::ProgressListener* progress)
{
    if (item == nullptr)
        return false;
    const ymf::RepresentationClass itemClass = item->getRepresentationClass(false);
    if (!item->hasValidVersion() || !(itemClass == ymf::RepresentationClass::TransmissiveLayered)) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "Unsupported representation (class " << vk::toUtf8Replacing(itemClass.wstring()) << ", version "
            << vk::toUtf8Replacing(item->getVersion().toWString(true)) << ")!";
        return false;
    }
    BOOST_LOG_SEV(logger, Severity::info)
        << "Creating texture decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring());
    // Remembered for subDecoder, which passes the same target system on to each layer's decoder.
    targetSystem = targetSystemId;
    const auto resolution = item->getResolution();
    const auto size = item->getMaxSize();
    // Limits the unsigned resolution before the cast to a signed type: 3000000000 becomes
    // 2147483647 instead of a negative size.
    if (!init(static_cast<std::int32_t>(std::min<std::uint32_t>(resolution.first, INT32_MAX)),
              static_cast<std::int32_t>(std::min<std::uint32_t>(resolution.second, INT32_MAX)),
              static_cast<float>(size.first), static_cast<float>(size.second), target, origin))
        return false;
    try {
        brdf::LayeredRepresentation representation;
        representation.loadFromRepresentationItem(item, progress);
        setLayeredRepresentation(representation);
        return true;
    } catch (const std::exception& error) {
        BOOST_LOG_SEV(logger, Severity::error) << error.what();
        return false;
    }
}

void TransmissiveLayeredTextures::setLayeredRepresentation(const brdf::LayeredRepresentation& representation)
{
    // The copy comes first because the textures below are made from the member, not from the
    // argument. The caller may therefore discard its own representation afterwards.
    layered = representation;
    // Without this, loading a second stack would append its textures behind those of the first.
    textures.clear();
    // Alpha is added before height, so with both present they are textures 0 and 1, while a stack
    // with displacement only has "Height" at index 0. Users should go by the name, not by a fixed
    // index.
    if (const auto alpha = layered.transparencyResource())
        textureFromResource(*this, appendTexture(), *alpha, "Alpha", formatOfResource);
    if (const auto height = layered.displacementResource())
        textureFromResource(*this, appendTexture(), *height, "Height", formatOfResource);
}

} // namespace KELMIRO::decode
