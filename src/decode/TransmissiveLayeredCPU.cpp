/*
 * Turns a coated layer stack into a single svbrdf that the inherited evaluation code can use.
 * Loading from a node first builds a material item tree and passes its first child on to the item
 * path, which does the real work: it reads the layers, converts them into one svbrdf and hands
 * that to initFromSvbrdf. The support check is separate and inspects only the node tree, without
 * loading the stack. Failures are logged and reported as false, except running out of memory,
 * which is passed on to the caller.
 */
#include "decode/TransmissiveLayeredCPU.h"

#include "brdf/LayeredRepresentation.h"
#include "brdf/Svbrdf.h"
#include "utils/OutOfMemoryError.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace KELMIRO::decode {

using Severity = base::logging::ESeverity;

bool TransmissiveLayeredCPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    if (node == nullptr || !(node->getRepresentationClass(true) == ymf::RepresentationClass::TransmissiveLayered))
        return false;
    // The node may itself be the layering operator; otherwise the search goes to the nodes below
    // it.
    const ymf::YmfLayeringOperatorNode* layering = dynamic_cast<const ymf::YmfLayeringOperatorNode*>(node);
    if (layering == nullptr)
        layering = ymf::findLayeringOperator(node);
    if (layering == nullptr)
        return false;
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(layering);
    const std::uint64_t count = operands != nullptr ? operands->numChildren() : 0;
    // Has to come before the subtraction below: count is unsigned, so 0 - 1 would wrap to a huge
    // index.
    if (count == 0)
        return false;
    // The base is the last operand: for [coat, base] count is 2 and index 1 is tested. The
    // qualified call picks the base class check, since an unqualified one would come back to this
    // override.
    return SvbrdfCPUBase::supportsRepresentation(ymf::getRepresentationAt(operands, count - 1));
}

bool TransmissiveLayeredCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                          const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    if (node == nullptr)
        return false;
    BOOST_LOG_SEV(logger, Severity::info) << "Loading data for Ymf representation " << node->getName() << ": "
                                          << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring());
    // Owns the item tree that the raw pointer below points into, so it has to live until
    // initFromItem has returned. It is declared outside the try block for that reason.
    std::unique_ptr<ymf::resource::YmfMaterialItem> material;
    try {
        material = std::make_unique<ymf::resource::YmfMaterialItem>(node);
    } catch (const std::exception& e) {
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
    // A material without children, or whose first child is of another type, gives null here, and
    // initFromItem answers that with false.
    auto* first = material->childCount() > 0 ? dynamic_cast<ymf::resource::YmfRepresentationItem*>(material->child(0))
                                             : nullptr;
    return initFromItem(first, target, origin, progress);
}

bool TransmissiveLayeredCPU::initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                                          const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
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
    try {
        BOOST_LOG_SEV(logger, Severity::info)
            << "Creating CPU decoder for Ymf representation: " << vk::toUtf8Replacing(itemClass.wstring()) << " ("
            << vk::toUtf8Replacing(item->getDescription()) << ")";
        auto layered = std::make_unique<brdf::LayeredRepresentation>();
        {
            // The proxy exists only when the caller passed a listener; otherwise the loader gets
            // null. Reading the layers fills the first half of the progress range, and the
            // enclosing block ends this proxy before the next stage creates its own.
            std::optional<utils::SubProgressListenerProxy> stage;
            if (progress != nullptr)
                stage.emplace(progress, 0.0, 0.5);
            layered->loadFromRepresentationItem(item, stage ? &*stage : nullptr);
        }
        auto converted = std::make_shared<brdf::svbrdf>();
        {
            std::optional<utils::SubProgressListenerProxy> stage;
            if (progress != nullptr)
                stage.emplace(progress, 0.5, 1.0);
            // The conversion maps its own progress onto 0.5 to 1.0, so a caller sees one
            // continuous run over both stages.
            converted->loadFromLayeredRepresentation(*layered, target, false, stage ? &*stage : nullptr);
        }
        // Only the converted svbrdf is handed on; the layered form is destroyed when this block is
        // left.
        return initFromSvbrdf(std::move(converted), origin);
    } catch (const std::exception& e) {
        // Lack of memory says nothing about the stack, so it is rethrown instead of being reported
        // as an unsupported representation.
        if (utils::isOutOfMemory(e))
            throw;
        BOOST_LOG_SEV(logger, Severity::error) << e.what();
        return false;
    }
}

} // namespace KELMIRO::decode
