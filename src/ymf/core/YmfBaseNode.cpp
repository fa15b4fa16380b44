/*
 * Keeps a tree of reference-counted nodes in step with the HDF5 groups they are bound to, and
 * finds, walks, adds and removes children in it. In a lazy file the group's links decide which
 * children exist, and getChild builds a node into childNodes on the first request, so childNodes
 * may hold only some of them. linkChild and removeChild change the link in the file before
 * childNodes and parent, so a failed HDF5 call does not leave memory showing a change the file
 * lacks. A node joins the tree by entering childNodes, gaining one reference and having its parent
 * set, in createChild as in getChild.
 */
#include "ymf/core/YmfBaseNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/NodeTyping.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfNodeFactory.h"

#include <boost/log/sources/record_ostream.hpp>

#include <memory>
#include <stdexcept>

namespace ymf {

namespace {

// Deletes a node directly because a new one has a count of 0, where release() would throw. It
// serves only until a children container holds the node.
struct NodeDeleter
{
    void operator()(YmfBaseNode* node) const { delete node; }
};
using OwnedNode = std::unique_ptr<YmfBaseNode, NodeDeleter>;

} // namespace

YmfBaseNode::YmfBaseNode() = default;

YmfBaseNode* YmfBaseNode::resolvedNode()
{
    return this;
}

YmfBaseNode::~YmfBaseNode()
{
    // A child that another container still holds must not keep pointing at
    // a parent that is gone.
    for (const NodeChildren::Entry& child : childNodes.inInsertionOrder()) {
        // A count of 1 is this container's own reference, so that child goes with releaseAll
        // below. The parent test spares a child that another container has linked since.
        if (child.node->parent == this && child.node->referenceCount > 1)
            child.node->parent = nullptr;
    }
    childNodes.releaseAll();
    if (groupId > 0) {
        detail::ErrorStackSilencer silence;
        H5Gclose(groupId);
    }
}

void YmfBaseNode::init(YmfFile* nodeFile, const std::string& nodeName)
{
    name = replaceSeparators(nodeName);
    file = nodeFile;
}

bool YmfBaseNode::isCollection() const
{
    return false;
}

bool YmfBaseNode::isEnumeration() const
{
    return false;
}

bool YmfBaseNode::isRepresentation() const
{
    return false;
}

bool YmfBaseNode::isResource() const
{
    return false;
}

void YmfBaseNode::release()
{
    // Tested before the decrement, so a node that no container holds yet (count 0) throws instead
    // of dropping to -1.
    if (referenceCount < 1)
        throw std::runtime_error("Bad ref count!");
    // The node may be gone after this statement, so no member can be touched past it.
    if (--referenceCount == 0)
        delete this;
}

void YmfBaseNode::throwIfReadFailed() const
{
    // A node without a file has no read failure to report and returns quietly.
    if (file)
        file->throwIfReadFailed();
}

bool YmfBaseNode::isReadOnly() const noexcept
{
    return file != nullptr && file->isReadOnly();
}

YmfMaterialNode* YmfBaseNode::materialAncestor() const
{
    for (YmfBaseNode* node = parent; node != nullptr; node = node->parent) {
        if (auto* material = dynamic_cast<YmfMaterialNode*>(node))
            return material;
    }
    return nullptr;
}

YmfBaseNode* YmfBaseNode::createChild(const std::string& childName, const std::string& typeName, bool overwrite)
{
    if (isReadOnly()) {
        detail::logReadOnly();
        return nullptr;
    }
    // The type is tried before an old child is removed, so an unknown type name leaves that child
    // in place even with overwrite set.
    OwnedNode node(YmfNodeFactory::instance().create(typeName));
    if (!node)
        return nullptr;
    // The name the child will carry, so that the checks below look at the
    // link that will be made.
    const std::string nodeName = replaceSeparators(childName);
    if (hasChild(nodeName)) {
        if (!overwrite)
            return nullptr;
        removeChild(nodeName);
    }
    if (!file)
        return nullptr;
    detail::ErrorStackSilencer silence;
    // The group starts without a link and gets its type attribute first, so no path leads to a
    // group that still lacks its type.
    const hid_t group = H5Gcreate_anon(file->getFileId(), file->getGroupCreationList(), H5P_DEFAULT);
    if (group < 0)
        return nullptr;
    node->init(file, nodeName);
    node->setGroupId(group);
    node->writeTextAttribute("ymf.type", YmfText{typeName, false});
    // A child of this name was removed above, so overwrite stays clear. The OwnedNode deletes the
    // node, and with it closes the group, if linkChild returns null or throws; on success the
    // count has gone from 0 to 1 and ownership passes to childNodes.
    YmfBaseNode* linked = linkChild(node.get(), false);
    if (linked)
        node.release();
    return linked;
}

YmfBaseNode* YmfBaseNode::createChildOfClass(const std::string& childName, const std::string& typeName,
                                             bool overwrite, bool (*isClass)(const YmfBaseNode*))
{
    {
        // A throwaway node tests the class first. Testing the result of createChild instead would
        // come too late, as an overwrite would already have removed the old child.
        const OwnedNode probe(YmfNodeFactory::instance().create(typeName));
        if (!probe || !isClass(probe.get()))
            return nullptr;
    }
    return createChild(childName, typeName, overwrite);
}

YmfBaseNode* YmfBaseNode::linkChild(YmfBaseNode* child, bool overwrite)
{
    if (isReadOnly()) {
        detail::logReadOnly();
        return nullptr;
    }
    if (!child)
        return nullptr;
    if (hasChild(child->name)) {
        if (!overwrite)
            return nullptr;
        removeChild(child->name);
    }
    {
        detail::ErrorStackSilencer silence;
        if (H5Lcreate_hard(child->groupId, ".", groupId, child->name.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
            detail::throwHdf5CallFailed();
        // An identifier of a group made anonymously carries no path, and
        // this library version crashes when a later link move updates the
        // paths of open objects; the group is opened again by its name.
        const hid_t named = H5Gopen2(groupId, child->name.c_str(), H5P_DEFAULT);
        // If the group cannot be reopened, the child keeps its first identifier, which still
        // refers to the same group.
        if (named >= 0) {
            H5Gclose(child->groupId);
            child->groupId = named;
        }
    }
    // This reference belongs to childNodes. The parent becomes the container that linked the node
    // last, which is why removal and destruction compare it with this before clearing it.
    child->addRef();
    childNodes.insert(child);
    child->parent = this;
    return child;
}

YmfBaseNode* YmfBaseNode::getChild(const std::string& childName)
{
    if (YmfBaseNode* child = childNodes.find(childName))
        return child;
    // Only a lazy file can hold children that childNodes does not know; otherwise a miss there is
    // final.
    if (!file || !file->isLazy() || !hasGroupLink(childName))
        return nullptr;
    detail::ErrorStackSilencer silence;
    detail::Group group(H5Gopen2(groupId, childName.c_str(), H5P_DEFAULT));
    if (!group)
        return unlessReadFailed<YmfBaseNode*>(nullptr);
    // A group without a stored type name is opened as a regular node.
    std::string typeName = detail::storedTypeName(group.get()).value_or(YmfRegularNode::typeName());
    typeName = detail::mapContextualTypeName(typeName, this);
    OwnedNode node(detail::createNodeForType(typeName));
    node->init(file, childName);
    node->setGroupId(group.release());
    // For a link "a\b" the node is named "a_b". If that name is already entered, the existing node
    // is returned and the OwnedNode deletes the new one, closing its group.
    const auto [entered, inserted] = childNodes.insert(node.get());
    if (!inserted)
        return entered; // the link name held a '\', and its node name is taken
    node->addRef();
    node->parent = this;
    return node.release();
}

bool YmfBaseNode::hasChild(const std::string& childName) const
{
    if (childNodes.contains(childName))
        return true;
    return file != nullptr && file->isLazy() && hasGroupLink(childName);
}

bool YmfBaseNode::hasGroupLink(const std::string& linkName) const
{
    return detail::linkIsOfType(groupId, linkName, H5O_TYPE_GROUP);
}

std::uint64_t YmfBaseNode::numChildren() const
{
    if (!file || !file->isLazy())
        return childNodes.size();
    // childNodes lists just the children opened so far, so the links are counted instead, leaving
    // out datasets.
    std::uint64_t count = 0;
    detail::ErrorStackSilencer silence;
    detail::forEachLink(groupId, false, [&](const std::string&, const H5O_info_t& info) {
        if (info.type == H5O_TYPE_GROUP)
            ++count;
        return true;
    });
    return count;
}

bool YmfBaseNode::hasMoreChildrenThan(std::uint64_t count) const
{
    if (!file || !file->isLazy())
        return childNodes.size() > count;
    detail::ErrorStackSilencer silence;
    return detail::hasMoreGroupLinksThan(groupId, count);
}

std::string YmfBaseNode::childNameAt(std::uint64_t position, bool creationOrder) const
{
    std::string result;
    std::uint64_t groups = 0;
    detail::ErrorStackSilencer silence;
    detail::forEachLink(groupId, creationOrder, [&](const std::string& linkName, const H5O_info_t& info) {
        if (info.type != H5O_TYPE_GROUP)
            return true;
        // The position counts groups only. With links d (a dataset), g and h (groups), position 1
        // skips d, compares 0 at g and 1 at h, and gives "h"; returning false ends the walk.
        if (groups++ == position) {
            result = linkName;
            return false;
        }
        return true;
    });
    return result;
}

YmfBaseNode* YmfBaseNode::getChildByIndex(std::uint64_t position, bool creationOrder)
{
    const std::string childName = childNameAt(position, creationOrder);
    return childName.empty() ? nullptr : getChild(childName);
}

void YmfBaseNode::listChildNames(std::vector<std::string>& names, const std::string& typeFilter,
                                 bool creationOrder) const
{
    names.clear();
    if (file && file->isLazy()) {
        detail::ErrorStackSilencer silence;
        detail::forEachLink(groupId, creationOrder, [&](const std::string& linkName, const H5O_info_t& info) {
            if (info.type != H5O_TYPE_GROUP)
                return true;
            std::string childName = linkName;
            if (!typeFilter.empty()) {
                detail::Group group(H5Gopen2(groupId, childName.c_str(), H5P_DEFAULT));
                if (!group)
                    throwIfReadFailed();
                // The filter reads the stored attribute without building nodes. A group with no
                // stored type name matches no filter, though getChild opens it as a regular node.
                if (!group || detail::storedTypeName(group.get()) != typeFilter)
                    return true;
            }
            names.push_back(std::move(childName));
            return true;
        });
        return;
    }
    for (const NodeChildren::Entry& child : creationOrder ? childNodes.inInsertionOrder() : childNodes.inNameOrder()) {
        if (typeFilter.empty() || child.node->getTypeName() == typeFilter)
            names.push_back(child.name);
    }
}

std::vector<std::string> YmfBaseNode::childNames(const std::string& typeFilter, bool creationOrder) const
{
    std::vector<std::string> names;
    listChildNames(names, typeFilter, creationOrder);
    return names;
}

YmfBaseNode* YmfBaseNode::firstChild(bool creationOrder)
{
    if (file && file->isLazy())
        return getChildByIndex(0, creationOrder);
    return childNodes.first(creationOrder);
}

YmfBaseNode* YmfBaseNode::nextInTree(bool skipChildren)
{
    // With a under the root holding a1, and b next to a, the walk from a gives a1, then b, then
    // null. Skipping children at a gives b at once.
    if (!skipChildren) {
        if (YmfBaseNode* child = getChildByIndex(0, false))
            return child;
    }
    // Climbs until some level has a following sibling. The climb ends at the root, not where the
    // caller began, so a walk of one subtree needs its own stop.
    for (YmfBaseNode* node = this; node->parent != nullptr; node = node->parent) {
        YmfBaseNode* parentNode = node->parent;
        const std::uint64_t count = parentNode->numChildren();
        for (std::uint64_t i = 0; i < count; ++i) {
            // A node does not know its position, so it is searched for among its siblings; in a
            // lazy file this opens the siblings before it.
            if (parentNode->getChildByIndex(i, false) != node)
                continue;
            if (i + 1 < count) {
                if (YmfBaseNode* next = parentNode->getChildByIndex(i + 1, false))
                    return next;
            }
            break;
        }
    }
    return nullptr;
}

YmfBaseNode* YmfBaseNode::nodeAtPath(std::string_view path)
{
    static constexpr std::string_view separators = "/\\";
    YmfBaseNode* node = this;
    while (true) {
        // Reached with an empty path at the start, which gives this node, or after one trailing
        // separator: "a/" gives a.
        if (path.empty())
            return node;
        const std::size_t start = path.find_first_not_of(separators);
        // Only separators are left, so "/" and "a//" give null. Leading ones before a name are
        // skipped: "/a" is looked up from this node, just like "a".
        if (start == std::string_view::npos)
            return nullptr;
        path.remove_prefix(start);
        const std::size_t end = path.find_first_of(separators);
        const std::string component(path.substr(0, end));
        // Going above the root makes the node null, which ends the lookup below.
        if (component == "..")
            node = node->parent;
        else if (component != ".")
            node = node->getChild(component);
        if (!node)
            return nullptr;
        if (end == std::string_view::npos)
            return node;
        path.remove_prefix(end + 1);
    }
}

bool YmfBaseNode::removeChild(const std::string& childName)
{
    if (isReadOnly()) {
        detail::logReadOnly();
        return false;
    }
    if (!hasChild(childName))
        return false;
    {
        detail::ErrorStackSilencer silence;
        // The link goes first; if HDF5 refuses, the node in memory stays as it was.
        if (H5Ldelete(groupId, childName.c_str(), H5P_DEFAULT) < 0)
            return false;
    }
    if (YmfBaseNode* child = childNodes.find(childName)) {
        // Cleared before the erase, which gives up the container's reference; a node held
        // elsewhere lives on without a parent.
        if (child->parent == this && child->referenceCount > 1)
            child->parent = nullptr;
        childNodes.erase(childName);
    }
    return true;
}

void YmfBaseNode::removeAllChildren()
{
    if (isReadOnly()) {
        detail::logReadOnly();
        return;
    }
    // The names are collected beforehand because removeChild changes the links and childNodes. One
    // child that cannot be removed does not stop the rest.
    for (const std::string& childName : childNames())
        removeChild(childName);
}

YmfBaseNode* YmfBaseNode::getAncestor(int levels)
{
    YmfBaseNode* node = this;
    // Zero or negative levels skip the loop and give this node.
    for (int i = 0; i < levels && node != nullptr; ++i)
        node = node->parent;
    return node;
}

bool isAncestorOf(const YmfBaseNode* a, const YmfBaseNode* b) noexcept
{
    // The loop stops before comparing a null node, so a null a or b gives false.
    for (const YmfBaseNode* node = b; node != nullptr; node = node->getParent()) {
        if (node == a)
            return true;
    }
    return false;
}

} // namespace ymf
