/*
 * Turns a representation node or item into a loaded decoder or sampler. The class name becomes a
 * registry key, the registry hands out an unloaded object, and that object then loads itself; when
 * loading fails it is destroyed, so callers need to test just one pointer. The registries are
 * function-local statics that are filled on first use. A sampler should be given a CPU decoder
 * that is already loaded, because the choice of sampler reads the specular model from it.
 */
#include "decode/DecoderRegistry.h"

#include "brdf/Svbrdf.h"
#include "decode/CarPaintCPU.h"
#include "decode/CarPaintTextures.h"
#include "decode/Cpa2CPU.h"
#include "decode/Cpa2Textures.h"
#include "decode/DfmfCPU.h"
#include "decode/DfmfTextures.h"
#include "decode/FactorizedSamplerCPU.h"
#include "decode/GGXSamplerCPU.h"
#include "decode/LayeredCPU.h"
#include "decode/SvbrdfCPU.h"
#include "decode/SvbrdfTextures.h"
#include "decode/SvbsdfTextures.h"
#include "decode/TransmissiveLayeredCPU.h"
#include "decode/TransmissiveLayeredTextures.h"
#include "decode/VolumetricTextures.h"
#include "decode/WardSamplerCPU.h"
#include "vk/base/StringConversions.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/YmfRepresentationItem.h"

namespace KELMIRO::decode {

namespace {

std::string registryKey(const ymf::RepresentationClass& representationClass)
{
    return vk::to_plain_ascii_string(representationClass.wstring(), '?');
}

CPUDecoderPtr loaded(CPUDecoderPtr decoder, ymf::YmfRepresentationNode* node,
                     const ymf::decoding::v1_9::detail::ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                     utils::ProgressListener* progress)
{
    // An empty pointer from a failed lookup passes straight through; a decoder that fails to load
    // is destroyed here rather than returned half filled.
    if (decoder && !decoder->initFromNode(node, target, origin, progress))
        decoder.reset();
    return decoder;
}

// Only SVBRDF decoders (not the transmissive layered one, which derives from
// their base) have an analytic sampler, chosen by the specular model.
const std::string& samplerNameFor(const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder)
{
    // The cast gives null for a null decoder as well as for other types, and svbrdf may still be
    // unset, so both are tested before the model is read. Other models fall through to the
    // factorized sampler.
    const auto* svbrdfDecoder = dynamic_cast<const SvbrdfCPU*>(decoder);
    if (svbrdfDecoder && svbrdfDecoder->svbrdf) {
        const ymf::SpecularModel model = svbrdfDecoder->svbrdf->modelInfo.model;
        if (model == ymf::SpecularModel::Ward)
            return wardSamplerName();
        if (model == ymf::SpecularModel::GGX)
            return ggxSamplerName();
    }
    return factorizedSamplerName();
}

} // namespace

const CPUDecoderRegistry& cpuDecoderRegistry()
{
    // Built once, on the first call, with initialization that the language makes thread-safe. A
    // name listed twice would make the constructor throw out of that call.
    static const CPUDecoderRegistry registry{
        {"CarPaint", [] { return new CarPaintCPU(); }},
        {"VudUrira2", [] { return new Cpa2CPU(); }},
        {"Layered", [] { return new LayeredCPU(); }},
        {"com.vemko.Dfmf", [] { return new DfmfCPU(); }},
        {"com.vemko.Dpvf", [] { return new DpvfCPU(); }},
        {"SVBRDF", [] { return new SvbrdfCPU(); }},
        {"EnergyPreservingSVBRDF", [] { return new EPSvbrdfCPU(); }},
        {"TransmissiveLayered", [] { return new TransmissiveLayeredCPU(); }},
    };
    return registry;
}

const SamplerRegistry& samplerRegistry()
{
    // The keys come from the same functions that samplerNameFor() returns, so a choice and its
    // entry cannot drift apart.
    static const SamplerRegistry registry{
        {factorizedSamplerName(), [] { return new FactorizedSamplerCPU(); }},
        {wardSamplerName(), [] { return new WardSamplerCPU(); }},
        {ggxSamplerName(), [] { return new GGXSamplerCPU(); }},
    };
    return registry;
}

const TextureDecoderRegistry& textureDecoderRegistry()
{
    // The names differ from the CPU table: SVBSDF and Volumetric appear only here and Layered only
    // there, so an item of class Layered finds a CPU decoder but no texture decoder.
    static const TextureDecoderRegistry registry{
        {"CarPaint", [] { return new CarPaintTextures(); }},
        {"VudUrira2", [] { return new Cpa2Textures(); }},
        {"com.vemko.Dfmf", [] { return new DfmfTextures(); }},
        {"com.vemko.Dpvf", [] { return new DpvfTextures(); }},
        {"SVBRDF", [] { return new SvbrdfTextures(); }},
        {"EnergyPreservingSVBRDF", [] { return new EPSvbrdfTextures(); }},
        {"SVBSDF", [] { return new SvbsdfTextures(); }},
        {"TransmissiveLayered", [] { return new TransmissiveLayeredTextures(); }},
        {"Volumetric", [] { return new VolumetricTextures(); }},
    };
    return registry;
}

CPUDecoderPtr createCPUDecoder(ymf::YmfRepresentationNode* node,
                               const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                               const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (node == nullptr || !ymf::resource::isRepresentationVersionSupported(node))
        return nullptr;
    const CPUDecoderRegistry& registry = cpuDecoderRegistry();
    // An entry for the class wins; the type name is tried only after a miss, so a class without
    // its own entry can still be decoded by the way it is stored.
    CPUDecoderPtr decoder = registry.findCreatorByName(registryKey(node->getRepresentationClass(true)));
    if (!decoder)
        decoder = registry.findCreatorByName(node->getTypeName());
    return loaded(std::move(decoder), node, target, origin, progress);
}

CPUDecoderPtr createCPUDecoderFromItem(ymf::resource::YmfRepresentationItem* item,
                                       const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                                       const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (item == nullptr)
        return nullptr;
    CPUDecoderPtr decoder = cpuDecoderRegistry().findCreatorByName(registryKey(item->getRepresentationClass(false)));
    // loaded() takes a node, so the same load-or-discard step is repeated here for an item.
    if (decoder && !decoder->initFromItem(item, target, origin, progress))
        decoder.reset();
    return decoder;
}

SamplerPtr createSampler(ymf::YmfRepresentationNode* node,
                         const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
                         utils::ProgressListener* progress)
{
    if (node == nullptr || !ymf::resource::isRepresentationVersionSupported(node))
        return nullptr;
    // A null decoder still selects the factorized sampler, since samplerNameFor() accepts null.
    SamplerPtr sampler = samplerRegistry().findCreatorByName(samplerNameFor(decoder));
    if (sampler && !sampler->build(node, decoder, progress))
        sampler.reset();
    return sampler;
}

TextureDecoderPtr createTextureDecoder(ymf::resource::YmfRepresentationItem* item,
                                       const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                                       const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                                       utils::ProgressListener* progress)
{
    if (item == nullptr)
        return nullptr;
    TextureDecoderPtr decoder =
        textureDecoderRegistry().findCreatorByName(registryKey(item->getRepresentationClass(false)));
    // The pointer is tested first, so an unknown class skips the load and returns null.
    if (decoder && !decoder->initFromItem(item, target, origin, targetSystem, progress))
        decoder.reset();
    return decoder;
}

} // namespace KELMIRO::decode
