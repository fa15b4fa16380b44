#pragma once

#include "decode/CPUDecoderInterface.h"
#include "decode/TextureDecoderInterface.h"
#include "decode/SamplerInterface.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace KELMIRO::decode {

// Names (representation classes, or node type names where a class has
// several stored forms) mapped to creators of unloaded decoders. Filled only
// while it is built, read-only afterwards, so any thread may look it up.
template <class Interface>
class DecoderRegistry
{
public:
    using Creator = std::function<Interface*()>;

    // A duplicate name throws std::invalid_argument.
    DecoderRegistry(std::initializer_list<std::pair<std::string, Creator>> entries)
    {
        for (const auto& [name, creator] : entries)
            if (!registerCreator(name, creator))
                throw std::invalid_argument("name already registered");
    }

    // False, and nothing changed, for a name already present.
    bool registerCreator(const std::string& name, Creator creator)
    {
        return creators.emplace(name, std::move(creator)).second;
    }

    // A new unloaded object for the exact name; null when it is unknown.
    std::unique_ptr<Interface> findCreatorByName(const std::string& name) const
    {
        const auto found = creators.find(name);
        if (found == creators.end())
            return nullptr;
        return std::unique_ptr<Interface>(found->second());
    }

    bool contains(const std::string& name) const { return creators.count(name) != 0; }

private:
    std::map<std::string, Creator> creators;
};

using CPUDecoderRegistry = DecoderRegistry<ymf::decoding::v1_9::detail::CPUDecoderInterface>;
using CPUDecoderPtr = std::unique_ptr<ymf::decoding::v1_9::detail::CPUDecoderInterface>;

using TextureDecoderRegistry = DecoderRegistry<ymf::decoding::v1_9::detail::TextureDecoderInterface>;
using TextureDecoderPtr = std::unique_ptr<ymf::decoding::v1_9::detail::TextureDecoderInterface>;

const CPUDecoderRegistry& cpuDecoderRegistry();
const TextureDecoderRegistry& textureDecoderRegistry();
using SamplerRegistry = DecoderRegistry<ymf::decoding::v1_9::detail::SamplerInterface>;
using SamplerPtr = std::unique_ptr<ymf::decoding::v1_9::detail::SamplerInterface>;

const SamplerRegistry& samplerRegistry();

// The CPU decoder of a representation node, loaded for `target` in `origin`:
// looked up by the (inherited) class name, then by the node's type name.
// Empty for a null node, an unsupported version, an unknown name or a
// failed load.
CPUDecoderPtr createCPUDecoder(ymf::YmfRepresentationNode* node,
                               const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                               const ymf::TextureOrigin& origin, utils::ProgressListener* progress);
// The same for an in-memory item, by its own class name only.
CPUDecoderPtr createCPUDecoderFromItem(ymf::resource::YmfRepresentationItem* item,
                                       const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                                       const ymf::TextureOrigin& origin, utils::ProgressListener* progress);

// The texture decoder of an in-memory item for `targetSystem`, by the item's
// own class name only. Empty for a null item, an unknown class or a failed
// load.
TextureDecoderPtr createTextureDecoder(ymf::resource::YmfRepresentationItem* item,
                                       const ymf::decoding::v1_9::detail::ColorSpecPtr& target,
                                       const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                                       utils::ProgressListener* progress);

// The importance sampler of a representation node, built from a CPU decoder
// loaded for it: the Ward or GGX sampler for an SVBRDF decoder with that
// specular model, else the factorised sampler. Empty for a null node, an
// unsupported version or a failed build.
SamplerPtr createSampler(ymf::YmfRepresentationNode* node,
                         const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
                         utils::ProgressListener* progress);

} // namespace KELMIRO::decode
