/*
 * Answers structural questions about a tree of representation nodes: which child sits under a
 * given name or resource slot, which ancestor is a summation, which descendants have a given
 * class, and what hash a resource operator tree has. The collecting functions share one recursive
 * walk and differ only in the class they cast to, while the slot lookups share one helper that
 * turns a semantic into a child name. The walk and the hash both carry the set of groups entered
 * on the current path, created anew for each public call, so that links leading back up end the
 * recursion. Nodes are created only by getOrCreateInputNode, and there only when asked for.
 */
#include "ymf/resource/RepresentationNodeQueries.h"

#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/EnclosingGroups.h"

#include <boost/functional/hash.hpp>

#include <set>

namespace ymf {

namespace {

const std::string inputName = "com.vemko.Input";

YmfResourceOperatorNode* slotOperator(const YmfRepresentationNode* node, ResourceSemantic semantic)
{
    ResourceOperatorCollection* resources = node ? node->findResources() : nullptr;
    if (!resources)
        return nullptr;
    // A missing child and a child that is no resource operator both end as null here, because
    // dynamic_cast passes null through.
    return dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(semanticResourceName(semanticIndex(semantic))));
}

// Depth first in child-name order; `take` answers whether the node matched.
// A node object met twice is walked once; a group the walk is inside ends
// it even when a lazily read file hands it out as a new node object.
template <class Take>
void walkChildren(const YmfBaseNode* node, bool stopAtMatch, std::set<const YmfBaseNode*>& visited,
                  resource::EnclosingGroups& enclosing, Take& take)
{
    // The guard has to live until the children are done, since they are compared with the groups
    // entered on the path.
    const resource::EnclosingGroupGuard guard(enclosing, node);
    if (!guard.isEntered())
        return;
    auto* parent = const_cast<YmfBaseNode*>(node);
    std::vector<std::string> names;
    parent->listChildNames(names);
    for (const std::string& name : names) {
        const YmfBaseNode* child = parent->getChild(name);
        // The order of the tests matters: a child that is an enclosing group is rejected before it
        // is added to `visited`, and a new child is added before `take` sees it, so a second path
        // to the same object reports nothing.
        if (!child || enclosing.contains(child) || !visited.insert(child).second)
            continue;
        // `take` must be the left operand. With stopAtMatch false the other order would never call
        // it, and no match would be recorded.
        if (take(child) && stopAtMatch)
            continue;
        walkChildren(child, stopAtMatch, visited, enclosing, take);
    }
}

template <class T>
void collectOfClass(const YmfBaseNode* node, std::vector<T*>& list, bool stopAtMatch)
{
    if (!node)
        return;
    // The start node counts as visited and is not offered to `take`, so the result holds
    // descendants only. Matches are appended; what the caller already had in the list stays.
    std::set<const YmfBaseNode*> visited{node};
    resource::EnclosingGroups enclosing;
    auto take = [&list](const YmfBaseNode* child) {
        auto* match = dynamic_cast<T*>(const_cast<YmfBaseNode*>(child));
        if (match)
            list.push_back(match);
        return match != nullptr;
    };
    walkChildren(node, stopAtMatch, visited, enclosing, take);
}

// Takes the seed by value, so a hash can be built in nested expressions without changing the
// caller's seed.
std::size_t combined(std::size_t seed, std::size_t value)
{
    boost::hash_combine(seed, value);
    return seed;
}

// Hashes an arithmetic operator like its written expression. For A mul B the parts are "(", the
// hash of A, "mul", the hash of B and ")", combined in that order, so the operand order enters the
// value.
std::size_t operatorHash(const YmfResourceOperatorNode* node, resource::EnclosingGroups& enclosing)
{
    const resource::EnclosingGroupGuard guard(enclosing, node);
    // An operator met again inside itself contributes 0, but its caller still combines that 0, so
    // a cyclic operand changes the hash instead of vanishing.
    if (!guard.isEntered())
        return 0;
    if (const auto* lookup = dynamic_cast<const YmfResourceLookupOperatorNode*>(node)) {
        std::vector<std::string> locations;
        readResourceLocations(lookup, locations);
        std::size_t seed = 0;
        for (const std::string& location : locations)
            boost::hash_combine(seed, location);
        return seed;
    }
    const auto* arithmetic = dynamic_cast<const YmfArithmeticResourceOperatorNode*>(node);
    if (!arithmetic)
        return 0;
    const std::uint64_t n = arithmetic->numOperands();
    if (n == 0)
        return 0;
    // With one operand no operation is applied, so neither the parentheses nor the operation's
    // name enter the hash.
    if (n == 1)
        return combined(0, operatorHash(arithmetic->getOperand(0), enclosing));
    std::size_t seed = combined(0, boost::hash<std::string>()("("));
    seed = combined(seed, operatorHash(arithmetic->getOperand(0), enclosing));
    const std::wstring& operation = arithmetic->operatorType().wstring();
    // The operation is repeated before each further operand: three operands give "(", a, op, b,
    // op, c, ")".
    for (std::uint64_t i = 1; i < n; ++i) {
        seed = combined(seed, boost::hash_range(operation.begin(), operation.end()));
        seed = combined(seed, operatorHash(arithmetic->getOperand(i), enclosing));
    }
    return combined(seed, boost::hash<std::string>()(")"));
}

} // namespace

YmfRepresentationNode* getInputNode(YmfBaseNode* node)
{
    // The cast also covers a null node, and it refuses a node of another class even when that has
    // a child of this name.
    if (!dynamic_cast<YmfRepresentationNode*>(node))
        return nullptr;
    return dynamic_cast<YmfRepresentationNode*>(node->getChild(inputName));
}

YmfRepresentationNode* getOrCreateInputNode(YmfBaseNode* filter, bool create, const std::string& typeName)
{
    if (!filter)
        return nullptr;
    YmfBaseNode* input = filter->getChild(inputName);
    // The type names are compared for equality, so a child of a derived type is replaced too.
    // Without create, a child of another type is still returned if it is a representation node.
    if (create && (!input || input->getTypeName() != typeName))
        input = filter->createChild(inputName, typeName, true);
    return dynamic_cast<YmfRepresentationNode*>(input);
}

YmfSummationOperatorNode* findEnclosingSummationOperator(const YmfBaseNode* node)
{
    for (YmfBaseNode* ancestor = node ? node->getParent() : nullptr; ancestor; ancestor = ancestor->getParent())
        if (auto* summation = dynamic_cast<YmfSummationOperatorNode*>(ancestor))
            return summation;
    return nullptr;
}

EnergyCompensationVariant readEnergyCompensationVariant(const YmfBaseNode* node,
                                                        const EnergyCompensationVariant& defaultValue)
{
    std::wstring name;
    // A dataset that exists but cannot be read counts as absent and leads to the default.
    if (node && node->hasDataset("Variant") && node->readWideString("Variant", name))
        return name.empty() ? EnergyCompensationVariant() : EnergyCompensationVariant(name);
    return defaultValue.empty() ? EnergyCompensationVariant(EnergyCompensationVariant::Dassault2019) : defaultValue;
}

YmfResourceOperatorNode* findDiffuseColorOperator(const YmfRepresentationNode* node)
{
    return slotOperator(node, ResourceSemantic::DiffuseColor);
}

YmfResourceOperatorNode* findNormalOperator(const YmfRepresentationNode* node)
{
    return slotOperator(node, ResourceSemantic::Normal);
}

YmfResourceOperatorNode* findSpecularAmountOperator(const YmfRepresentationNode* node)
{
    return slotOperator(node, ResourceSemantic::SpecularAmount);
}

YmfResourceOperatorNode* findClearCoatNormalOperator(const YmfRepresentationNode* node)
{
    return slotOperator(node, ResourceSemantic::ClearCoatNormal);
}

std::size_t resourceOperatorHash(const YmfResourceOperatorNode* node)
{
    resource::EnclosingGroups enclosing;
    return node ? operatorHash(node, enclosing) : 0;
}

void collectLayeringOperators(const YmfBaseNode* node, std::vector<YmfLayeringOperatorNode*>& list, bool stopAtMatch)
{
    collectOfClass(node, list, stopAtMatch);
}

void collectRepresentationNodes(const YmfBaseNode* node, std::vector<YmfRepresentationNode*>& list, bool stopAtMatch)
{
    collectOfClass(node, list, stopAtMatch);
}

YmfRepresentationNode* findFirstRepresentationNode(const YmfBaseNode* node)
{
    std::vector<YmfRepresentationNode*> list;
    // Stopping at matches merely shortens the walk. The first match in walk order is the same
    // either way.
    collectOfClass(node, list, true);
    return list.empty() ? nullptr : list.front();
}

} // namespace ymf
