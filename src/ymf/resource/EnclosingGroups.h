#pragma once

#include <vector>

namespace ymf {
class YmfBaseNode;
}

namespace ymf::resource {

// The stored groups that a recursive load (operands, inputs, lookup
// targets) is inside. A damaged file can link a group below itself; a load
// that meets a group it is already inside stops there instead of recursing
// without end. Groups are told apart by their HDF5 object, so the guard also
// holds when one group appears as several node objects.
class EnclosingGroups
{
public:
    bool contains(const YmfBaseNode* node) const;
    // False, entering nothing, when the node's group is already entered.
    bool enter(const YmfBaseNode* node);
    void leave() { nodes.pop_back(); }

private:
    std::vector<const YmfBaseNode*> nodes;
};

// Enters a group for the lifetime of the guard; `entered` tells whether it
// could.
class EnclosingGroupGuard
{
public:
    EnclosingGroupGuard(EnclosingGroups& groups, const YmfBaseNode* node)
        : groups(groups)
        , entered(groups.enter(node))
    {
    }
    ~EnclosingGroupGuard()
    {
        if (entered)
            groups.leave();
    }
    EnclosingGroupGuard(const EnclosingGroupGuard&) = delete;
    EnclosingGroupGuard& operator=(const EnclosingGroupGuard&) = delete;

    bool isEntered() const noexcept { return entered; }

private:
    EnclosingGroups& groups;
    bool entered;
};

} // namespace ymf::resource
