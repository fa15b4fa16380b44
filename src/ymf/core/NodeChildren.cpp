/*
 * Keeps a node's children in one container with two indexes over the same entries: a sequence for
 * insertion order and a unique ordered index for lookup and name order. The container is made on
 * the first insert, and until then a missing one counts as empty. Single entries leave through
 * take, which passes their reference on, and erase builds on it by releasing that reference.
 */
#include "ymf/core/NodeChildren.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

namespace ymf {

namespace {

struct Child
{
    // The link name under which the child was entered (its own name but for
    // a group with several links); a rename takes the child out and enters
    // it again.
    std::string name;
    YmfBaseNode* node;
};

struct ByName
{
};

using ChildSet = boost::multi_index_container<
    Child, boost::multi_index::indexed_by<
               boost::multi_index::sequenced<>,
               boost::multi_index::ordered_unique<boost::multi_index::tag<ByName>,
                                                  boost::multi_index::member<Child, std::string, &Child::name>>>>;

} // namespace

struct NodeChildren::Impl
{
    ChildSet children;
};

NodeChildren::NodeChildren() noexcept = default;

NodeChildren::~NodeChildren()
{
    releaseAll();
}

std::pair<YmfBaseNode*, bool> NodeChildren::insert(YmfBaseNode* node)
{
    return insert(node, node->getName());
}

std::pair<YmfBaseNode*, bool> NodeChildren::insert(YmfBaseNode* node, const std::string& name)
{
    if (!impl)
        impl = std::make_unique<Impl>();
    // The sequence takes the entry only if the name index accepts it too. When the name is taken,
    // the position is that of the entry in the way, and the reference added for the refused node
    // remains the caller's to give back.
    auto [position, inserted] = impl->children.push_back(Child{name, node});
    return {position->node, inserted};
}

YmfBaseNode* NodeChildren::find(const std::string& name) const noexcept
{
    if (!impl)
        return nullptr;
    const auto& byName = impl->children.get<ByName>();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->node;
}

YmfBaseNode* NodeChildren::take(const std::string& name) noexcept
{
    if (!impl)
        return nullptr;
    auto& byName = impl->children.get<ByName>();
    const auto found = byName.find(name);
    if (found == byName.end())
        return nullptr;
    // Copied out first, because erasing destroys the entry that holds the pointer.
    YmfBaseNode* node = found->node;
    byName.erase(found);
    return node;
}

bool NodeChildren::erase(const std::string& name)
{
    YmfBaseNode* node = take(name);
    if (!node)
        return false;
    // The entry is already out at this point, so whatever the release sets off no longer finds the
    // child here.
    node->release();
    return true;
}

void NodeChildren::releaseAll() noexcept
{
    if (!impl)
        return;
    // Swapping the entries out empties the container before the first release, so code run by a
    // child's destruction sees no children and cannot disturb the loop.
    ChildSet children;
    children.swap(impl->children);
    for (const Child& child : children) {
        // Runs inside destructors: nothing may leave this loop.
        try {
            if (child.node->refCount() < 1)
                BOOST_LOG_SEV(logger(), base::logging::ESeverity::error) << "Bad ref count!";
            else
                child.node->release();
        } catch (...) {
        }
    }
}

std::size_t NodeChildren::size() const noexcept
{
    return impl ? impl->children.size() : 0;
}

YmfBaseNode* NodeChildren::first(bool insertionOrder) const noexcept
{
    if (!impl || impl->children.empty())
        return nullptr;
    if (insertionOrder)
        return impl->children.front().node;
    return impl->children.get<ByName>().begin()->node;
}

// A copy, so the container may change while the caller walks the result; the node pointers carry
// no reference of their own. Names compare as strings: "10" comes before "2".
std::vector<NodeChildren::Entry> NodeChildren::inNameOrder() const
{
    std::vector<Entry> result;
    if (impl) {
        for (const Child& child : impl->children.get<ByName>())
            result.push_back(Entry{child.name, child.node});
    }
    return result;
}

std::vector<NodeChildren::Entry> NodeChildren::inInsertionOrder() const
{
    std::vector<Entry> result;
    if (impl) {
        for (const Child& child : impl->children)
            result.push_back(Entry{child.name, child.node});
    }
    return result;
}

} // namespace ymf
