/*
 * Decodes a layered representation by handing each evaluation to one of several operand decoders,
 * picked by the u coordinate alone. initFromNode creates a decoder for each child of the operands
 * node and sets the pixel and millimetre sizes to means over them. Reflection and transmission
 * share operandAt, so both use the same operand at the same uv. Evaluation needs a successful
 * initFromNode first, as it indexes the operand list without a check for an empty one.
 */
#include "decode/LayeredCPU.h"

#include "decode/DecoderRegistry.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

LayeredCPU::LayeredCPU() = default;
LayeredCPU::~LayeredCPU() = default;

std::size_t LayeredCPU::operandIndex(float u, std::size_t count)
{
    // For 3 operands u = 0.5 gives floor(1.5) = 1, and u = 1.25 gives floor(3.75) = 3, which wraps
    // to 0. A negative u counts like its absolute value.
    const double n = static_cast<double>(count);
    // fmod is exact for the whole number x, and keeps a NaN or huge u away
    // from an undefined integer conversion.
    const double x = std::floor(n * std::fabs(static_cast<double>(u)));
    const double wrapped = std::fmod(x, n);
    // Written as a negation so that NaN lands here too; an infinite u also becomes NaN in fmod.
    // Both take operand 0.
    if (!(wrapped >= 0.0))
        return 0;
    return std::min(static_cast<std::size_t>(wrapped), count - 1);
}

const ymf::decoding::v1_9::detail::CPUDecoderInterface& LayeredCPU::operandAt(const float* uv) const
{
    // A null uv counts as u = 0 and so selects operand 0.
    return *operandDecoders[operandIndex(uv != nullptr ? uv[0] : 0.0f, operandDecoders.size())];
}

int LayeredCPU::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                         const void*) const
{
    // Our own block is empty, so the operand looks its parameters up itself.
    return operandAt(uv).evaluate(out, opacity, light, view, uv, nullptr);
}

void LayeredCPU::evaluateTransmission(float* out, const float* view, const float* uv, const void*) const
{
    operandAt(uv).evaluateTransmission(out, view, uv, nullptr);
}

bool LayeredCPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    // The cast of a null node is null, so initFromNode refuses it before reading its name.
    return dynamic_cast<const ymf::YmfLayeredNode*>(node) != nullptr;
}

bool LayeredCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                              const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (!supportsRepresentation(node)) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "Corrupt Ymf structure: expected TypeKey " << ymf::YmfLayeredNode::typeName() << " not found";
        return false;
    }
    BOOST_LOG_SEV(logger, Severity::info) << "Loading data for Ymf representation " << node->getName() << ": "
                                          << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
    if (!CPUDecoder::initFromNode(node, target, origin, progress))
        return false;

    ymf::RepresentationOperands* operands = ymf::getOperandsNode(node);
    const std::uint64_t count = operands != nullptr ? operands->numChildren() : 0;
    // Cleared before the count is checked, so that a repeated load without operands keeps none
    // from before.
    operandDecoders.clear();
    // Without operands there is nothing to evaluate and no mean size.
    if (count == 0) {
        BOOST_LOG_SEV(logger, Severity::error) << "Corrupt Ymf structure: layered representation without operands";
        return false;
    }
    operandDecoders.resize(count);
    widthPixels_ = 0;
    heightPixels_ = 0;
    widthMM_ = 0.0f;
    heightMM_ = 0.0f;

    std::int64_t pixelWidthSum = 0;
    std::int64_t pixelHeightSum = 0;
    float widthSum = 0.0f;
    float heightSum = 0.0f;
    const double n = static_cast<double>(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // A child of another type leaves lookup and referenced null. That is not reported here but
        // by the check on decoder below, which then names the index instead of the link.
        auto* lookup = dynamic_cast<ymf::YmfRepresentationLookupNode*>(operands->getChild(ymf::indexToString(i)));
        auto* referenced = lookup != nullptr ? dynamic_cast<ymf::YmfRepresentationNode*>(lookup->resolvedNode())
                                             : nullptr;
        std::optional<utils::SubProgressListenerProxy> proxy;
        // With 4 operands, operand 1 reports its progress within 0.25 to 0.5 of the whole.
        if (progress != nullptr)
            proxy.emplace(progress, static_cast<double>(i) / n, static_cast<double>(i + 1) / n);
        CPUDecoderPtr decoder = createCPUDecoder(referenced, target, origin, proxy ? &*proxy : nullptr);
        if (progress != nullptr)
            progress->setProgress(static_cast<double>(std::min(i + 1, count)) / n);
        if (!decoder) {
            const std::string which = lookup != nullptr ? lookup->readLinkOr("LookupDestination", false, "")
                                                        : std::to_string(i);
            BOOST_LOG_SEV(logger, Severity::error)
                << "Corrupt Ymf structure: decoder for referenced representation " << which << " could not be created";
            // The slots from i on still hold no decoder, so the whole list goes.
            operandDecoders.clear();
            return false;
        }
        widthSum += decoder->widthMM();
        heightSum += decoder->heightMM();
        // An operand without a physical width adds no pixels but still counts in the divisor: 1000
        // pixels on 100 mm and 500 pixels on 0 mm give means of 500 pixels and 50 mm, still 10
        // pixels per mm.
        if (decoder->widthMM() > 0.0f)
            pixelWidthSum += decoder->widthPixels();
        if (decoder->heightMM() > 0.0f)
            pixelHeightSum += decoder->heightPixels();
        operandDecoders[i] = std::move(decoder);
    }
    // Integer division drops the fraction: a sum of 201 pixels over 2 operands gives 100.
    widthPixels_ = pixelWidthSum / static_cast<std::int64_t>(count);
    heightPixels_ = pixelHeightSum / static_cast<std::int64_t>(count);
    widthMM_ = widthSum / static_cast<float>(count);
    heightMM_ = heightSum / static_cast<float>(count);
    return true;
}

} // namespace KELMIRO::decode
