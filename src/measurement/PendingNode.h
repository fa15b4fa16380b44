#pragma once

#include <string>

namespace ymf {

class YmfBaseNode;

// A node that a write created and that is removed again from its parent
// unless it is released. Errors of the removal are logged, never thrown, as
// a pending node is usually destroyed while an error leaves the write.
class PendingNode
{
public:
    PendingNode() noexcept = default;
    PendingNode(YmfBaseNode* parent, YmfBaseNode* node) noexcept : parent(parent), node(node) {}
    PendingNode(PendingNode&& other) noexcept;
    PendingNode& operator=(PendingNode&& other) noexcept;
    PendingNode(const PendingNode&) = delete;
    PendingNode& operator=(const PendingNode&) = delete;
    ~PendingNode();

    YmfBaseNode* get() const noexcept { return node; }
    YmfBaseNode* getParent() const noexcept { return parent; }
    bool empty() const noexcept { return node == nullptr; }
    // Hands the node out; destruction then leaves it in place. Throws
    // std::runtime_error "node is already persistent" when empty.
    YmfBaseNode* release();
    // Removes the node now; logs "failed to remove node in unwind" when the
    // node tree refuses.
    void remove() noexcept;

private:
    YmfBaseNode* parent = nullptr;
    YmfBaseNode* node = nullptr;
};

} // namespace ymf
