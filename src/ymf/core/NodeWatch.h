#pragma once

#include <memory>

namespace ymf {

// A non-owning pointer to a node that reads null once the node is deleted,
// for lists that may outlive the nodes they name (a node is reference
// counted and can go with its link at any time).
template <class T>
class NodeWatch
{
public:
    NodeWatch() = default;
    // T must be complete here: the token comes from YmfBaseNode.
    explicit NodeWatch(T* node)
        : node(node)
        , alive(node != nullptr ? node->lifetimeToken() : std::weak_ptr<const void>())
    {
    }

    T* get() const noexcept { return alive.expired() ? nullptr : node; }
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
    T* node = nullptr;
    std::weak_ptr<const void> alive;
};

} // namespace ymf
