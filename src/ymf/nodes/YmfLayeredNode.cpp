/*
 * Measures a layered representation by asking its layers. The pixel sizes, and the millimetre
 * sizes when there is no info node, go through largestOfLayers, which follows the lookups among
 * the operands to their destinations and calls the same size method there. A destination may
 * itself be layered, so these calls can nest; the measuring stack of the thread ends them at a
 * node that is already on the path.
 */
#include "ymf/nodes/YmfLayeredNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace ymf {

namespace {

using Operands = YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>;

// Layered representations being measured on this thread. A file whose
// layers lead back to a layered representation already being measured
// contributes nothing there instead of recursing without end.
thread_local std::vector<const YmfLayeredNode*> measuring;

// Keeps a node on the measuring stack for the length of one call. The stack holds the current
// path, not everything seen: a node used by two layers is measured for both, since its entry is
// gone again after the first.
class MeasuringScope
{
public:
    explicit MeasuringScope(const YmfLayeredNode* node)
        : entered(std::find(measuring.begin(), measuring.end(), node) == measuring.end())
    {
        if (entered)
            measuring.push_back(node);
    }
    ~MeasuringScope()
    {
        // A repeated visit pushed nothing, so a pop here would take off the entry of an outer call
        // that is still running.
        if (entered)
            measuring.pop_back();
    }
    // A copy would pop the same entry a second time.
    MeasuringScope(const MeasuringScope&) = delete;
    MeasuringScope& operator=(const MeasuringScope&) = delete;

    bool isFirstVisit() const noexcept { return entered; }

private:
    bool entered;
};

// The destinations of the layers "0" .. count - 1 of the operands; layers
// that are no lookup or lead nowhere are skipped.
template <class T>
T largestOfLayers(const YmfLayeredNode& layered, const std::function<T(const YmfRepresentationNode&)>& size)
{
    T largest = 0;
    MeasuringScope scope(&layered);
    if (!scope.isFirstVisit())
        return largest;
    auto* operands = dynamic_cast<Operands*>(const_cast<YmfLayeredNode&>(layered).getChild("com.vemko.Operands"));
    if (operands == nullptr)
        return largest;
    const std::uint64_t count = operands->count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto* layer = dynamic_cast<YmfRepresentationLookupNode*>(operands->getChild(indexToString(i)));
        if (layer == nullptr)
            continue;
        const auto* destination = dynamic_cast<const YmfRepresentationNode*>(layer->resolvedNode());
        // Width and height are maximised separately by separate calls: layers of 40 x 10 and 20 x
        // 30 give 40 wide and 30 high, which neither layer is.
        if (destination != nullptr)
            largest = std::max(largest, size(*destination));
    }
    return largest;
}

float infoSizeOr(const YmfRepresentationInfoNode& info, const std::string& datasetName)
{
    float value = 0.0f;
    // A failed read gives 0, whatever it left in value.
    return info.readFloatData(datasetName, &value, 1) ? value : 0.0f;
}

} // namespace

float YmfLayeredNode::widthMM() const
{
    if (const YmfRepresentationInfoNode* info = getRepresentationInfo())
        return infoSizeOr(*info, "WidthMM");
    return largestOfLayers<float>(*this, [](const YmfRepresentationNode& layer) { return layer.widthMM(); });
}

float YmfLayeredNode::heightMM() const
{
    if (const YmfRepresentationInfoNode* info = getRepresentationInfo())
        return infoSizeOr(*info, "HeightMM");
    return largestOfLayers<float>(*this, [](const YmfRepresentationNode& layer) { return layer.heightMM(); });
}

std::int32_t YmfLayeredNode::widthPixels() const
{
    return largestOfLayers<std::int32_t>(*this, [](const YmfRepresentationNode& layer) { return layer.widthPixels(); });
}

std::int32_t YmfLayeredNode::heightPixels() const
{
    return largestOfLayers<std::int32_t>(*this,
                                         [](const YmfRepresentationNode& layer) { return layer.heightPixels(); });
}

bool YmfLayeredNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::Layered);
    return true;
}

} // namespace ymf
