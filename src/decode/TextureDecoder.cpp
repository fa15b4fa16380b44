/*
 * Supplies the behaviour concrete texture decoders inherit: checked access to the texture list, a
 * copy of the uniforms and the first step of initialisation from a representation node. Both
 * texture accessors share one bounds check. Starting from a CPU decoder or an item is refused with
 * false, and sub-decoders and colour transforms come back null, unless a subclass overrides these
 * methods.
 */
#include "decode/TextureDecoder.h"

#include "vk/base/Utf8.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <stdexcept>

namespace ymf::decoding::v1_9::detail {
TextureDecoderInterface::~TextureDecoderInterface() = default;
}

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

TextureDecoder::TextureDecoder() = default;
TextureDecoder::~TextureDecoder() = default;

void TextureDecoder::getUniforms(v1_9::UniformMap& out) const
{
    if (&out == &uniforms)
        return;
    out = uniforms;
}

const utils::TextureStruct& TextureDecoder::texture(std::int32_t index) const
{
    // Through the virtual count: a decoder may hand out fewer than it holds.
    if (index < 0 || index >= textureCount() || static_cast<std::size_t>(index) >= textures.size())
        throw std::invalid_argument("index out of range");
    // The check above has ruled out negative values, so the cast to unsigned cannot wrap.
    return textures[static_cast<std::size_t>(index)];
}

utils::TextureStruct& TextureDecoder::texture(std::int32_t index)
{
    // Casting to const selects the checked overload; without it this method would call itself
    // without end.
    return const_cast<utils::TextureStruct&>(static_cast<const TextureDecoder&>(*this).texture(index));
}

std::shared_ptr<const vk::MatrixColorTransform> TextureDecoder::colorTransform(std::int32_t) const
{
    return nullptr;
}

std::unique_ptr<v1_9::TextureDecoderInterface> TextureDecoder::subDecoder(std::int32_t) const
{
    return nullptr;
}

bool TextureDecoder::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                  const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                  utils::ProgressListener*)
{
    // Nothing is stored for a null node: targetSystem keeps its former value.
    if (node == nullptr)
        return false;
    // Set before init runs, so the new target system stays in place even when init returns false.
    targetSystem = targetSystemId;
    BOOST_LOG_SEV(logger, Severity::info)
        << "Creating texture decoder for Ymf representation " << node->getName() << ": "
        << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring()) << " ("
        << vk::toUtf8Replacing(node->getRepresentationDescription()) << ")";
    return init(node->widthPixels(), node->heightPixels(), node->widthMM(), node->heightMM(), target, origin);
}

bool TextureDecoder::initFromCPUDecoder(ymf::YmfRepresentationNode*, const v1_9::CPUDecoderInterface*, std::int32_t,
                                        utils::ProgressListener*)
{
    return false;
}

bool TextureDecoder::initFromItem(ymf::resource::YmfRepresentationItem*, const ColorSpecPtr&,
                                  const ymf::TextureOrigin&, std::int32_t, utils::ProgressListener*)
{
    return false;
}

utils::TextureStruct& TextureDecoder::appendTexture()
{
    // The reference points into the vector, so a later append may invalidate it: finish one entry
    // before adding the next.
    return textures.emplace_back();
}

} // namespace KELMIRO::decode
