#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ymf {

class YmfBaseNode;

// The children of a node: unique by name, walkable in byte order of the
// names and in insertion order. The container owns one reference on each
// child: whoever enters a child has added that reference (addRef), and the
// container gives it back (release) when the child is erased or the
// container goes.
class NodeChildren
{
public:
    struct Entry
    {
        std::string name; // the link name
        YmfBaseNode* node;
    };

    NodeChildren() noexcept;
    ~NodeChildren();
    NodeChildren(const NodeChildren&) = delete;
    NodeChildren& operator=(const NodeChildren&) = delete;

    // Enters the node under its current name. When the name is taken nothing
    // is inserted and the present entry is returned with false.
    std::pair<YmfBaseNode*, bool> insert(YmfBaseNode* node);
    // Enters the node under another name: a second hard link to a group
    // makes one node the child of two parents under two link names.
    std::pair<YmfBaseNode*, bool> insert(YmfBaseNode* node, const std::string& name);

    YmfBaseNode* find(const std::string& name) const noexcept;
    bool contains(const std::string& name) const noexcept { return find(name) != nullptr; }

    // Removes the entry and releases its reference (which may delete the
    // node). False when there is no such entry.
    bool erase(const std::string& name);

    // Removes the entry and hands its reference to the caller.
    YmfBaseNode* take(const std::string& name) noexcept;

    // Gives back every reference. A child whose count is already below 1
    // breaks the reference invariant: it is logged as "Bad ref count!" and
    // left alone, since it may be gone already.
    void releaseAll() noexcept;

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

    // The first child in insertion order or in name order; null when empty.
    YmfBaseNode* first(bool insertionOrder) const noexcept;
    std::vector<Entry> inNameOrder() const;
    std::vector<Entry> inInsertionOrder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace ymf
