/*
 * Passes a created node from holder to holder and removes it from the tree when its holder goes
 * away without releasing it. The node pointer alone decides whether there is something to remove;
 * moving, releasing and removing all clear it, so no two holders remove the same node.
 */
#include "measurement/PendingNode.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <stdexcept>
#include <utility>

namespace ymf {

PendingNode::PendingNode(PendingNode&& other) noexcept
    : parent(std::exchange(other.parent, nullptr)), node(std::exchange(other.node, nullptr))
{
}

PendingNode& PendingNode::operator=(PendingNode&& other) noexcept
{
    if (this != &other) {
        // The node held so far leaves the tree before the other one is taken over.
        remove();
        parent = std::exchange(other.parent, nullptr);
        node = std::exchange(other.node, nullptr);
    }
    return *this;
}

PendingNode::~PendingNode()
{
    remove();
}

YmfBaseNode* PendingNode::release()
{
    if (!node)
        throw std::runtime_error("node is already persistent");
    parent = nullptr;
    return std::exchange(node, nullptr);
}

void PendingNode::remove() noexcept
{
    YmfBaseNode* doomed = std::exchange(node, nullptr);
    parent = nullptr;
    if (!doomed)
        return;
    bool removed = false;
    try {
        removed = YmfBaseNode::removeFromParent(doomed);
    } catch (...) {
        removed = false;
    }
    if (!removed) {
        // Logging can throw as well, and an exception leaving this noexcept function would end the
        // program.
        try {
            BOOST_LOG_SEV(logger(), base::logging::ESeverity::error) << "failed to remove node in unwind";
        } catch (...) {
        }
    }
}

} // namespace ymf
